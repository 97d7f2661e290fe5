// What the scan preparation, the image read and the chunk metadata share inside the driver core:
// the error that ends a step, the values a window descriptor implies, and one Read call's state.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "lld/device/scanner_records.h"
#include "platform/types.h"

// A failed step of the scan preparation or the read; caught at the operation's end.
struct LLDError {
    DWORD code;
};

inline constexpr std::size_t kQuantizationTableSize = 64;

// The scan as a window descriptor describes it.
struct WindowValues {
    bool twoSided = false;
    bool backFirst = false;
    DWORD lines = 0;     // per side when split
    DWORD lineBytes = 0; // bytes per line
    bool compressed = false;
    BYTE subsampling = 0;
    bool colour = false;
    bool bilevel = false;
    bool feeder = false;
    bool decisionStop = false;
    bool oneSheetPerJob = false;
    bool fillToLength = false;
    bool keepReserved = false;
    bool split = false;
};

// The values of a descriptor; interleaved tells whether the scanner delivers duplex sides in one
// stream. Uncompressed interleaved duplex is one stream whose lines all count on the front
// side; every other duplex scan has one image per side.
WindowValues ReadWindowValues(const EngineWindow& window, bool interleaved);

// The state of one Read call.
struct ReadCall {
    BYTE* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t* actualSize = nullptr;
    BSTR* meta = nullptr;
    DWORD* boundary = nullptr;
    DWORD boundaryOnEntry = 0;
    bool released = false; // the unit was released in this call
    EngineWindow window{};
    WindowValues values;
    std::u16string documentSource;
    DWORD want = 0;
    DWORD count = 0;
    BOOL endOfImage = FALSE;
    BOOL restartEnd = FALSE;
    bool blank = false;
    DWORD width = 0;
    DWORD length = 0;
    DWORD extra = 0;
    bool endFlag = false; // a chunk of a split scan ended its side
    bool driverHeader = false;
    bool scannerHeaderChunk = false;
    bool awaitingDecision = false; // a double feed stopped the sheet for the operator's decision
};

// The 24-bit line and byte counts of a window.
inline DWORD WindowLineCount(const EngineWindow& w) { return static_cast<DWORD>(w.HiByteLineNum) << 16 | w.LineNum; }
inline DWORD WindowLineBytes(const EngineWindow& w)
{
    return static_cast<DWORD>(w.HiBytePixelNum) << 16 | w.PixelNum;
}
// The bytes of a line of that many pixels in the window's composition (ImageComp): a bit a pixel
// for black and white, three bytes for colour (5), one otherwise.
inline DWORD LineBytesOfPixels(const EngineWindow& w, DWORD pixels)
{
    constexpr BYTE kColour = 5;
    return w.ImageComp <= 1 ? (pixels + 7) / 8 : w.ImageComp == kColour ? pixels * 3 : pixels;
}
