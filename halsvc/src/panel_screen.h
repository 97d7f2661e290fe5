// The panel's drawing pieces: the program's panel bitmaps, one line of text in a bitmap, a part
// placed on the canvas, the file-format words and icons, and the 128x96 screen image sent to
// the scanner.
//
// Threading: the GDI calls are thread-safe; callers serialise panel updates (the panel lock).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/gdi.h"

namespace halsvc {

inline constexpr int kScreenWidth = 128;
inline constexpr int kScreenHeight = 96;
// The BMP file (14 + 40 + pixel bytes) at the start of a zeroed buffer 80 bytes longer than the pixels.
inline constexpr std::size_t kScreenPixelBytes = kScreenWidth * kScreenHeight * 3;
inline constexpr std::size_t kScreenFileSize = 14 + 40 + kScreenPixelBytes;
inline constexpr std::size_t kScreenImageSize = kScreenPixelBytes + 80;

// Bitmap resources of the service program (24 bits per pixel).
enum class PanelBitmap : WORD {
    Canvas = 202,         // 128x96, white with a black line across the middle
    ResolutionLine = 206, // 96x16
    BitmapIcon = 208,     // 28x28 format icons
    GifIcon = 209,
    JpegIcon = 210,
    PdfIcon = 211,
    PngIcon = 212,
    FormatWord = 213, // 24x10
    TiffIcon = 214,
    DocumentIcon = 215,
    ProfileName = 216, // 92x32
    ColourLine = 218,  // 96x16
    PaperLine = 220,   // 96x16
    DefaultScreen = 221,
};

struct BitmapDeleter {
    void operator()(HBITMAP bitmap) const { DeleteObject(bitmap); }
};
using OwnedBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter>;

// A new copy of the bitmap resource; null when the program lacks it.
OwnedBitmap LoadPanelBitmap(PanelBitmap id);

// Text wider than its bitmap: cut off by the bitmap's edges, or drawn in a narrower font of the
// same height so that it fits between margins of kTextMargin pixels.
enum class TextFit { Cut, Narrowed };
inline constexpr int kTextMargin = 1;

// One line of black text on the bitmap's white, in a font of cell height `height`: face "simsun"
// for the locale 0x804, else "Arial"; centred across the bitmap or from x = 1, centred down it.
bool DrawTextToBitmap(HBITMAP bitmap, int height, std::u16string_view text, bool centred, DWORD locale,
                      TextFit fit = TextFit::Cut);

// Copies a 128x96 block of the part onto the canvas with its top-left corner at (x, y); what
// lies outside either bitmap is left out.
void PlaceBitmap(HBITMAP canvas, HBITMAP part, int x, int y);

// The format word and icon of a profile's Transfer value (its low 20 bits).
struct TransferFormat {
    std::u16string_view word;
    PanelBitmap icon;
};
TransferFormat TransferFormatCode(DWORD transfer);

// The canvas as the screen image: a bottom-up 24-bit BMP of 128x96 in a zeroed buffer of
// kScreenImageSize bytes. Empty when the canvas cannot be read.
std::vector<BYTE> BitmapToScreenImage(HBITMAP canvas);

} // namespace halsvc
