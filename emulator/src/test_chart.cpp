// The test chart of the emulated scanner's generated pages.
#include "test_chart.h"

#include <algorithm>
#include <array>
#include <cstring>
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

    // Whether the pixel (x, y) is inked, for a pixel within the box.
    bool Inked(std::uint32_t x, std::uint32_t y) const
    {
        const std::uint32_t column = (x - left) / scale, row = (y - top) / scale;
        const std::uint32_t cell = column / (kGlyphWidth + 1), within = column % (kGlyphWidth + 1);
        const Glyph* glyph = FindGlyph(text[cell]);
        if (!glyph || within >= kGlyphWidth) return false;
        return (glyph->rows[row] >> (kGlyphWidth - 1 - within) & 1) != 0;
    }
};

// The columns (or lines) [first, end) of a line (or page) that a span covers.
struct Span {
    std::uint32_t first = 0, end = 0;
};

struct Rgb {
    std::uint8_t red, green, blue;
};
static_assert(sizeof(Rgb) == 3, "a line of Rgb is a line of colour pixels");

class Chart {
public:
    // Without `labelled` the chart leaves out the label and its plate, as every line outside
    // LabelLines() has them.
    Chart(const ChartPage& page, bool labelled) : page_(page), labelled_(labelled), lightRow_(page.pixels), darkRow_(page.pixels)
    {
        const std::uint32_t shorter = std::max<std::uint32_t>(1, std::min(page.pixels, page.lines));
        mark_ = {"F", shorter / 40 + 1, shorter / 40 + 1, std::max<std::uint32_t>(2, shorter / 30)};
        label_.text = "SHEET " + std::to_string(page.sheet) + (page.back ? " BACK" : " FRONT");
        // At most half the page's width and an eighth of its length.
        const std::uint32_t unscaledWidth = label_.Width();
        label_.scale = std::max<std::uint32_t>(1, std::min(page.pixels / (2 * unscaledWidth), page.lines / (8 * kGlyphHeight)));
        label_.left = page.pixels > label_.Width() ? (page.pixels - label_.Width()) / 2 : 0;
        label_.top = page.lines > label_.Height() ? (page.lines - label_.Height()) / 2 : 0;
        for (std::uint32_t x = 0; x < page.pixels; ++x) {
            const auto red = static_cast<std::uint8_t>(40 + 200ULL * x / page.pixels);
            const bool lightColumn = (x / kCheckerCell) % 2 == 0;
            lightRow_[x] = {red, 0, static_cast<std::uint8_t>(lightColumn ? 220 : 90)};
            darkRow_[x] = {red, 0, static_cast<std::uint8_t>(lightColumn ? 90 : 220)};
        }
    }

    // The colours of line y, one a pixel: the background, then the label on its white plate
    // (the label reads in every composition), then the mark.
    void DrawLine(std::uint32_t y, std::vector<Rgb>& line) const
    {
        const auto green = static_cast<std::uint8_t>(40 + 200ULL * y / std::max<std::uint32_t>(1, page_.lines));
        line = (y / kCheckerCell) % 2 == 0 ? lightRow_ : darkRow_;
        for (Rgb& pixel : line)
            pixel.green = green;
        const std::uint32_t margin = label_.scale;
        if (labelled_ && y >= LabelLines().first && y < LabelLines().end) {
            Fill(line, Within({label_.left > margin ? label_.left - margin : 0, label_.left + label_.Width() + margin}),
                 {255, 255, 255});
            Ink(label_, y, line);
        }
        Ink(mark_, y, line);
    }

    // The lines the label and its plate (a margin of one glyph pixel around it) are drawn on.
    Span LabelLines() const
    {
        const std::uint32_t margin = label_.scale;
        return {label_.top > margin ? label_.top - margin : 0,
                std::min(page_.lines, label_.top + label_.Height() + margin)};
    }

private:
    Span Within(Span span) const { return {std::min(span.first, page_.pixels), std::min(span.end, page_.pixels)}; }

    static void Fill(std::vector<Rgb>& line, Span span, Rgb colour)
    {
        std::fill(line.begin() + span.first, line.begin() + std::max(span.first, span.end), colour);
    }

    void Ink(const TextBox& box, std::uint32_t y, std::vector<Rgb>& line) const
    {
        if (y < box.top || y >= box.top + box.Height()) return;
        const Span span = Within({box.left, box.left + box.Width()});
        for (std::uint32_t x = span.first; x < span.end; ++x)
            if (box.Inked(x, y)) line[x] = {0, 0, 0};
    }

    ChartPage page_;
    bool labelled_;
    std::vector<Rgb> lightRow_, darkRow_; // the lines without green, on even and odd rows of checkerboard cells
    TextBox mark_;
    TextBox label_;
};

// Lines [first, end) of the chart into `out`, page.lineBytes each: every byte written, the
// bytes past the pixels a line holds 0.
void DrawLines(const ChartPage& page, const Chart& chart, Span lines, std::uint8_t* out)
{
    const bool bilevel = !page.colour && page.lineBytes < page.pixels;
    // The pixels a line holds: three bytes each in colour, one in gray, one bit in bilevel.
    const std::uint32_t shown = std::min<std::uint64_t>(
        page.pixels, page.colour ? page.lineBytes / 3 : bilevel ? 8ULL * page.lineBytes : page.lineBytes);
    std::vector<Rgb> colours(page.pixels);
    for (std::uint32_t y = lines.first; y < lines.end; ++y) {
        chart.DrawLine(y, colours);
        std::uint8_t* line = out + static_cast<std::size_t>(y - lines.first) * page.lineBytes;
        if (page.colour) {
            std::memcpy(line, colours.data(), 3 * static_cast<std::size_t>(shown));
            std::memset(line + 3 * static_cast<std::size_t>(shown), 0, page.lineBytes - 3 * static_cast<std::size_t>(shown));
            continue;
        }
        std::memset(line, 0, page.lineBytes);
        for (std::uint32_t x = 0; x < shown; ++x) {
            const Rgb rgb = colours[x];
            const auto gray = static_cast<std::uint8_t>((rgb.red + rgb.green + rgb.blue) / 3);
            if (!bilevel)
                line[x] = gray;
            else if (gray >= 128)
                line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
}

bool SameSizeAndComposition(const ChartPage& a, const ChartPage& b)
{
    return a.pixels == b.pixels && a.lines == b.lines && a.lineBytes == b.lineBytes && a.colour == b.colour;
}

} // namespace

std::vector<std::uint8_t> DrawTestChart(const ChartPage& page)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(page.lineBytes) * page.lines);
    DrawLines(page, Chart(page, true), {0, page.lines}, pixels.data());
    return pixels;
}

SheetChart TestChartPainter::Draw(const ChartPage& page)
{
    if (!shared_ || !SameSizeAndComposition(page, kept_)) {
        auto shared = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(page.lineBytes) * page.lines);
        DrawLines(page, Chart(page, false), {0, page.lines}, shared->data());
        shared_ = std::move(shared);
        kept_ = page;
    }
    const Chart chart(page, true);
    const Span lines = chart.LabelLines();
    SheetChart drawn{shared_, static_cast<std::size_t>(lines.first) * page.lineBytes, {}};
    if (lines.first < lines.end) {
        drawn.label.resize(static_cast<std::size_t>(lines.end - lines.first) * page.lineBytes);
        DrawLines(page, chart, lines, drawn.label.data());
    }
    return drawn;
}

} // namespace emulator
