// The TWAIN adapter against the stand-in source: opening, the page-start wait in each way a
// source reports a ready page, memory transfers into the application's buffer, jobs, statuses.
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "platform/messages.h"
#include "scan_defaults.h"

namespace {

using namespace hwbridge;
using namespace twain;
using bridge_testing::DataSourcePath;

class TwainAdapterTest : public bridge_testing::BridgeTest {
protected:
    KPSCANINFO record_ = DefaultScanInfo();
    CTWAINwrap wrap_;

    // Starts a page and reads it whole in chunks of `chunk` bytes; the bytes delivered.
    std::vector<BYTE> ReadPage(std::int32_t chunk, KPSTATUS* lastStatus = nullptr)
    {
        std::vector<BYTE> page;
        std::vector<BYTE> buffer(static_cast<std::size_t>(chunk));
        for (int reads = 0; reads < 100000; ++reads) {
            KPSTATUS status = 0;
            bool end = false;
            const std::uint32_t got = wrap_.ReadScan(record_, buffer.data(), chunk, status, end);
            page.insert(page.end(), buffer.begin(), buffer.begin() + got);
            if (lastStatus)
                *lastStatus = status;
            if (end || status != 0)
                break;
        }
        return page;
    }
};

TEST_F(TwainAdapterTest, IdentifiersAreTheSmallestFreeAndComeBack)
{
    CTWAINwrap second;
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    ASSERT_EQ(second.Open(DataSourcePath()), 0u);
    EXPECT_EQ(wrap_.ConnectionId(), 1);
    EXPECT_EQ(second.ConnectionId(), 2);
    wrap_.Close();
    EXPECT_EQ(wrap_.ConnectionId(), 0);
    CTWAINwrap third;
    ASSERT_EQ(third.Open(DataSourcePath()), 0u);
    EXPECT_EQ(third.ConnectionId(), 1);
    // The session is opened with the bridge's identity and set up for the feeder.
    const auto feeder = Logged(DAT_CAPABILITY, MSG_SET, CAP_FEEDERENABLED);
    ASSERT_FALSE(feeder.empty());
    EXPECT_EQ(feeder.back().values, std::vector<std::int64_t>{1});
    EXPECT_FALSE(Logged(DAT_CAPABILITY, MSG_SET, CUSTCAP_KP4SESSION).empty());
    // Opening again closes the first session rather than leaving it open.
    ASSERT_EQ(third.Open(DataSourcePath()), 0u);
    EXPECT_EQ(Ds().OpenSessions(), 2);
}

TEST_F(TwainAdapterTest, OpenFailuresMapToStatusesAndLeaveNoSession)
{
    struct Case {
        const char* what;
        std::function<void(twainds::Control&)> arrange;
        std::u16string path;
        KPSTATUS expected;
    };
    const Case cases[] = {
        {"source busy", [](twainds::Control& ds) { ds.SetMaxSessions(0); }, DataSourcePath(),
         KPHARDWARE_STATUS_DRIVERBUSY},
        {"scanner offline", [](twainds::Control& ds) { ds.SetOpenFailure(TWCC_CHECKDEVICEONLINE); }, DataSourcePath(),
         KPHARDWARE_STATUS_NOTFOUND},
        {"no such library", [](twainds::Control&) {}, u"C:\\nowhere\\q480.ds", KPHARDWARE_STATUS_FAIL},
        {"library without DS_Entry", [](twainds::Control&) {}, platform::WindowsPath(Q480_NOT_A_DS_FILE),
         KPHARDWARE_STATUS_FAIL},
        {"source throws on the feeder",
         [](twainds::Control& ds) { ds.AddFault({DG_CONTROL, DAT_CAPABILITY, MSG_SET, CAP_FEEDERENABLED, 0, true}); },
         DataSourcePath(), KPHARDWARE_STATUS_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ds().Reset();
        c.arrange(Ds());
        EXPECT_EQ(wrap_.Open(c.path), c.expected);
        EXPECT_EQ(wrap_.ConnectionId(), 0);
        EXPECT_EQ(Ds().OpenSessions(), 0);
    }
    // Refusals of the feeder other than an exception are ignored.
    Ds().Reset();
    Ds().AddFault({DG_CONTROL, DAT_CAPABILITY, MSG_SET, CAP_FEEDERENABLED, TWCC_BADVALUE});
    EXPECT_EQ(wrap_.Open(DataSourcePath()), 0u);
}

TEST_F(TwainAdapterTest, EveryDeliveryOfAReadyPageStartsTheScan)
{
    for (twainds::Delivery delivery : {twainds::Delivery::PostedMessage, twainds::Delivery::InsideEnable,
                                       twainds::Delivery::WorkerThread}) {
        SCOPED_TRACE(static_cast<int>(delivery));
        Ds().Reset();
        Ds().SetDelivery(delivery);
        ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
        record_ = DefaultScanInfo();
        EXPECT_EQ(wrap_.StartScan(record_, ""), 0u);
        EXPECT_EQ(record_.WidthPixels, 8);
        EXPECT_EQ(record_.Lines, 4);
        EXPECT_LT(clock_.slept, 30000u);
        wrap_.Close();
    }
}

// A source that answers its enable with "check status" is enabled: its page is scanned and the
// job's end disables it.
TEST_F(TwainAdapterTest, EnableThatAsksToCheckTheStatusStartsTheScan)
{
    Ds().SetEnableAnswer(TWRC_CHECKSTATUS);
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
    EXPECT_EQ(ReadPage(1000).size(), 4u * 24);
    EXPECT_EQ(wrap_.FinishPage(record_), 0u);
    EXPECT_EQ(record_.Value, 1);
    EXPECT_EQ(Logged(DAT_USERINTERFACE, MSG_DISABLEDS).size(), 1u);
}

TEST_F(TwainAdapterTest, SourceThatNeverGetsReadyIsCancelledAfterThirtySecondsAndDisabled)
{
    Ds().SetDelivery(twainds::Delivery::Never);
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    EXPECT_EQ(wrap_.StartScan(record_, ""), KPHARDWARE_STATUS_USERCANCEL);
    EXPECT_GE(clock_.slept, 30000u);
    EXPECT_LE(clock_.slept, 30020u);
    // The job is over: the source is open again, and the next start enables it and scans.
    EXPECT_EQ(Logged(DAT_USERINTERFACE, MSG_DISABLEDS).size(), 1u);
    Ds().SetDelivery(twainds::Delivery::PostedMessage);
    EXPECT_EQ(wrap_.StartScan(record_, ""), 0u);
    EXPECT_EQ(Logged(DAT_USERINTERFACE, MSG_ENABLEDS).size(), 2u);
    EXPECT_EQ(ReadPage(1000).size(), 4u * 24);
}

TEST_F(TwainAdapterTest, QuitMessageEndsTheWaitAndIsPostedAgain)
{
    Ds().SetDelivery(twainds::Delivery::Never);
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    PostQuitMessage(3);
    EXPECT_TRUE(IsErrorStatus(wrap_.StartScan(record_, "")));
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 3u);
}

TEST_F(TwainAdapterTest, FirstPageSendsDirectionFormatAndColourCorrection)
{
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    record_.ScanDirection = 7;
    record_.RawDataFormat = 2;
    ASSERT_EQ(wrap_.StartScan(record_, "Vivid"), 0u);
    const auto direction = Logged(DAT_USERINTERFACE, CUSTMSG_SENDSCANDIRECTION);
    const auto format = Logged(DAT_USERINTERFACE, CUSTMSG_SENDRAWDATAFORMAT);
    ASSERT_EQ(direction.size(), 1u);
    ASSERT_EQ(format.size(), 1u);
    EXPECT_EQ(direction[0].values, std::vector<std::int64_t>{7});
    EXPECT_EQ(format[0].values, std::vector<std::int64_t>{2});
    const auto colour = Logged(DAT_CAPABILITY, MSG_SET, CUSTCAP_COLORCORRECTION);
    ASSERT_EQ(colour.size(), 1u);
    EXPECT_EQ(colour[0].text, "Vivid");
}

TEST_F(TwainAdapterTest, ColourLinesArriveRedGreenBlueWithPaddingUntouched)
{
    twainds::Page page;
    page.width = 2550;
    page.length = 3;
    Ds().SetPages({page});
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
    ASSERT_EQ(record_.WidthBytes, 7652);
    const std::vector<BYTE> bytes = ReadPage(2 * 7652);
    ASSERT_EQ(bytes.size(), 3u * 7652);
    for (int y = 0; y < 3; ++y) {
        const BYTE* line = bytes.data() + y * 7652;
        for (int x = 0; x < 2550 * 3; x += 3) {
            ASSERT_EQ(line[x], twainds::PageByte(y, x + 2)) << y << "," << x;
            ASSERT_EQ(line[x + 2], twainds::PageByte(y, x));
        }
        EXPECT_EQ(line[7650], twainds::PageByte(y, 7650));
        EXPECT_EQ(line[7651], twainds::PageByte(y, 7651));
    }
    EXPECT_EQ(record_.LinesScanned, 3);
}

TEST_F(TwainAdapterTest, WideColourLinesArriveRedGreenBlueSampleBySample)
{
    twainds::Page page;
    page.width = 3; // 18 bytes of 16-bit samples and 2 bytes of padding
    page.bitsPerPixel = 48;
    Ds().SetPages({page});
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
    ASSERT_EQ(record_.WidthBytes, 20);
    const std::vector<BYTE> bytes = ReadPage(1000);
    ASSERT_EQ(bytes.size(), 4u * 20);
    for (int y = 0; y < 4; ++y) {
        const BYTE* line = bytes.data() + y * 20;
        for (int x = 0; x < 18; x += 6) {
            const std::vector<BYTE> pixel(line + x, line + x + 6);
            const std::vector<BYTE> expected{twainds::PageByte(y, x + 4), twainds::PageByte(y, x + 5),
                                             twainds::PageByte(y, x + 2), twainds::PageByte(y, x + 3),
                                             twainds::PageByte(y, x),     twainds::PageByte(y, x + 1)};
            EXPECT_EQ(pixel, expected) << y << "," << x;
        }
        EXPECT_EQ(line[18], twainds::PageByte(y, 18));
    }
}

TEST_F(TwainAdapterTest, JpegPagesAreDeliveredAsTheyCome)
{
    // The application's own bits stay: 0x4 asks for JPEG transfer, 0x1 marks a JPEG page.
    for (auto [asked, marked] : {std::pair{0, 0x1}, {0x4, 0x5}, {0x500004, 0x500005}}) {
        twainds::Page page;
        page.compression = TWCP_JPEG;
        Ds().SetPages({page});
        record_ = DefaultScanInfo();
        record_.Compression = asked;
        ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
        ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
        EXPECT_EQ(record_.Compression, marked);
        const std::vector<BYTE> bytes = ReadPage(1000);
        ASSERT_EQ(bytes.size(), 4u * 24);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            ASSERT_EQ(bytes[i], twainds::PageByte(static_cast<std::int32_t>(i / 24), static_cast<std::int32_t>(i % 24)))
                << std::hex << asked << " byte " << i;
        wrap_.Close();
    }
}

// Pages whose size the image information cannot give are read until the source ends them:
// an unknown length (0 or less), and compressed data, which may take more than the raw size.
TEST_F(TwainAdapterTest, PagesOfUnknownSizeAreReadToTheSourcesEnd)
{
    struct Case {
        const char* what;
        std::int32_t length;
        std::uint16_t compression;
        bool endsOnFurtherCall;
    };
    const Case cases[] = {
        {"length 0", 0, TWCP_NONE, false},
        {"length unknown", -1, TWCP_NONE, false},
        {"JPEG beyond its raw size", 4, TWCP_JPEG, false},
        {"JPEG ending on a further call", 4, TWCP_JPEG, true},
    };
    std::vector<BYTE> sevenLines;
    for (std::int32_t i = 0; i < 7 * 24; ++i)
        sevenLines.push_back(twainds::PageByte(i / 24, i % 24));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        twainds::Page page;
        page.width = 24;
        page.bitsPerPixel = 8;
        page.pixelType = TWPT_GRAY;
        page.length = c.length;
        page.rows = 7;
        page.compression = c.compression;
        page.endsOnFurtherCall = c.endsOnFurtherCall;
        Ds().SetPages({page});
        record_ = DefaultScanInfo();
        ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
        ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
        KPSTATUS status = 0;
        EXPECT_EQ(ReadPage(48, &status), sevenLines);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(Logged(CUSTDAT_EXTIMAGEINFO, MSG_GET).size(), 2u) << "the page's start and end";
        wrap_.Close();
        Ds().ClearLog();
    }
}

// A page of known size is whole at its raw size. A source that ends the transfer only on the
// call after the last lines is asked once more, so the page's end values are read; the page's
// bytes stay what the raw size holds.
TEST_F(TwainAdapterTest, RawPageWholeWithoutItsEndIsAskedOnceMore)
{
    for (const bool endsOnFurtherCall : {false, true}) {
        SCOPED_TRACE(endsOnFurtherCall ? "ends on a further call" : "ends with the last lines");
        twainds::Page page;
        page.endsOnFurtherCall = endsOnFurtherCall;
        Ds().SetPages({page});
        ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
        ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
        EXPECT_EQ(ReadPage(1000).size(), 4u * 24);
        EXPECT_EQ(Logged(DAT_IMAGEMEMXFER, MSG_GET).size(), endsOnFurtherCall ? 2u : 1u);
        EXPECT_EQ(Logged(CUSTDAT_EXTIMAGEINFO, MSG_GET).size(), 2u) << "the page's start and end";
        EXPECT_EQ(record_.LinesScanned, 4);
        // Once ended, the page asks the source for nothing more.
        BYTE buffer[24];
        KPSTATUS status = 0;
        bool end = false;
        EXPECT_EQ(wrap_.ReadScan(record_, buffer, sizeof(buffer), status, end), 0u);
        EXPECT_TRUE(end);
        EXPECT_EQ(Logged(DAT_IMAGEMEMXFER, MSG_GET).size(), endsOnFurtherCall ? 2u : 1u);
        EXPECT_EQ(wrap_.FinishPage(record_), 0u);
        EXPECT_EQ(record_.Value, 1);
        wrap_.Close();
        Ds().ClearLog();
    }
}

// A source that sends more rows than its page has: the application gets the page's lines, for
// any buffer.
TEST_F(TwainAdapterTest, RawPageGivesItsLinesWhateverTheBuffer)
{
    for (const std::int32_t buffer : {24, 48, 72, 120, 1000}) {
        SCOPED_TRACE(buffer);
        twainds::Page page;
        page.rows = 8;
        Ds().SetPages({page});
        ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
        ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
        EXPECT_EQ(ReadPage(buffer).size(), 4u * 24);
        EXPECT_EQ(record_.LinesScanned, 4);
        wrap_.Close();
    }
}

// A page whose bytes all came is whole even when the call for its end fails; that failure ends
// the job at the page's finish, without the clean-end mark, though the source has more pages.
TEST_F(TwainAdapterTest, WholePageWhoseEndCannotBeLearnedEndsTheJob)
{
    twainds::Page page;
    page.endsOnFurtherCall = true;
    Ds().SetPages({page, page});
    Ds().AddFault({DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, 0, TWCC_BUMMER, false, true, 1});
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
    KPSTATUS status = 99;
    EXPECT_EQ(ReadPage(1000, &status).size(), 4u * 24);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(Logged(DAT_IMAGEMEMXFER, MSG_GET).size(), 2u);
    EXPECT_NE(wrap_.FinishPage(record_), 0u);
    EXPECT_EQ(record_.Value, 0);
    EXPECT_EQ(Logged(DAT_USERINTERFACE, MSG_DISABLEDS).size(), 1u);
}

TEST_F(TwainAdapterTest, BufferSmallerThanALineFailsWithoutAskingTheSource)
{
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
    BYTE buffer[23] = {};
    KPSTATUS status = 0;
    bool end = true;
    EXPECT_EQ(wrap_.ReadScan(record_, buffer, sizeof(buffer), status, end), 0u);
    EXPECT_FALSE(end);
    EXPECT_EQ(status, KPHARDWARE_STATUS_FAIL);
    EXPECT_TRUE(Logged(DAT_IMAGEMEMXFER, MSG_GET).empty());
    // A buffer that holds a line reads the page from its start.
    EXPECT_EQ(ReadPage(24).size(), 4u * 24);
}

TEST_F(TwainAdapterTest, JobRunsUntilThePendingCountReachesZero)
{
    twainds::Page page;
    page.endOfJob = 5;
    Ds().SetPages({page, page, page});
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    EXPECT_EQ(wrap_.GetAdfStatus(), KPHARDWARE_STATUS_ADF_PAGE); // feeder enabled and loaded
    std::vector<std::int32_t> values;
    for (int pageNumber = 0; pageNumber < 3; ++pageNumber) {
        ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
        // The page being transferred is still to come, the first one too.
        EXPECT_EQ(wrap_.GetAdfStatus(), KPHARDWARE_STATUS_ADF_PAGE) << "page " << pageNumber;
        ASSERT_EQ(ReadPage(64).size(), 96u);
        ASSERT_EQ(wrap_.FinishPage(record_), 0u);
        values.push_back(record_.Value);
        EXPECT_EQ(record_.Endorser, 5);
        EXPECT_EQ(wrap_.GetAdfStatus(), pageNumber < 2 ? KPHARDWARE_STATUS_ADF_PAGE : KPHARDWARE_STATUS_ADF_EMPTY);
    }
    EXPECT_EQ(values, (std::vector<std::int32_t>{0, 0, 1}));
    EXPECT_EQ(Logged(DAT_USERINTERFACE, MSG_ENABLEDS).size(), 1u); // later pages need no enable
    EXPECT_EQ(Logged(DAT_USERINTERFACE, MSG_DISABLEDS).size(), 1u);
    // The emptied feeder is remembered until the source is opened again.
    EXPECT_EQ(wrap_.GetAdfStatus(), KPHARDWARE_STATUS_ADF_EMPTY);
    wrap_.Close();
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    EXPECT_EQ(wrap_.GetAdfStatus(), KPHARDWARE_STATUS_ADF_PAGE);
}

TEST_F(TwainAdapterTest, ReadErrorEndsTheJobWithoutTheCleanEndMark)
{
    twainds::Page jammed;
    jammed.failCondition = TWCC_PAPERJAM;
    Ds().SetPages({jammed});
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    ASSERT_EQ(wrap_.StartScan(record_, ""), 0u);
    KPSTATUS status = 0;
    EXPECT_TRUE(ReadPage(64, &status).empty());
    EXPECT_EQ(status, KPHARDWARE_STATUS_PAPERJAM);
    EXPECT_EQ(wrap_.FinishPage(record_), 0u);
    EXPECT_EQ(record_.Value, 0);
}

TEST_F(TwainAdapterTest, FeederStatusFromTheSource)
{
    ASSERT_EQ(wrap_.Open(DataSourcePath()), 0u);
    twainds::Capability loaded = Ds().GetCapability(CAP_FEEDERLOADED);
    loaded.values = {0};
    Ds().SetCapability(CAP_FEEDERLOADED, loaded);
    EXPECT_EQ(wrap_.GetAdfStatus(), KPHARDWARE_STATUS_ADF_EMPTY);
    Ds().AddFault({DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, CAP_FEEDERENABLED, 0, true});
    EXPECT_EQ(wrap_.GetAdfStatus(), KPHARDWARE_STATUS_FAIL);
    CTWAINwrap closed;
    EXPECT_EQ(closed.GetAdfStatus(), KPHARDWARE_STATUS_FAIL);
    EXPECT_EQ(closed.StartScan(record_, ""), KPHARDWARE_STATUS_FAIL);
    EXPECT_EQ(closed.ShowNetWaitDialog(), KPHARDWARE_STATUS_FAIL);
}

TEST(TwainStatusTest, ResultWordsMapToApplicationStatuses)
{
    struct Case {
        std::uint32_t word;
        KPSTATUS status;
    };
    const Case cases[] = {
        {0, 0}, {2, 0}, {6, 0}, {3, KPHARDWARE_STATUS_USERCANCEL},
        {0x20001, KPHARDWARE_STATUS_OUT_OF_MEMORY}, {0x30001, KPHARDWARE_STATUS_OUT_OF_MEMORY},
        {0x40001, KPHARDWARE_STATUS_DRIVERBUSY}, {0x140001, KPHARDWARE_STATUS_PAPERJAM},
        {0x150001, KPHARDWARE_STATUS_DOUBLE_FEED}, {0x170001, KPHARDWARE_STATUS_NOTFOUND},
        {0x180001, KPHARDWARE_STATUS_LIDOPEN}, {0x1D0001, KPHARDWARE_STATUS_ADF_EMPTY},
        {0x80000001, KPHARDWARE_STATUS_DOCSKEW}, {0x80010001, KPHARDWARE_STATUS_SHIPLOCK},
        {0x80020001, KPHARDWARE_STATUS_BLANK_PAGE}, {0x10001, KPHARDWARE_STATUS_FAIL},
        {0xB0001, KPHARDWARE_STATUS_FAIL}, {4, KPHARDWARE_STATUS_FAIL}, {5, KPHARDWARE_STATUS_FAIL},
        {7, KPHARDWARE_STATUS_FAIL}, {9, KPHARDWARE_STATUS_FAIL},
    };
    CTWAINwrap wrap;
    for (const Case& c : cases)
        EXPECT_EQ(wrap.MapTwainStatus(c.word), c.status) << std::hex << c.word;
}

} // namespace
