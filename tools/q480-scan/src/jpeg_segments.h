// The header fields of a JPEG page that the scan client sets before writing it: the frame's line
// count, the restart interval the driver's header leaves open, and the resolution, in the JFIF
// segment and in the Exif fields the page carries. Every
// offset is checked against the stream; nothing but the fields' own bytes is changed.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "platform/types.h"

namespace scan {

// Where the segments of a JPEG header lie, found by walking them from SOI up to the scan.
struct JpegSegments {
    std::size_t frame = 0; // offset of the start-of-frame marker
    std::size_t jfif = 0;  // offset of the JFIF APP0 marker; 0 when there is none
    std::size_t exif = 0;  // offset of the Exif APP1 marker; 0 when there is none
    std::size_t restart = 0; // offset of the DRI marker; 0 when there is none
    unsigned width = 0;    // pixels and lines of the frame
    unsigned height = 0;
};

// The stream's segments; nullopt when it does not start with SOI or names no frame before its
// scan.
std::optional<JpegSegments> FindJpegSegments(std::span<const BYTE> jpeg);

// Sets the frame's line count (a page that ended before the length its header was written for).
void SetFrameHeight(std::span<BYTE> jpeg, JpegSegments& segments, unsigned lines);

// The interval the driver's header writes before it knows the scanner's: 0xFFFF.
inline constexpr unsigned kOpenRestartInterval = 0xFFFF;

// Sets the restart interval (MCUs) that the scanner reported for the data, in a DRI segment that
// holds the open interval; an interval beyond 16 bits is a single interval, which needs none (0).
void SetRestartInterval(std::span<BYTE> jpeg, const JpegSegments& segments, unsigned mcus);

// Sets the density in dots per inch in the JFIF segment and in the resolution fields of the Exif
// segment's first directory, where the stream has them (the Exif fields are not added).
void SetDensity(std::span<BYTE> jpeg, const JpegSegments& segments, unsigned xDpi, unsigned yDpi);

// A JFIF segment with the density, for a stream that has none: it goes right after SOI.
std::array<BYTE, 18> JfifSegment(unsigned xDpi, unsigned yDpi);

} // namespace scan
