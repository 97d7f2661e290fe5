// A logical font matched to a FreeType face and sized as GDI sizes it: metrics and mono glyphs.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "gdi_objects.h"

namespace platform::gdi {

// One glyph image, one byte per pixel (1 = ink), rows from the top; `top` is the distance
// from the baseline up to the first row, `left` from the pen position to the first column.
struct Glyph {
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    std::vector<BYTE> ink;
};

// A horizontal band of the text cell (underline, strike-out), in pixels from the cell top.
struct Band {
    int top = 0;
    int thickness = 0;
};

class RealizedFont {
public:
    // The face the logical font matches, sized. Null with the last error set.
    static std::shared_ptr<RealizedFont> Realize(const LOGFONTW& logFont);
    ~RealizedFont();
    RealizedFont(const RealizedFont&) = delete;
    RealizedFont& operator=(const RealizedFont&) = delete;

    int Ascent() const { return ascent_; }
    int Height() const { return ascent_ + descent_; }
    int QuarterTurns() const { return quarterTurns_; }
    const std::u16string& Family() const { return family_; }
    // Hinted advance in whole pixels (0 for a glyph that cannot be loaded).
    int Advance(char32_t character);
    // The glyph's ink; false when it cannot be loaded (nothing is drawn for it).
    bool Render(char32_t character, Glyph& glyph);
    // Underline and strike-out bands; thickness 0 when the font has neither.
    Band Underline() const { return underline_; }
    Band StrikeOut() const { return strikeOut_; }
    TEXTMETRICW Metrics();

private:
    struct Face;
    RealizedFont() = default;
    bool LoadGlyph(char32_t character);

    std::unique_ptr<Face> face_;
    LOGFONTW logFont_{};
    std::u16string family_;
    int ascent_ = 0;
    int descent_ = 0;
    int quarterTurns_ = 0;
    int emPixels_ = 0;
    int averageWidth_ = 0;
    int maxWidth_ = 0;
    bool synthesiseBold_ = false;
    bool synthesiseItalic_ = false;
    Band underline_;
    Band strikeOut_;
    std::unordered_map<char32_t, int> advances_;
};

// The realized font of the DC's selected font (matched on first use); null with the last error.
RealizedFont* FontOf(DeviceContext& dc);

} // namespace platform::gdi
