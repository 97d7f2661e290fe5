// The driver's JFIF/Exif header, restart and end markers, and the patch of a scanner-made header.
#include "jpeg_headers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "settings/imprinter_parameters.h"

namespace {

// Coefficient k of the zig-zag sequence is the natural-order entry kZigZag[k].
constexpr std::array<BYTE, 64> kZigZag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The typical Huffman tables: code counts per length 1-16, then the symbols.
struct HuffmanTable {
    // The high nibble is 0 for DC and 1 for AC, the low nibble the table id that the scan header
    // selects: 0x11 is AC table 1.
    BYTE classAndId;
    // The counts must add up to symbols.size(), since a decoder takes the length of the symbol
    // list from them: 12 for the DC tables, 162 for the AC tables.
    std::array<BYTE, 16> counts;
    std::vector<BYTE> symbols;
};

// Built once on the first call and shared afterwards. The order of the entries matters: gray
// headers take just the first two by index.
const std::array<HuffmanTable, 4>& TypicalHuffmanTables()
{
    // Never destroyed: a read that another thread still runs while the process exits writes them.
    static const auto* const tables = new std::array<HuffmanTable, 4>{{
        {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x10,
         {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
         {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
          0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33,
          0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34,
          0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55,
          0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76,
          0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96,
          0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5,
          0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4,
          0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1,
          0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA}},
        {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x11,
         {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
         {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
          0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62,
          0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29,
          0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54,
          0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75,
          0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94,
          0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3,
          0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2,
          0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA,
          0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA}},
    }};
    return *tables;
}

// Marker (2) plus the 16 bytes its length field announces.
constexpr std::size_t kApp0Size = 18;
// Marker (2), length (2), table id (1) and 64 one-byte values.
constexpr std::size_t kQuantizationSegmentSize = 69;
constexpr std::size_t kRestartIntervalSize = 6;
// Exif identifier (6), TIFF header (8), entry count (2), two 12-byte entries and the 4-byte offset
// of the next IFD; the two padded strings follow.
constexpr std::size_t kExifFixedSize = 44;

// Decides how many quantization and Huffman tables are written, while ThreeComponents decides the
// shape of the frame and scan headers. A 24-bit image with subsampling 0 therefore gets both sets
// of tables but a one-component frame.
bool IsColour(const JpegHeaderParams& p) { return p.bitsPerPixel == 24; }

// Three components exactly when the frame is a colour frame with a known sampling; the scan
// header follows the frame, so a gray window with a colour sampling code still decodes.
bool ThreeComponents(const JpegHeaderParams& p) { return IsColour(p) && p.subsampling >= 1 && p.subsampling <= 3; }

// The 5 is marker (2), length (2) and class/id byte (1), so a DC table takes 5 + 16 + 12 = 33
// bytes and an AC table 183.
std::size_t HuffmanSegmentSize(const HuffmanTable& table) { return 5 + table.counts.size() + table.symbols.size(); }

// Appends bytes to a buffer whose size the caller checked beforehand.
class HeaderWriter {
public:
    // Borrows the buffer and does no bounds check of its own; out must stay valid while the writer
    // is used.
    explicit HeaderWriter(BYTE* out) : out_(out) {}
    void Byte(BYTE value) { out_[at_++] = value; }
    void Bytes(std::initializer_list<BYTE> values)
    {
        for (BYTE value : values) Byte(value);
    }
    // Big-endian, as JPEG segments need it. Bits above the low 16 are dropped, so a 32-bit value
    // has to be written as two words.
    void Word(unsigned value)
    {
        Byte(static_cast<BYTE>(value >> 8));
        Byte(static_cast<BYTE>(value));
    }
    void Block(const BYTE* data, std::size_t size)
    {
        std::memcpy(out_ + at_, data, size);
        at_ += size;
    }

private:
    BYTE* out_;
    std::size_t at_ = 0;
};

// Takes the 64 values in natural order and writes them in zig-zag order: the third byte written is
// natural[8]. A null table gives 64 ones, which means no quantization loss beyond rounding.
void WriteQuantizationTable(HeaderWriter& w, BYTE id, const BYTE* natural)
{
    w.Bytes({0xFF, 0xDB, 0x00, 0x43, id});
    for (BYTE index : kZigZag) w.Byte(natural ? natural[index] : 1);
}

void WriteFrame(HeaderWriter& w, const JpegHeaderParams& p)
{
    if (ThreeComponents(p)) {
        // High nibble horizontal, low nibble vertical sampling of component 1. The other two
        // components stay at 0x11, so code 1 halves chroma both ways, code 2 only across, and code
        // 3 not at all.
        const BYTE lumaSampling = p.subsampling == 1 ? 0x22 : p.subsampling == 2 ? 0x21 : 0x11;
        w.Bytes({0xFF, 0xC0, 0x00, 0x11, 0x08});
        w.Word(p.height);
        w.Word(p.width);
        // Each component is an id, its sampling and its quantization table: component 1 uses table
        // 0, components 2 and 3 use table 1.
        w.Bytes({0x03, 0x01, lumaSampling, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
    } else {
        w.Bytes({0xFF, 0xC0, 0x00, 0x0B, 0x08});
        w.Word(p.height);
        w.Word(p.width);
        w.Bytes({0x01, 0x01, 0x11, 0x00});
    }
}

void WriteHuffmanTables(HeaderWriter& w, bool colour)
{
    const auto& tables = TypicalHuffmanTables();
    // Luminance DC and AC, then chrominance DC and AC.
    for (std::size_t i = 0; i < (colour ? 4u : 2u); ++i) {
        const HuffmanTable& table = tables[i];
        w.Bytes({0xFF, 0xC4});
        // The length field counts itself but not the marker: 33 - 2 = 31 for a DC table.
        w.Word(static_cast<unsigned>(HuffmanSegmentSize(table) - 2));
        w.Byte(table.classAndId);
        w.Block(table.counts.data(), table.counts.size());
        w.Block(table.symbols.data(), table.symbols.size());
    }
}

// The component count and ids must match those of WriteFrame, hence the same test. Component 1
// decodes with Huffman tables 0 and the other two with tables 1 (0x11); 0x00 to 0x3F covers all 64
// coefficients in one scan.
void WriteScanHeader(HeaderWriter& w, const JpegHeaderParams& p)
{
    if (ThreeComponents(p))
        w.Bytes({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    else
        w.Bytes({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
}

// ---- reading a scanner-made header ----

class TiffOrder {
public:
    explicit TiffOrder(bool bigEndian) : bigEndian_(bigEndian) {}
    // Assembled byte by byte, so neither the host's byte order nor the alignment of the address
    // matters.
    DWORD Get32(const BYTE* at) const
    {
        return bigEndian_ ? static_cast<DWORD>(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3]
                          : static_cast<DWORD>(at[3]) << 24 | at[2] << 16 | at[1] << 8 | at[0];
    }
    void Put32(BYTE* at, DWORD value) const
    {
        // i = 0 is the most significant byte; it lands at at[0] in big-endian and at at[3] in
        // little-endian order.
        for (int i = 0; i < 4; ++i) at[bigEndian_ ? i : 3 - i] = static_cast<BYTE>(value >> (24 - 8 * i));
    }
    // The first four bytes of an IFD entry: the tag, then type 2 (ASCII). Tag 0x010F gives 01 0F
    // 00 02 in big-endian and 0F 01 02 00 in little-endian order.
    std::array<BYTE, 4> EntryStart(WORD tag) const
    {
        if (bigEndian_) return {static_cast<BYTE>(tag >> 8), static_cast<BYTE>(tag), 0x00, 0x02};
        return {static_cast<BYTE>(tag), static_cast<BYTE>(tag >> 8), 0x02, 0x00};
    }

private:
    bool bigEndian_;
};

// Where the Exif segment of a header lies in the chunk.
struct ExifLayout {
    std::size_t lengthAt = 0;  // the APP1 length field
    std::size_t tiffStart = 0; // TIFF offsets count from here
    std::size_t areaStart = 0; // the IFD0 entry count
    std::size_t areaEnd = 0;   // the first 0xFF after it
    bool bigEndian = true;
};

// Locates the segment by its identifier instead of walking the markers. Gives nothing when the
// identifier, the room around it or a closing 0xFF is absent.
std::optional<ExifLayout> FindExif(const BYTE* chunk, std::size_t size)
{
    static constexpr BYTE kExif[] = {'E', 'x', 'i', 'f'};
    if (size < 4) return std::nullopt;
    const BYTE* found = std::search(chunk, chunk + size, std::begin(kExif), std::end(kExif));
    if (found == chunk + size) return std::nullopt;
    const std::size_t exif = static_cast<std::size_t>(found - chunk);
    ExifLayout layout;
    // Two bytes are needed before the identifier for the length field, and 14 from it on: 6 of
    // identifier and 8 of TIFF header. IFD0 is taken to start right behind these; the header's own
    // offset is not read.
    if (exif < 2 || exif + 14 > size) return std::nullopt;
    layout.lengthAt = exif - 2;
    layout.tiffStart = exif + 6;
    layout.bigEndian = chunk[exif + 6] == 'M';
    layout.areaStart = exif + 14;
    // The first 0xFF is taken as the start of the next marker; new strings are inserted in front
    // of it.
    const BYTE* end = std::find(chunk + layout.areaStart, chunk + size, BYTE{0xFF});
    if (end == chunk + size) return std::nullopt;
    layout.areaEnd = static_cast<std::size_t>(end - chunk);
    return layout;
}

// The offset of an ASCII entry of the tag within the IFD area, whole entry inside it.
std::optional<std::size_t> FindAsciiEntry(const BYTE* chunk, const ExifLayout& layout, WORD tag)
{
    const std::array<BYTE, 4> start = TiffOrder(layout.bigEndian).EntryStart(tag);
    const BYTE* from = chunk + layout.areaStart;
    const BYTE* to = chunk + layout.areaEnd;
    const BYTE* found = std::search(from, to, start.begin(), start.end());
    // An entry is 12 bytes: tag (2), type (2), count (4) and value or offset (4).
    if (found == to || to - found < 12) return std::nullopt;
    return static_cast<std::size_t>(found - chunk);
}

// Writes one string over its entry's value, or inserts it at the end of the IFD area.
bool PatchString(BYTE* chunk, std::size_t& size, std::size_t capacity, ExifLayout& layout, WORD tag,
                 const std::string& text)
{
    // Both outcomes need an existing entry; none is ever added. On a false return the chunk, size
    // and layout are unchanged.
    const std::optional<std::size_t> entry = FindAsciiEntry(chunk, layout, tag);
    if (!entry) return false;
    const TiffOrder order(layout.bigEndian);
    const DWORD count = order.Get32(chunk + *entry + 4);
    const DWORD valueOffset = order.Get32(chunk + *entry + 8);
    const std::size_t padded = PaddedExifStringSize(text);
    // TIFF keeps values of up to 4 bytes inside the entry itself, so only a larger count makes the
    // last field an offset. A 7-character text pads to 8 and is written in place when count is 8
    // or more; count then stays as it was and the terminator ends the string.
    if (count > 4 && padded <= count) {
        // The old value must lie inside the Exif area, so nothing behind it is overwritten.
        const std::size_t at = layout.tiffStart + valueOffset;
        // Limiting valueOffset first also rules out a sum that wrapped where size_t has 32 bits.
        if (valueOffset > layout.areaEnd || at + text.size() + 1 > layout.areaEnd) return false;
        std::memcpy(chunk + at, text.c_str(), text.size() + 1);
        return true;
    }
    // JPEG lengths are big-endian whatever byte order the TIFF part uses.
    const std::size_t appLength = static_cast<std::size_t>(chunk[layout.lengthAt]) << 8 | chunk[layout.lengthAt + 1];
    // Checked before the first change: the chunk must fit its buffer and the grown segment its
    // 16-bit length field.
    if (size + padded > capacity || appLength + padded > 0xFFFF) return false;
    const std::size_t at = layout.areaEnd;
    // The ranges overlap, so this has to be memmove. The entry lies wholly before the insertion
    // point and does not move.
    std::memmove(chunk + at + padded, chunk + at, size - at);
    // The zeros supply the string's terminator and its padding.
    std::memset(chunk + at, 0, padded);
    std::memcpy(chunk + at, text.data(), text.size());
    // The count includes the terminator but not the padding. With tiffStart 30 and areaEnd 200,
    // the offset stored next is 170.
    order.Put32(chunk + *entry + 4, static_cast<DWORD>(text.size() + 1));
    order.Put32(chunk + *entry + 8, static_cast<DWORD>(at - layout.tiffStart));
    chunk[layout.lengthAt] = static_cast<BYTE>((appLength + padded) >> 8);
    chunk[layout.lengthAt + 1] = static_cast<BYTE>(appLength + padded);
    size += padded;
    // Keeps the layout valid for the next string, which is then inserted behind this one.
    layout.areaEnd += padded;
    return true;
}

} // namespace

// The model is the name up to the first " #", so "Model #2" gives "Model". The make is chosen from
// the shortened model, so text behind the cut has no influence on it.
ExifIdentity ExifIdentityOf(std::u16string_view friendlyName)
{
    ExifIdentity identity;
    identity.model = ToNarrowString(friendlyName);
    if (const std::size_t cut = identity.model.find(" #"); cut != std::string::npos) identity.model.resize(cut);
    identity.make = identity.model.find("Norvy") != std::string::npos ? "Norvy" : "Corvane";
    return identity;
}

// Terminator included, rounded up to a multiple of 4: 7 characters take 8 bytes, 8 take 12, and an
// empty text takes 4.
std::size_t PaddedExifStringSize(const std::string& text) { return (text.size() + 1 + 3) / 4 * 4; }

// Returns the segment's content without marker and length, which WriteJFIFHeader puts in front.
std::vector<BYTE> WriteExifSegment(const std::string& make, const std::string& model)
{
    const std::size_t m4 = PaddedExifStringSize(make);
    const std::size_t d4 = PaddedExifStringSize(model);
    std::vector<BYTE> data(kExifFixedSize + m4 + d4, 0);
    HeaderWriter w(data.data());
    // Identifier, then a big-endian TIFF header ("MM", 42, IFD0 at offset 8) and an entry count of
    // 2.
    w.Bytes({'E', 'x', 'i', 'f', 0, 0, 0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, 0x00, 0x02});
    auto entry = [&w](WORD tag, std::size_t count, std::size_t offset) {
        w.Word(tag);
        w.Word(0x0002);
        w.Word(static_cast<unsigned>(count >> 16));
        w.Word(static_cast<unsigned>(count));
        w.Word(static_cast<unsigned>(offset >> 16));
        w.Word(static_cast<unsigned>(offset));
    };
    // Offsets count from the TIFF header, 6 bytes into the data: 44 - 6 = 38. A 7-character make
    // pads to 8 and puts the model at 46.
    entry(0x010F, make.size() + 1, 38);
    entry(0x0110, model.size() + 1, 38 + m4);
    // The buffer began as zeros, so terminators, padding and the zero offset that ends the IFD
    // chain are already there.
    std::memcpy(data.data() + kExifFixedSize, make.data(), make.size());
    std::memcpy(data.data() + kExifFixedSize + m4, model.data(), model.size());
    return data;
}

// Must agree byte for byte with what WriteJFIFHeader writes, as that function's only capacity
// check relies on it; change both together. A gray header without restart interval takes 376 bytes
// plus the two padded strings.
std::size_t EngGetJFIFHeaderSize(const JpegHeaderParams& p)
{
    std::size_t size = 2 + kApp0Size + kQuantizationSegmentSize;
    if (p.restartMarkers) size += kRestartIntervalSize;
    const auto& tables = TypicalHuffmanTables();
    const std::size_t huffmanTables = IsColour(p) ? 4 : 2;
    if (IsColour(p)) size += kQuantizationSegmentSize;
    size += ThreeComponents(p) ? 19 : 13;
    for (std::size_t i = 0; i < huffmanTables; ++i) size += HuffmanSegmentSize(tables[i]);
    size += ThreeComponents(p) ? 14 : 10;
    size += 4 + kExifFixedSize + PaddedExifStringSize(p.make) + PaddedExifStringSize(p.model);
    return size;
}

bool WriteJFIFHeader(BYTE* out, std::size_t capacity, const JpegHeaderParams& p)
{
    // On failure nothing has been written to out.
    if (!out || capacity < EngGetJFIFHeaderSize(p)) return false;
    HeaderWriter w(out);
    // The last byte is the density unit: 1 makes the two resolutions that follow dots per inch.
    w.Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x00, 0x01});
    w.Word(p.xResolution);
    w.Word(p.yResolution);
    w.Bytes({0x00, 0x00});
    const std::vector<BYTE> exif = WriteExifSegment(p.make, p.model);
    w.Bytes({0xFF, 0xE1});
    // The length field counts its own two bytes.
    w.Word(static_cast<unsigned>(exif.size() + 2));
    w.Block(exif.data(), exif.size());
    WriteQuantizationTable(w, 0, p.luminance);
    if (IsColour(p)) WriteQuantizationTable(w, 1, p.chrominance);
    // Declares a restart interval of 65535 MCUs, the largest the field can hold.
    if (p.restartMarkers) w.Bytes({0xFF, 0xDD, 0x00, 0x04, 0xFF, 0xFF});
    WriteFrame(w, p);
    WriteHuffmanTables(w, IsColour(p));
    WriteScanHeader(w, p);
    return true;
}

// Writes two bytes. The marker number cycles through 0 to 7, so count 9 gives 0xD1.
void WriteRestartMarker(unsigned count, BYTE* out)
{
    out[0] = 0xFF;
    out[1] = static_cast<BYTE>(0xD0 | (count & 7));
}

void WriteEndOfImage(BYTE* out)
{
    out[0] = 0xFF;
    out[1] = 0xD9;
}

// Changes the chunk in place and raises size when a string had to be inserted; capacity is the
// room the buffer really has.
bool PatchScannerJpegHeader(BYTE* chunk, std::size_t& size, std::size_t capacity, const std::string& make,
                            const std::string& model)
{
    if (!chunk || size > capacity) return false;
    std::optional<ExifLayout> layout = FindExif(chunk, size);
    if (!layout) return false;
    // Both patches run whatever the first one returns, and the shared layout carries the first
    // one's growth into the second. True therefore means at least one string was written, not
    // necessarily both.
    const bool makePatched = PatchString(chunk, size, capacity, *layout, 0x010F, make);
    const bool modelPatched = PatchString(chunk, size, capacity, *layout, 0x0110, model);
    return makePatched || modelPatched;
}
