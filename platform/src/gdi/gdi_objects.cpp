// The GDI handle table, bitmap pixel access, and device-context state entry points.
#include "gdi_objects.h"

#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

namespace platform::gdi {
namespace {

// Maps numeric handle values to objects and holds one shared reference to each. The mutex covers
// the map, the counter, the stock handles and the state inside the objects, so a caller takes
// LockGdi once and keeps it while using what it found.
struct ObjectTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<GdiObject>> objects;
    // Handles run 0x10000, 0x10004, 0x10008 and so on. None is zero, so a null handle is never
    // found in the map.
    std::uintptr_t nextValue = 0x10000;
    HGDIOBJ stockBitmap = nullptr;
    HGDIOBJ stockFont = nullptr;
    HGDIOBJ stockBrush = nullptr;
};

ObjectTable& Table()
{
    static ObjectTable table;
    return table;
}

std::uintptr_t KeyOf(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// The flag is set before the object gets a handle, so DeleteObject sees it from the start and
// leaves the object in the table.
HGDIOBJ AddStock(std::shared_ptr<GdiObject> object)
{
    object->stock = true;
    return AddObject(std::move(object));
}

// Squared distance is enough for comparing, so no root is taken. The largest result is 3 * 255 *
// 255 = 195075, well within int.
int ColourDistance(const RGBQUAD& entry, COLORREF colour)
{
    int red = entry.rgbRed - GetRValue(colour);
    int green = entry.rgbGreen - GetGValue(colour);
    int blue = entry.rgbBlue - GetBValue(colour);
    return red * red + green * green + blue * blue;
}

} // namespace

std::unique_lock<std::mutex> LockGdi() { return std::unique_lock(Table().mutex); }

// Gives 2 for 1 bpp and 256 for 8 bpp. Depths such as 4 also yield a number here, but MakeBitmap
// refuses them.
std::size_t PaletteSize(WORD bitCount) { return bitCount <= 8 ? std::size_t{1} << bitCount : 0; }

// Rounds the row up to whole 32-bit words: 5 pixels at 24 bpp are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes. The width must not be negative, because it is cast to an unsigned type.
std::size_t StrideOf(LONG width, WORD bitCount)
{
    return (static_cast<std::size_t>(width) * bitCount + 31) / 32 * 4;
}

std::shared_ptr<Bitmap> MakeBitmap(LONG width, LONG height, bool topDown, WORD bitCount,
                                   std::vector<RGBQUAD> palette)
{
    bool knownDepth = bitCount == 1 || bitCount == 8 || bitCount == 24 || bitCount == 32;
    // The order matters: the sides are known to be in range before StrideOf multiplies them. The
    // byte limit is separate from the side limit: at 32 bpp a row of 32768 pixels takes 131072
    // bytes, which leaves room for 2048 rows.
    if (!knownDepth || width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide ||
        StrideOf(width, bitCount) * static_cast<std::size_t>(height) > kMaxBitmapBytes ||
        palette.size() > PaletteSize(bitCount)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = width;
        bitmap->height = height;
        bitmap->topDown = topDown;
        bitmap->bitCount = bitCount;
        bitmap->stride = StrideOf(width, bitCount);
        // A short palette is padded with black to the full size for its depth, so whatever index a
        // pixel holds, ColourAt finds an entry for it.
        palette.resize(PaletteSize(bitCount), RGBQUAD{0, 0, 0, 0});
        bitmap->palette = std::move(palette);
        bitmap->bits.assign(bitmap->stride * static_cast<std::size_t>(height), 0);
        return bitmap;
    } catch (const std::bad_alloc&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// With a palette this scans the entries and keeps the nearest one; the strict comparison lets the
// lowest index win a tie. With black and white entries, RGB(200, 200, 200) is 120000 from black
// and 9075 from white, so the result is 1. Without a palette, red and blue trade places, since a
// COLORREF keeps red in its low byte.
std::uint32_t Bitmap::Encode(COLORREF colour) const
{
    if (palette.empty())
        return (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
    std::uint32_t best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (std::uint32_t index = 0; index < palette.size(); ++index) {
        int distance = ColourDistance(palette[index], colour);
        if (distance < bestDistance) {
            best = index;
            bestDistance = distance;
        }
    }
    return best;
}

// Expects a value in the form Encode returns and a position that passes Contains; neither is
// checked here.
void Bitmap::Store(LONG x, LONG y, std::uint32_t value)
{
    BYTE* row = Row(y);
    switch (bitCount) {
    case 1: {
        // The leftmost pixel is the highest bit of its byte. For x = 10 the byte is 1 and the mask
        // 0x80 >> 2 = 0x20.
        BYTE mask = static_cast<BYTE>(0x80 >> (x % 8));
        row[x / 8] = value ? (row[x / 8] | mask) : (row[x / 8] & ~mask);
        break;
    }
    case 8: row[x] = static_cast<BYTE>(value); break;
    // Bytes go in as blue, green, red. At 32 bpp the fourth byte keeps its old value.
    default: {
        BYTE* pixel = row + static_cast<std::size_t>(x) * (bitCount / 8);
        pixel[0] = static_cast<BYTE>(value);
        pixel[1] = static_cast<BYTE>(value >> 8);
        pixel[2] = static_cast<BYTE>(value >> 16);
        break;
    }
    }
}

// Reads back what Store wrote, with the same bounds precondition. The fourth byte of a 32 bpp
// pixel is not part of the result, so code that needs it reads the row directly.
COLORREF Bitmap::ColourAt(LONG x, LONG y) const
{
    const BYTE* row = Row(y);
    const RGBQUAD* entry = nullptr;
    switch (bitCount) {
    case 1: entry = &palette[(row[x / 8] >> (7 - x % 8)) & 1]; break;
    case 8: entry = &palette[row[x]]; break;
    default: {
        const BYTE* pixel = row + static_cast<std::size_t>(x) * (bitCount / 8);
        return RGB(pixel[2], pixel[1], pixel[0]);
    }
    }
    return RGB(entry->rgbRed, entry->rgbGreen, entry->rgbBlue);
}

// Needs the GDI lock. The counter moves on only after the insertion has succeeded.
HGDIOBJ AddObject(std::shared_ptr<GdiObject> object)
{
    ObjectTable& table = Table();
    try {
        std::uintptr_t value = table.nextValue;
        table.objects.emplace(value, std::move(object));
        table.nextValue += 4;
        return reinterpret_cast<HGDIOBJ>(value);
    } catch (const std::bad_alloc&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Drops only the table's reference. An object still selected in a DC lives on there, though its
// handle no longer resolves.
bool RemoveObject(HGDIOBJ handle) { return Table().objects.erase(KeyOf(handle)) == 1; }

std::shared_ptr<GdiObject> FindObject(const void* handle)
{
    auto& objects = Table().objects;
    auto found = objects.find(KeyOf(handle));
    return found == objects.end() ? nullptr : found->second;
}

// Created on first request and then shared by handle. When adding fails the cached handle stays
// null, so the next call tries again. The font and brush below work the same way.
HGDIOBJ StockBitmap()
{
    ObjectTable& table = Table();
    if (!table.stockBitmap)
        table.stockBitmap = AddStock(MakeBitmap(1, 1, false, 1, {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}}));
    return table.stockBitmap;
}

HGDIOBJ StockFont()
{
    ObjectTable& table = Table();
    if (!table.stockFont) {
        auto font = std::make_shared<Font>();
        font->logFont.lfHeight = 16;
        font->logFont.lfWeight = FW_NORMAL;
        table.stockFont = AddStock(std::move(font));
    }
    return table.stockFont;
}

HGDIOBJ StockBrush()
{
    ObjectTable& table = Table();
    if (!table.stockBrush) {
        auto brush = std::make_shared<Brush>();
        brush->colour = RGB(255, 255, 255);
        table.stockBrush = AddStock(std::move(brush));
    }
    return table.stockBrush;
}

} // namespace platform::gdi

using namespace platform::gdi;

namespace {

// Swaps `current` for the new object; returns the handle it replaces.
template <class T>
HGDIOBJ Replace(std::shared_ptr<T>& current, HGDIOBJ& currentHandle, std::shared_ptr<T> next, HGDIOBJ nextHandle)
{
    HGDIOBJ previous = currentHandle;
    current = std::move(next);
    currentHandle = nextHandle;
    return previous;
}

// A bitmap may be selected in one DC at a time, tracked by its selected flag. The stock bitmap is
// exempt, since each new DC starts with it and many hold it at once.
HGDIOBJ SelectBitmap(DeviceContext& dc, std::shared_ptr<Bitmap> bitmap, HGDIOBJ handle)
{
    // Reselecting the current bitmap must end here: its own selected flag would make the next
    // check refuse it.
    if (bitmap == dc.bitmap)
        return handle;
    if (bitmap->selected && !bitmap->stock) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bitmap->selected = true;
    dc.bitmap->selected = false;
    return Replace(dc.bitmap, dc.bitmapHandle, std::move(bitmap), handle);
}

} // namespace

HDC CreateCompatibleDC(HDC reference)
{
    auto lock = LockGdi();
    // Only a null reference is accepted; a DC made here always starts with the 1x1 monochrome
    // stock bitmap.
    if (reference) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto dc = std::make_shared<DeviceContext>();
    dc->bitmapHandle = StockBitmap();
    dc->fontHandle = StockFont();
    dc->brushHandle = StockBrush();
    dc->bitmap = Find<Bitmap>(dc->bitmapHandle);
    dc->font = Find<Font>(dc->fontHandle);
    dc->brush = Find<Brush>(dc->brushHandle);
    if (!dc->bitmap || !dc->font || !dc->brush)
        return nullptr;
    return reinterpret_cast<HDC>(AddObject(std::move(dc)));
}

BOOL DeleteDC(HDC handle)
{
    auto lock = LockGdi();
    auto dc = Find<DeviceContext>(handle);
    if (!dc)
        return FALSE;
    // Frees the bitmap for selection into another DC. Without this its flag would stay set after
    // the DC is gone and SelectBitmap would keep refusing it.
    dc->bitmap->selected = false;
    RemoveObject(reinterpret_cast<HGDIOBJ>(handle));
    return TRUE;
}

// The object's dynamic type decides which slot of the DC is replaced. The result is the handle
// that was in that slot, which the caller can pass back later to restore it.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object)
{
    auto lock = LockGdi();
    auto dc = Find<DeviceContext>(handle);
    std::shared_ptr<GdiObject> selected = dc ? FindObject(object) : nullptr;
    if (!dc || !selected) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (auto bitmap = std::dynamic_pointer_cast<Bitmap>(selected))
        return SelectBitmap(*dc, std::move(bitmap), object);
    if (auto font = std::dynamic_pointer_cast<Font>(selected))
        return Replace(dc->font, dc->fontHandle, std::move(font), object);
    if (auto brush = std::dynamic_pointer_cast<Brush>(selected))
        return Replace(dc->brush, dc->brushHandle, std::move(brush), object);
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ object)
{
    auto lock = LockGdi();
    auto found = FindObject(object);
    // DCs are refused because DeleteDC must also clear the selected flag of their bitmap.
    if (!found || std::dynamic_pointer_cast<DeviceContext>(found)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Deleting a stock object reports success but leaves it in place, as other DCs rely on it.
    if (!found->stock)
        RemoveObject(object);
    return TRUE;
}

namespace {

// bmBits points at the bitmap's own storage, not at a copy, so it is valid only while the Bitmap
// exists.
BITMAP DescribeBitmap(Bitmap& bitmap)
{
    BITMAP description{};
    description.bmWidth = bitmap.width;
    description.bmHeight = bitmap.height;
    description.bmWidthBytes = static_cast<LONG>(bitmap.stride);
    description.bmPlanes = 1;
    description.bmBitsPixel = bitmap.bitCount;
    description.bmBits = bitmap.bits.data();
    return description;
}

// A null buffer asks for the size needed. A buffer that is too small gets nothing, not a truncated
// structure.
int CopyOut(const void* data, int size, int bufferSize, void* buffer)
{
    if (!buffer)
        return size;
    if (bufferSize < size) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::memcpy(buffer, data, static_cast<std::size_t>(size));
    return size;
}

} // namespace

// Answers for fonts and bitmaps only. An unknown handle gives a null pointer, fails both casts and
// ends in the same error as an unsupported type.
int GetObjectW(HGDIOBJ object, int size, void* buffer)
{
    auto lock = LockGdi();
    auto found = FindObject(object);
    if (auto font = std::dynamic_pointer_cast<Font>(found))
        return CopyOut(&font->logFont, sizeof(LOGFONTW), size, buffer);
    auto bitmap = std::dynamic_pointer_cast<Bitmap>(found);
    if (!bitmap) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    DIBSECTION section{};
    section.dsBm = DescribeBitmap(*bitmap);
    section.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
    section.dsBmih.biWidth = bitmap->width;
    // A negative height marks top-down rows in a BITMAPINFOHEADER, whereas Bitmap keeps its height
    // positive with a separate flag.
    section.dsBmih.biHeight = bitmap->topDown ? -bitmap->height : bitmap->height;
    section.dsBmih.biPlanes = 1;
    section.dsBmih.biBitCount = bitmap->bitCount;
    section.dsBmih.biCompression = BI_RGB;
    section.dsBmih.biSizeImage = static_cast<DWORD>(bitmap->bits.size());
    section.dsBmih.biClrUsed = static_cast<DWORD>(bitmap->palette.size());
    // The buffer size picks the structure: room for a DIBSECTION gets the full one, anything
    // smaller gets the BITMAP part. A null buffer reports the size of BITMAP.
    if (buffer && size >= static_cast<int>(sizeof(DIBSECTION)))
        return CopyOut(&section, sizeof(DIBSECTION), size, buffer);
    return CopyOut(&section.dsBm, sizeof(BITMAP), size, buffer);
}

int SetBkMode(HDC handle, int mode)
{
    auto lock = LockGdi();
    auto dc = Find<DeviceContext>(handle);
    if (!dc)
        return 0;
    if (mode != TRANSPARENT && mode != OPAQUE) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int previous = dc->backgroundMode;
    dc->backgroundMode = mode;
    return previous;
}

namespace {

// The member pointer lets the text and background setters share one body. Clearing the top byte
// keeps a stored colour from ever equaling CLR_INVALID, so that result always means failure.
COLORREF SetColour(HDC handle, COLORREF DeviceContext::*member, COLORREF colour)
{
    auto lock = LockGdi();
    auto dc = Find<DeviceContext>(handle);
    if (!dc)
        return CLR_INVALID;
    COLORREF previous = (*dc).*member;
    (*dc).*member = colour & 0x00FFFFFF;
    return previous;
}

} // namespace

COLORREF SetBkColor(HDC handle, COLORREF colour) { return SetColour(handle, &DeviceContext::backgroundColour, colour); }

COLORREF SetTextColor(HDC handle, COLORREF colour) { return SetColour(handle, &DeviceContext::textColour, colour); }

COLORREF GetPixel(HDC handle, int x, int y)
{
    auto lock = LockGdi();
    auto dc = Find<DeviceContext>(handle);
    // A point outside the bitmap returns CLR_INVALID without setting an error; only a bad handle
    // does that, through Find.
    if (!dc || !dc->bitmap->Contains(x, y))
        return CLR_INVALID;
    return dc->bitmap->ColourAt(x, y);
}
