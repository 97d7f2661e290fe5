// Icons, icon-group resources and image lists over the GDI object table.
#include "platform/icons.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "gdi_objects.h"
#include "platform/com/storage.h"

using namespace platform::gdi;

namespace {

constexpr int kMaxImageSide = 256;

// Both vectors hold width * height entries, row by row from the top, so pixel (x, y) is at y *
// width + x in each. The rgbReserved byte of a colour is its opacity, which ImageList_DrawEx
// blends with.
struct Icon : GdiObject {
    LONG width = 0;
    LONG height = 0;
    std::vector<RGBQUAD> colour;   // top-down
    std::vector<BYTE> transparent; // 1 per transparent pixel
};

// Each image is cx by cy and belongs to the list; ImageList_GetIcon hands out copies. The
// background is used when a draw call passes CLR_DEFAULT, and CLR_NONE there means the target
// shows through.
struct ImageList : GdiObject {
    int cx = 0;
    int cy = 0;
    UINT flags = 0;
    COLORREF background = CLR_NONE;
    std::vector<std::shared_ptr<Icon>> images;
};

constexpr WORD kImageListMagic = 0x4C49; // "IL"
constexpr WORD kImageListVersion = 0x0101;
constexpr std::size_t kImageListHeaderSize = 28;
constexpr int kImagesPerRow = 4;
constexpr int kMaxStreamImages = 4096;

// Pixels start as zero colour, zero opacity and not transparent; callers fill them in. The sides
// must already be checked as positive.
std::shared_ptr<Icon> MakeIcon(LONG width, LONG height)
{
    auto icon = std::make_shared<Icon>();
    icon->width = width;
    icon->height = height;
    icon->colour.resize(static_cast<std::size_t>(width) * height);
    icon->transparent.resize(icon->colour.size());
    return icon;
}

HICON AddIcon(std::shared_ptr<Icon> icon) { return static_cast<HICON>(AddObject(std::move(icon))); }

// Assembles the value byte by byte, so it works at any alignment and on any host byte order.
DWORD Le32(const BYTE* at)
{
    return static_cast<DWORD>(at[0]) | (static_cast<DWORD>(at[1]) << 8) | (static_cast<DWORD>(at[2]) << 16) |
           (static_cast<DWORD>(at[3]) << 24);
}
WORD Le16(const BYTE* at) { return static_cast<WORD>(at[0] | (at[1] << 8)); }

// One .ico image: a 32-bit BITMAPINFOHEADER image (height doubled), bottom-up colour rows, then
// the 1-bit AND mask. Null when the bytes are not such an image.
std::shared_ptr<Icon> ParseIconImage(const BYTE* data, std::size_t size)
{
    if (size < 40 || Le32(data) != 40)
        return nullptr;
    const auto width = static_cast<LONG>(Le32(data + 4));
    const auto doubled = static_cast<LONG>(Le32(data + 8));
    // Bounding both sides here keeps the size arithmetic below small. The cast to LONG turns huge
    // values negative, and those fail the lower bound.
    if (Le16(data + 14) != 32 || width < 1 || width > kMaxImageSide || doubled < 2 || doubled > 2 * kMaxImageSide)
        return nullptr;
    const LONG height = doubled / 2;
    const std::size_t colourBytes = static_cast<std::size_t>(width) * height * 4;
    // Mask rows are padded to 4 bytes like bitmap rows: a width of 48 gives (48 + 31) / 32 = 2
    // words, so 8 bytes. Colour rows need no padding at 4 bytes per pixel.
    const std::size_t maskStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    if (size < 40 + colourBytes + maskStride * height)
        return nullptr;
    auto icon = MakeIcon(width, height);
    for (LONG y = 0; y < height; ++y) {
        // Source rows run from the bottom, so output row 0 reads the last row in the data; for a
        // height of 16 that is row 15. The mask is flipped the same way to stay aligned with the
        // colours.
        const BYTE* row = data + 40 + static_cast<std::size_t>(height - 1 - y) * width * 4;
        const BYTE* mask = data + 40 + colourBytes + static_cast<std::size_t>(height - 1 - y) * maskStride;
        for (LONG x = 0; x < width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * width + x;
            std::memcpy(&icon->colour[at], row + 4 * x, 4);
            icon->transparent[at] = (mask[x / 8] >> (7 - x % 8)) & 1;
        }
    }
    return icon;
}

// Picks the 32-bit entry nearest the wanted size and parses its image out of the same resource
// block. The caller holds the GDI lock, which AddIcon needs. A requested side of 0 means 32.
HICON LoadGroupIcon(HINSTANCE module, LPCWSTR name, int cx, int cy)
{
    HRSRC resource = FindResourceW(module, name, RT_GROUP_ICON);
    if (!resource)
        return nullptr;
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
    const std::size_t size = SizeofResource(module, resource);
    if (!data || size < 6 || Le16(data + 2) != 1) {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const int wantedWidth = cx ? cx : 32;
    const int wantedHeight = cy ? cy : 32;
    const std::size_t count = Le16(data + 4);
    const BYTE* best = nullptr;
    int bestDistance = 0;
    // The second condition stops at the last entry that fits whole, so an entry count larger than
    // the data cannot lead past its end.
    for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= size; ++i) {
        const BYTE* entry = data + 6 + 16 * i;
        // A side of 256 does not fit in one byte and is stored as 0.
        const int width = entry[0] ? entry[0] : 256;
        const int height = entry[1] ? entry[1] : 256;
        // Distance is the sum of both side differences. For a wanted 32x32, entries of 16x16 and
        // 48x48 both score 32, and the one listed first wins because a later entry must be
        // strictly nearer.
        const int distance = std::abs(width - wantedWidth) + std::abs(height - wantedHeight);
        if (Le16(entry + 6) == 32 && (!best || distance < bestDistance)) {
            best = entry;
            bestDistance = distance;
        }
    }
    if (!best) {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const std::size_t length = Le32(best + 8);
    const std::size_t offset = Le32(best + 12);
    // The length is compared with what remains after the offset; adding the two could wrap where
    // size_t is 32 bits.
    std::shared_ptr<Icon> icon =
        offset <= size && length <= size - offset ? ParseIconImage(data + offset, length) : nullptr;
    if (!icon) {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return AddIcon(std::move(icon));
}

} // namespace

HANDLE platform::LoadImageResource(HINSTANCE module, LPCWSTR name, UINT type, int cx, int cy)
{
    // Bitmaps load only at their own size, so a requested width or height falls through to
    // ERROR_NOT_SUPPORTED. The lock is not taken on this path, only on the icon path below.
    if (type == IMAGE_BITMAP && cx == 0 && cy == 0) {
        HRSRC resource = FindResourceW(module, name, RT_BITMAP);
        if (!resource)
            return nullptr;
        const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
        return platform::CreateBitmapFromBmp(data, SizeofResource(module, resource));
    }
    if (type == IMAGE_ICON) {
        auto lock = LockGdi();
        return LoadGroupIcon(module, name, cx, cy);
    }
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

BOOL GetIconInfo(HICON handle, ICONINFO* info)
{
    auto lock = LockGdi();
    auto icon = Find<Icon>(handle);
    if (!icon || !info) {
        ::SetLastError(icon ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Builds two new bitmaps with handles of their own, which the caller has to delete. They share
    // no storage with the icon, so destroying it does not affect them.
    auto colour = MakeBitmap(icon->width, icon->height, true, 32, {});
    auto mask = MakeBitmap(icon->width, icon->height, true, 1, {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}});
    if (!colour || !mask)
        return FALSE;
    for (LONG y = 0; y < icon->height; ++y) {
        for (LONG x = 0; x < icon->width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * icon->width + x;
            // Copies all four bytes, which keeps the opacity that Store would not write.
            std::memcpy(colour->Row(y) + 4 * x, &icon->colour[at], 4);
            // A transparent pixel stores 1, the white palette entry, and an opaque one 0, which is
            // black.
            mask->Store(x, y, icon->transparent[at]);
        }
    }
    info->fIcon = TRUE;
    info->xHotspot = static_cast<DWORD>(icon->width / 2);
    info->yHotspot = static_cast<DWORD>(icon->height / 2);
    info->hbmColor = static_cast<HBITMAP>(AddObject(colour));
    info->hbmMask = static_cast<HBITMAP>(AddObject(mask));
    return info->hbmColor && info->hbmMask;
}

BOOL DestroyIcon(HICON handle)
{
    auto lock = LockGdi();
    // The type check keeps this from removing a bitmap, DC or other object whose handle is passed
    // by mistake. ImageList_Destroy checks its own type likewise.
    if (!Find<Icon>(handle))
        return FALSE;
    RemoveObject(handle);
    return TRUE;
}

// The two unnamed size arguments are ignored, as the vector of images grows on demand.
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int)
{
    if (cx < 1 || cy < 1 || cx > kMaxImageSide || cy > kMaxImageSide) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto lock = LockGdi();
    auto list = std::make_shared<ImageList>();
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    return static_cast<HIMAGELIST>(AddObject(std::move(list)));
}

BOOL ImageList_Destroy(HIMAGELIST handle)
{
    auto lock = LockGdi();
    if (!Find<ImageList>(handle))
        return FALSE;
    RemoveObject(handle);
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST handle)
{
    auto lock = LockGdi();
    auto list = Find<ImageList>(handle);
    return list ? static_cast<int>(list->images.size()) : 0;
}

// Cuts a horizontal strip into images and returns the index of the first one added. The strip must
// be exactly as tall as the list's images and at least one image wide.
int ImageList_AddMasked(HIMAGELIST handle, HBITMAP bitmapHandle, COLORREF maskColour)
{
    auto lock = LockGdi();
    auto list = Find<ImageList>(handle);
    auto bitmap = Find<Bitmap>(bitmapHandle);
    if (!list || !bitmap)
        return -1;
    if (bitmap->height != list->cy || bitmap->width < list->cx) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const int first = static_cast<int>(list->images.size());
    const bool masked = (list->flags & ILC_MASK) != 0;
    // Only whole images are taken: a strip 70 pixels wide with cx = 32 yields two, and the last 6
    // columns are ignored.
    for (LONG left = 0; left + list->cx <= bitmap->width; left += list->cx) {
        auto icon = MakeIcon(list->cx, list->cy);
        for (LONG y = 0; y < list->cy; ++y) {
            for (LONG x = 0; x < list->cx; ++x) {
                const COLORREF colour = bitmap->ColourAt(left + x, y);
                const std::size_t at = static_cast<std::size_t>(y) * list->cx + x;
                // The mask colour counts only for lists created with ILC_MASK. Its top byte is
                // dropped because ColourAt returns colours with that byte zero.
                const bool clear = masked && colour == (maskColour & 0xFFFFFF);
                icon->transparent[at] = clear ? 1 : 0;
                // Visible pixels become fully opaque; ColourAt carries no opacity, so one stored
                // in a 32 bpp source is not used.
                icon->colour[at] = clear ? RGBQUAD{0, 0, 0, 0}
                                         : RGBQUAD{GetBValue(colour), GetGValue(colour), GetRValue(colour), 255};
            }
        }
        list->images.push_back(std::move(icon));
    }
    return first;
}

HICON ImageList_GetIcon(HIMAGELIST handle, int index, UINT)
{
    auto lock = LockGdi();
    auto list = Find<ImageList>(handle);
    if (!list)
        return nullptr;
    if (index < 0 || index >= static_cast<int>(list->images.size())) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The icon is a copy under its own handle, so it outlives the list and DestroyIcon does not
    // touch the list's image.
    return AddIcon(std::make_shared<Icon>(*list->images[static_cast<std::size_t>(index)]));
}

COLORREF ImageList_SetBkColor(HIMAGELIST handle, COLORREF colour)
{
    auto lock = LockGdi();
    auto list = Find<ImageList>(handle);
    if (!list)
        return CLR_NONE;
    return std::exchange(list->background, colour);
}

namespace {

// Opacity 255 gives the upper value, 0 the lower one. Half-way, 200 over 100 at 128 is (25600 +
// 12700) / 255 = 150, rounded down. The operands are promoted to int, so the products do not
// overflow a byte.
BYTE Blend(BYTE over, BYTE under, BYTE alpha) { return static_cast<BYTE>((over * alpha + under * (255 - alpha)) / 255); }

} // namespace

BOOL ImageList_DrawEx(HIMAGELIST handle, int index, HDC dcHandle, int x, int y, int width, int height,
                      COLORREF background, COLORREF, UINT style)
{
    auto lock = LockGdi();
    auto list = Find<ImageList>(handle);
    auto dc = Find<DeviceContext>(dcHandle);
    if (!list || !dc)
        return FALSE;
    if (style != ILD_NORMAL && style != ILD_TRANSPARENT) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (index < 0 || index >= static_cast<int>(list->images.size()) || width < 0 || height < 0 || !dc->bitmap) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Icon& image = *list->images[static_cast<std::size_t>(index)];
    Bitmap& target = *dc->bitmap;
    // Settles what lies beneath the image. ILD_TRANSPARENT ignores the background argument,
    // CLR_DEFAULT takes the list's own, and a result of CLR_NONE means the pixels already in the
    // target.
    const COLORREF under = style == ILD_TRANSPARENT ? CLR_NONE : background == CLR_DEFAULT ? list->background : background;
    // A size of 0 means the whole image. A smaller size crops on the right and bottom, and a
    // larger one is cut back to the image; nothing is scaled.
    const LONG columns = width ? std::min<LONG>(width, image.width) : image.width;
    const LONG rows = height ? std::min<LONG>(height, image.height) : image.height;
    for (LONG row = 0; row < rows; ++row) {
        for (LONG column = 0; column < columns; ++column) {
            const LONG tx = x + column;
            const LONG ty = y + row;
            // Clips pixel by pixel, which also meets the bounds precondition of ColourAt and
            // Store, so negative positions draw just the visible part.
            if (!target.Contains(tx, ty))
                continue;
            const std::size_t at = static_cast<std::size_t>(row) * image.width + column;
            const COLORREF base = under == CLR_NONE ? target.ColourAt(tx, ty) : under;
            // A masked-out pixel either takes the solid background or, with none, leaves the
            // target as it is.
            if (image.transparent[at]) {
                if (under != CLR_NONE)
                    target.Store(tx, ty, target.Encode(under));
                continue;
            }
            const RGBQUAD& pixel = image.colour[at];
            const COLORREF colour = RGB(Blend(pixel.rgbRed, GetRValue(base), pixel.rgbReserved),
                                        Blend(pixel.rgbGreen, GetGValue(base), pixel.rgbReserved),
                                        Blend(pixel.rgbBlue, GetBValue(base), pixel.rgbReserved));
            target.Store(tx, ty, target.Encode(colour));
        }
    }
    return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style)
{
    // Zero sizes draw the whole image, and CLR_DEFAULT selects the list's background colour.
    return ImageList_DrawEx(list, index, dc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

namespace {

// A short read counts as failure even when the stream reports S_OK, so callers never parse a
// partly filled buffer.
bool ReadExactly(IStream* stream, void* buffer, std::size_t size)
{
    ULONG read = 0;
    return stream->Read(buffer, static_cast<ULONG>(size), &read) == S_OK && read == size;
}

// One BMP file from the stream, of at most maxBytes; null when short or malformed.
std::shared_ptr<Bitmap> ReadBmp(IStream* stream, std::size_t maxBytes)
{
    std::vector<BYTE> file(sizeof(BITMAPFILEHEADER));
    if (!ReadExactly(stream, file.data(), file.size()) || Le16(file.data()) != 0x4D42)
        return nullptr;
    // The file header states the total size, itself included. It bounds the read, so the stream is
    // left right after this BMP, where the next one may begin. The limit is checked before the
    // buffer grows to that size.
    const std::size_t size = Le32(file.data() + 2);
    if (size <= file.size() || size > maxBytes)
        return nullptr;
    file.resize(size);
    if (!ReadExactly(stream, file.data() + sizeof(BITMAPFILEHEADER), size - sizeof(BITMAPFILEHEADER)))
        return nullptr;
    HBITMAP handle = platform::CreateBitmapFromBmp(file.data(), file.size());
    if (!handle)
        return nullptr;
    // The lock is taken only after CreateBitmapFromBmp has returned. The handle was needed just to
    // reach the object: once it is removed, the shared pointer is the sole owner and the bitmap
    // goes away with it.
    auto lock = LockGdi();
    auto bitmap = Find<Bitmap>(handle);
    RemoveObject(handle);
    return bitmap;
}

// The list's images cut from the colour (and mask) bitmaps, four per row.
void CutImages(ImageList& list, int count, const Bitmap& colour, const Bitmap* mask)
{
    // A 32 bpp bitmap whose fourth bytes are all zero is taken to carry no opacity, and its pixels
    // are made opaque. Otherwise the images would be blended at opacity 0 and be invisible.
    bool anyAlpha = false;
    if (colour.bitCount == 32)
        for (LONG y = 0; y < colour.height && !anyAlpha; ++y)
            for (LONG x = 0; x < colour.width && !anyAlpha; ++x)
                anyAlpha = colour.Row(y)[4 * x + 3] != 0;
    for (int image = 0; image < count; ++image) {
        // Images fill the grid left to right, then down. With 16x16 images, number 5 is at column
        // 1 of row 1, so left = 16 and top = 16. The caller has checked that both bitmaps cover
        // the whole grid.
        const LONG left = (image % kImagesPerRow) * list.cx;
        const LONG top = (image / kImagesPerRow) * list.cy;
        auto icon = MakeIcon(list.cx, list.cy);
        for (LONG y = 0; y < list.cy; ++y) {
            for (LONG x = 0; x < list.cx; ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * list.cx + x;
                const COLORREF value = colour.ColourAt(left + x, top + y);
                const BYTE opacity = anyAlpha ? colour.Row(top + y)[4 * (left + x) + 3] : BYTE{255};
                icon->colour[at] = RGBQUAD{GetBValue(value), GetGValue(value), GetRValue(value), opacity};
                // Any mask colour other than black marks the pixel transparent; without a mask no
                // pixel is.
                icon->transparent[at] = mask && mask->ColourAt(left + x, top + y) != RGB(0, 0, 0) ? 1 : 0;
            }
        }
        list.images.push_back(std::move(icon));
    }
}

} // namespace

// Reads a fixed header, a colour BMP and, when ILC_MASK is set, a mask BMP, in that stream order.
// Each must pass its checks before the next is read, and no list is created until all have.
HIMAGELIST ImageList_Read(IStream* stream)
{
    if (!stream) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    BYTE header[kImageListHeaderSize];
    const auto malformed = [] {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    };
    if (!ReadExactly(stream, header, sizeof header) || Le16(header) != kImageListMagic ||
        Le16(header + 2) != kImageListVersion)
        return malformed();
    const int count = Le16(header + 4);
    const int cx = Le16(header + 10);
    const int cy = Le16(header + 12);
    const UINT flags = Le16(header + 18);
    if (count > kMaxStreamImages || cx < 1 || cy < 1 || cx > kMaxImageSide || cy > kMaxImageSide)
        return malformed();
    const LONG width = kImagesPerRow * cx;
    // Rounds the count up to full rows: 5 images give (5 + 3) / 4 = 2. An empty list still counts
    // as one row, so its bitmap must be at least that tall.
    const LONG height = std::max(1, (count + kImagesPerRow - 1) / kImagesPerRow) * cy;
    // Caps what ReadBmp may allocate at the 32 bpp pixel bytes plus 1088. For 5 images of 16x16
    // the grid is 64x32, so 256 * 32 + 1088 = 9280 bytes.
    const std::size_t maxBytes = 64 + 1024 + StrideOf(width, 32) * static_cast<std::size_t>(height);
    auto colour = ReadBmp(stream, maxBytes);
    // Larger bitmaps are accepted and the excess ignored; smaller ones would make CutImages read
    // outside the pixels.
    if (!colour || (colour->bitCount != 24 && colour->bitCount != 32) || colour->width < width || colour->height < height)
        return malformed();
    std::shared_ptr<Bitmap> mask;
    if (flags & ILC_MASK) {
        mask = ReadBmp(stream, maxBytes);
        if (!mask || mask->width < width || mask->height < height)
            return malformed();
    }
    // Taken only now because ReadBmp locks the same mutex, which is not recursive; holding it
    // earlier would deadlock.
    auto lock = LockGdi();
    auto list = std::make_shared<ImageList>();
    list->cx = cx;
    list->cy = cy;
    list->flags = flags;
    list->background = Le32(header + 14);
    CutImages(*list, count, *colour, mask.get());
    return static_cast<HIMAGELIST>(AddObject(std::move(list)));
}
