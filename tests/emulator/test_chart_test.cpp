// The generated page's test chart: each colour channel its own, and a page turned, mirrored, of
// another sheet or of the other side never equal to the right one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>

#include "test_chart.h"

using emulator::ChartPage;
using emulator::DrawTestChart;
using emulator::SheetChart;
using emulator::TestChartPainter;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint32_t kPixels = 200, kLines = 260;

ChartPage Colour(std::uint32_t sheet = 1, bool back = false) { return {kPixels, kLines, kPixels * 3, true, sheet, back}; }

// The page as a misfed or misread one would come: mirrored left to right, upside down, or both.
Bytes Reordered(const Bytes& page, std::uint32_t lineBytes, std::uint32_t pixelBytes, bool mirror, bool flip)
{
    Bytes out(page.size());
    const std::uint32_t lines = static_cast<std::uint32_t>(page.size() / lineBytes), pixels = lineBytes / pixelBytes;
    for (std::uint32_t y = 0; y < lines; ++y)
        for (std::uint32_t x = 0; x < pixels; ++x)
            for (std::uint32_t c = 0; c < pixelBytes; ++c)
                out[(flip ? lines - 1 - y : y) * lineBytes + (mirror ? pixels - 1 - x : x) * pixelBytes + c] =
                    page[y * lineBytes + x * pixelBytes + c];
    return out;
}

TEST(TestChart, ColourChannelsDifferAndEveryTurnOrMirrorShows)
{
    const Bytes page = DrawTestChart(Colour());
    ASSERT_EQ(page.size(), kPixels * 3 * kLines);
    auto at = [&page](std::uint32_t x, std::uint32_t y, int channel) { return page[(y * kPixels + x) * 3 + channel]; };
    const std::uint32_t row = kLines - 2, column = kPixels - 2; // clear of the mark and the label
    EXPECT_LT(at(2, row, 0), at(column, row, 0)) << "red rises to the right";
    EXPECT_EQ(at(2, 2 * kLines / 3, 1), at(column, 2 * kLines / 3, 1)) << "green does not";
    EXPECT_LT(at(column, 2, 1), at(column, row, 1)) << "green rises downwards";
    std::size_t swapped = 0;
    for (std::size_t i = 0; i < page.size(); i += 3) swapped += page[i] != page[i + 1] && page[i + 1] != page[i + 2];
    EXPECT_GT(swapped, page.size() / 3 / 2) << "most pixels tell all three channels apart";
    // The "F" in the top left corner, black in every channel; its mirror place is not inked.
    const std::uint32_t corner = 8; // inside the F's top bar
    EXPECT_EQ(at(corner, corner, 0) | at(corner, corner, 1) | at(corner, corner, 2), 0);
    EXPECT_NE(at(kPixels - 1 - corner, corner, 0), 0);
    for (auto [mirror, flip] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
        SCOPED_TRACE(std::string(mirror ? "mirrored" : "") + (flip ? " upside down" : ""));
        EXPECT_NE(Reordered(page, kPixels * 3, 3, mirror, flip), page);
    }
}

TEST(TestChart, EachSheetAndSideIsItsOwnInEveryComposition)
{
    struct Layout {
        const char* name;
        std::uint32_t lineBytes;
        bool colour;
    };
    for (const Layout& l : {Layout{"colour", kPixels * 3, true}, Layout{"gray", kPixels, false},
                            Layout{"bilevel", (kPixels + 7) / 8, false}}) {
        SCOPED_TRACE(l.name);
        auto draw = [&l](std::uint32_t sheet, bool back) {
            return DrawTestChart({kPixels, kLines, l.lineBytes, l.colour, sheet, back});
        };
        const Bytes first = draw(1, false);
        ASSERT_EQ(first.size(), static_cast<std::size_t>(l.lineBytes) * kLines);
        EXPECT_EQ(draw(1, false), first) << "the same page twice";
        EXPECT_NE(draw(2, false), first);
        EXPECT_NE(draw(1, true), first);
        EXPECT_NE(draw(12, false), draw(21, false));
        EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](std::uint8_t b) { return b != 0; }));
        EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](std::uint8_t b) { return b != 0xFF; }));
    }
}

// The painter keeps the lines the sheets share and draws each sheet's label lines: put
// together, they are the chart's bytes, for sheets whose labels differ in length (and so in
// size and lines) too, after a page of another size and in every composition.
TEST(TestChart, KeptLinesWithEachSheetsLabelAreTheChart)
{
    struct Layout {
        const char* name;
        std::uint32_t lineBytes;
        bool colour;
    };
    constexpr std::uint32_t kWide = 1000, kLong = 400; // labels of 12, 13 and 14 characters at two sizes
    auto assembled = [](const SheetChart& chart) {
        Bytes page = *chart.shared;
        std::copy(chart.label.begin(), chart.label.end(), page.begin() + static_cast<std::ptrdiff_t>(chart.labelAt));
        return page;
    };
    for (const Layout& l : {Layout{"colour", kWide * 3, true}, Layout{"colour, wider lines", kWide * 3 + 5, true},
                            Layout{"gray", kWide, false}, Layout{"bilevel", (kWide + 7) / 8, false}}) {
        SCOPED_TRACE(l.name);
        TestChartPainter painter;
        std::shared_ptr<const Bytes> kept;
        for (auto [sheet, back, lines] : {std::tuple{1u, false, kLong}, std::tuple{1u, true, kLong},
                                          std::tuple{10u, false, kLong}, std::tuple{3u, true, kLong / 2},
                                          std::tuple{12u, true, kLong}, std::tuple{21u, false, kLong}}) {
            SCOPED_TRACE(std::to_string(sheet) + (back ? " back, " : " front, ") + std::to_string(lines) + " lines");
            const ChartPage page{kWide, lines, l.lineBytes, l.colour, sheet, back};
            const SheetChart chart = painter.Draw(page);
            ASSERT_LE(chart.labelAt + chart.label.size(), chart.shared->size());
            EXPECT_FALSE(chart.label.empty());
            EXPECT_EQ(assembled(chart), DrawTestChart(page));
            if (lines == kLong && kept) {
                EXPECT_EQ(chart.shared, kept) << "the shared lines are drawn once for the size";
            }
            kept = lines == kLong ? chart.shared : nullptr;
        }
    }
}

} // namespace
