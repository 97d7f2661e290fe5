// The scanner's JPEG engine: libjpeg-turbo with the quantisation tables the host sent, the
// typical Huffman tables, and the entropy-coded data cut out of the stream as the scanner sends it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace emulator {

struct JpegImage {
    std::vector<std::uint8_t> file;          // the whole stream, header and EOI included
    std::vector<std::uint8_t> header;        // the stream's bytes up to the scan data
    std::vector<std::uint8_t> entropy;       // the scan data without RSTn markers
    std::vector<std::size_t> segmentEnds;    // ends of the restart intervals within entropy
    std::uint32_t segmentLines = 0;          // lines of one restart interval
};

struct JpegRequest {
    std::span<const std::uint8_t> pixels; // RGB or gray, lines x width x components
    std::uint32_t width = 0;
    std::uint32_t lines = 0;
    bool colour = false;
    std::uint8_t subsampling = 1;         // 1 4:2:0, 2 4:2:2, 3 4:4:4
    std::span<const std::uint8_t> tables; // 128 bytes (luminance, chrominance; natural order) or empty
    bool restartEveryRow = false;         // a restart interval per MCU row
    bool exif = false;                    // an Exif segment naming the scanner's Make and Model
};

JpegImage EncodeJpeg(const JpegRequest& request);

} // namespace emulator
