// The emulated scanner's generated page: a test chart on which a swap of colour channels, a turned
// or mirrored page and an exchange of sheets or sides all show, to a comparison and to the eye.
#pragma once

#include <cstdint>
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

} // namespace emulator
