// The scan-command dispatch: the statuses and values each command answers, the commands a
// scanner object without a data source answers, and a job through Scan.
#include <cstring>
#include <vector>

#include "../support/recording_sink.h"
#include "scanner_fixture.h"

namespace {

using namespace hwbridge;
using namespace twain;
using bridge_testing::InstallTestDevice;

// Two helpers drive the same scanner: Command for the commands that answer only a status, and Scan
// for the ones that move data through a buffer. Scan works on info_, so whatever one step of a job
// leaves in the record is what the next step reads. A test that runs a job calls Open first.
class DispatchTest : public bridge_testing::BridgeTest {
protected:
    KPSTATUS Command(KPSCANCOMMAND command, KPSCANINFO* info = nullptr)
    {
        // No test expects 99, so a dispatch that never writes the status shows up instead of
        // passing for success. The check below is EXPECT because ASSERT can only be used in a
        // function returning void.
        KPSTATUS status = 99;
        EXPECT_EQ(scanner_.DispatchScanCommand(command, info, &status), S_OK);
        return status;
    }
    HRESULT Scan(KPSCANCOMMAND command, std::vector<BYTE>& buffer, LONG& written)
    {
        // A dispatch that leaves the count alone stays visible as -7, so a test that finds 0 knows
        // the 0 was written.
        written = -7;
        return scanner_.DispatchScan(command, &info_, static_cast<LONG>(buffer.size()), buffer.data(), &written);
    }
    void Open()
    {
        // The order matters: the device must be installed before it can be found, and found before
        // KPSCAN_INITIALIZE can succeed. Without a device that command answers
        // KPHARDWARE_STATUS_FAIL.
        InstallTestDevice({});
        LONG status = 0;
        scanner_.FindInstalledDevice(&status);
        ASSERT_EQ(status, 1);
        ASSERT_EQ(Command(KPSCAN_INITIALIZE, &info_), 0u);
    }

    bridge_testing::TestScanner scanner_;
    KPSCANINFO info_ = DefaultScanInfo();
};

class ScannerTraceTest : public testing_support::PublishedSinkTest {};

TEST_F(ScannerTraceTest, ConstructionAndDestructionAreTraced)
{
    // The level is set before the object exists because the constructor itself traces. The inner
    // block then ends the object's life, so the destructor's line is in the sink before the lines
    // are compared.
    SetLevel(u"KP4ZNRHAL Interface", LEC_INFO);
    { bridge_testing::TestScanner scanner; }
    EXPECT_EQ(sink_->Lines(u"KP4ZNRHAL Interface"),
              (std::vector<std::string>{"4 ctor<KP4ZNRHAL> Entered.", "4 ctor<KP4ZNRHAL> Exited.", "4 ~ctor(KP4ZNRHAL)"}));
}

TEST_F(DispatchTest, QueriesAnswerTheModelsValues)
{
    struct Case {
        KPSCANCOMMAND command;
        std::int32_t value;
    };
    const Case cases[] = {
        {KPSCAN_GETMINHEIGHT, 256}, {KPSCAN_GETMINWIDTH, 197}, {KPSCAN_GET_MIN_ADF_LONG_DOC_LIMIT, 17000},
        {KPSCAN_GETBORDERFILLSUPPORT, 0}, {KPSCAN_ISBORDERFILLENABLED, 0}, {KPSCAN_CONTROLBORDERFILL, 0},
        {KPSCAN_GET_SCANNER_TYPE, 1},
    };
    for (const Case& c : cases) {
        KPSCANINFO info{};
        // The start value -5 is none of the expected answers, so the three border-fill queries
        // must really write their 0.
        info.Value = -5;
        EXPECT_EQ(Command(c.command, &info), 0u);
        EXPECT_EQ(info.Value, c.value) << c.command;
    }
}

TEST_F(DispatchTest, CommandsOutsideTheTableAreAcceptedUnchanged)
{
    for (KPSCANCOMMAND command : {KPSCAN_RESETSCANNER, KPSCAN_CALIBRATE, KPSCAN_LOAD_ADF, KPSCAN_GETLAMPSTATUS,
                                  KPSCAN_SET_NETWORKNAME, static_cast<KPSCANCOMMAND>(0x12345)}) {
        KPSCANINFO info = DefaultScanInfo();
        // The whole record is compared byte by byte with this copy, so a change to any field fails
        // the test without a list of fields to keep up to date.
        const KPSCANINFO before = info;
        EXPECT_EQ(Command(command, &info), 0u);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0);
        EXPECT_EQ(scanner_.LastStatus(), 0u);
    }
}

TEST_F(DispatchTest, CustomizeEventComparesExactly)
{
    struct Case {
        const char* name;
        std::int32_t before, after;
    };
    // The before values are chosen so that a loose match would show: "duplex" starts at 0 and
    // would become 1 if case were ignored, and "SIMPLEX " starts at 1 and would become 0 if the
    // trailing space were dropped.
    const Case cases[] = {{"DUPLEX", 0, 1}, {"SIMPLEX", 1, 0}, {"duplex", 0, 0}, {"SIMPLEX ", 1, 1}, {"", 1, 1}};
    for (const Case& c : cases) {
        KPSCANINFO info{};
        info.Duplex = c.before;
        // The record carries the address of the text in a 32-bit field, so this works only where
        // the address fits in 32 bits.
        info.Value = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(c.name));
        EXPECT_EQ(Command(KPSCAN_CUSTOMIZE_EVENT, &info), 0u);
        EXPECT_EQ(info.Duplex, c.after) << c.name;
    }
    KPSCANINFO none{};
    none.Duplex = 1;
    EXPECT_EQ(Command(KPSCAN_CUSTOMIZE_EVENT, &none), 0u); // a null name changes nothing
    EXPECT_EQ(none.Duplex, 1);
}

TEST_F(DispatchTest, NetworkNameIsCutToTheApplicationsBuffer)
{
    InstallTestDevice({});
    scanner_.FindInstalledDevice(nullptr);
    // The name is written after the device was found, so the answer has to come from the registry
    // at the time of the command and not from something kept since the search.
    platform::RegistryWriteString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(u"0000"), u"Net_Name",
                                  u"Scanner-on-the-third-floor");
    char buffer[20];
    std::memset(buffer, 'Z', sizeof(buffer));
    KPSCANINFO info{};
    info.Value = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(buffer));
    EXPECT_EQ(Command(KPSCAN_GET_NETWORKNAME, &info), 0u);
    // Thirteen characters and the NUL take bytes 0 to 13, so byte 14 must still hold the fill. The
    // full name has 26 characters and would overrun even this 20-byte buffer.
    EXPECT_STREQ(buffer, "Scanner-on-th");
    EXPECT_EQ(buffer[14], 'Z');
}

TEST_F(DispatchTest, DfdSkipKeepsOrClearsTheRecoveryBit)
{
    InstallTestDevice({});
    const auto recovery = static_cast<std::int32_t>(KPSCANMODE_SUPPORT_ZNR_DFDRECOVERY);
    // Both rounds use the same scanner, so the second one also shows that a changed registry value
    // takes effect without a new object.
    for (auto [skip, kept] : {std::pair{1u, true}, {0u, false}}) {
        platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(u"0000"), u"DFD_Skip", skip);
        KPSCANINFO info = DefaultScanInfo();
        info.Value = 0;
        Command(KPSCAN_SET_FRIENDLY_NUMBER, &info);
        scanner_.ApplyDfdSkip(info);
        EXPECT_EQ((info.SupportedDataTypes & recovery) != 0, kept);
        // The scanner's own default record must follow the caller's record, or the two would
        // disagree about recovery.
        EXPECT_EQ((scanner_.DefaultRecord().SupportedDataTypes & recovery) != 0, kept);
    }
}

TEST_F(DispatchTest, WithoutADataSourceEveryStepFailsCleanly)
{
    std::vector<BYTE> buffer(64);
    LONG written = 0;
    EXPECT_EQ(Command(KPSCAN_GETADFSTATUS), KPHARDWARE_STATUS_FAIL);
    // Uninitialize and cancel succeed with nothing open, so an application may send them in this
    // state too.
    EXPECT_EQ(Command(KPSCAN_UNINITIALIZE), 0u);
    EXPECT_EQ(Command(KPSCAN_CANCELSCAN), 0u);
    EXPECT_EQ(Command(KPSCAN_SHOW_NET_WAIT_DIALOG, &info_), KPHARDWARE_STATUS_FAIL);
    // The two steps report failure differently. The configuration answers E_FAIL and puts the
    // status in written, while the start returns the status itself as the result and sets written
    // to 0.
    EXPECT_EQ(Scan(KPSCAN_CONFIG, buffer, written), E_FAIL);
    EXPECT_EQ(written, static_cast<LONG>(KPHARDWARE_STATUS_FAIL));
    EXPECT_EQ(Scan(KPSCAN_START, buffer, written), static_cast<HRESULT>(KPHARDWARE_STATUS_FAIL));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(Command(KPSCAN_INITIALIZE, &info_), KPHARDWARE_STATUS_FAIL); // no device: no data-source path
    // This goes to DispatchScan directly because the Scan helper always passes a record.
    EXPECT_EQ(scanner_.DispatchScan(KPSCAN_SCAN, nullptr, 0, nullptr, &written), E_POINTER);
}

TEST_F(DispatchTest, JobPagesEndWithAnEmptyReadAndTheLastPageEndsTheJob)
{
    twainds::Page page;
    Ds().SetPages({page, page});
    Open();
    std::vector<BYTE> buffer(40); // one line of 24 bytes per read
    LONG written = 0;
    ASSERT_EQ(Scan(KPSCAN_CONFIG, buffer, written), S_OK);
    EXPECT_EQ(written, 0);
    std::vector<std::int32_t> ends;
    for (int pageNumber = 0; pageNumber < 2; ++pageNumber) {
        LONG total = 0;
        ASSERT_EQ(Scan(KPSCAN_START, buffer, written), S_OK);
        // The start already delivers data, so the total begins with its count. For each page that
        // is 24 from the start, 24 from each of three reads, then a read of 0 that ends the loop,
        // 96 in all.
        for (total = written; written != 0; total += written)
            ASSERT_EQ(Scan(KPSCAN_SCAN, buffer, written), S_OK);
        EXPECT_EQ(total, 4 * 24);
        ASSERT_EQ(Scan(KPSCAN_FINISH, buffer, written), S_OK);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(Command(KPSCAN_GETADFSTATUS), pageNumber == 0 ? KPHARDWARE_STATUS_ADF_PAGE : KPHARDWARE_STATUS_ADF_EMPTY);
        // The finish leaves 0 in Value while another page waits and 1 after the last one; the
        // marks are collected here and compared after the loop.
        ends.push_back(info_.Value);
    }
    EXPECT_EQ(ends, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(Command(KPSCAN_UNINITIALIZE), 0u);
    EXPECT_EQ(Ds().OpenSessions(), 0);
}

// An application that leaves Value as the last command left it (the end-of-job mark 1, or any
// number below 0x10000) gives no text and no buffer with it: nothing is read or written there,
// and the next job configures and scans as with no option text and no result block.
TEST_F(DispatchTest, SmallValueIsNoTextAndNoBuffer)
{
    Ds().SetPages({twainds::Page{}});
    Open();
    // The buffer holds the whole 96-byte page, so the start delivers it in one go and these jobs
    // need no KPSCAN_SCAN.
    std::vector<BYTE> buffer(1000);
    LONG written = 0;
    ASSERT_EQ(Scan(KPSCAN_CONFIG, buffer, written), S_OK);
    ASSERT_EQ(Scan(KPSCAN_START, buffer, written), S_OK);
    ASSERT_EQ(Scan(KPSCAN_FINISH, buffer, written), S_OK);
    ASSERT_EQ(info_.Value, 1);
    // The record now announces a 320-byte result block, so only the small number in Value keeps
    // the scan from writing to it.
    info_.SupportedDataTypes |= KPSCANMODE_SUPPORT_DSDATA;
    info_.TPA = 320;
    // The end-of-job mark and the highest number that still counts as no address; 0x10000 would be
    // the first beyond it.
    for (const std::int32_t value : {1, 0xFFFF}) {
        SCOPED_TRACE(value);
        info_.Duplex = 1;
        for (KPSCANCOMMAND command : {KPSCAN_CUSTOMIZE_EVENT, KPSCAN_SET_COLOR_CORRECTION, KPSCAN_GET_NETWORKNAME}) {
            // Value is set again before each step because an earlier step may have changed it, as
            // the finish does with its mark.
            info_.Value = value;
            EXPECT_EQ(Command(command, &info_), 0u) << command;
        }
        EXPECT_EQ(info_.Duplex, 1);
        info_.Value = value;
        ASSERT_EQ(Scan(KPSCAN_CONFIG, buffer, written), S_OK);
        info_.Value = value;
        ASSERT_EQ(Scan(KPSCAN_START, buffer, written), S_OK);
        EXPECT_EQ(written, 4 * 24);
        ASSERT_EQ(Scan(KPSCAN_FINISH, buffer, written), S_OK);
    }
    EXPECT_TRUE(Logged(DAT_CAPABILITY, MSG_SET, CUSTCAP_COLORCORRECTION).empty());
}

TEST_F(DispatchTest, SkewedStartMakesTheFinishReportSkew)
{
    Open();
    std::vector<BYTE> buffer(64);
    LONG written = 0;
    ASSERT_EQ(Scan(KPSCAN_CONFIG, buffer, written), S_OK);
    // The fault is added after the configuration, so the start is the step that meets it.
    Ds().AddFault({DG_IMAGE, DAT_IMAGEINFO, MSG_GET, 0, CUSTCC_DOCSKEW});
    EXPECT_EQ(Scan(KPSCAN_START, buffer, written), static_cast<HRESULT>(KPHARDWARE_STATUS_DOCSKEW));
    // A paper jam is raised while the page is being ended, yet the finish still has to report the
    // skew found at the start: the earlier condition wins.
    Ds().AddFault({DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, 0, TWCC_PAPERJAM});
    EXPECT_EQ(Scan(KPSCAN_FINISH, buffer, written), static_cast<HRESULT>(KPHARDWARE_STATUS_DOCSKEW));
}

// A window from one end of the 32-bit range to the other: its extents are held to the range.
TEST_F(DispatchTest, WindowAcrossTheWholeRangeIsHeldToIt)
{
    Open();
    // The distance between the two ends is 4294967295, which would wrap to -1 in a signed 32-bit
    // field. The expected result starts at 0 with the largest extent the field can hold.
    info_.Window = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    std::vector<BYTE> buffer(64);
    LONG written = 0;
    Scan(KPSCAN_CONFIG, buffer, written);
    EXPECT_EQ(info_.Lines, INT32_MAX);
    EXPECT_EQ(info_.WidthPixels, INT32_MAX);
    EXPECT_EQ(info_.Window.xPos, 0);
    EXPECT_EQ(info_.Window.xExtent, INT32_MAX);
}

TEST_F(DispatchTest, ColourCorrectionIsSentAtTheStart)
{
    Open();
    const char text[] = "Natural";
    // The text comes in a record of its own while the job runs on info_, so the scanner has to
    // remember it between the two calls.
    KPSCANINFO colour{};
    colour.Value = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(text));
    Command(KPSCAN_SET_COLOR_CORRECTION, &colour);
    std::vector<BYTE> buffer(64);
    LONG written = 0;
    ASSERT_EQ(Scan(KPSCAN_CONFIG, buffer, written), S_OK);
    ASSERT_EQ(Scan(KPSCAN_START, buffer, written), S_OK);
    const auto sets = Logged(DAT_CAPABILITY, MSG_SET, CUSTCAP_COLORCORRECTION);
    // Exactly one set is expected, so sending the text at both the configuration and the start
    // would fail here.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].text, "Natural");
}

} // namespace
