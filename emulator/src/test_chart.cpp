// The test chart of the emulated scanner's generated pages.
#include "test_chart.h"

#include <algorithm>
#include <array>
#include <string>

namespace emulator {
namespace {

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kCheckerCell = 24; // pixels of one blue checkerboard square

struct Glyph {
    char character;
    std::array<std::uint8_t, kGlyphHeight> rows; // five bits a row, the leftmost pixel highest
};

// The characters the chart writes, 5 x 7 pixels each.
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
};

const Glyph* FindGlyph(char c)
{
    for (const Glyph& glyph : kGlyphs)
        if (glyph.character == c) return &glyph;
    return nullptr; // a blank
}

// A line of text drawn at a scale: whether the pixel (x, y), relative to its top left corner, is inked.
struct TextBox {
    std::string text;
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t scale = 1;

    std::uint32_t Width() const { return static_cast<std::uint32_t>(text.size()) * (kGlyphWidth + 1) * scale; }
    std::uint32_t Height() const { return kGlyphHeight * scale; }

    // Within the box and a margin of one glyph pixel around it.
    bool OnPlate(std::uint32_t x, std::uint32_t y) const
    {
        return x + scale >= left && y + scale >= top && x < left + Width() + scale && y < top + Height() + scale;
    }

    bool Inked(std::uint32_t x, std::uint32_t y) const
    {
        if (x < left || y < top || x >= left + Width() || y >= top + Height()) return false;
        const std::uint32_t column = (x - left) / scale, row = (y - top) / scale;
        const std::uint32_t cell = column / (kGlyphWidth + 1), within = column % (kGlyphWidth + 1);
        const Glyph* glyph = FindGlyph(text[cell]);
        if (!glyph || within >= kGlyphWidth) return false;
        return (glyph->rows[row] >> (kGlyphWidth - 1 - within) & 1) != 0;
    }
};

struct Rgb {
    std::uint8_t red, green, blue;
};

class Chart {
public:
    explicit Chart(const ChartPage& page) : page_(page)
    {
        const std::uint32_t shorter = std::max<std::uint32_t>(1, std::min(page.pixels, page.lines));
        mark_ = {"F", shorter / 40 + 1, shorter / 40 + 1, std::max<std::uint32_t>(2, shorter / 30)};
        label_.text = "SHEET " + std::to_string(page.sheet) + (page.back ? " BACK" : " FRONT");
        // At most half the page's width and an eighth of its length.
        const std::uint32_t unscaledWidth = label_.Width();
        label_.scale = std::max<std::uint32_t>(1, std::min(page.pixels / (2 * unscaledWidth), page.lines / (8 * kGlyphHeight)));
        label_.left = page.pixels > label_.Width() ? (page.pixels - label_.Width()) / 2 : 0;
        label_.top = page.lines > label_.Height() ? (page.lines - label_.Height()) / 2 : 0;
    }

    Rgb At(std::uint32_t x, std::uint32_t y) const
    {
        if (mark_.Inked(x, y) || label_.Inked(x, y)) return {0, 0, 0};
        if (label_.OnPlate(x, y)) return {255, 255, 255}; // the label reads in every composition
        const auto red = static_cast<std::uint8_t>(40 + 200ULL * x / std::max<std::uint32_t>(1, page_.pixels));
        const auto green = static_cast<std::uint8_t>(40 + 200ULL * y / std::max<std::uint32_t>(1, page_.lines));
        const bool light = (x / kCheckerCell + y / kCheckerCell) % 2 == 0;
        return {red, green, static_cast<std::uint8_t>(light ? 220 : 90)};
    }

private:
    ChartPage page_;
    TextBox mark_;
    TextBox label_;
};

} // namespace

std::vector<std::uint8_t> DrawTestChart(const ChartPage& page)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(page.lineBytes) * page.lines, 0);
    const Chart chart(page);
    const bool bilevel = !page.colour && page.lineBytes < page.pixels;
    for (std::uint32_t y = 0; y < page.lines; ++y) {
        std::uint8_t* line = pixels.data() + static_cast<std::size_t>(y) * page.lineBytes;
        for (std::uint32_t x = 0; x < page.pixels; ++x) {
            const Rgb rgb = chart.At(x, y);
            if (page.colour) {
                if (3ULL * x + 2 >= page.lineBytes) break;
                line[3 * x] = rgb.red;
                line[3 * x + 1] = rgb.green;
                line[3 * x + 2] = rgb.blue;
                continue;
            }
            const auto gray = static_cast<std::uint8_t>((rgb.red + rgb.green + rgb.blue) / 3);
            if (!bilevel) {
                if (x >= page.lineBytes) break;
                line[x] = gray;
            } else if (x / 8 < page.lineBytes && gray >= 128) {
                line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return pixels;
}

} // namespace emulator
