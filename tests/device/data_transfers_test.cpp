// Data transfers in both command sets: the blocks each operation sends and the records it reads
// back from the emulated scanner, the self-calibration mark, the New set's NVRAM header forms and
// the background-level check.
#include <cstring>
#include <functional>
#include <numeric>

#include "emulated_device.h"
#include "scripted_scanner.h"

using device_testing::EmulatedDevice;
using device_testing::ScriptedTransaction;
using device_testing::kGood;
using emulator::SenseData;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Padded(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// The head is taken by value, so it can be extended and returned without touching the caller's
// bytes. It is used to put a block header in front of a payload.
Bytes Concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Values wrap after 255: a ramp of 256 bytes from 1 runs 1 to 255 and ends with 0.
Bytes Ramp(std::size_t size, std::uint8_t from)
{
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), from);
    return bytes;
}

// Expected SCSI send command, with the qualifier in bytes 4 and 5 and the length in bytes 7 and 8,
// high byte first. Byte 6 stays zero, so only lengths up to 65535 can be expressed. A length of
// 256 gives 1, 0.
Bytes ScsiSend(BYTE type, WORD qualifier, DWORD length)
{
    return {0x2A, 0, type, 0, static_cast<BYTE>(qualifier >> 8), static_cast<BYTE>(qualifier), 0,
            static_cast<BYTE>(length >> 8), static_cast<BYTE>(length), 0};
}

// Expected New set send command. The type takes two bytes here because some types exceed 255:
// 0x105 gives 1, 5. The length is written to bytes 9 and 10 only, so it too must stay below 65536.
Bytes NewSend(WORD type, DWORD length)
{
    return {0xAA, 0, 0, static_cast<BYTE>(type >> 8), static_cast<BYTE>(type), 0, 0, 0,
            0, static_cast<BYTE>(length >> 8), static_cast<BYTE>(length), 0};
}

// The three tables differ only by their starting value, which is enough to reveal colours sent in
// the wrong order or one table sent twice.
const Bytes kRed = Ramp(256, 0), kGreen = Ramp(256, 1), kBlue = Ramp(256, 2);
// The first coefficient has two different bytes, so the byte order is visible: the SCSI set sends
// it as 1, 2 and the New set as 2, 1.
const ColourMatrix kMatrix{0x0102, 2, 3, 4, 5, 6, 7, 8, 9};
const Bytes kFirmware{0xDE, 0xAD, 0xBE, 0xEF, 0x01};

JpegQuantizationTables Tables()
{
    JpegQuantizationTables tables;
    std::iota(tables.begin(), tables.end(), BYTE{1});
    return tables;
}

struct Sent {
    Bytes cdb;
    Bytes data;
};

// One operation and the full sequence of commands it must send. Most need a single entry, while
// the gamma operations need three, one for each colour and in that order.
struct SendCase {
    const char* what;
    bool newSet;
    std::function<BOOL(CEngineInterface&)> run;
    std::vector<Sent> expected;
};

TEST_F(EmulatedDevice, EachSendPutsItsBlockOnTheWire)
{
    const JpegQuantizationTables jpeg = Tables();
    const Bytes tables(jpeg.begin(), jpeg.end());
    // A New set gamma block is an 8-byte header followed by the table. Bytes 3 and 4 hold the
    // length of the whole block, 0x0108 or 264 for 256 entries, and byte 6 holds the colour index.
    auto gammaNew = [](WORD index, const Bytes& table) {
        return Concat({0, 0, 0, 0x01, 0x08, 0, static_cast<BYTE>(index), 0x10}, table);
    };
    // The SCSI set sends the bare payload, while the New set puts a header with the total length
    // in front: the matrix takes 18 bytes against 22 (0x16), the JPEG tables 128 against 132
    // (0x84). The truncation length 0x00012345 also differs: the SCSI set sends the low word
    // first, 23 45 00 01, and the New set sends 00 01 23 45.
    const SendCase cases[] = {
        {"gamma", false, [](auto& a) { return a.SendGammaTables(kRed.data(), kGreen.data(), kBlue.data(), 256); },
         {{ScsiSend(0x81, 0, 256), kRed}, {ScsiSend(0x81, 1, 256), kGreen}, {ScsiSend(0x81, 2, 256), kBlue}}},
        {"gamma", true, [](auto& a) { return a.SendGammaTablesNew(kRed.data(), kGreen.data(), kBlue.data(), 256); },
         {{NewSend(0x81, 264), gammaNew(0, kRed)}, {NewSend(0x81, 264), gammaNew(1, kGreen)},
          {NewSend(0x81, 264), gammaNew(2, kBlue)}}},
        {"matrix", false, [](auto& a) { return a.SendMatrix(kMatrix); },
         {{ScsiSend(0x83, 0x0D0A, 18), {1, 2, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9}}}},
        {"matrix", true, [](auto& a) { return a.SendMatrixNew(kMatrix); },
         {{NewSend(0x83, 22), {0, 0, 2, 0x16, 2, 1, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0}}}},
        {"flash", false, [](auto& a) { return a.SendFlashRAM(kFirmware.data(), 5); },
         {{ScsiSend(0x86, 2, 5), kFirmware}}},
        {"flash", true, [](auto& a) { return a.SendFlashRAMNew(kFirmware.data(), 5); },
         {{NewSend(0x86, 14), Concat({0, 0, 2, 0, 0, 0, 5, 0, 2}, kFirmware)}}},
        {"head truncation", false, [](auto& a) { return a.SendTruncLen(TRUE, 0x00012345); },
         {{ScsiSend(0x96, 1, 4), {0x23, 0x45, 0x00, 0x01}}}},
        {"tail truncation", true, [](auto& a) { return a.SendTruncLenNew(FALSE, 0x00012345); },
         {{NewSend(0x95, 10), {0, 0, 0x64, 0x0A, 0, 1, 0x23, 0x45, 0, 0}}}},
        {"lamp", false, [](auto& a) { return a.LampControl(TRUE); }, {{ScsiSend(0xA0, 0, 1), {1}}}},
        {"power saving", false, [](auto& a) { return a.SendPowerSavingTime(30); }, {{ScsiSend(0xA2, 0, 2), {0, 30}}}},
        {"power off", false, [](auto& a) { return a.SendPowerOffTime(300); }, {{ScsiSend(0xA9, 0, 2), {1, 0x2C}}}},
        {"power saving", true, [](auto& a) { return a.SendPowerSavingTimeNew(30); },
         {{NewSend(0x105, 6), {0, 0, 0, 6, 0, 30}}}},
        {"power off", true, [](auto& a) { return a.SendPowerOffTimeNew(300); },
         {{NewSend(0x106, 6), {0, 0, 0, 6, 1, 0x2C}}}},
        {"ERP", true, [](auto& a) { return a.SendERPTimeNew(240); }, {{NewSend(0x10F, 6), {0, 0, 0, 6, 0, 240}}}},
        {"LED", false, [](auto& a) { return a.SendLEDNum(7); }, {{ScsiSend(0xA4, 0x0A0D, 8), {7, 0, 0, 0, 0, 0, 0, 0}}}},
        {"LED", true, [](auto& a) { return a.SendLEDNumNew(7); },
         {{NewSend(0xA4, 12), {0, 0, 2, 0x0C, 7, 0, 0, 0, 0, 0, 0, 0}}}},
        {"JPEG tables", false, [](auto& a) { return a.SendJPEGQuantizationTables(Tables()); },
         {{ScsiSend(0x8B, 0x0A0D, 128), tables}}},
        {"JPEG tables", true, [](auto& a) { return a.SendJPEGQuantizationTablesNew(Tables()); },
         {{NewSend(0x8B, 132), Concat({0, 0, 0x64, 0x84}, tables)}}},
        {"rewind", true, [](auto& a) { return a.SendRewindNew(2); }, {{NewSend(0x99, 7), {0, 0, 2, 2, 0, 0, 0}}}},
    };
    for (const SendCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.newSet ? " (New set)" : " (SCSI set)"));
        Bind(c.newSet);
        EXPECT_TRUE(c.run(engine_)) << engine_.m_ulLastError;
        const auto log = Log();
        // The sizes must agree before the loop, which uses one index for both lists. An extra
        // command, such as a request for sense, also fails here.
        ASSERT_EQ(log.size(), c.expected.size());
        for (std::size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].cdb, Padded(c.expected[i].cdb, c.newSet ? 12 : 10));
            EXPECT_EQ(log[i].dataOut, c.expected[i].data);
        }
    }
    // Both gamma cases stored a table under type 0x81 and index 2. The New set ran later, so its
    // block, header included, is the one kept.
    EXPECT_EQ(scanner_->model().Sent({0x81, 2}), gammaNew(2, kBlue)) << "the scanner keeps each table";
}

TEST_F(EmulatedDevice, MatrixAndNvramSendsLeaveTheCallersValues)
{
    Bind(false);
    ColourMatrix matrix = kMatrix;
    ASSERT_TRUE(engine_.SendMatrix(matrix));
    // Sent twice on purpose: if the first send left the coefficients in wire order, the second
    // would swap them back and the two blocks would differ.
    ASSERT_TRUE(engine_.SendMatrix(matrix));
    EXPECT_EQ(matrix, kMatrix);
    EXPECT_EQ(Log()[0].dataOut, Log()[1].dataOut) << "a stored matrix goes out the same every time";

    for (bool newSet : {false, true}) {
        Bind(newSet);
        EngineNVMData record{};
        ASSERT_TRUE(newSet ? engine_.ReadNVRAMNew(record) : engine_.ReadNVRAM(record));
        EXPECT_EQ(record.BornYear, 2010);
        // Four different bytes make any mistake in byte order visible in the scanner's memory
        // below.
        record.JamCount = 0x01020304;
        const EngineNVMData before = record;
        // There is one write method for both sets, unlike the two read methods above, so it has to
        // choose the command form from the bound set by itself.
        ASSERT_TRUE(engine_.WriteNVRAM(record));
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
        EXPECT_EQ(Log().back().cdb[0], newSet ? 0xAA : 0x2A) << "by the command set in use";
        const auto nvram = scanner_->model().Nvram();
        EXPECT_EQ(Bytes(nvram.begin() + 81, nvram.begin() + 85), (Bytes{1, 2, 3, 4})) << "big-endian on the scanner";
    }

    engine_.m_bLongSense = true;
    Bind(false);
    ASSERT_TRUE(engine_.SendTruncLen(TRUE, 0x00012345));
    // The same call sends four bytes, 23 45 00 01, when long sense is off. Here the high word is
    // left out, so 0x00012345 arrives as 0x2345.
    EXPECT_EQ(Log().at(0).dataOut, (Bytes{0x23, 0x45})) << "the long-sense model sends the low half only";
}

TEST_F(EmulatedDevice, ReadsHandBackRecordsInHostOrder)
{
    scanner_->model().SetReadRecord(0xA1, {0x81, 3, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    scanner_->model().SetReadRecord(0xB2, {0, 0, 0, 0, 2, 0x01, 0x02});
    // The value has four different hexadecimal digits, so the time read at the end of the test
    // shows whether each digit is given its proper weight.
    scanner_->model().SetCalibrationPolls(0x1234);
    for (bool newSet : {false, true}) {
        SCOPED_TRACE(newSet ? "New set" : "SCSI set");
        Bind(newSet);
        BYTE lamp = 0;
        ASSERT_TRUE(newSet ? engine_.ReadLampStatusNew(lamp) : engine_.ReadLampStatus(lamp));
        EXPECT_EQ(lamp, 1);
        EngineCalibrationFormat format{};
        ASSERT_TRUE(newSet ? engine_.ReadCalibrationFormatNew(format) : engine_.ReadCalibrationFormat(format));
        EXPECT_EQ(format.PixelsPerLine, 5100);
        EXPECT_EQ(format.LineCount, 4);
        EXPECT_EQ(format.TrueGrayDarkShading, 0x0100);
        EngineButtonStatus buttons{};
        ASSERT_TRUE(newSet ? engine_.ReadButtonStatusNew(buttons) : engine_.ReadButtonStatus(buttons));
        EXPECT_EQ(buttons.Status, 0x81);
        EXPECT_EQ(buttons.Index[0], 3);
        EXPECT_EQ(buttons.FuncNum, 4);
        // The button read is the last operation of the pass, so its command is the last in the
        // log. The New set asks for 20 bytes where the SCSI set asks for 16, as its answer carries
        // a header before the record.
        const auto log = Log();
        const Bytes read = newSet ? Padded({0xA8, 0, 0, 0, 0xA1, 0, 0, 0, 0, 0, 20}, 12)
                                  : Padded({0x28, 0, 0xA1, 0, 0x0A, 0x0D, 0, 0, 16}, 10);
        EXPECT_EQ(log.back().cdb, read);
    }
    DuplexTransferMode mode{};
    ASSERT_TRUE(engine_.ReadDuplexTransferMode(mode));
    EXPECT_EQ(mode[4], 2);
    // The scanner holds the count as 01 02, high byte first. The low byte must end up in front, so
    // byte 5 becomes 2 and byte 6 becomes 1.
    EXPECT_EQ(mode[5] | mode[6] << 8, 0x0102) << "the count in host order";
    DWORD polls = 0;
    ASSERT_TRUE(engine_.ReadCalibrationTimeNew(polls));
    // 1 x 4096 + 2 x 256 + 3 x 16 + 4 is 4660.
    EXPECT_EQ(polls, 4660u) << "digits 1, 2, 3, 4 of base 16";
}

TEST_F(EmulatedDevice, SelfCalibrationStartsOnceAndEndsWhenTheScannerSaysSo)
{
    Bind(true);
    scanner_->model().SetCalibrationPolls(2);
    // Makes one poll and returns the commands it sent, each as operation code and data type in one
    // word: 0xAA60 is a send of type 0x60 and 0xA86D a read of type 0x6D. The type is taken from
    // byte 4, which fits the New set only.
    auto polled = [this]() {
        scanner_->model().ClearCommandLog();
        EXPECT_TRUE(engine_.PollCalibrationNew());
        std::vector<WORD> types;
        for (const auto& command : Log())
            types.push_back(static_cast<WORD>(command.cdb[0] << 8 | command.cdb[4]));
        return types;
    };
    EXPECT_EQ(polled(), (std::vector<WORD>{0xAA60, 0xA86D})) << "start, then the state";
    EXPECT_TRUE(engine_.m_bCalibrationRunning);
    EXPECT_EQ(polled(), (std::vector<WORD>{0xA86D})) << "running: the state only";
    // With two polls set, the first two state reads find the calibration running and this third
    // one finds it finished, which clears the mark.
    EXPECT_EQ(polled(), (std::vector<WORD>{0xA86D}));
    EXPECT_FALSE(engine_.m_bCalibrationRunning) << "finished";
    EXPECT_EQ(polled().size(), 2u) << "a new run starts again";

    // The poll just above started a new run, so the next one sends the state read alone and the
    // prepared failure hits that read, not a start command.
    scanner_->model().FailNextCommand({0x4, 0x44, 0x00});
    EXPECT_FALSE(engine_.PollCalibrationNew());
    // Keeping the mark means that the next poll asks for the state again. Clearing it would make
    // that poll start a second calibration.
    EXPECT_TRUE(engine_.m_bCalibrationRunning) << "a failed state read keeps the mark";
    DWORD polls = 77;
    scanner_->model().FailNextCommand({0x4, 0x44, 0x00});
    EXPECT_FALSE(engine_.ReadCalibrationTimeNew(polls));
    // A failed read must leave the caller's variable as it was, so the return value is the only
    // sign that nothing was delivered.
    EXPECT_EQ(polls, 77u);
}

TEST_F(EmulatedDevice, FailedSendsStopAndMissingBlocksAreRefused)
{
    Bind(true);
    scanner_->model().FailNextCommand({0x5, 0x26, 0x00});
    EXPECT_FALSE(engine_.SendGammaTablesNew(kRed.data(), kGreen.data(), kBlue.data(), 256));
    EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_INVALID_FIELD);
    EXPECT_EQ(Log().size(), 2u) << "the refused red table and its sense; green and blue never go";

    scanner_->model().ClearCommandLog();
    // Only the green table is missing, yet red is not sent either. The three pointers are checked
    // before the first send, so the scanner never gets an incomplete set.
    EXPECT_FALSE(engine_.SendGammaTablesNew(kRed.data(), nullptr, kBlue.data(), 256));
    EXPECT_FALSE(engine_.SendFlashRAMNew(nullptr, 5));
    EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(Log().empty());
}

// ---- The New set's NVRAM header forms and the background check, on a scripted device ----------

TEST_F(ScriptedTransaction, NvramReadFollowsTheHeaderForm)
{
    // Describes one block as the scanner would hold it. The record offset follows from the header
    // form: 5 when the length takes two bytes, 4 when it takes one.
    struct Case {
        const char* what;
        BYTE form;
        DWORD length;
        std::size_t recordOffset; // 0: no record
    };
    const Case cases[] = {
        {"long form", 2, 174, 5},
        {"short form", 0, 171, 4},
        {"no record", 2, 5, 0},
        {"record cut short", 0, 100, 4},
    };
    for (const Case& c : cases) {
        // The block carries its own total length: in bytes 3 and 4 for form 2, otherwise in byte 3
        // alone. The reader has to use this value to know how much to ask for.
        Bytes block(c.length, 0);
        block[2] = c.form;
        if (c.form == 2) {
            block[3] = static_cast<BYTE>(c.length >> 8);
            block[4] = static_cast<BYTE>(c.length);
        } else {
            block[3] = static_cast<BYTE>(c.length);
        }
        if (c.recordOffset) {
            block[c.recordOffset + 32] = 0x07; // year 2010
            block[c.recordOffset + 33] = 0xDA;
        }
        // Answers with as much of the block as the command asks for, so a header request and a
        // full request are served from the same bytes. Only the low length byte is looked at,
        // which is enough because the blocks here are shorter than 256 bytes.
        scanner_.SetAnswer([&block](const Bytes& cdb) {
            const std::size_t asked = cdb[10];
            return std::vector<Bytes>{Bytes(block.begin(), block.begin() + std::min(asked, block.size())), kGood};
        });
        EngineNVMData record;
        // Filled with 0xEE so that the zeros expected below must come from the call, also when the
        // block has no record or ends early.
        std::memset(&record, 0xEE, sizeof record);
        const auto before = scanner_.ControlRequests().size();
        EXPECT_TRUE(engine_.ReadNVRAMNew(record)) << c.what;
        EXPECT_EQ(record.BornYear, c.recordOffset ? 2010 : 0) << c.what;
        EXPECT_EQ(record.CleanCounter, 0u) << c.what << ": what did not arrive reads as zero";
        const auto requests = scanner_.ControlRequests();
        // The header is read first and the whole block in a second request. When the length covers
        // only the header, 5 bytes in form 2, no second request is made. Earlier cases stay in the
        // request list, hence the difference.
        ASSERT_EQ(requests.size() - before, c.recordOffset ? 2u : 1u) << c.what;
        if (c.recordOffset) {
            EXPECT_EQ(requests.back()[10], c.length) << c.what;
        }
    }
}

TEST_F(ScriptedTransaction, BackgroundWithoutTheFeederIsCheckedAgainstTheReference)
{
    // A raster of `size` bytes whose samples (every size / 20 bytes) at the first `bright`
    // positions are 200 and the rest 10.
    auto raster = [](std::size_t size, int bright) {
        Bytes bytes(size, 10);
        // For 2010 bytes the step is 100 and the samples are at 100 to 2000, which makes 20. For
        // 2000 bytes the twentieth would fall just past the end, so only 19 are left.
        const std::size_t step = size / 20;
        for (int k = 1; k <= bright; ++k)
            bytes[step * k] = 200;
        return bytes;
    };
    struct Case {
        const char* what;
        Bytes raster;
        BYTE reference;
        bool noAdfWindow;
        Bytes expected; // empty: as read
    };
    // These cases mark the limit: 14 of 20 is 70 percent and fails, while 14 of 19 is about 74
    // percent and passes. A raster that fails is filled with the reference level of 80, but a
    // reference of 30 gives zeros whatever the samples are. Below 20 bytes the step is zero, and
    // the raster stays as read.
    const Case cases[] = {
        {"15 of 20 bright", raster(2010, 15), 80, true, {}},
        {"14 of 20 bright", raster(2010, 14), 80, true, Bytes(2010, 80)},
        {"bright, dark reference", raster(2010, 15), 30, true, Bytes(2010, 0)},
        {"dim, dark reference", raster(2010, 14), 30, true, Bytes(2010, 0)},
        {"2000 bytes: 19 samples, 14 bright", raster(2000, 14), 80, true, {}},
        {"feeder window", raster(2010, 2), 30, false, {}},
        {"too short to sample", Bytes(19, 10), 80, true, {}},
    };
    for (const Case& c : cases) {
        scanner_.SetAnswer([&c](const Bytes&) { return std::vector<Bytes>{c.raster, kGood}; });
        // The check applies only when the last window was set without the feeder. With a feeder
        // window the raster is handed back as it came, even if it is dim.
        engine_.m_bNoADFWindow = c.noAdfWindow;
        // Only the last three of the nine levels carry the reference. A check that looked at the
        // first six would see zero, and the cases with a reference of 80 would fail.
        engine_.m_abBackgroundLevels = {0, 0, 0, 0, 0, 0, c.reference, c.reference, c.reference};
        Bytes buffer(c.raster.size());
        EXPECT_TRUE(engine_.ReadBackgroundRasterNew(buffer.data(), static_cast<DWORD>(buffer.size()))) << c.what;
        EXPECT_EQ(buffer, c.expected.empty() ? c.raster : c.expected) << c.what;
    }
}

} // namespace
