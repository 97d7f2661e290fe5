// The JFIF/Exif header the driver writes in front of a scanner's headerless JPEG data, the
// markers between and after its chunks, and the Make/Model patch of a header the scanner wrote.
// Every multi-byte number of the header is big-endian.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

// What the header describes.
struct JpegHeaderParams {
    BYTE subsampling = 0; // the window's CompressArg: 1 4:2:0, 2 4:2:2, 3 4:4:4, other: one component
    int bitsPerPixel = 8; // 24 for colour
    WORD width = 0;       // pixels
    WORD height = 0;      // lines
    WORD xResolution = 0; // dots per inch
    WORD yResolution = 0;
    const BYTE* luminance = nullptr;   // 64 entries, natural order
    const BYTE* chrominance = nullptr; // 64 entries, natural order
    bool restartMarkers = false;
    std::string make;
    std::string model;
};

// The Make and Model strings of the Exif segment: Model is the friendly name in the 8-bit code
// page, cut before its first " #"; Make is "Norvy" when Model contains it, else "Corvane".
struct ExifIdentity {
    std::string make;
    std::string model;
};
ExifIdentity ExifIdentityOf(std::u16string_view friendlyName);

// Bytes of a string with its terminating zero, rounded up to a multiple of 4.
std::size_t PaddedExifStringSize(const std::string& text);

// The data of the APP1 Exif segment (without marker and length): a big-endian TIFF header and
// one IFD with the Make and Model ASCII entries, 44 + both padded string sizes bytes.
std::vector<BYTE> WriteExifSegment(const std::string& make, const std::string& model);

// The byte size of the header WriteJFIFHeader writes for the same parameters.
std::size_t EngGetJFIFHeaderSize(const JpegHeaderParams& params);
// Writes the header at the start of out, which must hold EngGetJFIFHeaderSize bytes; false (nothing
// written) when out is null or the capacity is smaller.
bool WriteJFIFHeader(BYTE* out, std::size_t capacity, const JpegHeaderParams& params);

// RSTn for marker count n: FF, D0 | (n & 7). Two bytes.
void WriteRestartMarker(unsigned count, BYTE* out);
// EOI: FF D9. Two bytes.
void WriteEndOfImage(BYTE* out);
inline constexpr std::size_t kJpegMarkerSize = 2;

// Patches Make and Model into the Exif segment of a header the scanner wrote at the start of
// chunk (size bytes valid, capacity bytes of room). A string fits over the old value when its
// padded size is not above the entry's count; otherwise it is inserted at the end of the IFD
// area, moving the rest of the chunk back, and the entry, the APP1 length and size grow. An
// entry whose value the IFD holds inline (count 4 or less) counts as too small. Any offset,
// length or count that points outside the bytes read, or an insertion that does not fit the
// capacity, leaves that string unpatched. Returns whether anything was changed.
bool PatchScannerJpegHeader(BYTE* chunk, std::size_t& size, std::size_t capacity, const std::string& make,
                            const std::string& model);
