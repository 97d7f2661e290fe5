// GDI objects behind the handles (bitmaps, brushes, fonts, device contexts) and their table.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/gdi.h"

namespace platform::gdi {

class RealizedFont;

// Every GDI entry point holds this lock for its whole call; the functions below expect it.
std::unique_lock<std::mutex> LockGdi();

struct GdiObject {
    virtual ~GdiObject() = default;
    bool stock = false; // shared defaults: never deleted
};

// Limits every bitmap honours (CreateDIBSection and BMP files alike).
inline constexpr LONG kMaxBitmapSide = 32768;
inline constexpr std::size_t kMaxBitmapBytes = std::size_t{256} << 20;

// A device-independent bitmap. Pixels are stored exactly as in a BMP file: rows padded to
// 4 bytes, bottom row first unless topDown.
struct Bitmap : GdiObject {
    LONG width = 0;
    LONG height = 0; // always positive
    bool topDown = false;
    WORD bitCount = 0;
    std::size_t stride = 0;
    std::vector<RGBQUAD> palette; // 1 and 8 bpp
    std::vector<BYTE> bits;
    bool selected = false;

    bool Contains(LONG x, LONG y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    BYTE* Row(LONG y) { return bits.data() + stride * static_cast<std::size_t>(topDown ? y : height - 1 - y); }
    const BYTE* Row(LONG y) const { return const_cast<Bitmap*>(this)->Row(y); }
    // The stored value (palette index or 0x00RRGGBB) closest to the colour.
    std::uint32_t Encode(COLORREF colour) const;
    void Store(LONG x, LONG y, std::uint32_t value);
    COLORREF ColourAt(LONG x, LONG y) const;
};

// A zeroed bitmap of that format, or null with ERROR_INVALID_PARAMETER when out of limits
// (ERROR_NOT_ENOUGH_MEMORY when allocation fails).
std::shared_ptr<Bitmap> MakeBitmap(LONG width, LONG height, bool topDown, WORD bitCount,
                                   std::vector<RGBQUAD> palette);
// Palette entries a 1 or 8 bpp bitmap needs; 0 for 24 and 32.
std::size_t PaletteSize(WORD bitCount);
std::size_t StrideOf(LONG width, WORD bitCount);

struct Brush : GdiObject {
    COLORREF colour = 0;
};

struct Font : GdiObject {
    LOGFONTW logFont{};
    std::shared_ptr<RealizedFont> realized; // matched on first use
};

struct DeviceContext : GdiObject {
    std::shared_ptr<Bitmap> bitmap;
    HGDIOBJ bitmapHandle = nullptr;
    std::shared_ptr<Font> font;
    HGDIOBJ fontHandle = nullptr;
    std::shared_ptr<Brush> brush;
    HGDIOBJ brushHandle = nullptr;
    COLORREF textColour = RGB(0, 0, 0);
    COLORREF backgroundColour = RGB(255, 255, 255);
    int backgroundMode = OPAQUE;
};

// Adds an object; its handle (never reused). Null with ERROR_NOT_ENOUGH_MEMORY.
HGDIOBJ AddObject(std::shared_ptr<GdiObject> object);
// Removes a handle from the table; false when unknown.
bool RemoveObject(HGDIOBJ handle);
std::shared_ptr<GdiObject> FindObject(const void* handle);

// The object as a T, or null with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> Find(const void* handle)
{
    auto object = std::dynamic_pointer_cast<T>(FindObject(handle));
    if (!object)
        ::SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// The stock objects every new DC starts with.
HGDIOBJ StockBitmap();
HGDIOBJ StockFont();
HGDIOBJ StockBrush();

} // namespace platform::gdi
