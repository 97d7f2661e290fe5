// The emulated Q480 through the platform's USB calls: both command sets' framing, sense data,
// inquiry and NVRAM records, refused commands, pipe resets, transport faults, and the daemon.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "../usb/usb_port.h"
#include "child_process.h"
#include "other_user.h"
#include "emulator/control.h"
#include "emulator/daemon.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/devices.h"
#include "platform/machine_root.h"
#include "temp_machine_root.h"

using emulator::CommandSet;
using emulator::SenseData;
using usb_testing::UsbPort;
using Bytes = std::vector<std::uint8_t>;

namespace {

// One command as the host runs it: command phase, optional data phase, status phase.
struct Transaction {
    DWORD error = 0; // of the first phase that failed
    // Filled by the host's read in the data phase. A refused command still leaves one padding byte
    // here, so an empty vector means no data phase ran or the read brought nothing.
    Bytes dataIn;
    // Three bytes for the New set, one for the SCSI set. It stays empty when an earlier phase
    // fails, so comparing it with Good or Check also catches a transport error.
    Bytes status;
};

// Works through the phases in the order the scanner expects and leaves the verdict to the caller:
// a check condition is no error here, it only shows in the status bytes. The command block is
// taken by value because it is padded to the set's fixed size before it goes out.
Transaction RunCommand(UsbPort& port, CommandSet set, Bytes cdb, DWORD dataInLength = 0, const Bytes& dataOut = {})
{
    Transaction result;
    if (set == CommandSet::New) {
        // The padding lets callers write short blocks: {0xE6} goes out as 0xE6 and eleven zeros.
        cdb.resize(12);
        result.error = port.SendCommandBlock(cdb).error;
    } else {
        // SCSI blocks share the bulk-out pipe with data, so the scanner has to be given a block of
        // the one size it takes there; a 6-byte block gets four trailing zeros.
        cdb.resize(10);
        result.error = port.Write(cdb).error;
    }
    // After a failed command phase the scanner has nothing to answer, so a read for data or status
    // would only wait for its time-out and hide the first error.
    if (result.error)
        return result;
    if (!dataOut.empty())
        result.error = port.Write(dataOut).error;
    // This is the size of the host's read, which may exceed the length named in the command block.
    // The scanner then ends the transfer early, and a test can see how much it really sent.
    if (dataInLength > 0) {
        auto in = port.Read(dataInLength);
        result.error = in.error;
        result.dataIn = in.data;
    }
    if (result.error)
        return result;
    // The status comes over the same pipe as the data, which is why the data phase has to be read
    // to its end first.
    auto status = port.Read(set == CommandSet::New ? 3 : 1);
    result.error = status.error;
    result.status = status.data;
    return result;
}

// The expected status bytes of a command that went well, in the form of the given set.
Bytes Good(CommandSet set) { return set == CommandSet::New ? Bytes{0, 0, 0} : Bytes{0}; }
// The expected status of a refused command: the last byte is 2, the SCSI check condition, after
// which RequestSense fetches the reason.
Bytes Check(CommandSet set) { return set == CommandSet::New ? Bytes{0, 0, 2} : Bytes{2}; }

// Reads four bytes, most significant first: {1, 2, 3, 4} gives 0x01020304. The first byte is
// widened to unsigned before its shift, since a value of 0x80 or more would otherwise reach the
// sign bit of int. The caller sees to it that at + 3 lies within the block.
std::uint32_t BE32(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Byte 10 asks for 44 bytes. Byte 11 picks what is reported: 1 asks for the unit's present
// condition, the New set's counterpart of a unit-ready test, and 0 fetches the sense left by a
// refused command.
Bytes NewRequestSense(bool unitReadyMode) { return {0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, static_cast<std::uint8_t>(unitReadyMode ? 1 : 0)}; }
// The data type goes in bytes 3-4 and the length in bytes 7-10, both high byte first.
// NewRead(0x69, 5) has 0x69 in byte 4, 5 in byte 10, and zeros elsewhere after the opcode.
Bytes NewRead(std::uint16_t type, std::uint32_t length)
{
    return {0xA8, 0, 0, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 0,
            static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0};
}
// A send has the layout of a read with another opcode. The length is what the scanner will wait
// for on bulk-out, so the data that follows must have that size unless a refusal is wanted.
Bytes NewSend(std::uint16_t type, std::uint32_t length)
{
    Bytes cdb = NewRead(type, length);
    cdb[0] = 0xAA;
    return cdb;
}
// The SCSI set's reads (0x28) and sends (0x2A) share this layout: type in byte 2, qualifier in
// bytes 4-5, length in bytes 6-8. Only 24 bits of the length fit, so it must stay below 16 MiB; 1
// << 20 becomes 10 00 00.
Bytes ScsiTransfer(std::uint8_t opcode, std::uint8_t type, std::uint16_t qualifier, std::uint32_t length)
{
    return {opcode, 0, type, 0, static_cast<std::uint8_t>(qualifier >> 8), static_cast<std::uint8_t>(qualifier),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0};
}

// The sense as REQUEST SENSE reports it in either set, read back into host order.
SenseData RequestSense(UsbPort& port, CommandSet set)
{
    SenseData sense;
    if (set == CommandSet::New) {
        auto t = RunCommand(port, set, NewRequestSense(false), 44);
        EXPECT_EQ(t.dataIn.size(), 44u);
        // One byte carries both the key, in its low four bits, and the incorrect-length flag,
        // 0x20: a value of 0x23 is key 3 with the flag set.
        sense.key = t.dataIn[5] & 0x0F;
        sense.incorrectLength = (t.dataIn[5] & 0x20) != 0;
        sense.asc = t.dataIn[7];
        sense.ascq = t.dataIn[8];
        sense.information = BE32(t.dataIn, 9);
        sense.imageWidth = BE32(t.dataIn, 19);
        sense.imageLength = BE32(t.dataIn, 23);
        sense.imageExtra = BE32(t.dataIn, 27);
        sense.asByte = BE32(t.dataIn, 33);
    } else {
        // The additional length counts what follows the first 8 bytes, so a 32-byte answer says
        // 24.
        auto t = RunCommand(port, set, {0x03, 0, 0, 0, 32, 0}, 32);
        EXPECT_EQ(t.dataIn.size(), 32u);
        EXPECT_EQ(t.dataIn[7], 24) << "additional length";
        sense.key = t.dataIn[2] & 0x0F;
        sense.incorrectLength = (t.dataIn[2] & 0x20) != 0;
        sense.information = BE32(t.dataIn, 3);
        sense.asc = t.dataIn[12];
        sense.ascq = t.dataIn[13];
        sense.asByte = BE32(t.dataIn, 18);
        // The width and the length have three bytes each in this form, at 22-24 and 25-27. Reading
        // four bytes from one place earlier and masking drops the neighbour's last byte: with a
        // width of 2480 (00 09 B0), the read at 24 starts with B0, which the mask takes off the
        // length.
        sense.imageWidth = BE32(t.dataIn, 21) & 0xFFFFFF;
        sense.imageLength = BE32(t.dataIn, 24) & 0xFFFFFF;
        sense.imageExtra = BE32(t.dataIn, 28);
    }
    return sense;
}

// TEST_P cases run once per command set and take it from GetParam. TEST_F cases run once and must
// name their set themselves, because GetParam has no value in them.
class EmulatedScanner : public testing_support::MachineRootTest, public testing::WithParamInterface<CommandSet> {
protected:
    void SetUp() override
    {
        // Installed once per test and not again by RestartScanner, so what the scanner stores in
        // the machine root is still there for its next run.
        ASSERT_TRUE(emulator::InstallScanner(identity_));
        StartScanner();
    }

    void StartScanner()
    {
        // The scanner is started before the port is opened because it is the one that answers the
        // port. An ASSERT that fails in this helper leaves only the helper, not the test that
        // called it.
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity_.instance, identity_.serialNumber, true});
        ASSERT_TRUE(scanner_->Start());
        port_ = std::make_unique<UsbPort>(identity_.interfacePath);
        ASSERT_TRUE(port_->ok());
    }

    // Ends the scanner and begins a new one on the same installation, as a power cycle would. Port
    // and scanner both go first, since an instance can be held by one server at a time. Test
    // settings made on the old model are gone afterwards; only what was stored survives.
    void RestartScanner()
    {
        port_.reset();
        scanner_.reset();
        StartScanner();
    }

    const emulator::ScannerIdentity identity_ = emulator::IdentityFor(0);
    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    // Declared after scanner_ and therefore destroyed before it, the order RestartScanner also
    // keeps.
    std::unique_ptr<UsbPort> port_;
    // The test's side channel to the scanner, apart from the USB pipes. The name must be that of
    // the instance identity_ describes, or the rig would steer another scanner than the one port_
    // talks to.
    emulator::ControlClient rig_{u"0000"};
};

TEST_F(EmulatedScanner, NewSetCommandTravelsAsVendorRequestWithThreeByteStatus)
{
    auto t = RunCommand(*port_, CommandSet::New, NewRequestSense(true), 44);
    EXPECT_EQ(t.error, 0u);
    EXPECT_EQ(t.dataIn.size(), 44u);
    EXPECT_EQ(t.dataIn[5], 0) << "a ready unit reports sense key 0";
    EXPECT_EQ(t.status, Good(CommandSet::New));

    const auto log = scanner_->model().CommandLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].set, CommandSet::New);
    EXPECT_EQ(log[0].cdb, NewRequestSense(true));
    EXPECT_EQ(log[0].dataIn.size(), 44u);
    // The model is asked directly above and over the control link here, so this comparison also
    // checks how the log is encoded for the link.
    EXPECT_EQ(rig_.CommandLog(), log) << "the rig reads the same log from outside";
}

TEST_F(EmulatedScanner, ScsiSetCommandTravelsOnBulkOutWithOneByteStatus)
{
    EXPECT_EQ(RunCommand(*port_, CommandSet::Scsi, {0, 0, 0, 0, 0, 0}).status, Good(CommandSet::Scsi));
    // The host offers room for 64 bytes while the block allows 22. Getting 22 back therefore shows
    // the scanner's own limit at work, not the size of the read.
    auto sense22 = RunCommand(*port_, CommandSet::Scsi, {0x03, 0, 0, 0, 22, 0}, 64);
    EXPECT_EQ(sense22.dataIn.size(), 22u) << "the answer is cut to the allocation length";
    // 22 bytes less the 8 that the additional length leaves out.
    EXPECT_EQ(sense22.dataIn[7], 14);
    const auto log = scanner_->model().CommandLog();
    ASSERT_EQ(log.size(), 2u);
    // The parentheses matter: Bytes(10, 0) is ten zeros, while braces would make a vector of the
    // two bytes 10 and 0.
    EXPECT_EQ(log[0].cdb, Bytes(10, 0)) << "a 6-byte block goes out as 10 bytes";
    EXPECT_EQ(log[1].set, CommandSet::Scsi);
}

// The two sets report the same condition by different routes. The New set's request succeeds and
// carries the condition in its data; the SCSI set's unit-ready command is itself refused, and a
// sense request then tells why.
TEST_P(EmulatedScanner, UnitConditionIsWhatUnitReadyTestsReport)
{
    const CommandSet set = GetParam();
    const SenseData coverOpen{emulator::kSenseNotReady, 0x80, 0x02};
    ASSERT_TRUE(rig_.SetUnitCondition(coverOpen));
    if (set == CommandSet::New) {
        auto t = RunCommand(*port_, set, NewRequestSense(true), 44);
        EXPECT_EQ(t.status, Good(set)) << "the New set's unit-ready test is a sense request";
        EXPECT_EQ(t.dataIn[5], 2);
        EXPECT_EQ(t.dataIn[7], 0x80);
        EXPECT_EQ(t.dataIn[8], 0x02);
    } else {
        EXPECT_EQ(RunCommand(*port_, set, {0, 0, 0, 0, 0, 0}).status, Check(set));
        EXPECT_EQ(RequestSense(*port_, set), coverOpen);
    }
    // An empty sense makes the unit ready again.
    ASSERT_TRUE(rig_.SetUnitCondition({}));
    if (set == CommandSet::Scsi) {
        EXPECT_EQ(RunCommand(*port_, set, {0, 0, 0, 0, 0, 0}).status, Good(set));
    }
}

TEST_P(EmulatedScanner, CheckConditionLeavesItsSenseForOneRequestSense)
{
    const CommandSet set = GetParam();
    // Both inquiries ask for 5 bytes and would normally succeed, so a refusal here can only come
    // from the failure the rig has armed.
    const Bytes inquiry = set == CommandSet::New ? Bytes{0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0} : Bytes{0x12, 0, 0, 0, 5, 0};
    // The last case gives its size fields different values, so a field read from a neighbour's
    // place cannot pass by chance. The shorter cases leave them zero, which RequestSense must also
    // find.
    const SenseData cases[] = {
        {0x3, 0x80, 0x01},                                     // item jammed
        {0x5, 0x20, 0x00},                                     // invalid operation code
        {0x6, 0x29, 0x00},                                     // bus reset
        {0x3, 0x80, 0x04, true, 1234, 2480, 3508, 7, 0x01020304}, // end of image with its sizes
    };
    for (const auto& sense : cases) {
        ASSERT_TRUE(rig_.FailNextCommand(sense));
        auto failed = RunCommand(*port_, set, inquiry, 5);
        EXPECT_EQ(failed.status, Check(set));
        // The padding byte keeps the phases apart: without it the host's data read would take the
        // status bytes, and the status read after it would find nothing.
        EXPECT_EQ(failed.dataIn.size(), 1u) << "a refused data-in command still sends one padding byte";
        EXPECT_EQ(RequestSense(*port_, set), sense);
        // A second request finds an empty sense, so the next case starts with nothing left over
        // from this one.
        EXPECT_EQ(RequestSense(*port_, set), SenseData{}) << "the sense is reported once";
    }
}

TEST_P(EmulatedScanner, InquiryReportsTheQ480)
{
    const CommandSet set = GetParam();
    if (set == CommandSet::New) {
        // Asked twice, as a host does that does not know the length beforehand: the first 5 bytes
        // hold the whole block's length in bytes 3-4, and the second request names that length.
        auto head = RunCommand(*port_, set, {0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0}, 5);
        ASSERT_EQ(head.dataIn.size(), 5u);
        const std::size_t length = head.dataIn[3] << 8 | head.dataIn[4];
        ASSERT_GE(length, 122u) << "the block covers every field the host maps";
        ASSERT_LE(length, 255u) << "the host asks for the block with a one-byte length";
        // The read has room for 255 bytes, more than the length asked for unless that is 255
        // itself, so a scanner that sent too much would be caught by the size check.
        auto block = RunCommand(*port_, set, {0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(length), 0}, 255).dataIn;
        ASSERT_EQ(block.size(), length);
        EXPECT_EQ(block[5], 6) << "a scanner";
        // The block does not hold its texts at fixed places: a two-byte field gives each text's
        // offset from the start of the block. An offset that leads past the end yields
        // "<outside>", which fails the comparison instead of reading beyond the block.
        auto text = [&](std::size_t offsetField, std::size_t size) {
            const std::size_t at = block[offsetField] << 8 | block[offsetField + 1];
            return at + size <= block.size() ? std::string(block.begin() + at, block.begin() + at + size) : "<outside>";
        };
        EXPECT_EQ(text(8, 8), "Norvy   ");
        EXPECT_EQ(text(10, 16), "Q480            ");
        EXPECT_EQ(text(12, 4), "1.00");
        // 600 is 0x0258, so byte 58 holds 2 and byte 59 holds 0x58.
        EXPECT_EQ(block[58] << 8 | block[59], 600) << "optical resolution";
        EXPECT_TRUE(block[120] & 0x08) << "tray height supported";
    } else {
        auto head = RunCommand(*port_, set, {0x12, 0, 0, 0, 5, 0}, 5);
        ASSERT_EQ(head.dataIn.size(), 5u);
        EXPECT_EQ(head.dataIn[0], 6);
        // Byte 4 counts what follows the first 5 bytes, so the whole record is 5 longer: 154 there
        // means 159. The cap keeps a larger claim from asking for more, and the size check below
        // fails if the claim is smaller.
        const std::uint8_t length = std::min(head.dataIn[4] + 5, 159);
        auto record = RunCommand(*port_, set, {0x12, 0, 0, 0, length, 0}, 255).dataIn;
        ASSERT_EQ(record.size(), 159u);
        EXPECT_EQ(std::string(record.begin() + 8, record.begin() + 16), "Norvy   ");
        EXPECT_EQ(std::string(record.begin() + 16, record.begin() + 20), "Q480");
        EXPECT_TRUE(record[51] & 0x04) << "buttons";
    }
}

TEST_P(EmulatedScanner, UnknownCommandsAreRefusedWithoutLosingStep)
{
    const CommandSet set = GetParam();
    // Opcodes that neither set's scanner answers, sent without a data phase, so only the status is
    // read back.
    const Bytes unknown = set == CommandSet::New ? Bytes{0xC0} : Bytes{0x5A};
    EXPECT_EQ(RunCommand(*port_, set, unknown).status, Check(set));
    EXPECT_EQ(RequestSense(*port_, set), (SenseData{0x5, 0x20, 0x00}));

    // Here the opcode is a valid read and only the data type is unknown. The refusal then has
    // additional sense code 0x24, invalid field in the command block, instead of 0x20 for the
    // opcode.
    const Bytes unknownType = set == CommandSet::New ? NewRead(0x1234, 10) : ScsiTransfer(0x28, 0x77, 0x0A0D, 10);
    auto refused = RunCommand(*port_, set, unknownType, 10);
    EXPECT_EQ(refused.dataIn, Bytes{0});
    EXPECT_EQ(refused.status, Check(set));
    EXPECT_EQ(RequestSense(*port_, set), (SenseData{0x5, 0x24, 0x00}));
    // A byte still waiting on the pipe would be taken for the next command's data. The short
    // time-out of 50 ms is the expected outcome.
    EXPECT_EQ(port_->Read(16, 50).error, WAIT_TIMEOUT) << "nothing is left over on bulk-in";
}

TEST_F(EmulatedScanner, NvramIsReadWrittenAndKeptAcrossRuns)
{
    // The first 5 bytes are a header whose bytes 3-4 give the length of the whole answer, header
    // included. With a record of 167 bytes that is at least 172.
    auto header = RunCommand(*port_, CommandSet::New, NewRead(0x69, 5), 5);
    ASSERT_EQ(header.dataIn.size(), 5u);
    ASSERT_EQ(header.dataIn[2], 2);
    const std::uint32_t length = header.dataIn[3] << 8 | header.dataIn[4];
    auto block = RunCommand(*port_, CommandSet::New, NewRead(0x69, length), length).dataIn;
    ASSERT_EQ(block.size(), length);
    ASSERT_GE(block.size(), 5u + 167u);
    // The serial number fills 13 characters from offset 46 of the record; the 5 skips the header
    // of the read form.
    EXPECT_EQ(std::string(block.begin() + 5 + 46, block.begin() + 5 + 59), identity_.serialNumber);
    // 2010 is 0x07DA, stored high byte first.
    EXPECT_EQ(block[5 + 32] << 8 | block[5 + 33], 2010) << "year of manufacture";

    // The send form has a 7-byte header where the read form has 5, so the block is 7 + 167 = 174
    // bytes and the record has to move when it is copied over.
    Bytes send(174, 0);
    send[2] = 2;
    send[4] = 174;
    send[6] = 0x12;
    std::copy(block.begin() + 5, block.begin() + 5 + 167, send.begin() + 7);
    // Record offset 7 behind the 7 header bytes. The same offset is looked up in the model below,
    // and behind the 5-byte read header after the restart.
    send[7 + 7] = 42; // ADF simplex count, low byte
    EXPECT_EQ(RunCommand(*port_, CommandSet::New, NewSend(0x85, 174), 0, send).status, Good(CommandSet::New));
    EXPECT_EQ(scanner_->model().Nvram()[7], 42);

    // A single header byte is wrong, but the count is changed to 99 as well: had the scanner
    // stored the record before checking the header, the 42 expected below would be gone.
    Bytes badHeader = send;
    badHeader[6] = 0x13;
    badHeader[7 + 7] = 99;
    EXPECT_EQ(RunCommand(*port_, CommandSet::New, NewSend(0x85, 174), 0, badHeader).status, Check(CommandSet::New));
    EXPECT_EQ(RequestSense(*port_, CommandSet::New), (SenseData{0x5, 0x26, 0x00}));
    // The command and its data agree on 100 bytes, so the transfer itself is in order. It is
    // refused as too short for a record, with code 0x1A where the bad header gave 0x26.
    Bytes shortBlock(100, 0);
    EXPECT_EQ(RunCommand(*port_, CommandSet::New, NewSend(0x85, 100), 0, shortBlock).status, Check(CommandSet::New));
    EXPECT_EQ(RequestSense(*port_, CommandSet::New), (SenseData{0x5, 0x1A, 0x00}));
    EXPECT_EQ(scanner_->model().Nvram()[7], 42) << "refused blocks change nothing";

    RestartScanner();
    auto reread = RunCommand(*port_, CommandSet::New, NewRead(0x69, length), length).dataIn;
    ASSERT_EQ(reread.size(), length);
    EXPECT_EQ(reread[5 + 7], 42) << "the record persists in the machine root";
}

TEST_F(EmulatedScanner, ScsiSetNvramTransfersTheBareRecord)
{
    // The SCSI form has no header in either direction: 167 bytes are the record itself, so offsets
    // in the answer are offsets in the record. The qualifiers differ, 0x0A0D to read and 0x0012 to
    // send.
    auto record = RunCommand(*port_, CommandSet::Scsi, ScsiTransfer(0x28, 0x69, 0x0A0D, 167), 167).dataIn;
    ASSERT_EQ(record.size(), 167u);
    record[0 + 3] = 7; // pad scan count
    EXPECT_EQ(RunCommand(*port_, CommandSet::Scsi, ScsiTransfer(0x2A, 0x85, 0x0012, 167), 0, record).status, Good(CommandSet::Scsi));
    EXPECT_EQ(scanner_->model().Nvram()[3], 7);
    EXPECT_EQ(RunCommand(*port_, CommandSet::Scsi, ScsiTransfer(0x2A, 0x85, 0x0000, 167), 0, record).status, Check(CommandSet::Scsi))
        << "the NVRAM send needs its qualifier";
}

// A file that cannot be opened gives an empty string, so a comparison with expected contents fails
// for a missing file too.
std::string FileText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The record's folder is opened when the scanner starts: a link that another user puts in its
// place while the scanner runs (here at the folder, leading to files of root's with a link at
// the temporary name a save once used) steers no save, and the record goes on being kept where
// it was.
TEST_F(EmulatedScanner, ALinkPutOnTheNvramRecordsPathWhileItRunsSteersNoSave)
{
    namespace fs = std::filesystem;
    auto record = RunCommand(*port_, CommandSet::Scsi, ScsiTransfer(0x28, 0x69, 0x0A0D, 167), 167).dataIn;
    ASSERT_EQ(record.size(), 167u);
    // Each save writes another count into byte 3, so the file found at the end tells which save
    // made it.
    const auto save = [&](std::uint8_t padCount) {
        record[3] = padCount;
        return RunCommand(*port_, CommandSet::Scsi, ScsiTransfer(0x2A, 0x85, 0x0012, 167), 0, record).status;
    };
    // A first save before the folder is moved, so the record's file already exists in it and the
    // later save has to replace that file.
    ASSERT_EQ(save(6), Good(CommandSet::Scsi));
    const fs::path opened = root_.path() / "emulator", moved = root_.path() / "emulator-as-opened";
    const fs::path victims = root_.path() / "victims", other = root_.path() / "other-file";
    fs::create_directories(victims);
    std::ofstream(victims / "nvram-0000.bin") << "victim";
    std::ofstream(other) << "other";
    // The bait for a save that writes to a temporary name first: following this link would
    // overwrite other-file.
    fs::create_symlink(other, victims / "nvram-0000.bin.tmp");
    // Renaming keeps the directory itself, so a handle opened before still leads to it under its
    // new name, whereas a path looked up again now ends in victims.
    fs::rename(opened, moved);
    fs::create_directory_symlink(victims, opened);
    // Only root may give the link to another user. lchown changes the link itself; chown would
    // follow it and change victims instead.
    if (geteuid() == 0) {
        ASSERT_EQ(::lchown(opened.c_str(), 65534, 65534), 0);
    }

    EXPECT_EQ(save(7), Good(CommandSet::Scsi));
    EXPECT_EQ(FileText(victims / "nvram-0000.bin"), "victim");
    EXPECT_EQ(FileText(other), "other");
    const std::string kept = FileText(moved / "nvram-0000.bin");
    ASSERT_EQ(kept.size(), emulator::kNvramRecordSize);
    EXPECT_EQ(kept[3], 7) << "saved in the folder opened at the start";
    // The one entry is the record, so a temporary name left behind in the moved folder would raise
    // the count.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(moved))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left";
}

// Joins width bytes of the record, high byte first: 01 2C with width 2 is 300. The counters take
// the default of four bytes, the power times two. The field must lie within the record.
std::uint32_t NvramField(const emulator::NvramRecord& record, std::size_t at, std::size_t width = 4)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value = value << 8 | record[at + i];
    return value;
}

TEST_F(EmulatedScanner, PowerTimesSentReachTheNvramRecord)
{
    struct Case {
        CommandSet set;
        std::uint16_t dataType;
        std::size_t field;
        std::uint16_t minutes;
    };
    // The times of 300 minutes need both bytes, so a lost or swapped byte shows. The two SCSI
    // cases write fields that New cases wrote before them, with other values, so an earlier result
    // cannot stand in for a later one.
    for (const Case& c : {Case{CommandSet::New, 0x105, emulator::kNvramPowerSavingTime, 25},
                          Case{CommandSet::New, 0x106, emulator::kNvramPowerOffTime, 300},
                          Case{CommandSet::New, 0x10F, emulator::kNvramErpTime, 45},
                          Case{CommandSet::Scsi, 0xA2, emulator::kNvramPowerSavingTime, 12},
                          Case{CommandSet::Scsi, 0xA9, emulator::kNvramPowerOffTime, 240}}) {
        const auto hi = static_cast<std::uint8_t>(c.minutes >> 8), lo = static_cast<std::uint8_t>(c.minutes);
        // The same two bytes of minutes travel in two forms: the New set puts four header bytes
        // before them, ending in the block's length of 6, and the SCSI set sends them bare. 300
        // minutes are 01 2C in both.
        const auto sent = c.set == CommandSet::New
                              ? RunCommand(*port_, c.set, NewSend(c.dataType, 6), 0, Bytes{0, 0, 0, 6, hi, lo})
                              : RunCommand(*port_, c.set, ScsiTransfer(0x2A, static_cast<std::uint8_t>(c.dataType), 0, 2), 0,
                                           Bytes{hi, lo});
        EXPECT_EQ(sent.status, Good(c.set)) << std::hex << c.dataType;
        EXPECT_EQ(NvramField(scanner_->model().Nvram(), c.field, 2), c.minutes) << std::hex << c.dataType;
    }
    RestartScanner();
    // 240 is the SCSI case's value, the last one written to this field, not the 300 sent before
    // it.
    EXPECT_EQ(NvramField(scanner_->model().Nvram(), emulator::kNvramPowerOffTime, 2), 240u) << "kept across runs";
}

// The New set's window block of 8 grey pixels by 4 lines, simplex.
Bytes SmallGreyWindow()
{
    // The sizes are four-byte fields with the high byte first, of which only the last byte is set
    // here: byte 30 ends the width at 27-30 and byte 34 the line count at 31-34. One side is 8 x 4
    // = 32 bytes of grey.
    Bytes window(96, 0);
    window[2] = 2;
    window[4] = 96;
    window[30] = 8;
    window[34] = 4;
    window[38] = 8;
    window[42] = 2;
    return window;
}

TEST_F(EmulatedScanner, FedSheetsJamsAndDoubleFeedsAreCounted)
{
    // The first sheet has no fault. The other three fail at different points of the cycle, at the
    // release, after the sheet and within the image, so the loop below has to pass each of those
    // points.
    std::vector<emulator::Sheet> sheets(4);
    sheets[1].fault = emulator::SheetFault::DoubleFeedAtRelease;
    sheets[2].fault = emulator::SheetFault::JamAfterSheet;
    sheets[3].fault = emulator::SheetFault::JamInImage;
    ASSERT_TRUE(rig_.LoadSheets(sheets));
    // The counts are compared as differences, since the record need not start at zero.
    const emulator::NvramRecord before = scanner_->model().Nvram();

    // The window has to be sent before the first sheet is fed, because it sets the size of the
    // image and, being simplex, which scan counter goes up.
    ASSERT_EQ(RunCommand(*port_, CommandSet::New, {0xE4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 96}, 0, SmallGreyWindow()).status,
              Good(CommandSet::New));
    const Bytes reserve{0xE6}, release{0xE7}, mediaCheck{0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    for (int sheet = 0; sheet < 4; ++sheet) {
        // Feeding must succeed even after a sheet that jammed, so a fault ends with its own sheet.
        ASSERT_EQ(RunCommand(*port_, CommandSet::New, reserve).status, Good(CommandSet::New)) << sheet;
        // The statuses of these three commands are not checked, as the planned faults make some of
        // them fail. Asking for 1000 bytes takes a whole 32-byte side in one read.
        RunCommand(*port_, CommandSet::New, NewRead(0, 1000), 1000); // the jam in the image stops this read
        RunCommand(*port_, CommandSet::New, release);
        RunCommand(*port_, CommandSet::New, mediaCheck, 5); // finds the jam after the sheet
    }
    const emulator::NvramRecord after = scanner_->model().Nvram();
    auto added = [&](std::size_t field) { return NvramField(after, field) - NvramField(before, field); };
    // The sheets that jam or double-feed are counted as fed too, which is why these counters go up
    // by 4 and not by the number of good sheets.
    for (std::size_t field : {emulator::kNvramPadScanCount, emulator::kNvramSimplexScanCount, emulator::kNvramRollerCount,
                              emulator::kNvramReverseRollerCount, emulator::kNvramPickupRollerCount,
                              emulator::kNvramFrictionRollerCount, emulator::kNvramCleanCounter})
        EXPECT_EQ(added(field), 4u) << field;
    EXPECT_EQ(added(emulator::kNvramDuplexScanCount), 0u);
    // Sheets 2 and 3 jam, one after its image and one within it; the double feed is counted apart.
    EXPECT_EQ(added(emulator::kNvramJamCount), 2u);
    EXPECT_EQ(added(emulator::kNvramMultifeedCount), 1u);
    RestartScanner();
    EXPECT_EQ(scanner_->model().Nvram(), after) << "the counts persist";
}

// A long batch runs in flat memory: the rig gets every side's sizes, the images only of the last
// sheets fed.
TEST_F(EmulatedScanner, OnlyTheLastSheetsImagesAreKept)
{
    // Three sheets more than are kept, the least that shows both sides of the limit with several
    // sheets dropped.
    constexpr std::uint32_t kSheets = emulator::kDeliveredSheetsKept + 3;
    ASSERT_TRUE(rig_.LoadSheets(std::vector<emulator::Sheet>(kSheets)));
    ASSERT_EQ(RunCommand(*port_, CommandSet::New, {0xE4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 96}, 0, SmallGreyWindow()).status,
              Good(CommandSet::New));
    for (std::uint32_t sheet = 0; sheet < kSheets; ++sheet) {
        ASSERT_EQ(RunCommand(*port_, CommandSet::New, {0xE6}).status, Good(CommandSet::New)) << sheet;
        RunCommand(*port_, CommandSet::New, NewRead(0, 1000), 1000);
        RunCommand(*port_, CommandSet::New, {0xE7});
    }
    const auto delivered = rig_.DeliveredSides();
    ASSERT_TRUE(delivered);
    ASSERT_EQ(delivered->size(), kSheets);
    for (const emulator::DeliveredSide& side : *delivered) {
        SCOPED_TRACE(side.sheet);
        EXPECT_EQ(side.width, 8u);
        EXPECT_EQ(side.lines, 4u);
        // With three sheets too many, the test holds for sheets 0, 1 and 2, whose pixels must be
        // gone, and fails from sheet 3 on, where all 8 x 4 = 32 bytes are still there.
        EXPECT_EQ(side.pixels.size(), side.sheet + emulator::kDeliveredSheetsKept < kSheets ? 0u : 32u);
    }
}

// Kept images far larger than one answer of the rig's link may carry (64 MiB) come back whole.
TEST_F(EmulatedScanner, KeptImagesLargerThanTheLinkCarriesInOneAnswerComeBackWhole)
{
    constexpr std::uint32_t kLineBytes = 4096;
    constexpr std::uint32_t kLines = 4352; // 17 MiB a side, grey
    // Four sides of 17 MiB make 68 MiB, just over the link's 64; three would fit into one answer.
    constexpr std::uint32_t kSheets = 4;
    std::vector<emulator::Sheet> sheets(kSheets);
    for (std::uint32_t sheet = 0; sheet < kSheets; ++sheet) {
        Bytes& pixels = sheets[sheet].front.pixels;
        pixels.resize(std::size_t{kLineBytes} * kLines);
        // The pattern repeats after 251 bytes, which does not divide the line of 4096, and is
        // shifted by one for each sheet. Pieces joined in the wrong order, or taken from another
        // sheet, therefore do not match.
        for (std::size_t at = 0; at < pixels.size(); ++at)
            pixels[at] = static_cast<std::uint8_t>((at * 7 + sheet) % 251);
    }
    scanner_->model().LoadSheets(std::move(sheets)); // the rig's request would pass the limit too
    Bytes window = SmallGreyWindow();
    // Writes the larger sizes over the small window's four-byte fields, high byte first: 4096
    // becomes 00 00 10 00.
    for (auto [at, value] : {std::pair{27, kLineBytes}, {31, kLines}, {35, kLineBytes}})
        for (int byte = 0; byte < 4; ++byte)
            window[at + byte] = static_cast<std::uint8_t>(value >> (24 - 8 * byte));
    ASSERT_EQ(RunCommand(*port_, CommandSet::New, {0xE4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 96}, 0, window).status,
              Good(CommandSet::New));
    for (std::uint32_t sheet = 0; sheet < kSheets; ++sheet) {
        ASSERT_EQ(RunCommand(*port_, CommandSet::New, {0xE6}).status, Good(CommandSet::New)) << sheet;
        // The host takes only the first line of each side. The images are expected to be kept
        // whole all the same, which the total at the end confirms.
        RunCommand(*port_, CommandSet::New, NewRead(0, kLineBytes), kLineBytes);
        RunCommand(*port_, CommandSet::New, {0xE7});
    }
    const auto delivered = rig_.DeliveredSides();
    ASSERT_TRUE(delivered);
    // The model's own copy, read without the link, is the yardstick for what came over it.
    const auto kept = scanner_->model().DeliveredSides();
    ASSERT_EQ(delivered->size(), kept.size());
    std::size_t keptBytes = 0;
    for (std::size_t side = 0; side < kept.size(); ++side) {
        keptBytes += kept[side].pixels.size();
        EXPECT_EQ((*delivered)[side].sheet, kept[side].sheet);
        // Compared with == inside EXPECT_TRUE so that a mismatch does not print millions of bytes.
        EXPECT_TRUE((*delivered)[side].pixels == kept[side].pixels) << "side " << side;
    }
    // Guards the test itself: were fewer or smaller images kept, the comparison above would pass
    // without the limit ever being reached.
    EXPECT_GT(keptBytes, std::size_t{64} << 20);
}

TEST_P(EmulatedScanner, PipeResetDropsTheCommandWaitingForData)
{
    const CommandSet set = GetParam();
    // Both commands announce a record that never follows, which leaves the scanner waiting for 174
    // or 167 bytes on bulk-out.
    const Bytes send = set == CommandSet::New ? NewSend(0x85, 174) : ScsiTransfer(0x2A, 0x85, 0x0012, 167);
    // Sent by hand because RunCommand would go on to read a status that the scanner does not give
    // before it has its data.
    if (set == CommandSet::New)
        ASSERT_EQ(port_->SendCommandBlock(Bytes(send.begin(), send.end())).error, 0u);
    else
        ASSERT_EQ(port_->Write(send).error, 0u);
    EXPECT_EQ(port_->PipeControl(IOCTL_RESET_PIPE, STILL_IMAGE_WRITE_DATA_PIPE).error, 0u);
    // The check uses a SCSI command for either set because that one travels on bulk-out, the pipe
    // where the dropped data was awaited.
    EXPECT_EQ(RunCommand(*port_, CommandSet::Scsi, {0, 0, 0, 0, 0, 0}).status, Good(CommandSet::Scsi))
        << "the next unit on bulk-out is a command again, not the dropped command's data";
}

TEST_F(EmulatedScanner, TransportFaultsFromTheRig)
{
    // A stall holds for one transfer: the next command fails in its first phase, and the same
    // command sent again goes through.
    ASSERT_TRUE(rig_.StallPipe(platform::UsbPipe::Control));
    EXPECT_EQ(RunCommand(*port_, CommandSet::New, NewRequestSense(true), 44).error, ERROR_GEN_FAILURE);
    EXPECT_EQ(RunCommand(*port_, CommandSet::New, NewRequestSense(true), 44).status, Good(CommandSet::New));

    // A silent scanner refuses nothing, it just does not answer, so the host sees its own time-out
    // of 100 ms and no device error.
    ASSERT_TRUE(rig_.SetSilent(true));
    EXPECT_EQ(port_->SendCommandBlock(NewRequestSense(true), 100).error, WAIT_TIMEOUT);
    ASSERT_TRUE(rig_.SetSilent(false));

    ASSERT_TRUE(rig_.SetEndlessBulkIn(true));
    // 200 full reads with no command sent before them: the data does not depend on the host having
    // asked for any.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(port_->Read(1024, 100).moved, 1024u) << "a device that never stops sending";
    ASSERT_TRUE(rig_.SetEndlessBulkIn(false));

    // A port that was already open reports the lost device, while a new open does not find it at
    // all.
    ASSERT_TRUE(rig_.Unplug());
    EXPECT_EQ(RunCommand(*port_, CommandSet::New, NewRequestSense(true), 44).error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(UsbPort(identity_.interfacePath).openError(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(rig_.Plug());
    // The return of the device is checked through a newly opened port, which is then the open port
    // that the re-enumeration below has to cut off.
    UsbPort reopened(identity_.interfacePath);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(RunCommand(reopened, CommandSet::New, NewRequestSense(true), 44).status, Good(CommandSet::New));

    ASSERT_TRUE(rig_.Reenumerate());
    EXPECT_EQ(RunCommand(reopened, CommandSet::New, NewRequestSense(true), 44).error, ERROR_DEVICE_NOT_CONNECTED);
    // Sent past ControlClient, which builds requests of its own. The answer is one byte that says
    // so, not silence or a closed link.
    const Bytes malformed = {0xEE};
    EXPECT_EQ(platform::SendTestControl(u"0000", malformed), (Bytes{emulator::kControlMalformed}));
}

TEST_F(EmulatedScanner, RigLoadsWhatTheScannerAnswersAndReadsBackWhatItWasSent)
{
    const CommandSet set = CommandSet::New;
    ASSERT_TRUE(rig_.SetReadRecord(0xA1, Bytes{0x81, 1, 2, 0, 0, 0, 4}));
    // Room for 20 bytes is asked for, but only the 4 header bytes and the 7 of the record come
    // back.
    auto buttons = RunCommand(*port_, set, NewRead(0xA1, 20), 20).dataIn;
    EXPECT_EQ(buttons, (Bytes{0, 0, 0, 0, 0x81, 1, 2, 0, 0, 0, 4})) << "the New form's four header bytes, then the record";

    // Nothing has been sent for this type yet, and that is told apart from a block that was sent
    // empty.
    EXPECT_EQ(rig_.Sent({0xA4}), std::nullopt);
    // Byte 3 gives the length of the block, 0x0C for its 12 bytes; the malformed copy below
    // differs in that byte alone.
    const Bytes led{0, 0, 2, 0x0C, 7, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(RunCommand(*port_, set, NewSend(0xA4, 12), 0, led).status, Good(set));
    EXPECT_EQ(rig_.Sent({0xA4}), led);

    ASSERT_TRUE(rig_.SetAdfStatus(0x10));
    EXPECT_EQ(RunCommand(*port_, set, {0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 5).dataIn, (Bytes{0, 0, 0, 0, 0x10}));
    ASSERT_TRUE(rig_.SetDoubleFeedButton(2));
    // The same opcode as the media check, but with 3 in byte 9 it asks for another block of 36
    // bytes, whose byte 4 is the value the rig set.
    const Bytes buttonsBlock{0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 3, 36};
    EXPECT_EQ(RunCommand(*port_, set, buttonsBlock, 36).dataIn.at(4), 2);
    const Bytes clear{0, 0, 1, 0x0C, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(RunCommand(*port_, set, NewSend(0xFF, 12), 0, clear).status, Good(set));
    EXPECT_EQ(RunCommand(*port_, set, buttonsBlock, 36).dataIn.at(4), 0) << "the decision is cleared";

    // A malformed block is refused with its sense, and the pipes stay in step.
    Bytes badLed = led;
    badLed[3] = 0x0B;
    EXPECT_EQ(RunCommand(*port_, set, NewSend(0xA4, 12), 0, badLed).status, Check(set));
    EXPECT_EQ(RequestSense(*port_, set), (SenseData{0x5, 0x26, 0x00}));
    // The command announces 12 bytes and 11 arrive. The scanner has to take the short transfer as
    // the end of the data, or it would count the next command into this one.
    EXPECT_EQ(RunCommand(*port_, set, NewSend(0xA4, 12), 0, Bytes(11, 0)).status, Check(set));
    EXPECT_EQ(RequestSense(*port_, set), (SenseData{0x5, 0x1A, 0x00})) << "less data than the block said";
    // Still the block accepted first: neither refused one has replaced it.
    EXPECT_EQ(rig_.Sent({0xA4}), led);
    // No window was sent in this test, so the rig has none to give.
    EXPECT_EQ(rig_.Window(), std::nullopt);
}

TEST_F(EmulatedScanner, RigReadsBackThePanelImagesAsBmpFiles)
{
    const CommandSet set = CommandSet::New;
    // One 1086-byte piece per slot, behind the panel form's header.
    const auto send = [&](std::uint16_t slot, const Bytes& data) {
        // The block is 10 + 1086 = 1096 bytes, 0x0448, so byte 5 holds 4 and byte 6 holds 0x48.
        // The slot follows high byte first: 4001 is 0F A1. Data shorter than the piece leaves
        // zeros behind it.
        Bytes block(10 + 1086, 0);
        block[2] = 0x02;
        block[6] = static_cast<std::uint8_t>(block.size() & 0xFF);
        block[5] = static_cast<std::uint8_t>(block.size() >> 8);
        block[7] = static_cast<std::uint8_t>(slot >> 8);
        block[8] = static_cast<std::uint8_t>(slot);
        block[9] = 1;
        std::copy(data.begin(), data.end(), block.begin() + 10);
        return RunCommand(*port_, set, NewSend(0xF0, static_cast<std::uint32_t>(block.size())), 0, block).status;
    };
    EXPECT_EQ(rig_.PanelImages(), emulator::PanelBitmaps{});
    // A BMP file gives its size in bytes 2-5, low byte first, here 60. That is more than the 14
    // bytes written out, so the rest of the expected file is padding zeros.
    const Bytes bmp = {'B', 'M', 60, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    // 88 13 is 0x1388, low byte first. It is more than the 1086 bytes of the piece, so the claimed
    // size cannot be used for the cut.
    const Bytes tooLong = {'B', 'M', 0x88, 0x13, 0, 0}; // claims 5000 bytes
    ASSERT_EQ(send(4001, bmp), Good(set));
    ASSERT_EQ(send(4002, {'X', 'Y'}), Good(set));
    ASSERT_EQ(send(4003, tooLong), Good(set));
    const auto images = rig_.PanelImages();
    ASSERT_TRUE(images);
    ASSERT_EQ(images->size(), 3u);
    Bytes bmpFile = bmp;
    bmpFile.resize(60, 0);
    EXPECT_EQ(images->at(4001), bmpFile) << "cut to the size its header gives";
    EXPECT_EQ(images->at(4002).size(), 1086u) << "no BMP: as it came";
    EXPECT_EQ(images->at(4003).size(), 1086u) << "a header claiming more than came: as it came";
}

TEST_F(EmulatedScanner, CommandLogKeepsLengthsAndFirstBytesWithinItsCap)
{
    auto& model = scanner_->model();
    // Feeds the model directly, without the USB calls, to get thousands of commands through
    // quickly. Each takes two units on bulk-out: the command block, then the data it announces.
    const auto send = [&](std::size_t length) {
        model.BulkOut(ScsiTransfer(0x2A, 0x99, 0, static_cast<std::uint32_t>(length))); // an unknown block: refused after its data
        model.BulkOut(Bytes(length, 0x5A));
    };
    send(1 << 20);
    auto log = model.CommandLog();
    ASSERT_EQ(log.size(), 1u);
    // The length is logged in full although the data is cut, so a log entry still tells how much
    // the host sent.
    EXPECT_EQ(log[0].dataOutLength, 1u << 20);
    EXPECT_EQ(log[0].dataOut, Bytes(emulator::kLoggedDataBytes, 0x5A)) << "only the first bytes are kept";

    constexpr std::size_t kCommands = 5000; // about 20 MiB of kept data phases
    for (std::size_t i = 0; i < kCommands; ++i)
        send(2 * emulator::kLoggedDataBytes);
    log = model.CommandLog();
    EXPECT_LT(log.size(), kCommands) << "the oldest entries go once the log passes its total";
    // The kept bytes of all 5000 commands would come to about 20 MiB, so a total of 16 MiB can
    // only hold if entries were dropped.
    EXPECT_LE(log.size() * emulator::kLoggedDataBytes, 16u << 20);
    // The newest entry is still there, so the log makes room at its old end.
    EXPECT_EQ(log.back().dataOutLength, 2 * emulator::kLoggedDataBytes);
}

// Sheets travel the rig's link whole: images, blank pages and faults; what is cut short, names
// no known fault or holds a sheet shorter than a line is refused, and the feeder then holds what
// it held.
TEST_F(EmulatedScanner, RigLoadsSheetsAndReadsBackTheDeliveredSides)
{
    // The two sheets set different fields, among them sizes that differ between a sheet and its
    // back, so a field that the encoding leaves out or mixes up shows after decoding.
    std::vector<emulator::Sheet> sheets(2);
    sheets[0].front.pixels = {1, 2, 3};
    sheets[0].back.blank = true;
    sheets[1].lines = 40;
    sheets[1].fault = emulator::SheetFault::JamAfterSheet;
    sheets[1].length = emulator::kLegalLength;
    sheets[1].back.lines = 30;
    sheets[1].back.width = 6;
    const auto encoded = emulator::EncodeSheets(sheets);
    const auto decoded = emulator::DecodeSheets(encoded);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[0].front.pixels, (Bytes{1, 2, 3}));
    EXPECT_TRUE((*decoded)[0].back.blank);
    EXPECT_EQ((*decoded)[1].lines, 40u);
    EXPECT_EQ((*decoded)[1].fault, emulator::SheetFault::JamAfterSheet);
    EXPECT_EQ((*decoded)[1].length, emulator::kLegalLength);
    EXPECT_EQ((*decoded)[1].back.lines, 30u);
    EXPECT_EQ((*decoded)[1].back.width, 6u);
    // One byte short is already refused; the decoder does not return the sheets it could still
    // read.
    EXPECT_EQ(emulator::DecodeSheets(Bytes(encoded.begin(), encoded.end() - 1)), std::nullopt);
    Bytes unknownFault = emulator::EncodeSheets({emulator::Sheet{}});
    // Byte 8 of a one-sheet encoding is the fault, and 99 names none.
    unknownFault[8] = 99;
    EXPECT_EQ(emulator::DecodeSheets(unknownFault), std::nullopt);

    const Bytes mediaCheck{0xE8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    ASSERT_TRUE(rig_.LoadSheets({}));
    // Bit 0 of byte 4 tells whether there is paper in the feeder.
    EXPECT_EQ(RunCommand(*port_, CommandSet::New, mediaCheck, 5).dataIn.at(4) & 1, 0) << "an empty feeder";
    emulator::Sheet shorterThanALine;
    shorterThanALine.length = emulator::kShortestSheetLength - 1; // no line at 100 dpi
    // The first sheet is a good one and still must not be loaded: a list is taken whole or not at
    // all, as the media check after it shows.
    EXPECT_FALSE(rig_.LoadSheets({emulator::Sheet{}, shorterThanALine}));
    EXPECT_EQ(RunCommand(*port_, CommandSet::New, mediaCheck, 5).dataIn.at(4) & 1, 0) << "the feeder still empty";
    ASSERT_TRUE(rig_.LoadSheets(sheets));
    EXPECT_EQ(RunCommand(*port_, CommandSet::New, mediaCheck, 5).dataIn.at(4) & 1, 1) << "paper in the feeder";
    const auto delivered = rig_.DeliveredSides();
    ASSERT_TRUE(delivered);
    EXPECT_TRUE(delivered->empty()) << "nothing fed yet";

    // A back side, 2 pixels by 1 line, with two bytes of pixels and a separate JPEG byte, so the
    // two buffers can be told apart after the round trip.
    emulator::DeliveredSide side{3, true, 2, 1, {7, 8}, {9}};
    const auto sides = emulator::DecodeDeliveredSides(emulator::EncodeDeliveredSides({side}));
    ASSERT_TRUE(sides && sides->size() == 1);
    EXPECT_EQ((*sides)[0].sheet, 3u);
    EXPECT_TRUE((*sides)[0].back);
    EXPECT_EQ((*sides)[0].pixels, (Bytes{7, 8}));
    EXPECT_EQ((*sides)[0].jpeg, (Bytes{9}));
}

TEST_F(EmulatedScanner, FlashImagesAreKeptOnlyWithAMatchingChecksumRecord)
{
    const CommandSet set = CommandSet::New;
    // Puts a 9-byte header before the payload. Its byte 6 holds the payload's size, so payloads
    // must stay below 256 bytes.
    auto flash = [this, set](const Bytes& payload) {
        Bytes block{0, 0, 2, 0, 0, 0, static_cast<std::uint8_t>(payload.size()), 0, 2};
        block.insert(block.end(), payload.begin(), payload.end());
        return RunCommand(*port_, set, NewSend(0x86, static_cast<std::uint32_t>(block.size())), 0, block).status;
    };
    // The bytes add up to 279, more than one byte holds, so the sum's high byte counts as well.
    const Bytes image{1, 2, 3, 4, 5, 6, 250, 8};
    const Bytes record{0x17, 0x01, 0, 0, 1, 2, 3, 4, 5, 6}; // 279 = 0x0117, then bytes 0-5
    Bytes wrongSum = record;
    // Leaves 0x0017 = 23, which is 279 cut to 8 bits. A scanner that compared only the low byte
    // would accept it.
    wrongSum[1] = 0;
    EXPECT_EQ(flash(record), Check(set)) << "a record with no image before it";
    EXPECT_EQ(flash(image), Good(set));
    EXPECT_EQ(flash(wrongSum), Check(set));
    // The record is the right one this time, so its refusal shows that the failed check used up
    // the image. The image has to be sent again before the record can succeed.
    EXPECT_EQ(flash(record), Check(set)) << "the refused record dropped its image";
    EXPECT_EQ(flash(image), Good(set));
    EXPECT_EQ(flash(record), Good(set));
    // Two images were accepted in transfer, but only the one confirmed by its record is kept.
    EXPECT_EQ(scanner_->model().FlashedImages(), std::vector<Bytes>{image});
}

// A variant set over the control link reaches the inquiry and the lamp; its wire form and its
// names are checked.
TEST_F(EmulatedScanner, RigChoosesTheModelVariant)
{
    const CommandSet set = CommandSet::New;
    const Bytes inquiry{0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 150, 0};
    const Bytes lamp = NewRead(0xA0, 5);
    // The plain model is read first, so the flags found later are known to come from the variant.
    // 150 bytes reach past both flag bytes, 88 and 96.
    auto block = RunCommand(*port_, set, inquiry, 150).dataIn;
    ASSERT_EQ(block.size(), 150u);
    EXPECT_EQ(block[88] & 0x08, 0);
    EXPECT_EQ(block[96] & 0x01, 0);
    EXPECT_EQ(RunCommand(*port_, set, lamp, 5).dataIn.at(4), 1) << "the lamp on";

    ASSERT_TRUE(rig_.SetVariant({.keepsWindow = true, .makesJpegHeader = true, .lampWarmUpReads = 3}));
    EXPECT_EQ(scanner_->model().Variant(), (emulator::ModelVariant{true, true, 3, false}));
    block = RunCommand(*port_, set, inquiry, 150).dataIn;
    ASSERT_EQ(block.size(), 150u);
    EXPECT_NE(block[88] & 0x08, 0) << "the window is kept";
    EXPECT_NE(block[96] & 0x01, 0) << "the scanner makes the JPEG header";
    Bytes statuses;
    // Three warm-up reads give one "off" and two "warming up" before the lamp reports on: 0, 2, 2,
    // then 1. The state moves with the reads and not with time, so the test needs no waiting.
    for (int read = 0; read < 5; ++read) statuses.push_back(RunCommand(*port_, set, lamp, 5).dataIn.at(4));
    EXPECT_EQ(statuses, (Bytes{0, 2, 2, 1, 1})) << "off, warming up, then on";

    // The wire form is 4 bytes: three are too few, and a flag byte of 2 is neither off nor on.
    EXPECT_EQ(emulator::DecodeVariant(Bytes{1, 0, 2}), std::nullopt);
    EXPECT_EQ(emulator::DecodeVariant(Bytes{2, 0, 0, 0}), std::nullopt);
    EXPECT_EQ(emulator::ParseVariantNames("keep-window,short-sheets"),
              (emulator::ModelVariant{.keepsWindow = true, .shortSheets = true}));
    EXPECT_EQ(emulator::ParseVariantNames("jpeg-header,lamp-warming"),
              (emulator::ModelVariant{.makesJpegHeader = true, .lampWarmUpReads = 2}));
    // One bad name refuses the whole text, even after a good one, and so does the empty name that
    // a trailing comma leaves.
    for (const char* bad : {"", "keep-window,", "keep_window", "keep-window,fast"})
        EXPECT_EQ(emulator::ParseVariantNames(bad), std::nullopt) << bad;
}

// The transfer mode the rig sets is what READ of 0xB2 reports (mode at byte 4, the lines at
// 5-6); the option's text names only the modes the scanner has.
TEST_F(EmulatedScanner, RigChoosesTheDuplexTransferMode)
{
    ASSERT_TRUE(rig_.SetTransferMode({3, 7}));
    // The record is 7 bytes with the lines in bytes 5-6, so 7 lines are 00 07.
    EXPECT_EQ(scanner_->model().ReadRecord(0xB2), (Bytes{0, 0, 0, 0, 3, 0, 7}));
    const auto reply = RunCommand(*port_, CommandSet::New, NewRead(0xB2, 7), 7).dataIn;
    ASSERT_EQ(reply.size(), 7u);
    EXPECT_EQ(reply[4], 3);
    EXPECT_EQ(reply[5] << 8 | reply[6], 7);

    // Without a colon the line count is 16; "3:1" shows that one can be given.
    EXPECT_EQ(emulator::ParseTransferMode("6"), (emulator::TransferMode{6, 16}));
    EXPECT_EQ(emulator::ParseTransferMode("3"), (emulator::TransferMode{3, 16}));
    EXPECT_EQ(emulator::ParseTransferMode("3:1"), (emulator::TransferMode{3, 1}));
    // Among the refused texts are line counts at both ends, 0 and 65536, which is one more than
    // the two bytes of the record can hold.
    for (const char* bad : {"", "1", "4", "07", "3:", "3:0", "3:65536", "5:16", "3:x"})
        EXPECT_EQ(emulator::ParseTransferMode(bad), std::nullopt) << bad;
}

// Applies to the TEST_P cases only. The name generator ends each test's name in New or Scsi;
// googletest would otherwise number them 0 and 1.
INSTANTIATE_TEST_SUITE_P(BothCommandSets, EmulatedScanner, testing::Values(CommandSet::New, CommandSet::Scsi),
                         [](const auto& info) { return info.param == CommandSet::New ? "New" : "Scsi"; });

} // namespace

// Runs the daemon in a process of its own, so that tests can signal or kill it. What
// RunEmulatorDaemon returns becomes the exit code that Wait gives: 0 after a shutdown, 1 for an
// instance that is not installed, 64 for an unknown variant.
Q480_TEST_CHILD(emulator_daemon) { return emulator::RunEmulatorDaemon(args); }

// Installs nothing by itself: each test sets up the machine it needs, and some start a daemon that
// is meant to fail.
class EmulatorDaemon : public testing_support::MachineRootTest {
protected:
    // Returns once the daemon answers its rig (or after 5 s, when the steps that follow fail).
    static void WaitUntilServing(emulator::ControlClient& rig)
    {
        // Clearing the log serves as the question whether the daemon answers. It also leaves the
        // log empty, so a test that counts commands afterwards starts from zero.
        for (int i = 0; i < 500 && !rig.ClearCommandLog(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

TEST_F(EmulatorDaemon, ServesTheInstalledScannerFromAnotherProcess)
{
    const auto identity = emulator::IdentityFor(0);
    {
        // Runs before anything is installed. Its scope ends it before the real daemon is started
        // for the same instance.
        testing_support::ChildProcess notInstalled("emulator_daemon", {"--instance", "0"});
        EXPECT_EQ(notInstalled.Wait(), 1);
    }
    ASSERT_TRUE(emulator::InstallScanner(identity));
    testing_support::ChildProcess daemon("emulator_daemon", {"--instance", "0"});
    emulator::ControlClient rig(identity.instance);
    WaitUntilServing(rig);

    UsbPort port(identity.interfacePath);
    ASSERT_TRUE(port.ok());
    EXPECT_EQ(RunCommand(port, CommandSet::New, NewRequestSense(true), 44).status, Good(CommandSet::New));
    // 172 is the 5-byte header and the 167-byte record.
    auto nvram = RunCommand(port, CommandSet::New, NewRead(0x69, 172), 172).dataIn;
    ASSERT_EQ(nvram.size(), 172u);
    EXPECT_EQ(std::string(nvram.begin() + 5 + 46, nvram.begin() + 5 + 59), identity.serialNumber)
        << "the daemon reports the installed scanner's serial number";
    auto log = rig.CommandLog();
    ASSERT_TRUE(log);
    // The sense request and the NVRAM read; the rig's own calls do not count as commands.
    EXPECT_EQ(log->size(), 2u);

    ASSERT_TRUE(rig.Shutdown());
    EXPECT_EQ(daemon.Wait(), 0);
    // The port was opened while the daemon served, so its end must reach handles that are already
    // open.
    EXPECT_EQ(RunCommand(port, CommandSet::New, NewRequestSense(true), 44).error, ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(EmulatorDaemon, TheVariantOptionChoosesTheModel)
{
    const auto identity = emulator::IdentityFor(0);
    ASSERT_TRUE(emulator::InstallScanner(identity));
    {
        testing_support::ChildProcess unknown("emulator_daemon", {"--variant", "fast"});
        EXPECT_EQ(unknown.Wait(), 64);
    }
    // Started without --instance, the daemon serves instance 0, the one installed here.
    testing_support::ChildProcess daemon("emulator_daemon", {"--variant", "keep-window"});
    emulator::ControlClient rig(identity.instance);
    WaitUntilServing(rig);
    UsbPort port(identity.interfacePath);
    ASSERT_TRUE(port.ok());
    const auto block = RunCommand(port, CommandSet::New, {0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 150, 0}, 150).dataIn;
    ASSERT_EQ(block.size(), 150u);
    EXPECT_NE(block[88] & 0x08, 0);
    EXPECT_EQ(block[96] & 0x01, 0);
    ASSERT_TRUE(rig.Shutdown());
    EXPECT_EQ(daemon.Wait(), 0);
}

TEST_F(EmulatorDaemon, AnEndedDaemonLeavesTheDeviceAbsentAndARestartPresent)
{
    const auto identity = emulator::IdentityFor(0);
    ASSERT_TRUE(emulator::InstallScanner(identity));
    for (const bool bySignal : {false, true}) {
        // Marked absent first, so that a device found present can only have been listed by the
        // daemon started next.
        ASSERT_TRUE(platform::SetDevicePresent(identity.instance, false));
        testing_support::ChildProcess daemon("emulator_daemon", {"--instance", "0"});
        emulator::ControlClient rig(identity.instance);
        for (int i = 0; i < 500 && platform::ListDevices(true).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(platform::ListDevices(true).size(), 1u) << "a serving daemon lists its device present";
        // Asked once and without a retry: if the daemon listed the device before it could serve,
        // this call would fail.
        EXPECT_TRUE(rig.ClearCommandLog()) << "a device listed present is served";
        if (bySignal)
            ::kill(daemon.pid(), SIGTERM);
        else
            ASSERT_TRUE(rig.Shutdown());
        EXPECT_EQ(daemon.Wait(), 0) << (bySignal ? "SIGTERM" : "shutdown request");
        EXPECT_TRUE(platform::ListDevices(true).empty()) << (bySignal ? "SIGTERM" : "shutdown request");
    }
}

// As another user: takes a read lock on each file of the device list it may read (the host's
// mark among them) and holds them until told.
Q480_TEST_CHILD(read_lock_the_device_list)
{
    // Must come before the locks, which have to belong to the other user. The exit codes 20, 21
    // and 22 tell the parent which step failed.
    if (!testing_support::BecomeNobody())
        return 20;
    // The locks last as long as this object, so it has to stay alive until the wait at the end is
    // over.
    const auto held = testing_support::HoldReadLocksOnFilesIn(std::filesystem::path(std::getenv("PLATFORM_ROOT")) /
                                                              "device-list");
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\list-locked");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\list-unlocked");
    // Fewer than two locked files would mean that the host's mark is perhaps not among them, and
    // the parent's check would then prove nothing.
    if (held.size() < 2 || !ready || !done || !SetEvent(ready))
        return 21;
    return WaitForSingleObject(done, 60000) == WAIT_OBJECT_0 ? 0 : 22;
}

// A killed daemon's mark counts for nothing whatever lock another user takes on it: only the
// host's own lock keeps the device present, and the next daemon's device is present again.
TEST_F(EmulatorDaemon, AKilledDaemonsMarkThatAnotherUserLocksLeavesTheDeviceAbsent)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    const auto identity = emulator::IdentityFor(0);
    ASSERT_TRUE(emulator::InstallScanner(identity));
    ASSERT_TRUE(platform::SetDevicePresent(identity.instance, false));
    // Without this the child, no longer root, could not reach the files it is to lock.
    root_.ShareWithOtherUsers();
    platform::EveryoneMaySignal everyone;
    // Both events are made by root but used by a child running as another user, hence the security
    // attributes. They have to exist before the child starts, because it opens them by name.
    HANDLE locked = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\list-locked");
    HANDLE unlocked = CreateEventW(everyone.get(), TRUE, FALSE, u"Global\\list-unlocked");
    // Waits as long as the list is in the opposite state, at most 5 s, then reports whether the
    // wanted state was reached: one device listed for present, none for absent.
    const auto awaitListed = [&](bool present) {
        for (int i = 0; i < 500 && platform::ListDevices(true).empty() == present; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return platform::ListDevices(true).size() == (present ? 1u : 0u);
    };
    {
        testing_support::ChildProcess daemon("emulator_daemon", {"--instance", "0"});
        ASSERT_TRUE(awaitListed(true));
        // The kill leaves the daemon no chance to take its mark back. Waiting for its end makes
        // sure that its own lock is released before the other user's lock is tried.
        daemon.Kill();
        daemon.Wait();
    }
    testing_support::ChildProcess locker("read_lock_the_device_list");
    // If the child gave up early, the message shows its exit code and so the step that failed.
    ASSERT_EQ(WaitForSingleObject(locked, 20000), WAIT_OBJECT_0) << "exit " << locker.Wait(0);
    EXPECT_TRUE(platform::ListDevices(true).empty()) << "the killed daemon's device is absent";

    // Started while the other user still holds the read locks, so the daemon has to mark its
    // device present in spite of them.
    testing_support::ChildProcess daemon("emulator_daemon", {"--instance", "0"});
    emulator::ControlClient rig(identity.instance);
    EXPECT_TRUE(awaitListed(true)) << "the next daemon's device is present";
    ASSERT_TRUE(rig.Shutdown());
    EXPECT_EQ(daemon.Wait(), 0);
    EXPECT_TRUE(platform::ListDevices(true).empty());
    // Set only after the last check of the list, since the child drops its locks as soon as it
    // sees this event.
    SetEvent(unlocked);
    EXPECT_EQ(locker.Wait(), 0);
    CloseHandle(locked);
    CloseHandle(unlocked);
}

// A daemon lists its device present only once it serves it: one that cannot serve the instance
// (another server holds it) never lists it, so nobody the arrival wakes finds a silent device.
TEST_F(EmulatorDaemon, ADaemonThatCannotServeNeverListsItsDevicePresent)
{
    const auto identity = emulator::IdentityFor(0);
    ASSERT_TRUE(emulator::InstallScanner(identity));
    // Takes the instance within the test's own process, so the daemon started below finds it held.
    emulator::EmulatedScanner other({identity.instance, identity.serialNumber, false});
    ASSERT_TRUE(other.Start());
    // Comes after the start of the other server, so that any device listed as present below must
    // have been listed by the refused daemon.
    ASSERT_TRUE(platform::SetDevicePresent(identity.instance, false));
    const auto refused = testing_support::RunProgram("q480-emulator");
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_TRUE(platform::ListDevices(true).empty());
}

TEST_F(EmulatorDaemon, VerboseDaemonLogsEachCommandItAnswers)
{
    const auto identity = emulator::IdentityFor(0);
    ASSERT_TRUE(emulator::InstallScanner(identity));
    // RunProgram returns only when the program has ended, with its output, so it runs on another
    // thread while the test talks to the daemon. The shutdown request below is what lets get()
    // return.
    auto daemon = std::async(std::launch::async, [] { return testing_support::RunProgram("q480-emulator", {"--verbose"}); });
    emulator::ControlClient rig(identity.instance);
    WaitUntilServing(rig);
    {
        UsbPort port(identity.interfacePath);
        ASSERT_TRUE(port.ok());
        EXPECT_EQ(RunCommand(port, CommandSet::New, NewRequestSense(true), 44).status, Good(CommandSet::New));
        // 100 bytes are too few for an NVRAM record, so this command also shows how a refusal is
        // logged, and its data is longer than the log line prints.
        EXPECT_EQ(RunCommand(port, CommandSet::New, NewSend(0x85, 100), 0, Bytes(100, 0xAB)).status, Check(CommandSet::New));
        EXPECT_EQ(RunCommand(port, CommandSet::Scsi, {0x00, 0, 0, 0, 0, 0}).status, Good(CommandSet::Scsi));
    }
    ASSERT_TRUE(rig.Shutdown());
    const auto result = daemon.get();
    EXPECT_EQ(result.exitCode, 0);
    // The blocks appear as the scanner got them, padded to 12 or 10 bytes. Data out is shown up to
    // 16 bytes and then cut with "...". The bytes counted as "in" leave out the status: the last
    // two commands have 0 in although their status was sent.
    for (const char* line :
         {"answered New-set command E3 00 00 00 00 00 00 00 00 00 2C 01, 0 bytes out, 44 bytes in, status 00 00 00\n",
          "answered New-set command AA 00 00 00 85 00 00 00 00 00 64 00, 100 bytes out (AB AB AB AB AB AB AB AB AB AB AB AB "
          "AB AB AB AB ...), 0 bytes in, status 00 00 02\n",
          "answered SCSI command 00 00 00 00 00 00 00 00 00 00, 0 bytes out, 0 bytes in, status 00\n"})
        EXPECT_NE(result.err.find(line), std::string::npos) << line << "\nin:\n" << result.err;
}

// A machine root so deep that the device's socket path passes the socket-name limit.
class DeepMachineRoot : public EmulatorDaemon {
protected:
    // A folder name of 120 characters is by itself longer than the 108 bytes that a Unix socket
    // address holds on Linux. The root is set twice because this process takes it from
    // SetMachineRoot and the programs it starts from PLATFORM_ROOT.
    DeepMachineRoot()
    {
        const auto deep = root_.path() / std::string(120, 'd');
        platform::SetMachineRoot(deep);
        setenv("PLATFORM_ROOT", deep.c_str(), 1);
    }
    // Puts both settings back while root_, a member of the base class, still exists, so that the
    // base's own clean-up finds the root it made.
    ~DeepMachineRoot() override
    {
        platform::SetMachineRoot(root_.path());
        setenv("PLATFORM_ROOT", root_.path().c_str(), 1);
    }
};

TEST_F(DeepMachineRoot, SetUpAndDaemonNameTheSocketPathLength)
{
    const auto setUp = testing_support::RunProgram("q480-machine-setup", {"install"});
    EXPECT_EQ(setUp.exitCode, 1);
    EXPECT_NE(setUp.err.find("bytes long"), std::string::npos) << setUp.err;

    // Calls the function directly, since the set-up program has just refused. Without an installed
    // scanner the daemon would stop at that (exit code 1) and never come to the socket path.
    ASSERT_TRUE(emulator::InstallScanner(emulator::IdentityFor(0))); // as an older set-up did
    const auto daemon = testing_support::RunProgram("q480-emulator");
    EXPECT_EQ(daemon.exitCode, 2);
    EXPECT_NE(daemon.err.find("bytes long"), std::string::npos) << daemon.err;
}
