// Draws the imprinter's digits, print text and separators into glyph strips through GDI.
#include "imprinter_text.h"

#include <algorithm>
#include <string>

#include "platform/gdi.h"

namespace imprinter {
namespace {

constexpr int kFontHeight = 12;
constexpr std::size_t kBitmapStride = 4; // a 12-pixel one-bit row, padded to 4 bytes
constexpr BYTE kFontBold = 1;
constexpr BYTE kFontUnderline = 2;
constexpr BYTE kFontDouble = 3;

bool QuarterTurned(LONG rotation) { return rotation == 90 || rotation == 270; }

int EscapementOf(LONG rotation)
{
    switch (rotation) {
    case 90: return 900;
    case 180: return 1800;
    case 270: return 2700;
    default: return 0;
    }
}

// The 12 x 1024 bottom-up one-bit bitmap, colour 0 black and 1 white, selected into a memory DC
// with the imprinter font, white text on a transparent background.
class StripCanvas {
public:
    StripCanvas(LONG rotation, BYTE fontType, bool fixedFont, bool underline)
    {
        struct {
            BITMAPINFOHEADER header;
            RGBQUAD colours[2];
        } info{{sizeof(BITMAPINFOHEADER), kStripWidth, kMaxRows, 1, 1, BI_RGB, kBitmapStride * kMaxRows, 2953, 2953, 2, 2},
               {{0, 0, 0, 0}, {255, 255, 255, 0}}};
        dc_ = CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        // The pixels start zeroed: the strip is black.
        bitmap_ = CreateDIBSection(dc_, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
        bits_ = static_cast<const BYTE*>(bits);
        const int escapement = EscapementOf(rotation);
        font_ = CreateFontA(-kFontHeight, fontType == kFontDouble ? kFontHeight : 0, escapement, escapement,
                            fontType == kFontBold ? FW_BOLD : FW_DONTCARE, FALSE, underline, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                            fixedFont ? "Courier new" : "Microsoft Sans Serif");
        if (!Ready()) return;
        SelectObject(dc_, bitmap_);
        SelectObject(dc_, font_);
        SetBkMode(dc_, TRANSPARENT);
        SetTextColor(dc_, RGB(255, 255, 255));
    }
    ~StripCanvas()
    {
        if (dc_) DeleteDC(dc_);
        if (font_) DeleteObject(font_);
        if (bitmap_) DeleteObject(bitmap_);
    }
    StripCanvas(const StripCanvas&) = delete;
    StripCanvas& operator=(const StripCanvas&) = delete;

    bool Ready() const { return dc_ && bitmap_ && bits_ && font_; }
    HDC dc() const { return dc_; }
    // The first two bytes of a row counted from the top.
    const BYTE* TopRow(int row) const { return bits_ + static_cast<std::size_t>(kMaxRows - 1 - row) * kBitmapStride; }

private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    const BYTE* bits_ = nullptr;
    HFONT font_ = nullptr;
};

void Draw(const StripCanvas& canvas, LONG rotation, const std::string& text, int rows, int charHeight)
{
    const HDC dc = canvas.dc();
    const int length = static_cast<int>(text.size());
    if (rotation == 270) {
        TextOutA(dc, 14, 0, text.data(), length);
    } else if (rotation == 90) {
        TextOutA(dc, -2, rows, text.data(), length);
    } else if (rotation == 180) {
        // Upside down: character i ends at row (length - i) x height; those below the strip are skipped.
        for (int i = 0; i < length; ++i)
            if ((length - i - 1) * charHeight < kMaxRows) TextOutA(dc, 11, (length - i) * charHeight, &text[i], 1);
    } else {
        for (int i = 0; i < length && i * charHeight < kMaxRows; ++i) TextOutA(dc, 0, i * charHeight, &text[i], 1);
    }
}

} // namespace

GlyphStrip RenderImprinterText(GlyphSet set, LONG rotation, BYTE fontType, std::string_view text, bool fixedFont)
{
    std::string drawn(text.substr(0, std::min(text.find('\0'), kMaxTextBytes)));
    if ((rotation == 90 || rotation == 180) && set != GlyphSet::PrintText) std::reverse(drawn.begin(), drawn.end());
    // The face's own underline would run along the text; a fixed face turned by a quarter gets
    // it drawn by hand along the strip's edge instead.
    const bool handUnderline = fixedFont && QuarterTurned(rotation) && fontType == kFontUnderline;
    StripCanvas canvas(rotation, fontType, fixedFont, fontType == kFontUnderline && !handUnderline);

    GlyphStrip strip;
    SIZE extent{};
    const int length = static_cast<int>(drawn.size());
    if (!canvas.Ready() || !GetTextExtentPoint32A(canvas.dc(), drawn.data(), length, &extent)) extent = {};
    if (length > 0) strip.averageWidth = static_cast<DWORD>(extent.cx) / static_cast<DWORD>(length);
    const long rows = QuarterTurned(rotation) ? extent.cx : static_cast<long>(length) * extent.cy;
    strip.rowCount = static_cast<int>(std::clamp(rows, 0L, static_cast<long>(kMaxRows)));

    if (set == GlyphSet::Separators) {
        strip.charWidths.assign(drawn.size(), strip.averageWidth);
        for (std::size_t i = 0; QuarterTurned(rotation) && canvas.Ready() && i < drawn.size(); ++i) {
            const UINT code = static_cast<BYTE>(drawn[i]);
            INT width = 0;
            if (GetCharWidth32W(canvas.dc(), code, code, &width)) strip.charWidths[i] = static_cast<DWORD>(width);
        }
    }
    if (canvas.Ready()) Draw(canvas, rotation, drawn, strip.rowCount, extent.cy);

    strip.rows.resize(static_cast<std::size_t>(strip.rowCount) * 2);
    for (int row = 0; canvas.Ready() && row < strip.rowCount; ++row) {
        const BYTE* pixels = canvas.TopRow(row);
        strip.rows[2 * row] = pixels[0];
        strip.rows[2 * row + 1] = pixels[1] & 0xF0;
        if (handUnderline && rotation == 270) strip.rows[2 * row] |= 0x80;
        if (handUnderline && rotation == 90) strip.rows[2 * row + 1] |= 0x10;
    }
    return strip;
}

} // namespace imprinter
