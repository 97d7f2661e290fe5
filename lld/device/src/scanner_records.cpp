// Byte-order conversions of the scanner's records and the mappings from the New set's blocks.
#include "lld/device/scanner_records.h"

#include <algorithm>
#include <cstring>

#include "byte_order.h"

using device_bytes::ByteAt;
using device_bytes::BytesOf;
using device_bytes::GetBE16;
using device_bytes::GetBE32;
using device_bytes::SwapFields;

// Converts device records between wire and host byte order, and translates the New set's blocks to
// and from the older record layouts. The Swap functions reverse the multi-byte fields at fixed
// byte offsets, so running one twice restores the record. The Map functions read big-endian values
// straight from the block and yield host-order records that must not be swapped again, while the
// NVRAM functions copy the record whole and therefore do need the swap. BuildNewWindowBlock goes
// the other way, from a host-order window to a finished block.
void SwapEngineInq(EngineInq& record, std::size_t validLength)
{
    SwapFields(BytesOf(record), validLength, 2,
               {40, 42, 44, 46, 48, 75, 77, 79, 81, 83, 85, 87, 89, 131, 134, 136, 138, 140, 142, 144, 151});
}

void SwapEngineSense(EngineSense& record, std::size_t validLength)
{
    SwapFields(BytesOf(record), validLength, 2, {23, 26});
    SwapFields(BytesOf(record), validLength, 4, {3, 28});
}

// Serves both directions: BuildNewNvramSendBlock uses it to reach wire order,
// RecordFromNewNvramBlock to come back. A multi-byte field added to the record needs its offset in
// the list that fits its size.
void SwapEngineNVMData(EngineNVMData& record, std::size_t validLength)
{
    SwapFields(BytesOf(record), validLength, 2, {16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 70, 122, 148});
    SwapFields(BytesOf(record), validLength, 4,
               {0, 4, 8, 12, 73, 77, 81, 124, 128, 132, 136, 140, 144, 150, 154, 158, 163});
}

void SwapCalibrationFormat(EngineCalibrationFormat& record, std::size_t validLength)
{
    SwapFields(BytesOf(record), validLength, 2, {0, 9, 11, 13, 15, 17, 19, 22, 24});
}

// Swaps the whole list whatever its Length says. SetWindow calls this once before and once after
// the command, and both passes must touch the same fields; after the first one Length itself is in
// wire order and could not serve as a limit.
void SwapWindowParameterList(EngineWindowParameterList& list)
{
    // Offsets in the list: the descriptor starts at byte 8.
    constexpr std::size_t d = offsetof(EngineWindowParameterList, Desc);
    auto bytes = BytesOf(list);
    SwapFields(bytes, bytes.size(), 2,
               {offsetof(EngineWindowParameterList, Length), d + 2, d + 4, d + 27, d + 30, d + 34, d + 45, d + 47,
                d + 51, d + 53, d + 55});
    SwapFields(bytes, bytes.size(), 4, {d + 6, d + 10, d + 14, d + 18});
}

namespace {

bool BitSet(std::span<const BYTE> block, std::size_t offset, unsigned bit)
{
    return (ByteAt(block, offset) >> bit & 1) != 0;
}

// A text of the inquiry block: from its offset, at most `capacity` bytes and never past the
// block's own length or what arrived. An offset of 0 or at or past that limit gives no text.
void CopyText(std::span<const BYTE> block, std::size_t limit, std::size_t offsetField, char* target,
              std::size_t capacity)
{
    const std::size_t offset = GetBE16(block, offsetField);
    if (offset == 0 || offset >= limit)
        return;
    // With a limit of 100, an offset of 90 and a capacity of 16, 10 bytes are copied. No
    // terminator is added: a shorter text ends in the zeros of the cleared record, and one that
    // fills its field has none.
    const std::size_t count = std::min(capacity, limit - offset);
    std::memcpy(target, block.data() + offset, count);
}

// A block bit that sets a record bit.
struct BitRule {
    std::size_t blockOffset;
    unsigned blockBit;
    std::size_t recordOffset;
    unsigned recordBit;
};

constexpr std::size_t kExtendedAbility = offsetof(EngineInq, ExtendedAbility);
constexpr std::size_t kEx1 = offsetof(EngineInq, AbilityEx1);
constexpr std::size_t kEx2 = offsetof(EngineInq, AbilityEx2);
constexpr std::size_t kEx3 = offsetof(EngineInq, AbilityEx3);
constexpr std::size_t kEx4 = offsetof(EngineInq, AbilityEx4);
constexpr std::size_t kEx5 = offsetof(EngineInq, AbilityEx5);
constexpr std::size_t kEx6 = offsetof(EngineInq, AbilityEx6);
constexpr std::size_t kEx7 = offsetof(EngineInq, AbilityEx7);
constexpr std::size_t kEx8 = offsetof(EngineInq, AbilityEx8);
constexpr std::size_t kEx9 = offsetof(EngineInq, AbilityEx9);
constexpr std::size_t kEx13 = offsetof(EngineInq, AbilityEx13);
constexpr std::size_t kEx14 = offsetof(EngineInq, AbilityEx14);
constexpr std::size_t kEx15 = offsetof(EngineInq, AbilityEx15);
constexpr std::size_t kEx16 = offsetof(EngineInq, AbilityEx16);
constexpr std::size_t kEx18 = offsetof(EngineInq, AbilityEx18);
constexpr std::size_t kReserved148 = offsetof(EngineInq, Reserved146) + 2;

// Row {88, 7, kExtendedAbility, 6} sets 0x40 in the record when byte 88 has 0x80. Some block bits
// feed two record bits, as bit 6 of byte 89 does. Some record bits have two sources, as bit 7 of
// kEx7 has bit 1 of byte 56 and bit 5 of byte 90; either one sets it.
constexpr BitRule kBitRules[] = {
    {56, 0, kEx6, 0},  {56, 1, kEx7, 7},  {56, 2, kEx15, 1}, {56, 3, kEx15, 2},
    {57, 6, kEx5, 5},  {57, 7, kReserved148, 7},
    {88, 7, kExtendedAbility, 6}, {88, 6, kExtendedAbility, 4},
    {88, 5, kEx1, 7},  {88, 4, kEx1, 2},  {88, 3, kEx1, 1},  {88, 2, kEx1, 0},
    {88, 1, kEx2, 5},  {88, 0, kEx2, 0},
    {89, 7, kEx3, 1},  {89, 6, kEx9, 0},  {89, 6, kEx9, 2},  {89, 5, kEx4, 0}, {89, 0, kEx7, 0},
    {90, 5, kEx7, 7},  {90, 5, kEx13, 5}, {90, 6, kEx13, 6}, {90, 4, kEx14, 3}, {90, 2, kEx14, 5},
    {90, 3, kEx8, 0},  {90, 1, kEx8, 7},
    {91, 4, kEx15, 7}, {91, 2, kEx14, 0}, {91, 1, kEx7, 4},  {91, 0, kEx5, 2},
    {92, 7, kEx15, 1}, {92, 6, kEx15, 2}, {92, 1, kEx8, 5},
    {96, 4, kEx16, 4}, {96, 4, kEx18, 0}, {96, 0, kEx18, 1},
    {97, 2, kEx13, 3},
};

// Only sets bits, which lets several rules share a target and requires the record to start out
// cleared.
void SetRecordBit(EngineInq& record, std::size_t offset, unsigned bit)
{
    BytesOf(record)[offset] |= static_cast<BYTE>(1u << bit);
}

// The division truncates, so a sum of 386 gives 128 and passes, while 387 gives 129 and fails.
bool AverageAtMost128(std::span<const BYTE> block, std::size_t first)
{
    const unsigned sum = ByteAt(block, first) + ByteAt(block, first + 1) + ByteAt(block, first + 2);
    return sum / 3 <= 128;
}

void MapAbilityBits(std::span<const BYTE> block, EngineInq& record)
{
    for (const BitRule& rule : kBitRules)
        if (BitSet(block, rule.blockOffset, rule.blockBit))
            SetRecordBit(record, rule.recordOffset, rule.recordBit);
    if (BitSet(block, 56, 0) && BitSet(block, 57, 7))
        record.AbilityEx5 |= 0x08;
    // Inverted sense: a clear block bit sets the record bit, so a zero byte 57 gives 0x03 in
    // AbilityEx12.
    if (!BitSet(block, 57, 4))
        record.AbilityEx12 |= 0x02;
    if (!BitSet(block, 57, 5))
        record.AbilityEx12 |= 0x01;
    if ((ByteAt(block, 90) & 0x07) == 0x07)
        record.AbilityEx18 |= 0x04;
    // Buttons, colour matrix and the in-scan background are always there.
    record.AbilityEx6 |= 0x06;
    record.AbilityEx2 |= 0x04;
    record.AbilityEx3 |= 0x10;
    // A plain assignment loses nothing because no rule targets this byte. The averages cover bytes
    // 103 to 105 and 109 to 111.
    record.AbilityEx11 = static_cast<BYTE>((AverageAtMost128(block, 103) ? 0x01 : 0) |
                                           (AverageAtMost128(block, 109) ? 0x10 : 0));
}

void MapResolutions(std::span<const BYTE> block, EngineInq& record)
{
    const unsigned optical = GetBE16(block, 58) / 100;
    record.OpticalResolution = static_cast<BYTE>(optical);
    record.OpticalResEx = static_cast<WORD>(optical & 0xFF);
    // A non-zero value in the low six bits of byte 55 picks the resolution at byte 60, otherwise
    // the one at 62 is used. MaximumResolution holds it in hundreds, so 1200 becomes 12, and the
    // gray and color fields hold it in full.
    const WORD maximum = (ByteAt(block, 55) & 0x3F) != 0 ? GetBE16(block, 60) : GetBE16(block, 62);
    record.MaximumResolution = static_cast<BYTE>(maximum / 100);
    record.MaxGrayXRes = record.MaxGrayYRes = record.MaxColorXRes = record.MaxColorYRes = maximum;
}

void MapHalftones(std::span<const BYTE> block, EngineInq& record)
{
    const std::size_t halftones = GetBE16(block, 66);
    if (halftones != 0 && halftones < block.size()) {
        record.HalftoneNum = block[halftones];
        // Stops at the end of the field or of the block, whichever is nearer: in a 200-byte block
        // with the table at 190, at most 9 indexes remain after the count byte.
        const std::size_t count = std::min(sizeof record.HalftoneIndex, block.size() - halftones - 1);
        std::memcpy(record.HalftoneIndex, block.data() + halftones + 1, count);
    }
    const std::size_t diffusion = GetBE16(block, 68);
    if (diffusion != 0 && diffusion < block.size())
        record.ErrorDiffusionNum = block[diffusion];
}

} // namespace

NewInquiryCapabilities MapNewInquiryBlock(std::span<const BYTE> block, EngineInq& record)
{
    // Clearing first is needed because the steps below skip absent texts and tables and mostly add
    // ability bits to what is there.
    record = EngineInq{};
    // Texts must lie within both the block's stated length and what arrived: 200 stated and 150
    // received give 150.
    const std::size_t textLimit = std::min<std::size_t>(GetBE16(block, 3), block.size());
    record.ProductQualifier = ByteAt(block, 5);
    CopyText(block, textLimit, 8, record.VendorIdent, sizeof record.VendorIdent);
    CopyText(block, textLimit, 10, record.ProductIdent, sizeof record.ProductIdent);
    CopyText(block, textLimit, 12, record.ProductReversion, sizeof record.ProductReversion);
    record.FlatbedMaxWidth = GetBE16(block, 19);
    record.FlatbedMaxLength = GetBE16(block, 22);
    record.ADFMaxWidth = GetBE16(block, 25);
    record.ADFMaxLength = GetBE16(block, 28);
    record.TransparencyMaxWidth = GetBE16(block, 31);
    record.TransparencyMaxLength = GetBE16(block, 34);
    record.ADFHardMaxLengthHighByte = ByteAt(block, 48);
    record.ADFHardMaxLength = GetBE16(block, 49);
    record.ScannerType = static_cast<BYTE>(ByteAt(block, 55) + (ByteAt(block, 57) & 0x02));
    MapResolutions(block, record);
    MapHalftones(block, record);
    record.LineartPixelBound = ByteAt(block, 70);
    record.GrayPixelBound = ByteAt(block, 71);
    record.ColorPixelBound = ByteAt(block, 72);
    record.HalftonePixelBound = ByteAt(block, 73);
    record.Gray4bitsPixelBound = ByteAt(block, 74);
    record.ErrorDiffusionPixelBound = ByteAt(block, 75);
    record.ButtonNumber = ByteAt(block, 76);
    record.ModelValues[2] = GetBE16(block, 80); // record bytes 138-139
    record.ModelValues[0] = GetBE16(block, 82); // 134-135
    record.ModelValues[3] = GetBE16(block, 84); // 140-141
    record.ModelValues[1] = GetBE16(block, 86); // 136-137
    record.YCbCrCapability = ByteAt(block, 93);
    for (std::size_t i = 0; i < sizeof record.AbilityEx17IP; ++i)
        record.AbilityEx17IP[i] = ByteAt(block, 98 + i);
    MapAbilityBits(block, record);

    NewInquiryCapabilities capabilities;
    capabilities.ultrasonicSensorControl = BitSet(block, 97, 0);
    capabilities.multifeedOption = BitSet(block, 97, 1);
    capabilities.postImprinter = BitSet(block, 97, 2);
    capabilities.trayHeightSupported = BitSet(block, 120, 3);
    capabilities.multifeedFlag2 = BitSet(block, 121, 7);
    for (std::size_t i = 0; i < capabilities.backgroundLevels.size(); ++i)
        capabilities.backgroundLevels[i] = ByteAt(block, 103 + i);
    return capabilities;
}

EngineSense MapNewSenseBlock(std::span<const BYTE> block)
{
    EngineSense sense{};
    sense.ErrorCode = ByteAt(block, 4);
    sense.SenseKey = ByteAt(block, 5);
    sense.ASC = ByteAt(block, 7);
    sense.ASCQ = ByteAt(block, 8);
    sense.InfoBytes = GetBE32(block, 9);
    // The block has 32 bits for the width, the record 24: 0x00012345 is split into 0x01 and
    // 0x2345, and bits 24 to 31 are dropped. The length below is treated alike.
    const DWORD width = GetBE32(block, 19);
    sense.ImageWidthHigh = static_cast<BYTE>(width >> 16);
    sense.ImageWidthLow = static_cast<WORD>(width);
    const DWORD length = GetBE32(block, 23);
    sense.ImageLengthHigh = static_cast<BYTE>(length >> 16);
    sense.ImageLengthLow = static_cast<WORD>(length);
    sense.ImageExtra = GetBE32(block, 27);
    sense.ASByte = GetBE32(block, 33);
    return sense;
}

std::array<BYTE, kNewNvramSendBlockSize> BuildNewNvramSendBlock(const EngineNVMData& record)
{
    std::array<BYTE, kNewNvramSendBlockSize> block{};
    block[2] = 2;
    device_bytes::PutBE16(block, 3, kNewNvramSendBlockSize);
    device_bytes::PutBE16(block, 5, 0x0012);
    // Swapping a copy leaves the caller's record in host order.
    EngineNVMData wire = record;
    SwapEngineNVMData(wire);
    std::memcpy(block.data() + 7, &wire, sizeof wire);
    return block;
}

std::optional<NewNvramLayout> ParseNewNvramHeader(std::span<const BYTE> header)
{
    if (header.size() < kNewNvramHeaderSize)
        return std::nullopt;
    // A 2 in byte 2 means a 16-bit length in bytes 3 and 4, with the record from byte 5; otherwise
    // byte 3 alone is the length and the record starts at 4. Bytes 3 and 4 of 0x01 and 0x00 thus
    // give 256 or 1.
    if (header[2] == 2)
        return NewNvramLayout{GetBE16(header, 3), 5};
    return NewNvramLayout{header[3], 4};
}

EngineNVMData RecordFromNewNvramBlock(std::span<const BYTE> block, const NewNvramLayout& layout)
{
    EngineNVMData record{};
    // The stated length and the bytes received both bound the copy: 100 stated, 60 received and an
    // offset of 5 allow at most 55 bytes, and the rest of the record stays zero.
    const std::size_t available = std::min(block.size(), layout.blockLength);
    if (layout.recordOffset < available) {
        const std::size_t count = std::min(sizeof record, available - layout.recordOffset);
        std::memcpy(&record, block.data() + layout.recordOffset, count);
    }
    SwapEngineNVMData(record);
    return record;
}

namespace {

BYTE Bit(BYTE value, unsigned bit) { return static_cast<BYTE>(value >> bit & 1); }

// Coordinates in 1/1200 inch scaled to the base resolution; the product is 32-bit and truncates.
DWORD Scaled(DWORD value, DWORD baseResolution) { return value * baseResolution / 1200; }

// Bytes of one line of the window and the scanner's code for the image composition.
struct Composition {
    DWORD lineBytesField = 0; // bytes 27-30
    DWORD code = 0;           // bytes 39-42
};

Composition CompositionOf(const EngineWindow& window, DWORD pixels)
{
    // For 300 pixels, composition 0 gives 2400 and code 1, composition 2 gives 300 and 16, and
    // composition 5 gives 100 and 128. Composition 1 scales like 0 but takes code 2 when a
    // halftone number is set and 4 without one.
    switch (window.ImageComp) {
    case 0: return {pixels * 8, 1};
    case 1: return {pixels * 8, window.HalftoneNum != 0 ? 2u : 4u};
    case 2: return {pixels, 16};
    case 5: return {pixels / 3, 128};
    default: return {}; // unknown compositions are left for the scanner to refuse
    }
}

// Zero means the feeder bit is clear, and SetWindowNew tests for it in the finished block. Duplex
// is tested before the back side, so it wins when both bits are set.
WORD AdfMode(const EngineWindow& window)
{
    if (!(window.ADF & 0x80))
        return 0;
    if (window.SetCapEx1 & 0x10)
        return 4; // duplex
    if (window.SetCapEx1 & 0x08)
        return 5; // back side only
    return 1;
}

BYTE CompressionCode(BYTE compressType)
{
    if (compressType == 0)
        return 0;
    return compressType == 3 ? 4 : 3;
}

// With the multifeed option present, MFDenable 0x1A and SetCapEx1 0 give 0x10 + 0x08 + 0x04 + 0x02
// = 0x1E. Bit 6 of SetCapEx1 works inverted: setting it removes 0x08. Without bit 4 of MFDenable,
// only bit 2 of SetCapEx1 and the option can contribute.
BYTE DoubleFeedByte(const EngineWindow& window, const NewWindowContext& context)
{
    BYTE value = 0;
    if (window.MFDenable & 0x10) {
        value |= 0x10;
        if (!(window.SetCapEx1 & 0x40))
            value |= 0x08;
        value |= static_cast<BYTE>(Bit(window.MFDenable, 3) << 2);
    } else {
        value |= Bit(window.SetCapEx1, 2);
    }
    if (context.multifeedOption)
        value |= static_cast<BYTE>(Bit(window.MFDenable, 1) << 1);
    return value;
}

} // namespace

// Each "bit n" of a formula is read as 0 or 1.
std::array<BYTE, kNewWindowBlockSize> BuildNewWindowBlock(const EngineWindow& window, const NewWindowContext& context)
{
    std::array<BYTE, kNewWindowBlockSize> block{};
    std::span<BYTE> b(block);
    const DWORD base = context.baseResolution;
    const DWORD pixels = static_cast<DWORD>(window.HiBytePixelNum) << 16 | window.PixelNum;
    const Composition composition = CompositionOf(window, pixels);
    const auto* descriptor = reinterpret_cast<const BYTE*>(&window);
    const BYTE feederFlags = static_cast<BYTE>(static_cast<DWORD>(window.FeederFlags));

    b[2] = 2;
    device_bytes::PutBE16(b, 3, kNewWindowBlockSize);
    device_bytes::PutBE16(b, 5, static_cast<WORD>(base));
    device_bytes::PutBE32(b, 7, Scaled(window.XStart, base));
    device_bytes::PutBE32(b, 11, Scaled(window.YStart, base));
    device_bytes::PutBE32(b, 15, Scaled(window.Width, base));
    device_bytes::PutBE32(b, 19, Scaled(window.Length, base));
    device_bytes::PutBE16(b, 23, window.XRes);
    device_bytes::PutBE16(b, 25, window.YRes);
    device_bytes::PutBE32(b, 27, composition.lineBytesField);
    device_bytes::PutBE32(b, 31, static_cast<DWORD>(window.HiByteLineNum) << 16 | window.LineNum);
    device_bytes::PutBE32(b, 35, pixels);
    device_bytes::PutBE32(b, 39, composition.code);
    device_bytes::PutBE16(b, 43, AdfMode(window));
    b[45] = CompressionCode(window.CompressType);
    b[46] = window.CompressArg;
    b[47] = window.JpegQuality;
    // Zero is replaced by 0x80, here and for the brightness, so a zero never goes out in these two
    // bytes.
    b[50] = window.Contrast != 0 ? window.Contrast : 0x80;
    b[51] = window.Brightness != 0 ? window.Brightness : 0x80;
    b[52] = static_cast<BYTE>(static_cast<WORD>(window.HalftoneNum));
    b[53] = window.Highlight;
    b[54] = window.Shadow;
    // UseTrans bit 6 goes to bit 5, ADF bits 3 and 4 to bits 1 and 2, and RIF bit 7 to bit 0:
    // values of 0x40, 0x18 and 0x80 together give 0x27.
    b[55] = static_cast<BYTE>(Bit(window.UseTrans, 6) << 5 | (window.ADF >> 3 & 0x03) << 1 | Bit(window.RIF, 7));
    b[56] = window.Threshold;
    device_bytes::PutBE16(b, 57, window.PagesPerJob);
    b[59] = window.BackgroundLines;
    b[62] = DoubleFeedByte(window, context);
    // The terms are added and the cast keeps the low byte, so bits 4 to 7 of feederFlags fall away
    // here. Flags of 0x02 with the three other bits set give (2 + 4) * 16 + 16 + 1 = 0x71.
    b[63] = static_cast<BYTE>((feederFlags + 4 * Bit(window.MFDenable, 1)) * 16 + 16 * Bit(descriptor[39], 5) +
                              Bit(window.SetCapEx1, 7));
    // Takes up bits 4 to 6, which byte 63 dropped: flags of 0x50 give 0x80 + 0x10 = 0x90.
    b[64] = static_cast<BYTE>(Bit(feederFlags, 4) << 7 | Bit(feederFlags, 5) << 5 | Bit(feederFlags, 6) << 4);
    // Reads byte 62 back, so it must follow the line that fills it.
    if (context.multifeedFlag2 && (b[62] & 0x10))
        b[66] = 0x80;
    return block;
}
