// JPEG header fields of a page: found by walking the segments, set in place within their bounds.
#include "jpeg_segments.h"

#include <algorithm>
#include <cstring>

namespace scan {
namespace {

// FindJpegSegments walks the header once and records offsets, and the setters then overwrite bytes
// at those offsets without moving anything. The setters do not check the offsets again: they rely
// on the length tests of the walk, so they need the same stream, unshifted. Offset 0 can stand for
// an absent segment because SOI lies there. Exif data has its own byte order and inner offsets, so
// TiffFields bounds and converts those separately.
constexpr BYTE kMarker = 0xFF;
constexpr BYTE kStartOfImage = 0xD8;
constexpr BYTE kEndOfImage = 0xD9;
constexpr BYTE kStartOfScan = 0xDA;
constexpr BYTE kApp0 = 0xE0;
constexpr BYTE kApp1 = 0xE1;
constexpr BYTE kRestartInterval = 0xDD;
constexpr std::size_t kRestartSegmentLength = 4;
constexpr BYTE kJfifName[] = {'J', 'F', 'I', 'F', 0};
constexpr BYTE kExifName[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t kJfifSegmentLength = 16; // the length field's value: the segment less its marker
constexpr BYTE kDotsPerInch = 1;
// Exif: the TIFF header follows marker, length and name; the resolution fields of the first
// directory are RATIONAL values of one component and a SHORT unit (2: inches).
constexpr std::size_t kTiffHeaderOffset = 10;
constexpr WORD kTagXResolution = 0x011A;
constexpr WORD kTagYResolution = 0x011B;
constexpr WORD kTagResolutionUnit = 0x0128;
constexpr WORD kTypeShort = 3;
constexpr WORD kTypeRational = 5;
constexpr WORD kUnitInches = 2;
constexpr std::size_t kEntrySize = 12;

// Big-endian, as JPEG stores its numbers: 0x01 0x2C gives 300. The caller must have checked that
// both bytes exist.
unsigned Get16(std::span<const BYTE> d, std::size_t at) { return unsigned(d[at]) << 8 | d[at + 1]; }
void Put16(std::span<BYTE> d, std::size_t at, unsigned value)
{
    d[at] = static_cast<BYTE>(value >> 8);
    d[at + 1] = static_cast<BYTE>(value);
}

bool IsFrameMarker(BYTE marker)
{
    // C4, C8 and CC lie in the range of the frame markers but start no frame (Huffman tables, a
    // reserved marker, arithmetic conditioning).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool Named(std::span<const BYTE> d, std::size_t segment, std::span<const BYTE> name)
{
    return std::equal(name.begin(), name.end(), d.begin() + static_cast<std::ptrdiff_t>(segment + 4));
}

// The TIFF data of an Exif segment in its own byte order, bounded by the segment's end.
class TiffFields {
public:
    // The length counts its own two bytes but not the marker's: a segment at 20 with length 100
    // has its TIFF header at 30 and ends at 122.
    TiffFields(std::span<BYTE> jpeg, std::size_t segment)
        : d_(jpeg), tiff_(segment + kTiffHeaderOffset), end_(segment + 2 + Get16(jpeg, segment + 2))
    {
        littleEndian_ = Fits(tiff_, 8) && d_[tiff_] == 'I' && d_[tiff_ + 1] == 'I';
        valid_ = Fits(tiff_, 8) && (littleEndian_ || (d_[tiff_] == 'M' && d_[tiff_ + 1] == 'M'));
    }
    // Comparing with the space left, after `at` is known not to pass the end, keeps a huge offset
    // from wrapping the sum.
    bool Fits(std::size_t at, std::size_t size) const { return at <= end_ && size <= end_ - at; }
    // Collects the lowest byte first, from the front or the back by byte order: big-endian 01 1A
    // takes 1A, then 01 shifted by 8, giving 0x011A. Callers check the bounds.
    unsigned Read(std::size_t at, int bytes) const
    {
        unsigned value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= unsigned(d_[at + static_cast<std::size_t>(littleEndian_ ? i : bytes - 1 - i)]) << (8 * i);
        return value;
    }
    void Write(std::size_t at, int bytes, unsigned value)
    {
        for (int i = 0; i < bytes; ++i)
            d_[at + static_cast<std::size_t>(littleEndian_ ? i : bytes - 1 - i)] = static_cast<BYTE>(value >> (8 * i));
    }
    // Offset of the first directory's entries and their count; 0 entries when out of bounds.
    std::pair<std::size_t, unsigned> FirstDirectory() const
    {
        if (!valid_)
            return {0, 0};
        const std::size_t directory = tiff_ + Read(tiff_ + 4, 4);
        if (!Fits(directory, 2))
            return {0, 0};
        const unsigned count = Read(directory, 2);
        // Limits the stated count to whole entries before the segment's end: with 50 bytes left, a
        // count of 10 becomes 4. The entry reads in SetExifResolution depend on this.
        const unsigned inBounds = static_cast<unsigned>((end_ - directory - 2) / kEntrySize);
        return {directory + 2, std::min(count, inBounds)};
    }
    std::size_t Tiff() const { return tiff_; }

private:
    std::span<BYTE> d_;
    std::size_t tiff_;
    std::size_t end_;
    bool littleEndian_ = false;
    bool valid_ = false;
};

void SetExifResolution(std::span<BYTE> jpeg, std::size_t segment, unsigned xDpi, unsigned yDpi)
{
    TiffFields fields(jpeg, segment);
    const auto [entries, count] = fields.FirstDirectory();
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = entries + i * kEntrySize;
        const unsigned tag = fields.Read(entry, 2);
        const unsigned type = fields.Read(entry + 2, 2);
        if (fields.Read(entry + 4, 4) != 1)
            continue;
        if (tag == kTagResolutionUnit && type == kTypeShort) {
            // A SHORT sits in the first two bytes of the four-byte value field in either byte
            // order.
            fields.Write(entry + 8, 2, kUnitInches);
        } else if ((tag == kTagXResolution || tag == kTagYResolution) && type == kTypeRational) {
            // A RATIONAL takes eight bytes, too many for the entry, which holds their offset from
            // the TIFF header instead.
            const std::size_t value = fields.Tiff() + fields.Read(entry + 8, 4);
            if (!fields.Fits(value, 8))
                continue;
            fields.Write(value, 4, tag == kTagXResolution ? xDpi : yDpi);
            fields.Write(value + 4, 4, 1);
        }
    }
}

} // namespace

std::optional<JpegSegments> FindJpegSegments(std::span<const BYTE> d)
{
    if (d.size() < 4 || d[0] != kMarker || d[1] != kStartOfImage)
        return std::nullopt;
    JpegSegments segments;
    bool frameFound = false;
    for (std::size_t at = 2; at + 4 <= d.size();) {
        if (d[at] != kMarker)
            return std::nullopt;
        const BYTE marker = d[at + 1];
        if (marker == kMarker) { // fill byte
            // Advancing by one lets the second FF start the marker: in FF FF E0 the walk resumes
            // at FF E0.
            ++at;
            continue;
        }
        if (marker == kStartOfScan || marker == kEndOfImage)
            break;
        const std::size_t length = Get16(d, at + 2);
        // The length includes its own two bytes, so a smaller one is malformed. Past this test the
        // whole segment lies in the stream.
        if (length < 2 || at + 2 + length > d.size())
            return std::nullopt;
        // Eight bytes cover length, precision, height, width and component count, so the reads at
        // 5 and 7 stay inside the segment.
        if (IsFrameMarker(marker) && length >= 8 && !frameFound) {
            frameFound = true;
            segments.frame = at;
            segments.height = Get16(d, at + 5);
            segments.width = Get16(d, at + 7);
        } else if (marker == kApp0 && length >= kJfifSegmentLength && !segments.jfif && Named(d, at, kJfifName)) {
            segments.jfif = at;
        } else if (marker == kApp1 && length >= 2 + sizeof kExifName + 8 && !segments.exif && Named(d, at, kExifName)) {
            // The length test left room for the name and the eight-byte TIFF header.
            segments.exif = at;
        } else if (marker == kRestartInterval && length == kRestartSegmentLength) {
            // Unlike the other segments, a later DRI replaces an earlier one.
            segments.restart = at;
        }
        at += 2 + length;
    }
    if (!frameFound)
        return std::nullopt;
    return segments;
}

void SetFrameHeight(std::span<BYTE> jpeg, JpegSegments& segments, unsigned lines)
{
    // The field has 16 bits, so 70000 lines become 65535; `segments` is kept in step with the
    // stream.
    segments.height = std::min(lines, 0xFFFFu);
    Put16(jpeg, segments.frame + 5, segments.height);
}

void SetRestartInterval(std::span<BYTE> jpeg, const JpegSegments& segments, unsigned mcus)
{
    // Once set to another value the interval is no longer open, and further calls leave it alone.
    if (!segments.restart || Get16(jpeg, segments.restart + 4) != kOpenRestartInterval)
        return;
    Put16(jpeg, segments.restart + 4, mcus > 0xFFFF ? 0 : mcus);
}

void SetDensity(std::span<BYTE> jpeg, const JpegSegments& segments, unsigned xDpi, unsigned yDpi)
{
    // Limited before both uses, so the JFIF and Exif values agree though Exif has room for more.
    xDpi = std::min(xDpi, 0xFFFFu);
    yDpi = std::min(yDpi, 0xFFFFu);
    if (segments.jfif) {
        jpeg[segments.jfif + 11] = kDotsPerInch;
        Put16(jpeg, segments.jfif + 12, xDpi);
        Put16(jpeg, segments.jfif + 14, yDpi);
    }
    if (segments.exif)
        SetExifResolution(jpeg, segments.exif, xDpi, yDpi);
}

// The length bytes say 16, and the marker makes 18; 300 dpi is stored as 1, 44. Inserting the
// segment shifts what follows SOI by 18 bytes, so offsets found earlier no longer fit.
std::array<BYTE, 18> JfifSegment(unsigned xDpi, unsigned yDpi)
{
    xDpi = std::min(xDpi, 0xFFFFu);
    yDpi = std::min(yDpi, 0xFFFFu);
    return {kMarker, kApp0, 0, kJfifSegmentLength, 'J', 'F', 'I', 'F', 0, 1, 1, kDotsPerInch,
            static_cast<BYTE>(xDpi >> 8), static_cast<BYTE>(xDpi), static_cast<BYTE>(yDpi >> 8), static_cast<BYTE>(yDpi),
            0, 0};
}

} // namespace scan
