// Integer arithmetic of the window descriptors: frame geometry, line and pixel counts, JPEG
// quality and the small level conversions. Units: frames in mils (1/1000 inch), window
// coordinates in 1/1200 inch, truncation in 1/600 inch, inquiry sizes in 1/300 inch.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "lld/device/scanner_records.h"
#include "platform/types.h"

// Which set document source (by index in document order) makes which record.
struct SourceRoles {
    std::size_t main = 0;
    std::optional<std::size_t> second;         // the second image source's record
    std::optional<std::size_t> secondDocument; // the second document source's record
};
// Roles of up to three set document sources from their types and IDs (a "Feeder" is the main
// source, a "RearTray" the second one). count is 1, 2 or 3.
SourceRoles ChooseSourceRoles(std::size_t count, const std::function<std::u16string(std::size_t)>& typeOf,
                              const std::function<std::u16string(std::size_t)>& idOf);

// A frame and what shapes its window.
struct FrameGeometry {
    int left = 0, top = 0, width = 0, length = 0; // mils
    bool horizontal = false;                      // overscan at the left and right edges
    bool vertical = false;                        // overscan at the leading and trailing edges
    bool flatbed = false;
    bool adf = false;
    bool centre = false;              // the feeder centres the paper
    DWORD maxWidth = 0;               // 1/300 inch
    DWORD maxLength = 0;              // flatbed, 1/300 inch
    DWORD overscanMaxWidth = 0;       // 1/300 inch, 0 when unknown
    DWORD overscanOffset = 0;         // 1/1200 inch
    DWORD margin = 0;                 // mils
    DWORD lead = 0, trail = 0;        // 1/600 inch
    int setLength = -1;               // a long-length page length in mils; -1: none
    WORD resolution = 0;              // lines per inch
};
struct FrameWindow {
    DWORD xStart = 0, yStart = 0, width = 0, length = 0; // 1/1200 inch
    DWORD expectedLines = 0;
    long long widthMils = 0;      // the width after margins and clipping
    long long requestedWidth = 0; // before clipping
    bool widthClipped = false;
};
FrameWindow ComputeFrameWindow(const FrameGeometry& frame);

// Lines rounded up to the alignment: duplex counts stay even per side (a multiple of 2 x align).
unsigned long long AlignLines(unsigned long long lines, bool duplex, DWORD align);
// Lines rounded down to the alignment in the same way.
unsigned long long AlignLinesDown(unsigned long long lines, bool duplex, DWORD align);
// Pixels rounded up to a multiple of bound when it is above 1.
unsigned long long RoundUpToBound(unsigned long long pixels, DWORD bound);
// The low 16 bits and bits 16-23 of the counts in their window fields.
void SetBytesPerLine(EngineWindow& window, unsigned long long bytes);
void SetLineCount(EngineWindow& window, unsigned long long lines);
unsigned long long LineCount(const EngineWindow& window);

// The JPEG quality for a compression ratio of 0..100 (50 gives 50), kept within the bounds and
// never 0.
BYTE JpegQuality(BYTE ratio, BYTE minimum, BYTE maximum);
// The scanner's blank-page level for a threshold in percent: 1..255.
BYTE BlankPageLevel(int thresholdPercent);
// Blur or sharpen level from the filter mask (at least 1).
BYTE FilterLevel(int mask);
// Colour dropout bits of the ADF byte for a gray or bilevel stream.
BYTE ColorDropoutBits(const std::u16string& dropout);
