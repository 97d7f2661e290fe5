// Device-independent bitmaps: creation, reading pixels out, brushes, filling and block copies.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gdi_objects.h"

using namespace platform::gdi;

namespace {

// The palette of a 1 or 8 bpp header: biClrUsed entries (0 meaning all) from bmiColors.
bool ReadPalette(const BITMAPINFO& info, std::vector<RGBQUAD>& palette)
{
    std::size_t full = PaletteSize(info.bmiHeader.biBitCount);
    // A count of 0 stands for the full table of that depth. A smaller count keeps the palette
    // short rather than padding it.
    std::size_t used = info.bmiHeader.biClrUsed ? info.bmiHeader.biClrUsed : full;
    // The count comes from the caller and decides how far past the header the next line reads, so
    // it is checked before the copy.
    if (used > full)
        return false;
    palette.assign(info.bmiColors, info.bmiColors + used);
    return true;
}

// The part of [x, x + width) that lies in [0, limit) for both offsets.
struct Span {
    LONG destination;
    LONG source;
    LONG length;
};

// The arithmetic is in 64 bits so that negating or adding extreme LONG offsets cannot overflow;
// results are narrowed after clipping. With destination -3, source 5, length 10 and limits 100 and
// 12, skip is 3, the offsets become 0 and 8, length drops to 7 and then to 12 - 8 = 4, giving {0,
// 8, 4}.
Span ClipSpan(std::int64_t destination, std::int64_t source, std::int64_t length, LONG destinationLimit,
              LONG sourceLimit)
{
    std::int64_t skip = std::max({std::int64_t{0}, -destination, -source});
    destination += skip;
    source += skip;
    length -= skip;
    length = std::min({length, destinationLimit - destination, sourceLimit - source});
    // An offset past its limit makes the remaining room negative, so it ends here too. The empty
    // span makes the loops in CopyBlock do nothing.
    if (length <= 0)
        return {0, 0, 0};
    return {static_cast<LONG>(destination), static_cast<LONG>(source), static_cast<LONG>(length)};
}

// Both spans must already have been through ClipSpan, because nothing is range-checked here.
void CopyBlock(Bitmap& destination, Span columns, Span rows, const Bitmap& source)
{
    // Raw pixels can be copied only when the same index means the same colour on both sides, so
    // the palettes must match entry by entry. At 1 bpp several pixels share a byte and a block may
    // start inside one, so that depth goes pixel by pixel even between equal formats.
    bool sameFormat = destination.bitCount == source.bitCount && destination.bitCount >= 8 &&
                      std::equal(destination.palette.begin(), destination.palette.end(), source.palette.begin(),
                                 source.palette.end(), [](const RGBQUAD& a, const RGBQUAD& b) {
                                     return std::memcmp(&a, &b, sizeof(RGBQUAD)) == 0;
                                 });
    // This is 0 at 1 bpp, which does no harm because the value is used only when sameFormat holds.
    std::size_t pixelBytes = destination.bitCount / 8;
    for (LONG row = 0; row < rows.length; ++row) {
        LONG destinationY = rows.destination + row;
        LONG sourceY = rows.source + row;
        if (sameFormat) {
            std::memcpy(destination.Row(destinationY) + columns.destination * pixelBytes,
                        source.Row(sourceY) + columns.source * pixelBytes, columns.length * pixelBytes);
            continue;
        }
        // Going through a COLORREF converts between depths and between palettes.
        for (LONG column = 0; column < columns.length; ++column) {
            COLORREF colour = source.ColourAt(columns.source + column, sourceY);
            destination.Store(columns.destination + column, destinationY, destination.Encode(colour));
        }
    }
}

// biSize, the resolution fields and biClrImportant keep the caller's values.
void FillHeader(const Bitmap& bitmap, BITMAPINFOHEADER& header)
{
    header.biWidth = bitmap.width;
    // A negative height is how a DIB header marks rows stored from the top.
    header.biHeight = bitmap.topDown ? -bitmap.height : bitmap.height;
    header.biPlanes = 1;
    header.biBitCount = bitmap.bitCount;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(bitmap.bits.size());
    header.biClrUsed = static_cast<DWORD>(bitmap.palette.size());
}

} // namespace

// A null dc is accepted, and a given one is only checked for existence. The pixel pointer is
// cleared first so that a failed call leaves null in it.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset)
{
    auto lock = LockGdi();
    if (bits)
        *bits = nullptr;
    if (dc && !Find<DeviceContext>(dc))
        return nullptr;
    if (section || offset || usage == DIB_PAL_COLORS) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::vector<RGBQUAD> palette;
    // The order matters: info and biSize are tested before the other fields are read, and
    // ReadPalette runs last. The lower bound on biHeight also keeps std::abs away from the
    // smallest LONG, which has no positive counterpart.
    if (!info || usage != DIB_RGB_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) ||
        info->bmiHeader.biCompression != BI_RGB || info->bmiHeader.biPlanes != 1 ||
        info->bmiHeader.biHeight == 0 || info->bmiHeader.biHeight < -kMaxBitmapSide || !ReadPalette(*info, palette)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& header = info->bmiHeader;
    auto bitmap = MakeBitmap(header.biWidth, std::abs(header.biHeight), header.biHeight < 0, header.biBitCount,
                             std::move(palette));
    if (!bitmap)
        return nullptr;
    // The address is taken before the move below empties the local pointer. The pixel buffer
    // itself stays where it is.
    void* pixels = bitmap->bits.data();
    HGDIOBJ handle = AddObject(std::move(bitmap));
    if (handle && bits)
        *bits = pixels;
    return reinterpret_cast<HBITMAP>(handle);
}

// Without a buffer the call describes the bitmap in the header and returns 1. With one it converts
// to 24 or 32 bpp and returns the number of lines written. Rows are sized from the bitmap's own
// width, so the buffer needs room for that stride times the line count.
int GetDIBits(HDC dc, HBITMAP handle, UINT startScan, UINT lines, void* bits, BITMAPINFO* info, UINT usage)
{
    auto lock = LockGdi();
    auto bitmap = Find<Bitmap>(handle);
    if (!Find<DeviceContext>(dc) || !bitmap)
        return 0;
    if (!info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAPINFOHEADER& header = info->bmiHeader;
    if (!bits) {
        FillHeader(*bitmap, header);
        return 1;
    }
    if ((header.biBitCount != 24 && header.biBitCount != 32) || header.biCompression != BI_RGB) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Scan lines count from the bottom of the image, as in a bottom-up DIB.
    UINT available = startScan < static_cast<UINT>(bitmap->height) ? bitmap->height - startScan : 0;
    // A startScan at or beyond the height leaves 0 lines, and the call returns 0 without writing.
    lines = std::min(lines, available);
    bool topDown = header.biHeight < 0;
    std::size_t stride = StrideOf(bitmap->width, header.biBitCount);
    std::size_t pixelBytes = header.biBitCount / 8;
    auto* out = static_cast<BYTE*>(bits);
    for (UINT line = 0; line < lines; ++line) {
        // With height 10, startScan 2 and 3 lines, y runs 7, 6, 5. Bottom-up output stores them as
        // rows 0, 1, 2, while top-down output stores them as rows 2, 1, 0, so the uppermost line
        // comes first.
        LONG y = bitmap->height - 1 - static_cast<LONG>(startScan + line);
        BYTE* row = out + stride * (topDown ? lines - 1 - line : line);
        // Clearing the row gives the stride padding and the fourth byte of 32 bpp pixels a defined
        // value, since the loop below writes three bytes per pixel.
        std::memset(row, 0, stride);
        for (LONG x = 0; x < bitmap->width; ++x) {
            COLORREF colour = bitmap->ColourAt(x, y);
            BYTE* pixel = row + x * pixelBytes;
            pixel[0] = GetBValue(colour);
            pixel[1] = GetGValue(colour);
            pixel[2] = GetRValue(colour);
        }
    }
    return static_cast<int>(lines);
}

HBRUSH CreateSolidBrush(COLORREF colour)
{
    auto lock = LockGdi();
    auto brush = std::make_shared<Brush>();
    // Only the three colour bytes of the COLORREF are kept.
    brush->colour = colour & 0x00FFFFFF;
    return reinterpret_cast<HBRUSH>(AddObject(std::move(brush)));
}

// The right and bottom edges are exclusive. A rectangle that is inverted or wholly outside the
// bitmap paints nothing and still returns 1.
int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle)
{
    auto lock = LockGdi();
    auto dc = Find<DeviceContext>(handle);
    auto brush = dc ? Find<Brush>(brushHandle) : nullptr;
    if (!brush)
        return 0;
    if (!rect) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Bitmap& bitmap = *dc->bitmap;
    std::uint32_t value = bitmap.Encode(brush->colour);
    LONG left = std::max(rect->left, LONG{0});
    LONG right = std::min(rect->right, bitmap.width);
    LONG top = std::max(rect->top, LONG{0});
    LONG bottom = std::min(rect->bottom, bitmap.height);
    for (LONG y = top; y < bottom; ++y)
        for (LONG x = left; x < right; ++x)
            bitmap.Store(x, y, value);
    return 1;
}

// SRCCOPY is the one raster operation accepted, and negative sizes, which would ask for mirroring,
// are refused. A block clipped away completely still counts as success.
BOOL BitBlt(HDC destinationHandle, int x, int y, int width, int height, HDC sourceHandle, int sourceX, int sourceY,
            DWORD rasterOperation)
{
    auto lock = LockGdi();
    auto destination = Find<DeviceContext>(destinationHandle);
    auto source = destination ? Find<DeviceContext>(sourceHandle) : nullptr;
    if (!source)
        return FALSE;
    if (rasterOperation != SRCCOPY || width < 0 || height < 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Bitmap& to = *destination->bitmap;
    // A copy within one bitmap reads from a snapshot so overlapping blocks come out whole.
    std::shared_ptr<const Bitmap> snapshot = source->bitmap;
    // The test compares bitmaps rather than device contexts, since two contexts may have the same
    // bitmap selected.
    if (&to == snapshot.get())
        snapshot = std::make_shared<Bitmap>(to);
    const Bitmap& from = *snapshot;
    Span columns = ClipSpan(x, sourceX, width, to.width, from.width);
    Span rows = ClipSpan(y, sourceY, height, to.height, from.height);
    CopyBlock(to, columns, rows, from);
    return TRUE;
}
