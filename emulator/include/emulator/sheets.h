// Sheets in the emulated scanner's feeder: what a test loads (front and back images, sizes, blank
// pages, faults) and what the scanner handed out for each side.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace emulator {

// A fault the sheet brings, found where a real scanner finds it.
enum class SheetFault : std::uint8_t {
    None = 0,
    JamInImage = 1,           // the first side's read stops halfway: 80/01
    DoubleFeedInImage = 2,    // likewise with 80/05
    CancelInImage = 3,        // likewise with sense key 0x0B (cancelled at the panel)
    DoubleFeedAtRelease = 4,  // RELEASE UNIT of the sheet answers 80/05
    JamAfterSheet = 5,        // the media check after the sheet: paper and sense key 3
    MisfeedAfterSheet = 6,    // likewise with 80/1D
    DoubleFeedAfterSheet = 7, // likewise with 80/05
    CoverOpenAfterSheet = 8,  // the feeder's cover opens as the sheet goes out: the unit reports
                              // 80/02 until the rig sets another condition
    CoverOpenAtRelease = 9,   // likewise, and RELEASE UNIT of the sheet answers it (2/80/02)
    JamAtRelease = 10,        // RELEASE UNIT of the sheet answers a jam at the exit (3/80/01)
};
inline constexpr SheetFault kLastSheetFault = SheetFault::JamAtRelease;

struct SheetSide {
    // Pixels in the window's layout (bytes per line x lines, RGB for colour); empty: a generated
    // test pattern that differs per sheet and side.
    std::vector<std::uint8_t> pixels;
    bool blank = false; // the scanner reports a blank page (80/21) at the end
    // Lines of this side, at most the window's, as a scanner that detects each side's length
    // sends them; 0: the sheet's. Interleaved (mode 3), both sides go at the longer one's length:
    // the shorter goes on in white lines.
    std::uint32_t lines = 0;
    // Pixels of this side's lines, at most the window's, as a scanner that crops each side sends
    // them to a host that asked for crop; 0: the window's.
    std::uint32_t width = 0;
};

struct Sheet {
    SheetSide front;
    SheetSide back;
    std::uint32_t lines = 0; // lines of each side; 0: the window's length
    SheetFault fault = SheetFault::None;
    // The sheet's length in 1/1000 inch (0: no length of its own; else at least
    // kShortestSheetLength): a window longer than the sheet gets the sheet's lines at the
    // window's resolution, as length detection ends a page.
    std::uint32_t length = 0;
};

// The shortest sheet the feeder takes, 1/1000 inch: one line at the scanner's lowest resolution
// (100 dpi), so that every sheet gives its sides at least one line.
inline constexpr std::uint32_t kShortestSheetLength = 10;

// Lengths of common sheets, 1/1000 inch.
inline constexpr std::uint32_t kLetterLength = 11000;
inline constexpr std::uint32_t kA4Length = 11693; // 297 mm
inline constexpr std::uint32_t kLegalLength = 14000;

// A generated sheet of that length.
inline Sheet SheetOfLength(std::uint32_t length)
{
    Sheet sheet;
    sheet.length = length;
    return sheet;
}

// The sheets whose images the scanner keeps for the rig: the last ones fed. An older sheet's
// sides keep their sizes only, so a long batch runs in flat memory.
inline constexpr std::uint32_t kDeliveredSheetsKept = 8;

// What the scanner made of one side of a fed sheet.
struct DeliveredSide {
    std::uint32_t sheet = 0; // 0 for the first sheet of the feeder
    bool back = false;
    std::uint32_t width = 0; // pixels
    std::uint32_t lines = 0;
    // The images, of the last kDeliveredSheetsKept sheets only (empty for older ones).
    std::vector<std::uint8_t> pixels;
    // For a JPEG window: the complete stream the scanner encoded, its own header included, of
    // which only the entropy-coded data went over the wire.
    std::vector<std::uint8_t> jpeg;
};

// A delivered side as the scanner keeps it: its sizes and JPEG stream, and its pixels apart.
struct DeliveredSideRef {
    const DeliveredSide* side; // its pixels are not filled in
    std::span<const std::uint8_t> pixels;
};

} // namespace emulator
