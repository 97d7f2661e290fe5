// The scanner's records: byte-order conversions and the mappings from the New set's blocks.
#include "lld/device/scanner_records.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<BYTE>;

// Exposes a record as raw memory so that tests can address it by wire offset and compare whole
// records, including fields no check names.
template <typename Record>
Bytes BytesOf(const Record& record)
{
    const auto* first = reinterpret_cast<const BYTE*>(&record);
    return Bytes(first, first + sizeof(Record));
}

// Lays wire bytes over a record without converting them. Input shorter than the record leaves the
// rest zero, and longer input is cut at the record's size.
template <typename Record>
Record RecordOf(const Bytes& bytes)
{
    Record record{};
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
}

// The fixed seed makes the bytes repeat from run to run, so a failure can be reproduced. Each byte
// is the low 8 bits of one generator value.
Bytes RandomBytes(std::size_t size, unsigned randomSeed)
{
    std::mt19937 generator(randomSeed);
    Bytes bytes(size);
    for (BYTE& byte : bytes)
        byte = static_cast<BYTE>(generator());
    return bytes;
}

// Writes the low 16 bits of value, high byte first. The caller must leave room for two bytes, as
// the index is not checked.
void PutBE16(Bytes& bytes, std::size_t offset, unsigned value)
{
    bytes[offset] = static_cast<BYTE>(value >> 8);
    bytes[offset + 1] = static_cast<BYTE>(value);
}

// Writes the high half first: 0x11223344 at offset 3 puts 11 22 33 44 in bytes 3-6.
void PutBE32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    PutBE16(bytes, offset, value >> 16);
    PutBE16(bytes, offset + 2, value & 0xFFFF);
}

// ---- Byte order -----------------------------------------------------------------------------

template <typename Record>
void ExpectSelfInverse(void (*swap)(Record&, std::size_t))
{
    // The record's size serves both as the length and as the seed, so each record type gets its
    // own repeatable content.
    const Bytes original = RandomBytes(sizeof(Record), sizeof(Record));
    Record record = RecordOf<Record>(original);
    swap(record, sizeof(Record));
    // Without this check a conversion that does nothing would pass as its own inverse.
    EXPECT_NE(BytesOf(record), original);
    swap(record, sizeof(Record));
    EXPECT_EQ(BytesOf(record), original);
}

TEST(RecordByteOrder, EveryConversionIsItsOwnInverse)
{
    // The full record size is passed as the arrived length, so no field is skipped as incomplete.
    ExpectSelfInverse<EngineInq>(SwapEngineInq);
    ExpectSelfInverse<EngineSense>(SwapEngineSense);
    ExpectSelfInverse<EngineNVMData>(SwapEngineNVMData);
    ExpectSelfInverse<EngineCalibrationFormat>(SwapCalibrationFormat);

    // This conversion takes no arrived length, so it does not fit the helper's function type and
    // is checked by hand.
    const Bytes original = RandomBytes(sizeof(EngineWindowParameterList), 7);
    auto list = RecordOf<EngineWindowParameterList>(original);
    SwapWindowParameterList(list);
    SwapWindowParameterList(list);
    EXPECT_EQ(BytesOf(list), original);
}

TEST(RecordByteOrder, WireFieldsBecomeHostValues)
{
    Bytes wireSense(32, 0);
    PutBE32(wireSense, 3, 0x11223344);
    wireSense[22] = 0x01; // 24-bit width 0x012345
    PutBE16(wireSense, 23, 0x2345);
    PutBE32(wireSense, 28, 0xA0B0C0D0);
    auto sense = RecordOf<EngineSense>(wireSense);
    SwapEngineSense(sense);
    EXPECT_EQ(sense.InfoBytes, 0x11223344u);
    EXPECT_EQ(sense.ImageWidth(), 0x012345u);
    // A 24-bit field does not become plain little-endian. The top byte stays in place and only the
    // lower two are swapped, so 01 23 45 turns into 01 45 23, and ImageWidth() puts the value
    // together from that.
    const Bytes converted = BytesOf(sense);
    EXPECT_EQ(converted[22], 0x01);
    EXPECT_EQ(converted[23], 0x45);
    EXPECT_EQ(converted[24], 0x23);
    EXPECT_EQ(sense.ImageExtra, 0xA0B0C0D0u);

    Bytes wireNvram(167, 0);
    PutBE32(wireNvram, 73, 0x01020304); // unaligned roller count
    PutBE16(wireNvram, 148, 0x0506);
    PutBE32(wireNvram, 163, 0x0708090A);
    // Text must survive the conversion of the numeric fields around it, which the serial number
    // check below confirms.
    wireNvram[46] = 'S';
    auto nvram = RecordOf<EngineNVMData>(wireNvram);
    SwapEngineNVMData(nvram);
    EXPECT_EQ(nvram.RollerCount, 0x01020304u);
    EXPECT_EQ(nvram.ERPTime, 0x0506);
    EXPECT_EQ(nvram.CleanCounter, 0x0708090Au);
    EXPECT_EQ(nvram.SerialNumber[0], 'S');

    Bytes wireList(sizeof(EngineWindowParameterList), 0);
    PutBE16(wireList, 6, 71);
    // The descriptor starts at byte 8, after the list header, so offsets here are 8 plus the
    // field's place in the descriptor.
    PutBE16(wireList, 8 + 2, 300);
    PutBE32(wireList, 8 + 14, 10200);
    wireList[8 + 57] = 0x90; // single bytes stay as they are
    auto list = RecordOf<EngineWindowParameterList>(wireList);
    SwapWindowParameterList(list);
    EXPECT_EQ(list.Length, 71);
    EXPECT_EQ(list.Desc.XRes, 300);
    EXPECT_EQ(list.Desc.Width, 10200u);
    EXPECT_EQ(list.Desc.SetCapEx1, 0x90);
}

TEST(RecordByteOrder, OnlyFieldsThatArrivedAreConverted)
{
    Bytes wire(sizeof(EngineInq), 0);
    PutBE16(wire, 40, 0x0258);
    PutBE16(wire, 151, 0x1234);
    auto inquiry = RecordOf<EngineInq>(wire);
    SwapEngineInq(inquiry, 42); // field 40-41 complete, 151 not
    EXPECT_EQ(inquiry.MaxGrayXRes, 0x0258);
    // Still the high byte first, as it came. A caller must not use a field beyond the arrived
    // length as a host value.
    EXPECT_EQ(BytesOf(inquiry)[151], 0x12);
    // Converting twice would undo the first conversion, so a second call that touched bytes 40-41
    // would turn 0x0258 into 0x5802.
    SwapEngineInq(inquiry, 5); // nothing wholly inside five bytes
    EXPECT_EQ(inquiry.MaxGrayXRes, 0x0258);
}

// ---- New-set inquiry ------------------------------------------------------------------------

constexpr std::size_t kBlockLength = 150;

// A plausible New-set inquiry block with texts at 122, 130 and 146.
Bytes InquiryBlock()
{
    // Starts from zeros, so a byte not set below reads as an absent feature. Tests copy this block
    // and change or cut it to get their own case.
    Bytes block(kBlockLength, 0);
    PutBE16(block, 3, kBlockLength);
    block[5] = 6;
    PutBE16(block, 8, 122);
    PutBE16(block, 10, 130);
    PutBE16(block, 12, 146);
    // The three texts are 8, 16 and 4 bytes long and lie end to end: 122 + 8 = 130, 130 + 16 =
    // 146, and 146 + 4 = 150, the end of the block. Moving one means changing the offsets above as
    // well.
    std::memcpy(block.data() + 122, "Norvy   Q480            1.00", 28);
    PutBE16(block, 19, 2550);
    PutBE16(block, 22, 3508);
    PutBE16(block, 25, 3639);
    PutBE16(block, 28, 5100);
    PutBE16(block, 31, 11);
    PutBE16(block, 34, 12);
    block[48] = 0x01;
    PutBE16(block, 49, 0x1940);
    block[55] = 0x01;
    block[57] = 0x02;
    // Three different resolutions, so that the checks can tell which pair of bytes a record field
    // was taken from.
    PutBE16(block, 58, 600);
    PutBE16(block, 60, 1200);
    PutBE16(block, 62, 300);
    PutBE16(block, 66, 114); // halftone list: count then indexes
    block[114] = 3;
    block[115] = 7;
    block[116] = 8;
    block[117] = 9;
    // This list follows the same pattern as the halftone list: bytes 68-69 give the offset, and
    // the byte found there is the count.
    PutBE16(block, 68, 119);
    block[119] = 4;
    // Gives the six pixel bounds the values 10 to 15, so two swapped fields cannot go unnoticed.
    for (std::size_t i = 0; i < 6; ++i)
        block[70 + i] = static_cast<BYTE>(10 + i);
    block[76] = 5;
    // Four distinct values, because the record holds them in another order than the block does.
    PutBE16(block, 80, 0x8081);
    PutBE16(block, 82, 0x8283);
    PutBE16(block, 84, 0x8485);
    PutBE16(block, 86, 0x8687);
    block[93] = 0x5A;
    PutBE32(block, 98, 0x0001FFFF);
    // Levels 200 to 208 are distinct for the copy check and high enough to count as a bright
    // background.
    for (std::size_t i = 0; i < 9; ++i)
        block[103 + i] = static_cast<BYTE>(200 + i);
    block[97] = 0x07;
    block[120] = 0x08;
    block[121] = 0x80;
    return block;
}

TEST(NewInquiryMapping, FieldsComeFromTheirWireOffsets)
{
    EngineInq record;
    std::memset(&record, 0xEE, sizeof record); // the mapping starts from a clear record
    const Bytes block = InquiryBlock();
    const NewInquiryCapabilities capabilities = MapNewInquiryBlock(block, record);

    EXPECT_EQ(record.ProductQualifier, 6);
    EXPECT_EQ(std::string(record.VendorIdent, 8), "Norvy   ");
    EXPECT_EQ(std::string(record.ProductIdent, 16), "Q480            ");
    EXPECT_EQ(std::string(record.ProductReversion, 4), "1.00");
    EXPECT_EQ(record.FlatbedMaxWidth, 2550);
    EXPECT_EQ(record.FlatbedMaxLength, 3508);
    EXPECT_EQ(record.ADFMaxWidth, 3639);
    EXPECT_EQ(record.ADFMaxLength, 5100);
    EXPECT_EQ(record.TransparencyMaxWidth, 11);
    EXPECT_EQ(record.TransparencyMaxLength, 12);
    EXPECT_EQ(record.ADFHardMaxLengthHighByte, 0x01);
    EXPECT_EQ(record.ADFHardMaxLength, 0x1940);
    EXPECT_EQ(record.ScannerType, 0x03); // byte 55 plus bit 1 of byte 57
    // Resolutions are kept in hundreds here: 600 becomes 6, and the maximum of 1200 becomes 12.
    EXPECT_EQ(record.OpticalResolution, 6);
    EXPECT_EQ(record.OpticalResEx, 6);
    EXPECT_EQ(record.MaximumResolution, 12); // low bits of byte 55 set: bytes 60-61
    EXPECT_EQ(record.MaxColorYRes, 1200);
    EXPECT_EQ(record.HalftoneNum, 3);
    EXPECT_EQ(record.HalftoneIndex[0], 7);
    EXPECT_EQ(record.HalftoneIndex[2], 9);
    EXPECT_EQ(record.ErrorDiffusionNum, 4);
    EXPECT_EQ(record.LineartPixelBound, 10);
    EXPECT_EQ(record.GrayPixelBound, 11);
    EXPECT_EQ(record.ColorPixelBound, 12);
    EXPECT_EQ(record.HalftonePixelBound, 13);
    EXPECT_EQ(record.Gray4bitsPixelBound, 14);
    EXPECT_EQ(record.ErrorDiffusionPixelBound, 15);
    EXPECT_EQ(record.ButtonNumber, 5);
    EXPECT_EQ(record.ModelValues[0], 0x8283); // record 134 from block 82
    EXPECT_EQ(record.ModelValues[1], 0x8687); // 136 from 86
    EXPECT_EQ(record.ModelValues[2], 0x8081); // 138 from 80
    EXPECT_EQ(record.ModelValues[3], 0x8485); // 140 from 84
    EXPECT_EQ(record.YCbCrCapability, 0x5A);
    // These four bytes are copied in wire order; they are not turned into a host value.
    EXPECT_EQ(Bytes(record.AbilityEx17IP, record.AbilityEx17IP + 4), (Bytes{0x00, 0x01, 0xFF, 0xFF}));
    // The front levels 200, 201 and 202 average 201, and a side counts as dark only below 129.
    EXPECT_EQ(record.AbilityEx11, 0); // bright background on both sides
    // The sample block sets nothing for this field, so zero shows that the 0xEE fill was cleared.
    EXPECT_EQ(record.ADFOverscanOffset, 0);

    EXPECT_TRUE(capabilities.ultrasonicSensorControl);
    EXPECT_TRUE(capabilities.multifeedOption);
    EXPECT_TRUE(capabilities.postImprinter);
    EXPECT_TRUE(capabilities.trayHeightSupported);
    EXPECT_TRUE(capabilities.multifeedFlag2);
    EXPECT_EQ(capabilities.backgroundLevels[0], 200);
    EXPECT_EQ(capabilities.backgroundLevels[8], 208);
}

TEST(NewInquiryMapping, TextsAndListsStayInsideWhatArrived)
{
    // A text may be limited by the length the block states or by the bytes that really arrived,
    // and whichever ends first wins. The cases vary the two separately.
    struct Case {
        const char* what;
        std::size_t vendorOffset;
        std::size_t blockLength; // bytes 3-4
        std::size_t received;
        std::string vendor;
    };
    // With the text at 122, a stated length of 125 leaves bytes 122-124, "Nor", and 124 received
    // bytes leave "No". The rest of the field is zero. An offset of 0 means there is no text, not
    // a text at the start of the block.
    const Case cases[] = {
        {"offset 0", 0, kBlockLength, kBlockLength, std::string(8, '\0')},
        {"offset at the received end", 100, kBlockLength, 100, std::string(8, '\0')},
        {"offset past the block length", 122, 120, kBlockLength, std::string(8, '\0')},
        {"text cut by the block length", 122, 125, kBlockLength, std::string("Nor") + std::string(5, '\0')},
        {"text cut by what arrived", 122, kBlockLength, 124, std::string("No") + std::string(6, '\0')},
    };
    for (const Case& c : cases) {
        Bytes block = InquiryBlock();
        PutBE16(block, 3, c.blockLength);
        PutBE16(block, 8, c.vendorOffset);
        // Cuts the data but leaves the stated length alone, so the block can claim 150 bytes when
        // only 100 came.
        block.resize(c.received);
        EngineInq record{};
        MapNewInquiryBlock(block, record);
        EXPECT_EQ(std::string(record.VendorIdent, 8), c.vendor) << c.what;
    }

    Bytes block = InquiryBlock();
    // The list now points at the text "1.00". The character '1' is read as a count of 49, but with
    // 149 bytes received only '.' and '0' follow it. The count is kept as sent, so it can be
    // larger than the number of indexes copied.
    PutBE16(block, 66, 146); // halftone list running off the end: only what arrived is copied
    block.resize(149);
    EngineInq record{};
    MapNewInquiryBlock(block, record);
    EXPECT_EQ(record.HalftoneNum, '1');
    EXPECT_EQ(record.HalftoneIndex[0], '.');
    EXPECT_EQ(record.HalftoneIndex[1], '0');
    EXPECT_EQ(record.HalftoneIndex[2], 0);
}

TEST(NewInquiryMapping, ShortBlockReadsMissingBytesAsZero)
{
    Bytes block = InquiryBlock();
    block[55] = 0x40; // low six bits clear: the maximum comes from bytes 62-63
    // Bytes 62-63 are the last to arrive, so the 300 in them is still usable and gives a maximum
    // of 3. The halftone offset at 66 and the button count at 76 are gone, and the vendor offset
    // of 122 points past the end.
    block.resize(64);
    EngineInq record{};
    const NewInquiryCapabilities capabilities = MapNewInquiryBlock(block, record);
    EXPECT_EQ(record.MaximumResolution, 3);
    EXPECT_EQ(record.MaxGrayXRes, 300);
    EXPECT_EQ(record.HalftoneNum, 0);
    EXPECT_EQ(record.ButtonNumber, 0);
    EXPECT_EQ(std::string(record.VendorIdent, 8), std::string(8, '\0'));
    EXPECT_FALSE(capabilities.postImprinter);
    EXPECT_EQ(capabilities.backgroundLevels[0], 0);
    // Missing levels average 0, which is below 129 on both sides: 0x01 marks the front and 0x10
    // the other side.
    EXPECT_EQ(record.AbilityEx11, 0x11); // absent background levels read as dark

    // An empty block is valid input and gives a record with only its fixed bits set.
    EngineInq empty{};
    MapNewInquiryBlock({}, empty);
    EXPECT_EQ(empty.ProductQualifier, 0);
    EXPECT_EQ(empty.AbilityEx2, 0x04); // the always-set bits only
}

TEST(NewInquiryMapping, AbilityBitsLandWhereTheyBelong)
{
    // States that setting blockBits in one block byte adds exactly recordBits to the baseline
    // record and changes nothing else.
    struct Rule {
        std::size_t blockByte;
        BYTE blockBits;
        std::vector<std::pair<std::size_t, BYTE>> recordBits; // record offset, bits
    };
    // Offsets of the ability bytes within the record. They are not consecutive, so the rules
    // address them by name.
    const std::size_t ex1 = 50, ex2 = 51, ex3 = 52, ext = 39, ex4 = 93, ex5 = 94, ex6 = 95, ex7 = 128, ex8 = 133,
                      ex9 = 149, ex13 = 156, ex14 = 157, ex15 = 158, ex16 = 159, ex18 = 164;
    // Several block bits can feed the same record bit: Ex15 bit 1 comes from byte 56 bit 2 or from
    // byte 92 bit 7. The mapping therefore has to combine its sources; a later plain assignment
    // would lose an earlier one.
    const Rule rules[] = {
        {56, 0x01, {{ex6, 0x01}}},
        {56, 0x02, {{ex7, 0x80}}},
        {56, 0x04, {{ex15, 0x02}}},
        {56, 0x08, {{ex15, 0x04}}},
        {57, 0x40, {{ex5, 0x20}}},
        {57, 0x80, {{148, 0x80}}},
        {88, 0x80, {{ext, 0x40}}},
        {88, 0x40, {{ext, 0x10}}},
        {88, 0x3C, {{ex1, 0x87}}},
        {88, 0x02, {{ex2, 0x20}}},
        {88, 0x01, {{ex2, 0x01}}},
        {89, 0x80, {{ex3, 0x02}}},
        {89, 0x40, {{ex9, 0x05}}},
        {89, 0x20, {{ex4, 0x01}}},
        {89, 0x01, {{ex7, 0x01}}},
        {90, 0x20, {{ex7, 0x80}, {ex13, 0x20}}},
        {90, 0x40, {{ex13, 0x40}}},
        {90, 0x10, {{ex14, 0x08}}},
        {90, 0x04, {{ex14, 0x20}}},
        {90, 0x08, {{ex8, 0x01}}},
        {90, 0x02, {{ex8, 0x80}}},
        {90, 0x07, {{ex14, 0x20}, {ex8, 0x80}, {ex18, 0x04}}}, // bits 0-2 together add Ex18 bit 2
        {91, 0x10, {{ex15, 0x80}}},
        {91, 0x04, {{ex14, 0x01}}},
        {91, 0x02, {{ex7, 0x10}}},
        {91, 0x01, {{ex5, 0x04}}},
        {92, 0x80, {{ex15, 0x02}}},
        {92, 0x40, {{ex15, 0x04}}},
        {92, 0x02, {{ex8, 0x20}}},
        {96, 0x10, {{ex16, 0x10}, {ex18, 0x01}}},
        {96, 0x01, {{ex18, 0x02}}},
        {97, 0x04, {{ex13, 0x08}}},
    };
    // Background levels bright and byte 57 bits 4 and 5 set, so the baseline has none of the
    // derived bits.
    Bytes baselineBlock(kBlockLength, 0);
    baselineBlock[57] = 0x30;
    // Covers all nine background levels, bytes 103-111; the end of the range is exclusive.
    std::fill(baselineBlock.begin() + 103, baselineBlock.begin() + 112, 0xFF);
    EngineInq baseline{};
    MapNewInquiryBlock(baselineBlock, baseline);
    // The baseline is pinned by value because the rules only compare against it. A bit wrong in
    // both the baseline and a rule's record would otherwise go unseen.
    EXPECT_EQ(baseline.AbilityEx6, 0x06);
    EXPECT_EQ(baseline.AbilityEx2, 0x04);
    EXPECT_EQ(baseline.AbilityEx3, 0x10);
    EXPECT_EQ(baseline.AbilityEx12, 0);
    EXPECT_EQ(baseline.AbilityEx11, 0);

    for (const Rule& rule : rules) {
        // Each rule starts from a fresh copy, so bits set by one rule cannot hide or cause the
        // result of another.
        Bytes block = baselineBlock;
        block[rule.blockByte] |= rule.blockBits;
        EngineInq record{};
        MapNewInquiryBlock(block, record);
        Bytes expected = BytesOf(baseline);
        for (const auto& [offset, bits] : rule.recordBits)
            expected[offset] |= bits;
        // Comparing the whole record catches stray bits in other bytes too. The cast makes the
        // bits print as a number instead of a character.
        EXPECT_EQ(BytesOf(record), expected) << "block byte " << rule.blockByte << " bits " << int(rule.blockBits);
    }

    // These bits depend on block bits being clear or set together, which the table cannot express
    // because it only adds bits to the baseline.
    Bytes block = baselineBlock;
    block[56] = 0x01;
    block[57] = 0x80; // bits 4 and 5 clear now, and 56 bit 0 with 57 bit 7
    // Together with byte 105 this makes the front levels three times 0x40, an average of 64. The
    // other levels stay at 0xFF, so only the front bit may appear in AbilityEx11.
    PutBE16(block, 103, 0x4040); // a dark front background: average of 103-105 below 129
    block[105] = 0x40;
    EngineInq record{};
    MapNewInquiryBlock(block, record);
    // Masked because only this bit of the byte is under test; the two bytes below are compared
    // whole.
    EXPECT_EQ(record.AbilityEx5 & 0x08, 0x08);
    EXPECT_EQ(record.AbilityEx12, 0x03);
    EXPECT_EQ(record.AbilityEx11, 0x01);
}

// ---- New-set sense and NVRAM blocks ---------------------------------------------------------

TEST(NewSenseMapping, BuildsTheRecordFromTheBlock)
{
    Bytes block(kNewSenseBlockSize, 0);
    block[4] = 0x70;
    block[5] = 0x23; // ILI and key 3
    block[7] = 0x80;
    block[8] = 0x04;
    PutBE32(block, 9, 0x01020304);
    PutBE32(block, 19, 0xFF012345); // only the low 24 bits are kept
    PutBE32(block, 23, 0x00000708);
    PutBE32(block, 27, 99);
    // All ones are planted here and at 37 so that a mapping that did keep them would show in
    // SegNum or CommandInfo, which must stay zero.
    PutBE16(block, 31, 0xFFFF); // not kept
    PutBE32(block, 33, 0x00010203);
    PutBE32(block, 37, 0xFFFFFFFF); // not kept
    // The result is already in host order, unlike a record laid over wire bytes, so it must not be
    // passed through SwapEngineSense.
    const EngineSense sense = MapNewSenseBlock(block);
    EXPECT_EQ(sense.ErrorCode, 0x70);
    EXPECT_EQ(sense.SenseKey, 0x23);
    EXPECT_EQ(sense.ASC, 0x80);
    EXPECT_EQ(sense.ASCQ, 0x04);
    EXPECT_EQ(sense.InfoBytes, 0x01020304u);
    // The 0xFF in the top byte of the block's 32-bit width is dropped: 0xFF012345 becomes
    // 0x012345.
    EXPECT_EQ(sense.ImageWidth(), 0x012345u);
    EXPECT_EQ(sense.ImageLength(), 0x708u);
    EXPECT_EQ(sense.ImageExtra, 99u);
    EXPECT_EQ(sense.ASByte, 0x00010203u);
    EXPECT_EQ(sense.CommandInfo, 0u);
    EXPECT_EQ(sense.SegNum, 0);

    // Eleven bytes keep only 01 02 of the information field at 9-12. The high bytes come first, so
    // the value reads 0x01020000 and not 0x0102.
    block.resize(11); // a short answer: the rest reads as zero
    const EngineSense shortSense = MapNewSenseBlock(block);
    EXPECT_EQ(shortSense.ASCQ, 0x04);
    EXPECT_EQ(shortSense.InfoBytes, 0x01020000u);
    EXPECT_EQ(shortSense.ImageExtra, 0u);
}

TEST(NewNvramBlocks, SendBlockAndBothReadFormsCarryTheRecord)
{
    EngineNVMData record = RecordOf<EngineNVMData>(RandomBytes(sizeof(EngineNVMData), 3));
    const auto sent = BuildNewNvramSendBlock(record);
    // The 7-byte header carries the total length in bytes 3-4: 7 + 167 = 174, or 0xAE. The record
    // follows it at byte 7.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 7), (Bytes{0, 0, 2, 0x00, 0xAE, 0x00, 0x12}));
    EngineNVMData wire = record;
    // Converts a copy to wire order and leaves the host-order record untouched, as the read checks
    // below compare against it.
    SwapEngineNVMData(wire);
    EXPECT_EQ(Bytes(sent.begin() + 7, sent.end()), BytesOf(wire));

    // The long form: byte 2 = 2, length in bytes 3-4, record at 5.
    Bytes longForm(172, 0);
    longForm[2] = 2;
    // 5 header bytes plus the 167-byte record make 172.
    PutBE16(longForm, 3, 172);
    std::memcpy(longForm.data() + 5, &wire, sizeof wire);
    auto layout = ParseNewNvramHeader(longForm);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->blockLength, 172u);
    EXPECT_EQ(layout->recordOffset, 5u);
    EXPECT_EQ(BytesOf(RecordFromNewNvramBlock(longForm, *layout)), BytesOf(record));

    // The short form: length in byte 3, record at 4; a block that stops early leaves zeros.
    Bytes shortForm(60, 0);
    // States the full 4 + 167 = 171 bytes although only 60 are there, so the parser has to accept
    // a length larger than what arrived.
    shortForm[3] = 171;
    // Fills bytes 4-59, the first 56 bytes of the record. PadScanCount lies within them, while
    // RollerCount at record offset 73 does not and must read as zero.
    std::memcpy(shortForm.data() + 4, &wire, 56);
    layout = ParseNewNvramHeader(shortForm);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->recordOffset, 4u);
    const EngineNVMData partial = RecordFromNewNvramBlock(shortForm, *layout);
    EXPECT_EQ(partial.PadScanCount, record.PadScanCount);
    EXPECT_EQ(partial.RollerCount, 0u);
    EXPECT_EQ(partial.CleanCounter, 0u);

    // The stated length of 5 equals the record's offset in the long form. The header is valid, but
    // no record follows, so callers have to ask HasRecord() as well as check that parsing
    // succeeded.
    Bytes noRecord{0, 0, 2, 0, 5};
    ASSERT_TRUE(ParseNewNvramHeader(noRecord));
    EXPECT_FALSE(ParseNewNvramHeader(noRecord)->HasRecord());
    // Three bytes stop before the length field, so there is no layout at all.
    EXPECT_FALSE(ParseNewNvramHeader(Bytes{0, 0, 2}));
    // A length that points past the record's start reads nothing.
    EXPECT_EQ(BytesOf(RecordFromNewNvramBlock(longForm, NewNvramLayout{3, 5})), Bytes(167, 0));
}

} // namespace
