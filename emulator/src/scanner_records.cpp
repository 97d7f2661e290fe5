// The Q480's wire records: identity and capabilities as it reports them, sense and NVRAM forms.
#include "scanner_records.h"

#include <algorithm>
#include <cstring>

#include "bytes.h"

namespace emulator {
namespace {

// Each text is padded with spaces to the exact width its PutText calls copy. A shorter literal
// would make the copy read past the array, and a longer one would be cut.
constexpr char kVendorText[] = "Norvy   ";          // 8 bytes
constexpr char kProductText[] = "Q480            "; // 16 bytes
constexpr char kRevisionText[] = "1.00";            // 4 bytes

// Sizes in 1/300 inch: the feeder takes 12.13 x 17 inch sheets, and long documents of 240 inch.
constexpr std::uint32_t kAdfMaxWidth = 3639;
constexpr std::uint32_t kAdfMaxLength = 5100;
// 240 x 300 = 72000 does not fit in 16 bits, so both inquiry records store it as a high byte and a
// 16-bit remainder.
constexpr std::uint32_t kAdfHardMaxLength = 72000;
constexpr std::uint32_t kOpticalDpi = 600;
constexpr std::uint32_t kMaximumDpi = 600;
constexpr std::uint8_t kButtonCount = 5;
constexpr std::uint8_t kBackgroundLevel = 200; // white backing behind the sheet

// Copies exactly length bytes with no terminator and no bounds check. The caller must make sure
// that both the text and the space behind offset are that long.
void PutText(std::span<std::uint8_t> at, std::size_t offset, const char* text, std::size_t length)
{
    std::memcpy(at.data() + offset, text, length);
}

} // namespace

// Inquiry ORs optional capability bits into bytes 88, 96 and 97 of the returned block, so the
// values set here are the base that holds for every configuration.
std::vector<std::uint8_t> NewSetInquiryBlock()
{
    constexpr std::size_t kVendorOffset = 122, kProductOffset = 130, kRevisionOffset = 146, kLength = 150;
    std::vector<std::uint8_t> block(kLength, 0);
    std::span<std::uint8_t> b(block);
    // This length counts the whole block, header included (146 + 4 = 150), unlike the SCSI
    // record's length byte.
    PutBE16(b, 3, kLength);
    b[5] = 6; // a scanner
    PutBE16(b, 8, kVendorOffset);
    PutBE16(b, 10, kProductOffset);
    PutBE16(b, 12, kRevisionOffset);
    PutBE16(b, 25, kAdfMaxWidth);
    PutBE16(b, 28, kAdfMaxLength);
    // 72000 is 0x011940, so byte 48 gets 0x01 and bytes 49-50 get 0x1940.
    b[48] = static_cast<std::uint8_t>(kAdfHardMaxLength >> 16);
    PutBE16(b, 49, kAdfHardMaxLength & 0xFFFF);
    b[55] = 0x01; // sheet-fed; the first maximum resolution applies
    PutBE16(b, 58, kOpticalDpi);
    PutBE16(b, 60, kMaximumDpi);
    PutBE16(b, 62, kMaximumDpi);
    const std::uint8_t pixelBounds[6] = {32, 8, 8, 32, 16, 32}; // lineart, gray, colour, halftone, gray4, diffusion
    std::copy(std::begin(pixelBounds), std::end(pixelBounds), b.begin() + 70);
    b[76] = kButtonCount;
    b[89] = 0x40;              // a power-off time-out
    b[96] = 0x10;              // a panel with text strings
    b[97] = 0x01;              // individually switchable ultrasonic sensors
    PutBE32(b, 98, 0x0001FFFF); // hardware image processing: seventeen functions
    std::fill(b.begin() + 103, b.begin() + 112, kBackgroundLevel);
    b[120] = 0x08; // the input tray height can be read and set
    PutText(b, kVendorOffset, kVendorText, 8);
    PutText(b, kProductOffset, kProductText, 16);
    PutText(b, kRevisionOffset, kRevisionText, 4);
    return block;
}

// Always built at full size; FinishCommand cuts it to the allocation length the host asked for.
std::vector<std::uint8_t> ScsiInquiryRecord()
{
    std::vector<std::uint8_t> record(169, 0);
    std::span<std::uint8_t> r(record);
    r[0] = 6;
    r[2] = 2;
    // Counts only the bytes after this one: 169 - 5 = 164.
    r[4] = static_cast<std::uint8_t>(record.size() - 5);
    PutText(r, 8, kVendorText, 8);
    PutText(r, 16, kProductText, 16);
    PutText(r, 32, kRevisionText, 4);
    // Resolutions are stored here in hundreds of dpi, 600 becoming 6, because 600 itself would not
    // fit in a byte.
    r[37] = kOpticalDpi / 100;
    r[38] = kMaximumDpi / 100;
    for (std::size_t offset : {40, 42, 44, 46})
        PutBE16(r, offset, kMaximumDpi);
    r[51] = 0x04; // buttons
    r[52] = 0x10; // colour matrix
    // The same bounds as in the New set's block, but in another order of modes; a change to one
    // table needs the matching entry changed in the other.
    const std::uint8_t pixelBounds[6] = {8, 8, 16, 32, 32, 32}; // colour, gray, gray4, lineart, halftone, diffusion
    std::copy(std::begin(pixelBounds), std::end(pixelBounds), r.begin() + 54);
    r[60] = 3;
    r[61] = 8;
    r[62] = 0x01;
    PutBE16(r, 85, kAdfMaxWidth);
    PutBE16(r, 87, kAdfMaxLength);
    PutBE16(r, 89, kOpticalDpi / 100);
    r[92] = kButtonCount;
    r[95] = 0x06;
    r[130] = static_cast<std::uint8_t>(kAdfHardMaxLength >> 16);
    PutBE16(r, 131, kAdfHardMaxLength & 0xFFFF);
    return record;
}

std::vector<std::uint8_t> NewSetSenseBlock(const SenseData& sense)
{
    std::vector<std::uint8_t> block(44, 0);
    std::span<std::uint8_t> b(block);
    b[4] = 0x70;
    // The key takes the low four bits and the incorrect-length flag is bit 5, so key 3 with the
    // flag set gives 0x23.
    b[5] = static_cast<std::uint8_t>((sense.key & 0x0F) | (sense.incorrectLength ? 0x20 : 0));
    b[7] = sense.asc;
    b[8] = sense.ascq;
    PutBE32(b, 9, sense.information);
    // The field is four bytes wide but the value is held to 24 bits, the width the SCSI form has
    // for it.
    PutBE32(b, 19, sense.imageWidth & 0xFFFFFF);
    PutBE32(b, 23, sense.imageLength & 0xFFFFFF);
    PutBE32(b, 27, sense.imageExtra);
    PutBE32(b, 33, sense.asByte);
    return block;
}

// The result is as long as the smaller of length and 32 bytes, so a length of 0 gives an empty
// vector.
std::vector<std::uint8_t> ScsiSenseData(const SenseData& sense, std::size_t length)
{
    std::vector<std::uint8_t> data(32, 0);
    std::span<std::uint8_t> d(data);
    d[0] = 0x70;
    d[2] = static_cast<std::uint8_t>((sense.key & 0x0F) | (sense.incorrectLength ? 0x20 : 0));
    PutBE32(d, 3, sense.information);
    d[12] = sense.asc;
    d[13] = sense.ascq;
    PutBE32(d, 18, sense.asByte);
    PutBE24(d, 22, sense.imageWidth);
    PutBE24(d, 25, sense.imageLength);
    PutBE32(d, 28, sense.imageExtra);
    data.resize(std::min<std::size_t>(length, data.size()));
    // Byte 7 counts the bytes that follow it after the cut: 32 bytes give 24, 18 give 10. Below 8
    // bytes there is no such byte, and the subtraction would wrap.
    if (data.size() > 7)
        data[7] = static_cast<std::uint8_t>(data.size() - 8);
    return data;
}

// Fields not set here, the counters among them, start at zero. The ScannerModel constructor copies
// a stored record over this one when it can read it.
NvramRecord DefaultNvram(const std::string& serialNumber)
{
    NvramRecord record{};
    std::span<std::uint8_t> r(record);
    // Made on 28 December 2010, first scan the same day.
    for (std::size_t date : {28, 34}) {
        // A date is three 16-bit fields in the order month, day, year.
        PutBE16(r, date, 12);
        PutBE16(r, date + 2, 28);
        PutBE16(r, date + 4, 2010);
    }
    // The cap of 24 bytes ends the serial number at byte 70, where the next field starts. A
    // shorter number leaves zeros behind it.
    std::memcpy(r.data() + 46, serialNumber.data(), std::min<std::size_t>(serialNumber.size(), 24));
    PutBE16(r, 70, 15); // power-saving time
    PutText(r, 86, "Q480", 4);
    PutText(r, 102, "Norvy Q480", 10);
    return record;
}

// Puts a five-byte header before the record; its length field counts the header too.
std::vector<std::uint8_t> NewSetNvramReadBlock(const NvramRecord& record)
{
    std::vector<std::uint8_t> block(5 + record.size(), 0);
    std::span<std::uint8_t> b(block);
    b[2] = 2;
    PutBE16(b, 3, static_cast<std::uint32_t>(block.size()));
    std::copy(record.begin(), record.end(), block.begin() + 5);
    return block;
}

// The block sent by the host has a seven-byte header, two more than the read form, with 0x0012 in
// bytes 5-6. Any mismatch gives nullopt.
std::optional<NvramRecord> RecordFromNewSetNvramBlock(std::span<const std::uint8_t> block)
{
    // The size test must come first, as it guards the header reads after it. Bytes beyond the
    // expected size are accepted and ignored.
    if (block.size() < kNewSetNvramSendSize || block[2] != 2 || GetBE16(block, 3) != kNewSetNvramSendSize ||
        GetBE16(block, 5) != 0x0012)
        return std::nullopt;
    NvramRecord record;
    std::copy(block.begin() + 7, block.begin() + 7 + kNvramRecordSize, record.begin());
    return record;
}

// The keys are the data type codes of READ. ScannerModel starts with these records, and
// SetReadRecord replaces them one at a time.
std::map<std::uint16_t, std::vector<std::uint8_t>> DefaultReadRecords()
{
    std::map<std::uint16_t, std::vector<std::uint8_t>> records;
    // Calibration format: 5100 pixels a line, one byte a channel, 4 lines, gains and targets.
    std::vector<std::uint8_t> calibration(32, 0);
    std::span<std::uint8_t> c(calibration);
    PutBE16(c, 0, 5100);
    c[2] = 1;
    c[3] = 4;
    c[6] = c[7] = c[8] = 0x80;
    // Each target takes two bytes. The fourth, at 22, stands apart from the other three because
    // the dark targets and byte 21 lie between.
    for (std::size_t offset : {9, 11, 13, 22})
        PutBE16(c, offset, 0xE000); // shading targets
    for (std::size_t offset : {15, 17, 19, 24})
        PutBE16(c, offset, 0x0100); // dark shading targets
    c[21] = 0x80;
    records[0x60] = calibration;
    records[0xA0] = {0x01}; // lamp on
    // PanelFunction reads byte 6 of this record, so it reports 0 at first.
    records[0xA1] = std::vector<std::uint8_t>(16, 0);
    // SetTransferMode builds the same seven bytes, with the mode in byte 4 and the line count in
    // bytes 5-6. The feeder gets this record with each sheet it is told to feed.
    records[0xB2] = std::vector<std::uint8_t>(7, 0);
    records[0xD5] = std::vector<std::uint8_t>(32, 0);
    records[0x200] = std::vector<std::uint8_t>(71, 0);
    std::vector<std::uint8_t> information(71, 0);
    // The record carries its own total length, so this number must follow the size given above.
    PutBE32(information, 3, 71);
    records[0x201] = information;
    records[0x20B] = std::vector<std::uint8_t>(521, 0);
    std::vector<std::uint8_t> ink(9, 0);
    ink[7] = ink[8] = 100; // both cartridges full
    records[0x20F] = ink;
    return records;
}

} // namespace emulator
