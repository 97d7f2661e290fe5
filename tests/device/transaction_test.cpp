// The command transaction against the emulated scanner: binding and inquiry in both command
// sets, CHECK CONDITION with the automatic sense, recovery, unit-ready waits, and the daemon
// in a second process.
#include "lld/device/engine_interface.h"
#include "emulated_device.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "../support/recording_sink.h"
#include "child_process.h"
#include "emulator/control.h"
#include "emulator/daemon.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/errors.h"
#include "temp_machine_root.h"

using device_testing::EmulatedDevice;
using emulator::LoggedCommand;
using emulator::SenseData;
using platform::UsbPipe;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Looks for the text anywhere in a recorded line of the "Engine Device" name, so a test gives only
// the part of the message it is about. The sink keeps what earlier commands of the same test
// logged, so a check that a line is absent has to come before any step that may log it.
bool HasLine(const testing_support::RecordingSink& sink, const std::string& line)
{
    for (const std::string& each : sink.Lines(u"Engine Device"))
        if (each.find(line) != std::string::npos)
            return true;
    return false;
}

TEST_F(EmulatedDevice, NewSetBindingMapsTheInquiry)
{
    engine_.m_bNewCommandSet = true;
    // Starts the log afresh, so that the three entries counted below belong to this binding alone.
    scanner_->model().ClearCommandLog();
    ASSERT_TRUE(engine_.SetDevice(&device_, nullptr, 500));
    EXPECT_EQ(engine_.m_ulCommandTimeout, CEngineInterface::kDefaultCommandTimeout);

    const auto log = Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].cdb, (Bytes{0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 1})) << "unit-ready sense first";
    EXPECT_EQ(log[1].cdb[0], 0xE2);
    // The record is read in two steps: five bytes reach as far as the length in bytes 3 and 4, and
    // the second inquiry asks for the length found there.
    EXPECT_EQ(log[1].cdb[10], 5);
    EXPECT_EQ(log[2].cdb[10], log[2].dataIn.size());

    const EngineInq& inquiry = engine_.m_EngineInq;
    EXPECT_EQ(inquiry.ProductQualifier, 6);
    EXPECT_EQ(std::string(inquiry.ProductIdent, 4), "Q480");
    EXPECT_EQ(inquiry.ADFMaxWidth, 3639);
    EXPECT_EQ(inquiry.ButtonNumber, 5);
    EXPECT_EQ(inquiry.MaximumResolution, 6);
    EXPECT_TRUE(engine_.m_bUltrasonicSensorControl);
    EXPECT_TRUE(engine_.m_bTrayHeightSupported);
    EXPECT_FALSE(engine_.m_bPostImprinter);
    EXPECT_EQ(engine_.m_abBackgroundLevels[8], 200);

    // A cached inquiry binds without a word to the scanner, with the record's capabilities.
    const CachedInquiry cached{inquiry, engine_.Capabilities()};
    CEngineInterface second;
    second.m_bNewCommandSet = true;
    scanner_->model().ClearCommandLog();
    EXPECT_TRUE(second.SetDevice(&device_, &cached, 500));
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(std::memcmp(&second.m_EngineInq, &inquiry, sizeof inquiry), 0);
    EXPECT_TRUE(second.m_bUltrasonicSensorControl);
    EXPECT_TRUE(second.m_bTrayHeightSupported);
    EXPECT_FALSE(second.m_bPostImprinter);
    EXPECT_EQ(second.m_abBackgroundLevels, engine_.m_abBackgroundLevels);

    CDevice notUsb;
    // A valid cached record does not make up for the device: a plain CDevice is refused, and so is
    // a null pointer.
    EXPECT_FALSE(second.SetDevice(&notUsb, &cached, 0));
    EXPECT_FALSE(second.SetDevice(nullptr, nullptr, 0));
}

TEST_F(EmulatedDevice, ScsiSetBindingReadsTheRecordInTenByteBlocks)
{
    engine_.m_bNewCommandSet = false;
    scanner_->model().ClearCommandLog();
    ASSERT_TRUE(engine_.SetDevice(&device_, nullptr, 0));

    const auto log = Log();
    // As in the New set, a five-byte inquiry comes first and one for the record's own length
    // second, but no unit-ready sense goes before them.
    ASSERT_EQ(log.size(), 2u);
    for (const LoggedCommand& command : log) {
        ASSERT_EQ(command.cdb.size(), 10u);
        EXPECT_EQ(command.cdb[0], 0x12);
        EXPECT_EQ(Bytes(command.cdb.begin() + 6, command.cdb.end()), Bytes(4, 0)) << "6-byte block padded";
    }
    EXPECT_EQ(log[0].cdb[4], 5);
    EXPECT_EQ(log[1].cdb[4], 159) << "AdditionalLength 164 + 5, capped";

    const EngineInq& inquiry = engine_.m_EngineInq;
    EXPECT_EQ(inquiry.MaxGrayXRes, 600);
    EXPECT_EQ(inquiry.ADFMaxWidth, 3639);
    // The full length does not fit in sixteen bits, so the field holds what is left of it: 72000 -
    // 65536 = 6464.
    EXPECT_EQ(inquiry.ADFHardMaxLength, 72000 & 0xFFFF);
    EXPECT_EQ(inquiry.ADFMaxWidthWithOverscan, 0) << "nothing past byte 159 is read";
}

TEST_F(EmulatedDevice, CheckConditionFetchesTheSenseAndItsCode)
{
    for (bool newSet : {true, false}) {
        SCOPED_TRACE(newSet ? "New set" : "SCSI set");
        Bind(newSet);
        // The long sense matters to the SCSI set only, where it shows as a length of 32 in the
        // sense block checked below.
        engine_.m_bLongSense = !newSet;
        // The three values are the sense key, the ASC and the ASCQ; the last two must come back in
        // m_EngineSense, and together they select the jam code.
        scanner_->model().FailNextCommand({0x3, 0x80, 0x01});
        EngineInq record{};
        EXPECT_FALSE(newSet ? engine_.InquiryNew(record) : engine_.Inquiry(record));
        EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_ITEM_JAMMED);
        EXPECT_EQ(engine_.m_byLastStatus, kStatusCheckCondition);
        EXPECT_EQ(engine_.m_EngineSense.ASC, 0x80);
        EXPECT_EQ(engine_.m_EngineSense.ASCQ, 0x01);
        EXPECT_EQ(engine_.m_EngineSense.CommandInfo, 1u) << "the one padding byte the failed command moved";

        const auto log = Log();
        // Just the refused inquiry and its automatic sense: this sense key does not make the
        // engine repeat the command, as a UNIT ATTENTION does.
        ASSERT_EQ(log.size(), 2u);
        if (newSet) {
            // The last byte tells the two uses of 0xE3 apart: 0 asks for the sense of the failed
            // command, 1 is the unit-ready question that a binding sends first.
            EXPECT_EQ(log[1].cdb, (Bytes{0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 0})) << "a real sense";
        } else {
            EXPECT_EQ(log[1].cdb, (Bytes{0x03, 0, 0, 0, 32, 0, 0, 0, 0, 0})) << "long sense asked";
        }
    }
}

TEST_F(EmulatedDevice, NoSenseAndOtherRefusalsFailWithTheirCodes)
{
    Bind(true);
    auto sink = RecordErrors();
    EngineInq record{};
    // Sense key 0 after a CHECK CONDITION explains nothing, yet the command still counts as failed
    // and gets a code of its own.
    scanner_->model().FailNextCommand({0x0, 0x00, 0x00});
    EXPECT_FALSE(engine_.InquiryNew(record));
    EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_NO_SENSE);
    // Has to be checked before the next refusal, which does write such a line to the same sink.
    EXPECT_FALSE(HasLine(*sink, "Calling GetLastError()")) << "no error line for 'no sense'";

    scanner_->model().FailNextCommand({0x5, 0x24, 0x00});
    EXPECT_FALSE(engine_.InquiryNew(record));
    EXPECT_TRUE(HasLine(*sink, "Calling GetLastError(): Invalid CDB Field"));
}

// A UNIT ATTENTION is news of the unit that the scanner reports in place of running the command:
// the command goes once more, and refused again it fails with a code that is never 0, the table's
// own or one for a reset.
TEST_F(EmulatedDevice, AUnitAttentionRepeatsTheCommandOnceAndASecondOneFailsItWithACode)
{
    struct Case {
        SenseData sense;
        DWORD code;
    };
    const Case cases[] = {
        {{0x6, 0x28, 0x00}, SCANNER_ERR_UNKNOWN},   // not ready to ready
        {{0x6, 0x2A, 0x01}, SCANNER_ERR_UNKNOWN},   // parameters changed
        {{0x6, 0x29, 0x00}, SCANNER_ERR_BUS_RESET}, // a reset the table lists
        {{0x6, 0x29, 0x02}, SCANNER_ERR_BUS_RESET}, // a reset it does not
        {{0x6, 0x80, 0x02}, SCANNER_ERR_ADF_COVER_OPEN},
    };
    for (bool newSet : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(newSet ? "New set, " : "SCSI set, ") + std::to_string(c.sense.asc) + "/" +
                     std::to_string(c.sense.ascq));
        Bind(newSet);
        EngineInq record{};
        // One refusal gives the log its order: entry 0 is the refused inquiry, 1 its sense, and 2
        // the repeat.
        scanner_->model().FailCommands(c.sense, 0, 1);
        EXPECT_TRUE(newSet ? engine_.InquiryNew(record) : engine_.Inquiry(record));
        // The refused first try leaves no trace: its sense was fetched, but the repeat's success
        // sets the code back.
        EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_OK);
        EXPECT_EQ(record.ProductQualifier, 6) << "the record of the repeat";
        auto log = Log();
        // At least three, not exactly: the inquiry that gets through goes on to ask for the rest
        // of the record.
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0].status, kStatusCheckCondition);
        EXPECT_EQ(log[2].cdb, log[0].cdb) << "the same command again, after the sense";

        Bind(newSet);
        record = EngineInq{};
        // The two refusals fall on the inquiry and its repeat. The sense requests between them are
        // answered normally, or the code could not be fetched.
        scanner_->model().FailCommands(c.sense, 0, 2);
        EXPECT_FALSE(newSet ? engine_.InquiryNew(record) : engine_.Inquiry(record));
        EXPECT_EQ(engine_.m_ulLastError, c.code);
        EXPECT_EQ(Log().size(), 4u) << "the command and its sense, twice: no third try";
    }
}

TEST_F(EmulatedDevice, FailedPhaseAfterACheckConditionKeepsItsOwnCode)
{
    Bind(true);
    auto sink = RecordErrors();
    // Sets the stage: this failure leaves CHECK CONDITION as the last status, which the next
    // command must not take for its own.
    scanner_->model().FailNextCommand({0x3, 0x80, 0x03});
    EngineInq record{};
    ASSERT_FALSE(engine_.InquiryNew(record));
    scanner_->model().ClearCommandLog();
    // Taken as a base, because earlier commands may have cancelled the pipe already.
    const unsigned cancels = Cancels(UsbPipe::BulkOut);

    scanner_->host().StallPipe(UsbPipe::Control); // the next command block does not get through
    EXPECT_FALSE(engine_.InquiryNew(record));
    EXPECT_TRUE(Log().empty()) << "no sense is asked for the status left from before";
    EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_CANNOT_CONNECT);
    EXPECT_TRUE(HasLine(*sink, "Calling GetLastError(): Cannot connect to the scanner."));
    // A stalled command block has the pipes recovered at once, within the failing transaction;
    // after a time-out that work is left to the next one.
    EXPECT_EQ(Cancels(UsbPipe::BulkOut), cancels + 1);
}

TEST_F(EmulatedDevice, ScsiCommandBlockRecoversFromStallAndLostDeviceOnce)
{
    Bind(false);
    const unsigned resets = Resets(UsbPipe::BulkOut);
    // In the SCSI set the command block itself goes out over bulk-out, so this stall hits the
    // first phase. One reset and one repeat get it through.
    scanner_->host().StallPipe(UsbPipe::BulkOut);
    EXPECT_TRUE(engine_.TestUnitReady());
    EXPECT_EQ(Resets(UsbPipe::BulkOut), resets + 1);

    const unsigned opens = scanner_->host().Counters().opens;
    // The old handle is dead but a new open works, so the command succeeds after one reopen.
    scanner_->host().Reenumerate();
    EXPECT_TRUE(engine_.TestUnitReady());
    EXPECT_EQ(scanner_->host().Counters().opens, opens + 1);

    // Comes last because the failed reopen leaves the device closed, and no further command could
    // run on it.
    scanner_->host().SetPlugged(false);
    EXPECT_FALSE(engine_.TestUnitReady());
    EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_CANNOT_CONNECT);
    EXPECT_FALSE(device_.IsOpen());
}

TEST_F(EmulatedDevice, NewSetUnitReadyReportsTheUnitCondition)
{
    Bind(true);
    EXPECT_TRUE(engine_.TestUnitReadyNew());
    // Ready is the one success here that does not leave 0: the answer is a sense record, and its
    // "no sense" becomes the code.
    EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_NO_SENSE);

    // A unit condition stays until it is replaced, unlike FailNextCommand, which spends itself on
    // one command.
    scanner_->model().SetUnitCondition({0x2, 0x80, 0x02});
    EXPECT_FALSE(engine_.TestUnitReadyNew());
    EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_ADF_COVER_OPEN);

    scanner_->model().SetUnitCondition({0x6, 0x28, 0x00});
    EXPECT_FALSE(engine_.TestUnitReadyNew());
    EXPECT_EQ(engine_.m_ulLastError, SCANNER_ERR_UNKNOWN) << "news of the unit is not ready, nor code 0";
    // Cleared before the stall, so the next failure can come from the interface alone.
    scanner_->model().SetUnitCondition({});

    scanner_->host().StallPipe(UsbPipe::Control);
    EXPECT_FALSE(engine_.TestUnitReadyNew());
    EXPECT_EQ(engine_.m_ulLastError, LLD_ERR_CANNOT_CONNECT);
}

TEST_F(EmulatedDevice, WaitUnitReadyTriesTenTimesThenGivesTheLastCode)
{
    Bind(true);
    EXPECT_EQ(engine_.WaitUnitReady(), 0u);
    ASSERT_EQ(Log().size(), 1u);

    scanner_->model().ClearCommandLog();
    // The condition never clears during the wait, so the tries run out and the code of the last
    // one is returned.
    scanner_->model().SetUnitCondition({0x2, 0x04, 0x01});
    EXPECT_EQ(engine_.WaitUnitReady(), SCANNER_ERR_DEVICE_NOT_READY);
    EXPECT_EQ(Log().size(), 10u);
    EXPECT_EQ(engine_.m_ulCommandTimeout, CEngineInterface::kDefaultCommandTimeout);

    scanner_->model().SetUnitCondition({0x6, 0x2A, 0x01});
    EXPECT_EQ(engine_.WaitUnitReady(), SCANNER_ERR_UNKNOWN) << "ten answers of news are not ready";
    // The lasting condition has to go first; otherwise the third answer below would be news again
    // and not ready.
    scanner_->model().SetUnitCondition({});
    scanner_->model().ClearCommandLog();
    scanner_->model().FailCommands({0x6, 0x29, 0x00}, 0, 2);
    EXPECT_EQ(engine_.WaitUnitReady(), 0u) << "news twice, then ready";
    EXPECT_EQ(Log().size(), 3u);
}

TEST_F(EmulatedDevice, WaitUnitReadyStopsAtATimeOut)
{
    Bind(false);
    const unsigned cancels = Cancels(UsbPipe::BulkOut);
    scanner_->host().SetSilent(true);
    // A refusal is tried again up to ten times, but a time-out ends the wait at the first try.
    EXPECT_EQ(engine_.WaitUnitReady(), LLD_ERR_TIMEOUT);
    // A second try would have run the pipe recovery the first one left, which a silent host answers.
    EXPECT_EQ(Cancels(UsbPipe::BulkOut), cancels) << "one try only";
    EXPECT_EQ(engine_.m_ulCommandTimeout, CEngineInterface::kDefaultCommandTimeout);
}

// ---- Through the daemon in a second process ------------------------------------------------

Q480_TEST_CHILD(device_emulator_daemon) { return emulator::RunEmulatorDaemon(args); }

class DaemonTransaction : public testing_support::MachineRootTest {};

TEST_F(DaemonTransaction, DriverTalksToTheDaemonsScanner)
{
    const auto identity = emulator::IdentityFor(0);
    // Registers the scanner's path before the daemon starts and before the device below opens it.
    ASSERT_TRUE(emulator::InstallScanner(identity));
    testing_support::ChildProcess daemon("device_emulator_daemon", {"--instance", "0"});
    emulator::ControlClient rig(identity.instance);
    bool serving = false;
    // Waits for the daemon to come up, with up to 500 tries 10 ms apart, about five seconds of
    // sleep. The probe is the log clearing itself, so the count at the end starts from zero.
    for (int i = 0; i < 500 && !(serving = rig.ClearCommandLog()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(serving);

    CUSBDevice device;
    device.SetUniqueName(identity.interfacePath);
    // Opening with the flush resets both pipes and drains stale input before the first command.
    ASSERT_TRUE(device.Open(TRUE));
    CEngineInterface engine;
    engine.m_bNewCommandSet = true;
    ASSERT_TRUE(engine.SetDevice(&device, nullptr, 500));
    EXPECT_EQ(std::string(engine.m_EngineInq.VendorIdent, 5), "Norvy");
    EXPECT_EQ(engine.WaitUnitReady(), 0u);
    ASSERT_TRUE(rig.SetUnitCondition({0x2, 0x80, 0x03}));
    EXPECT_FALSE(engine.TestUnitReadyNew());
    EXPECT_EQ(engine.m_ulLastError, SCANNER_ERR_ADF_EMPTY);
    const auto log = rig.CommandLog();
    ASSERT_TRUE(log);
    // Three commands from the binding, one from WaitUnitReady and one from TestUnitReadyNew.
    EXPECT_EQ(log->size(), 5u);

    ASSERT_TRUE(rig.Shutdown());
    // Waiting for the process to end makes sure the scanner is gone before the next command is
    // sent.
    EXPECT_EQ(daemon.Wait(), 0);
    EXPECT_FALSE(engine.TestUnitReadyNew());
    // The lost connection replaces the "ADF empty" code left by the last unit-ready check.
    EXPECT_EQ(engine.m_ulLastError, LLD_ERR_CANNOT_CONNECT);
    device.Close();
}

} // namespace
