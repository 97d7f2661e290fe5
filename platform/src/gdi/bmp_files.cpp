// BMP files and packed DIBs: parsing into DIB sections, encoding, LoadImageW and WriteBmpFile.
#include <cstdlib>
#include <cstring>

#include "../files/files_internal.h"
#include "gdi_files.h"
#include "gdi_objects.h"
#include "platform/icons.h"

using namespace platform::gdi;

namespace {

constexpr WORD kBmpSignature = 0x4D42; // "BM"
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
// The extra 1 MiB leaves room for the headers and the palette on top of the largest pixel data.
constexpr std::size_t kMaxBmpFileBytes = kMaxBitmapBytes + (std::size_t{1} << 20);

// Explicit little-endian reads of a size-checked buffer.
WORD Word(const BYTE* at) { return static_cast<WORD>(at[0] | (at[1] << 8)); }
// Each byte is widened to DWORD before shifting, because a promoted int shifted by 24 could run
// into the sign bit.
DWORD Dword(const BYTE* at)
{
    return static_cast<DWORD>(at[0]) | (static_cast<DWORD>(at[1]) << 8) | (static_cast<DWORD>(at[2]) << 16) |
           (static_cast<DWORD>(at[3]) << 24);
}

void PutWord(std::vector<BYTE>& out, WORD value)
{
    out.push_back(static_cast<BYTE>(value));
    out.push_back(static_cast<BYTE>(value >> 8));
}

// The low word goes first, so 0x12345678 is stored as 78 56 34 12.
void PutDword(std::vector<BYTE>& out, DWORD value)
{
    PutWord(out, static_cast<WORD>(value));
    PutWord(out, static_cast<WORD>(value >> 16));
}

// Returning null from here lets the parsers set the error and leave in one statement.
std::shared_ptr<Bitmap> Malformed()
{
    ::SetLastError(ERROR_INVALID_DATA);
    return nullptr;
}

// A packed DIB: info header, palette, then the pixels at pixelOffset (0: right after the palette).
std::shared_ptr<Bitmap> ParseDib(const BYTE* dib, std::size_t size, std::size_t pixelOffset)
{
    // The fixed fields read below end at byte 36, so this one test covers them.
    if (size < kInfoHeaderSize)
        return Malformed();
    DWORD headerSize = Dword(dib);
    auto width = static_cast<LONG>(Dword(dib + 4));
    auto height = static_cast<LONG>(Dword(dib + 8));
    WORD planes = Word(dib + 12);
    WORD bitCount = Word(dib + 14);
    DWORD compression = Dword(dib + 16);
    DWORD coloursUsed = Dword(dib + 32);
    std::size_t paletteEntries = PaletteSize(bitCount);
    // The stored colour count replaces the full palette only at palette depths; for deeper images
    // it is ignored.
    if (coloursUsed && bitCount <= 8)
        paletteEntries = coloursUsed;
    // headerSize is compared with size before the subtraction, which would otherwise wrap.
    // Dividing the remaining bytes by 4 avoids multiplying a count taken from the file. The lower
    // bound on height keeps std::abs within range.
    if (headerSize < kInfoHeaderSize || headerSize > size || planes != 1 || compression != BI_RGB ||
        height == 0 || height < -kMaxBitmapSide || paletteEntries > PaletteSize(bitCount) ||
        (size - headerSize) / 4 < paletteEntries)
        return Malformed();
    std::vector<RGBQUAD> palette(paletteEntries);
    for (std::size_t i = 0; i < paletteEntries; ++i) {
        const BYTE* entry = dib + headerSize + i * sizeof(RGBQUAD);
        // The fourth byte becomes 0 whatever the data holds. CopyBlock compares palettes bytewise,
        // so stray values there would make equal palettes look different.
        palette[i] = {entry[0], entry[1], entry[2], 0};
    }
    auto bitmap = MakeBitmap(width, std::abs(height), height < 0, bitCount, std::move(palette));
    if (!bitmap)
        return Malformed();
    // The header's own size is used rather than 40, so longer info headers work as well.
    if (pixelOffset == 0)
        pixelOffset = headerSize + paletteEntries * sizeof(RGBQUAD);
    // The first test keeps the subtraction from wrapping. Extra bytes after the pixels are
    // accepted.
    if (pixelOffset > size || size - pixelOffset < bitmap->bits.size())
        return Malformed();
    std::memcpy(bitmap->bits.data(), dib + pixelOffset, bitmap->bits.size());
    return bitmap;
}

// Data without the file signature is taken as a packed DIB, so both forms come through here.
std::shared_ptr<Bitmap> ParseBmp(const BYTE* data, std::size_t size)
{
    if (!data)
        return Malformed();
    if (size < kFileHeaderSize || Word(data) != kBmpSignature)
        return ParseDib(data, size, 0);
    DWORD pixelOffset = Dword(data + 10);
    // The minimum of 54 leaves at least 40 after the subtraction below, so a file's offset can
    // never turn into the 0 that ParseDib reads as "right after the palette".
    if (pixelOffset < kFileHeaderSize + kInfoHeaderSize)
        return Malformed();
    // The stored offset counts from the start of the file, while ParseDib counts from the info
    // header. An 8 bpp file with 256 palette entries has 14 + 40 + 1024 = 1078 and passes 1064.
    return ParseDib(data + kFileHeaderSize, size - kFileHeaderSize, pixelOffset - kFileHeaderSize);
}

// The fields are written in the order ParseBmp and ParseDib expect, and the previous content of
// the vector is dropped.
void Encode(const Bitmap& bitmap, std::vector<BYTE>& file)
{
    auto paletteBytes = static_cast<DWORD>(bitmap.palette.size() * sizeof(RGBQUAD));
    auto pixelOffset = static_cast<DWORD>(kFileHeaderSize + kInfoHeaderSize) + paletteBytes;
    file.clear();
    file.reserve(pixelOffset + bitmap.bits.size());
    PutWord(file, kBmpSignature);
    PutDword(file, pixelOffset + static_cast<DWORD>(bitmap.bits.size()));
    PutDword(file, 0);
    PutDword(file, pixelOffset);
    PutDword(file, kInfoHeaderSize);
    PutDword(file, static_cast<DWORD>(bitmap.width));
    // The sign records the row order, which lets the pixels be appended below without reordering.
    PutDword(file, static_cast<DWORD>(bitmap.topDown ? -bitmap.height : bitmap.height));
    PutWord(file, 1);
    PutWord(file, bitmap.bitCount);
    PutDword(file, BI_RGB);
    PutDword(file, static_cast<DWORD>(bitmap.bits.size()));
    // The two resolution fields are left at 0, meaning unspecified.
    PutDword(file, 0);
    PutDword(file, 0);
    PutDword(file, static_cast<DWORD>(bitmap.palette.size()));
    PutDword(file, 0);
    for (const RGBQUAD& entry : bitmap.palette)
        file.insert(file.end(), {entry.rgbBlue, entry.rgbGreen, entry.rgbRed, 0});
    file.insert(file.end(), bitmap.bits.begin(), bitmap.bits.end());
}

} // namespace

// Parsing works on a bitmap nobody else can see yet, so the lock is taken only to add it to the
// object table.
HBITMAP platform::CreateBitmapFromBmp(const BYTE* data, std::size_t size)
{
    auto bitmap = ParseBmp(data, size);
    if (!bitmap)
        return nullptr;
    auto lock = LockGdi();
    return reinterpret_cast<HBITMAP>(AddObject(std::move(bitmap)));
}

// If the handle is not a bitmap, the output vector is left as it was.
bool platform::EncodeBmp(HBITMAP handle, std::vector<BYTE>& file)
{
    auto lock = LockGdi();
    auto bitmap = Find<Bitmap>(handle);
    if (!bitmap)
        return false;
    Encode(*bitmap, file);
    return true;
}

BOOL platform::WriteBmpFile(LPCWSTR fileName, HBITMAP bitmap)
{
    std::vector<BYTE> file;
    // EncodeBmp takes and releases the GDI lock itself, so the lock this call needs is not held
    // during the file write.
    if (!EncodeBmp(bitmap, file))
        return FALSE;
    auto host = files::HostPathOf(fileName);
    return host && WriteHostFile(*host, file) ? TRUE : FALSE;
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags)
{
    if ((flags & LR_LOADFROMFILE) == 0)
        return platform::LoadImageResource(instance, name, type, cx, cy);
    // Bitmaps from files are loaded at their own size, so a requested width or height is refused
    // rather than ignored.
    if (type != IMAGE_BITMAP || cx != 0 || cy != 0) {
        ::SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto host = platform::files::HostPathOf(name);
    std::vector<BYTE> file;
    // The size limit applies while reading, before anything in the file is parsed.
    if (!host || !ReadHostFile(*host, kMaxBmpFileBytes, file))
        return nullptr;
    return platform::CreateBitmapFromBmp(file.data(), file.size());
}
