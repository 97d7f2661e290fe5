// Counts the whole MCUs of a JPEG stream by walking its Huffman codes: no coefficient is decoded.
#include "jpeg_lines.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace {

constexpr BYTE kMarkerStart = 0xFF;
constexpr BYTE kStartOfImage = 0xD8;
constexpr BYTE kEndOfImage = 0xD9;
constexpr BYTE kStartOfScan = 0xDA;
constexpr BYTE kDefineHuffman = 0xC4;
constexpr BYTE kBaselineFrame = 0xC0;
constexpr BYTE kExtendedFrame = 0xC1;
constexpr std::size_t kMaxComponents = 4;

bool IsRestart(BYTE marker) { return marker >= 0xD0 && marker <= 0xD7; }

// A frame of another coding process (progressive, lossless, arithmetic): its data is not walked.
bool IsOtherFrame(BYTE marker)
{
    return marker >= 0xC2 && marker <= 0xCF && marker != kDefineHuffman && marker != 0xC8 && marker != 0xCC;
}

unsigned Word(std::span<const BYTE> data, std::size_t at) { return static_cast<unsigned>(data[at]) << 8 | data[at + 1]; }

// A table's codes by length (JPEG's canonical order): a code of length n is at most maxCode[n],
// and its symbol sits at symbols[code + offset[n]].
struct HuffmanCodes {
    bool defined = false;
    std::array<int, 17> maxCode{};
    std::array<int, 17> offset{};
    std::vector<BYTE> symbols;
};

// Reads the entropy-coded bits: FF 00 is a data byte FF; any other FF pair is a marker, where the
// bits stop, as they do where the stream does.
class BitReader {
public:
    BitReader(std::span<const BYTE> data, std::size_t at) : data_(data), at_(at) {}

    int Bit()
    {
        if (bits_ == 0) {
            if (at_ >= data_.size()) return -1;
            const BYTE next = data_[at_];
            if (next == kMarkerStart) {
                if (at_ + 1 >= data_.size() || data_[at_ + 1] != 0x00) return -1;
                at_ += 2;
            } else {
                ++at_;
            }
            byte_ = next;
            bits_ = 8;
        }
        --bits_;
        return byte_ >> bits_ & 1;
    }
    bool Skip(int count)
    {
        for (int i = 0; i < count; ++i)
            if (Bit() < 0) return false;
        return true;
    }
    // The symbol of the next code; -1 when the bits stop first or they form no code.
    int Symbol(const HuffmanCodes& codes)
    {
        int code = 0;
        for (int length = 1; length <= 16; ++length) {
            const int bit = Bit();
            if (bit < 0) return -1;
            code = code << 1 | bit;
            if (codes.maxCode[length] >= 0 && code <= codes.maxCode[length]) {
                const int index = code + codes.offset[length];
                return index >= 0 && static_cast<std::size_t>(index) < codes.symbols.size() ? codes.symbols[index] : -1;
            }
        }
        return -1;
    }
    // Past a restart marker that stopped the bits: true when one did, the reader then after it.
    bool PassRestart()
    {
        if (at_ + 1 >= data_.size() || data_[at_] != kMarkerStart || !IsRestart(data_[at_ + 1])) return false;
        at_ += 2;
        bits_ = 0;
        return true;
    }

private:
    std::span<const BYTE> data_;
    std::size_t at_;
    BYTE byte_ = 0;
    int bits_ = 0;
};

struct Component {
    BYTE id = 0;
    int horizontal = 1;
    int vertical = 1;
    int dcTable = 0;
    int acTable = 0;
};

struct Frame {
    unsigned lines = 0;
    unsigned width = 0;
    std::vector<Component> components;
    std::array<HuffmanCodes, 4> dc;
    std::array<HuffmanCodes, 4> ac;
    std::size_t dataStart = 0; // behind the scan header; 0 while there is none
};

bool ReadHuffmanTables(std::span<const BYTE> segment, Frame& frame)
{
    for (std::size_t at = 0; at < segment.size();) {
        if (at + 17 > segment.size()) return false;
        const BYTE classAndId = segment[at];
        std::size_t total = 0;
        for (std::size_t i = 1; i <= 16; ++i) total += segment[at + i];
        if ((classAndId & 0x0F) > 3 || (classAndId >> 4) > 1 || at + 17 + total > segment.size()) return false;
        HuffmanCodes& codes = (classAndId >> 4) == 0 ? frame.dc[classAndId & 0x0F] : frame.ac[classAndId & 0x0F];
        codes = HuffmanCodes{};
        int code = 0;
        int index = 0;
        for (int length = 1; length <= 16; ++length) {
            const int count = segment[at + static_cast<std::size_t>(length)];
            codes.offset[static_cast<std::size_t>(length)] = index - code;
            code += count;
            index += count;
            codes.maxCode[static_cast<std::size_t>(length)] = count != 0 ? code - 1 : -1;
            code <<= 1;
        }
        codes.symbols.assign(segment.begin() + static_cast<std::ptrdiff_t>(at + 17),
                             segment.begin() + static_cast<std::ptrdiff_t>(at + 17 + total));
        codes.defined = true;
        at += 17 + total;
    }
    return true;
}

bool ReadFrameHeader(std::span<const BYTE> segment, Frame& frame)
{
    if (segment.size() < 6 || segment[0] != 8) return false;
    frame.lines = Word(segment, 1);
    frame.width = Word(segment, 3);
    const std::size_t count = segment[5];
    if (count == 0 || count > kMaxComponents || segment.size() < 6 + 3 * count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const BYTE sampling = segment[6 + 3 * i + 1];
        Component component{segment[6 + 3 * i], sampling >> 4, sampling & 0x0F};
        if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1 || component.vertical > 4)
            return false;
        frame.components.push_back(component);
    }
    return frame.lines != 0 && frame.width != 0;
}

// The scan must code every component of the frame, interleaved when there are several.
bool ReadScanHeader(std::span<const BYTE> segment, Frame& frame)
{
    if (segment.empty() || segment[0] != frame.components.size() || segment.size() < 1 + 2 * frame.components.size())
        return false;
    for (std::size_t i = 0; i < frame.components.size(); ++i) {
        auto found = std::find_if(frame.components.begin(), frame.components.end(),
                                  [id = segment[1 + 2 * i]](const Component& c) { return c.id == id; });
        if (found == frame.components.end()) return false;
        found->dcTable = segment[2 + 2 * i] >> 4;
        found->acTable = segment[2 + 2 * i] & 0x0F;
        if (found->dcTable > 3 || found->acTable > 3 || !frame.dc[found->dcTable].defined ||
            !frame.ac[found->acTable].defined)
            return false;
    }
    return true;
}

// The header's frame, tables and scan; false when the stream has no scan this walks.
bool ReadHeader(std::span<const BYTE> stream, Frame& frame)
{
    if (stream.size() < 2 || stream[0] != kMarkerStart || stream[1] != kStartOfImage) return false;
    bool haveFrame = false;
    for (std::size_t at = 2; at + 4 <= stream.size();) {
        if (stream[at] != kMarkerStart) return false;
        const BYTE marker = stream[at + 1];
        if (marker == kMarkerStart) {
            ++at; // a fill byte
            continue;
        }
        if (marker == kEndOfImage || IsOtherFrame(marker)) return false;
        const std::size_t length = Word(stream, at + 2);
        if (length < 2 || at + 2 + length > stream.size()) return false;
        const std::span<const BYTE> segment = stream.subspan(at + 4, length - 2);
        if (marker == kBaselineFrame || marker == kExtendedFrame) {
            if (haveFrame || !ReadFrameHeader(segment, frame)) return false;
            haveFrame = true;
        } else if (marker == kDefineHuffman) {
            if (!ReadHuffmanTables(segment, frame)) return false;
        } else if (marker == kStartOfScan) {
            if (!haveFrame || !ReadScanHeader(segment, frame)) return false;
            frame.dataStart = at + 2 + length;
            return true;
        }
        at += 2 + length;
    }
    return false;
}

// One block's codes: the DC difference, then the AC run and size pairs up to the block's end.
bool WalkBlock(BitReader& bits, const HuffmanCodes& dc, const HuffmanCodes& ac)
{
    const int size = bits.Symbol(dc);
    if (size < 0 || size > 15 || !bits.Skip(size)) return false;
    for (int k = 1; k < 64;) {
        const int pair = bits.Symbol(ac);
        if (pair < 0) return false;
        const int run = pair >> 4;
        const int bitsOfValue = pair & 0x0F;
        if (bitsOfValue == 0) {
            if (run != 15) return true; // end of block
            k += 16;
            continue;
        }
        k += run;
        if (k > 63 || !bits.Skip(bitsOfValue)) return false;
        ++k;
    }
    return true;
}

} // namespace

DWORD CompleteJpegLines(std::span<const BYTE> stream)
{
    Frame frame;
    if (!ReadHeader(stream, frame)) return 0;
    int maxHorizontal = 1, maxVertical = 1;
    for (const Component& c : frame.components) {
        maxHorizontal = std::max(maxHorizontal, c.horizontal);
        maxVertical = std::max(maxVertical, c.vertical);
    }
    // One component is coded block by block; several go in MCUs of each one's sampled blocks.
    const bool single = frame.components.size() == 1;
    const unsigned mcuWidth = single ? 8u : 8u * static_cast<unsigned>(maxHorizontal);
    const unsigned mcuHeight = single ? 8u : 8u * static_cast<unsigned>(maxVertical);
    const unsigned mcusPerRow = (frame.width + mcuWidth - 1) / mcuWidth;
    const unsigned long long allMcus =
        static_cast<unsigned long long>(mcusPerRow) * ((frame.lines + mcuHeight - 1) / mcuHeight);

    BitReader bits(stream, frame.dataStart);
    unsigned long long mcus = 0;
    while (mcus < allMcus) {
        bool whole = true;
        for (const Component& c : frame.components) {
            const int blocks = single ? 1 : c.horizontal * c.vertical;
            for (int b = 0; b < blocks && whole; ++b) whole = WalkBlock(bits, frame.dc[c.dcTable], frame.ac[c.acTable]);
            if (!whole) break;
        }
        if (whole) {
            ++mcus;
            continue;
        }
        // Bits that stopped at a restart marker were the interval's padding: the next MCU follows it.
        if (!bits.PassRestart()) break;
    }
    const unsigned long long lines = mcus / mcusPerRow * mcuHeight;
    return static_cast<DWORD>(std::min<unsigned long long>(lines, frame.lines));
}
