// The link cache's icon lookup: structured storage, the LINKS records and the ICONS image list.
#include "link_cache.h"

#include <array>
#include <cstring>
#include <optional>

#include "platform/com/com_ptr.h"
#include "platform/com/storage.h"
#include "platform/icons.h"

namespace halsvc {
namespace {

// Turns a destination name into a bitmap: DrawLinkIcon opens the compound file and its two
// streams, FindLink walks the records to turn the name into an index, and DrawImage draws the
// image with that index. The index alone ties the two streams together, so records and images must
// be in the same order. A step that fails ends in a null bitmap.
constexpr std::size_t kLinkRecordSize = 396;
constexpr std::size_t kLinkNameOffset = 128;
constexpr int kIconSide = 32;
// A cache of more links than the image list can hold is not a cache this service reads.
constexpr int kMaxLinks = 4096;

struct ImageListDeleter {
    void operator()(HIMAGELIST list) const { ImageList_Destroy(list); }
};
using OwnedImageList = std::unique_ptr<std::remove_pointer_t<HIMAGELIST>, ImageListDeleter>;

CComPtr<IStream> OpenStream(IStorage* storage, const char16_t* name)
{
    CComPtr<IStream> stream;
    // Streams of a compound file can only be opened for exclusive sharing; another share mode
    // makes this call fail.
    if (FAILED(storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream)))
        return {};
    return stream;
}

// The index of the first whole record whose name (bounded by the record) is the destination.
std::optional<int> FindLink(IStream* links, std::string_view destination)
{
    std::array<char, kLinkRecordSize> record{};
    for (int index = 0; index < kMaxLinks; ++index) {
        ULONG read = 0;
        // A short record counts as the end: of 1000 bytes, two records are read whole, the third
        // read gives 208 bytes and the search ends without a match.
        if (FAILED(links->Read(record.data(), static_cast<ULONG>(record.size()), &read)) || read != record.size())
            return std::nullopt;
        const char* name = record.data() + kLinkNameOffset;
        // The NUL is looked for in 396 - 128 = 268 bytes at most, so a name that fills its record
        // is compared without reading past the array.
        const std::size_t room = record.size() - kLinkNameOffset;
        if (std::string_view(name, strnlen(name, room)) == destination)
            return index;
    }
    return std::nullopt;
}

OwnedBitmap DrawImage(HIMAGELIST list, int index)
{
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kIconSide, kIconSide, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    OwnedBitmap icon(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    HDC dc = CreateCompatibleDC(nullptr);
    if (!icon || !dc) {
        DeleteDC(dc);
        return nullptr;
    }
    HGDIOBJ previous = SelectObject(dc, icon.get());
    // Zero width and height draw the whole image at its own size: a larger one is cut at the
    // bitmap's edge, not scaled.
    const BOOL drawn = ImageList_DrawEx(list, index, dc, 0, 0, 0, 0, RGB(255, 255, 255), CLR_DEFAULT, ILD_NORMAL);
    // The bitmap has to leave the DC before its owner can free it, since GDI does not delete a
    // bitmap that is still selected.
    SelectObject(dc, previous);
    DeleteDC(dc);
    return drawn ? std::move(icon) : nullptr;
}

} // namespace

OwnedBitmap DrawLinkIcon(const std::u16string& linkCacheFile, std::string_view destination)
{
    if (destination == kStiClientLink)
        return nullptr;
    CComPtr<IStorage> storage;
    if (FAILED(StgOpenStorage(linkCacheFile.c_str(), nullptr, STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_WRITE,
                              nullptr, 0, &storage)))
        return nullptr;
    CComPtr<IStream> icons = OpenStream(storage, u"ICONS");
    CComPtr<IStream> links = OpenStream(storage, u"LINKS");
    if (!icons || !links)
        return nullptr;
    OwnedImageList list(ImageList_Read(icons));
    const std::optional<int> index = list ? FindLink(links, destination) : std::nullopt;
    if (!index)
        return nullptr;
    return DrawImage(list.get(), *index);
}

} // namespace halsvc
