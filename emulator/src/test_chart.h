// The emulated scanner's generated page: a test chart on which a swap of colour channels, a turned
// or mirrored page and an exchange of sheets or sides all show, to a comparison and to the eye.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace emulator {

struct ChartPage {
    std::uint32_t pixels = 0;    // per line
    std::uint32_t lines = 0;
    std::uint32_t lineBytes = 0; // RGB for colour, one byte a pixel for gray, one bit for bilevel
    bool colour = false;
    std::uint32_t sheet = 1;     // the sheet's number in the feeder, from 1
    bool back = false;
};

// The chart: red rises from left to right, green from top to bottom, blue is a checkerboard; an
// "F" stands in the top left corner; "SHEET n FRONT" (or "BACK") is written across the middle,
// black on white.
// Gray pages take the mean of the three channels, bilevel ones its threshold at half.
std::vector<std::uint8_t> DrawTestChart(const ChartPage& page);

// A page's chart as the lines every sheet and side of its size and composition share, and the
// lines its label (the sheet's number and side) is written across: DrawTestChart's bytes are the
// shared lines with the label's lines put in their place.
struct SheetChart {
    std::shared_ptr<const std::vector<std::uint8_t>> shared; // the whole page, without the label
    std::size_t labelAt = 0;                                  // the byte where the label's lines begin
    std::vector<std::uint8_t> label;                          // those lines, the label and its plate drawn
};

// Charts of one page size and composition after another, as a batch of sheets gives them: the
// shared lines are drawn once and kept, so each next sheet or side draws only its label's lines.
class TestChartPainter {
public:
    SheetChart Draw(const ChartPage& page);

private:
    ChartPage kept_{};
    std::shared_ptr<const std::vector<std::uint8_t>> shared_;
};

} // namespace emulator
