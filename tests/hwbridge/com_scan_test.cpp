// Scans through the hardware-interface class as the button application drives it: created
// through COM, customized for a button event, initialized, then configured, started, read and
// finished page by page, with its window's messages running inside the page-start wait.
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/runtime.h"
#include "platform/messages.h"
#include "scanner_fixture.h"

namespace {

using namespace hwbridge;
using namespace twain;

std::int32_t AddressOf(const void* data) { return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(data)); }

twainds::ExtInfoAnswer Number(std::uint32_t item)
{
    twainds::ExtInfoAnswer answer;
    answer.item = item;
    return answer;
}

// A grey page at 200 dpi, the resolution the jobs below ask for.
twainds::Page GreyPage()
{
    twainds::Page page;
    page.width = 40;
    page.length = 6;
    page.bitsPerPixel = 8;
    page.pixelType = TWPT_GRAY;
    page.resolution = 200;
    return page;
}

// A grey page whose one barcode carries the text.
twainds::Page BarcodePage(const char* barcode)
{
    twainds::Page page = GreyPage();
    twainds::ExtInfoAnswer text;
    text.itemType = TWTY_HANDLE;
    text.text = barcode;
    page.extInfo = {{TWEI_BARCODECOUNT, {Number(1)}}, {TWEI_BARCODETYPE, {Number(TWBT_PDF417)}},
                    {TWEI_BARCODETEXT, {text}}};
    return page;
}

void* ListAddress(std::int32_t list)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(static_cast<std::uint32_t>(list)));
}
// The text of a barcode list's first barcode.
std::string FirstBarcodeText(std::int32_t list) { return static_cast<const char*>(ListAddress(list)) + 16; }

class ComScanTest : public bridge_testing::BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        bridge_testing::InstallTestDevice({});
        bridge_testing::CreateComClass(bridge_, scanner_);
        if (HasFatalFailure())
            return;
        KPSCANINFO* defaults = nullptr;
        ASSERT_EQ(scanner_->GetDefaults(&defaults), S_OK);
        record_ = *defaults;
        CoTaskMemFree(defaults);
    }
    void TearDown() override
    {
        if (scanner_) {
            Command(KPSCAN_UNINITIALIZE);
            scanner_->Release();
        }
        if (bridge_)
            FreeLibrary(bridge_);
        CoUninitialize();
    }

    KPSTATUS Command(KPSCANCOMMAND command)
    {
        KPSTATUS status = 0;
        EXPECT_EQ(scanner_->ScanCommand(command, &record_, &status), S_OK);
        return status;
    }
    // The installed unit, the button event's selection ("SIMPLEX", "DUPLEX"), then the session.
    void Initialize(const std::string& selection)
    {
        LONG installed = 0;
        ASSERT_EQ(scanner_->IsInstalled(&installed), S_OK);
        ASSERT_EQ(installed, 1);
        record_.Value = AddressOf(selection.c_str());
        Command(KPSCAN_CUSTOMIZE_EVENT);
        record_.Value = 0;
        ASSERT_EQ(Command(KPSCAN_INITIALIZE), 0u);
    }
    HRESULT Configure()
    {
        record_.Xresolution = record_.Yresolution = 200;
        LONG written = 0;
        return scanner_->Scan(KPSCAN_CONFIG, &record_, 0, nullptr, &written);
    }
    HRESULT Step(KPSCANCOMMAND command, LONG& written)
    {
        written = -1;
        return scanner_->Scan(command, &record_, static_cast<LONG>(buffer_.size()), buffer_.data(), &written);
    }
    // One page: START, SCAN until the empty read, FINISH; the bytes read, or the failing HRESULT.
    HRESULT ScanPage(std::size_t& bytes)
    {
        bytes = 0;
        LONG written = 0;
        HRESULT hr = Step(KPSCAN_START, written);
        while (SUCCEEDED(hr) && written > 0) {
            bytes += static_cast<std::size_t>(written);
            hr = Step(KPSCAN_SCAN, written);
        }
        if (FAILED(hr))
            return hr;
        return scanner_->Scan(KPSCAN_FINISH, &record_, 0, nullptr, &written);
    }

    // The record carries a result block with room for the barcode list, detail level 1.
    void UseResultBlock()
    {
        block_.assign(320, 0);
        const std::int32_t detail = 1;
        std::memcpy(block_.data() + 304, &detail, 4);
        record_.SupportedDataTypes |= KPSCANMODE_SUPPORT_DSDATA;
        record_.Value = AddressOf(block_.data());
        record_.TPA = static_cast<std::int32_t>(block_.size());
    }
    // The barcode list the result block holds (0: none).
    std::int32_t ListInBlock() const
    {
        std::int32_t list = 0;
        std::memcpy(&list, block_.data() + 308, 4);
        return list;
    }

    HMODULE bridge_ = nullptr;
    IHardwareInterface* scanner_ = nullptr;
    std::vector<std::uint8_t> block_;
    KPSCANINFO record_{};
    std::vector<BYTE> buffer_ = std::vector<BYTE>(64000);
};

// A source that names no side, whether it numbers its pages or not: the sides the bridge turns
// page by page stay, from the job's front page on.
TEST_F(ComScanTest, DuplexSidesStayWhenTheSourceNamesNone)
{
    for (const bool numbered : {true, false}) {
        SCOPED_TRACE(numbered ? "numbered pages" : "no page information");
        std::vector<twainds::Page> pages(4, GreyPage());
        for (std::uint32_t i = 0; numbered && i < pages.size(); ++i)
            pages[i].extInfo = {{TWEI_PAGENUMBER, {Number(i + 1)}}};
        Ds().SetPages(pages);
        Initialize("DUPLEX");
        ASSERT_EQ(Configure(), S_OK);
        std::string sides;
        std::vector<std::int32_t> numbers;
        for (std::size_t page = 0; page < pages.size(); ++page) {
            std::size_t bytes = 0;
            LONG written = 0;
            ASSERT_EQ(Step(KPSCAN_START, written), S_OK) << page;
            EXPECT_EQ(record_.Xresolution, 200);
            sides += std::to_string(record_.ActiveSide);
            numbers.push_back(record_.PagesScanned);
            while (written > 0) {
                bytes += static_cast<std::size_t>(written);
                ASSERT_EQ(Step(KPSCAN_SCAN, written), S_OK);
            }
            EXPECT_EQ(bytes, 40u * 6);
            ASSERT_EQ(scanner_->Scan(KPSCAN_FINISH, &record_, 0, nullptr, &written), S_OK);
        }
        EXPECT_EQ(sides, "0101");
        if (numbered) {
            EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3, 4}));
        }
        Command(KPSCAN_UNINITIALIZE);
    }
}

// The application keeps one record from job to job and the source names no side: each job starts
// on a front, and only a duplex job turns the side, also after a job that ended on a back.
TEST_F(ComScanTest, EachJobStartsOnAFrontAndOnlyDuplexTurns)
{
    std::string sides;
    const auto job = [&](const std::string& selection, std::size_t pages) {
        Ds().SetPages(std::vector<twainds::Page>(pages, GreyPage()));
        record_.Value = AddressOf(selection.c_str());
        Command(KPSCAN_CUSTOMIZE_EVENT);
        record_.Value = 0;
        ASSERT_EQ(Configure(), S_OK);
        for (std::size_t page = 0; page < pages; ++page) {
            std::size_t bytes = 0;
            ASSERT_EQ(ScanPage(bytes), S_OK) << selection << " page " << page;
            sides += std::to_string(record_.ActiveSide);
        }
        sides += '|';
    };
    Initialize("DUPLEX");
    job("DUPLEX", 2);
    job("SIMPLEX", 3);
    job("DUPLEX", 3);
    job("SIMPLEX", 1);
    EXPECT_EQ(sides, "01|000|010|0|");
}

// The application's Cancel, run by a window procedure that the page-start wait dispatches,
// ends the wait at once as a cancel, whatever messages follow it.
TEST_F(ComScanTest, CancelDuringTheStartsWaitEndsItAsACancel)
{
    Ds().SetDelivery(twainds::Delivery::Never);
    Ds().SetPages({GreyPage()});
    Initialize("SIMPLEX");
    ASSERT_EQ(Configure(), S_OK);
    int cancels = 0;
    HWND window = platform::CreateMessageWindow([&](HWND self, UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == WM_APP) {
            ++cancels;
            Command(KPSCAN_CANCELSCAN);
            PostMessageW(self, WM_APP + 1, 0, 0); // the window's next message, as after a click
        }
        return 0;
    });
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PostMessageW(window, WM_APP, 0, 0));
    LONG written = 0;
    EXPECT_EQ(Step(KPSCAN_START, written), static_cast<HRESULT>(KPHARDWARE_STATUS_USERCANCEL));
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(Logged(DAT_USERINTERFACE, MSG_DISABLEDS).empty());
    DestroyWindow(window);
}

// An empty feeder refuses the page start; the next job of the session scans as usual.
TEST_F(ComScanTest, JobAfterAnEmptyFeederScans)
{
    Ds().SetPages({});
    Initialize("SIMPLEX");
    ASSERT_EQ(Configure(), S_OK);
    std::size_t bytes = 0;
    EXPECT_EQ(ScanPage(bytes), static_cast<HRESULT>(KPHARDWARE_STATUS_ADF_EMPTY));
    Ds().SetPages({GreyPage()});
    ASSERT_EQ(Configure(), S_OK);
    EXPECT_EQ(ScanPage(bytes), S_OK);
    EXPECT_EQ(bytes, 40u * 6);
}

// A page that ends inside its start hands the application one barcode list, the page end's.
TEST_F(ComScanTest, PageEndingInsideItsStartHandsOverOneBarcodeList)
{
    Ds().SetPages({BarcodePage("Q480-0001")});
    Initialize("SIMPLEX");
    ASSERT_EQ(Configure(), S_OK);
    UseResultBlock();
    LONG written = 0;
    const std::size_t blocksBefore = platform::TaskMemoryBlocksInUse();
    ASSERT_EQ(Step(KPSCAN_START, written), S_OK);
    EXPECT_EQ(written, 40 * 6) << "the whole page in the start's read";
    const std::int32_t list = ListInBlock();
    ASSERT_NE(list, 0);
    EXPECT_EQ(FirstBarcodeText(list), "Q480-0001");
    CoTaskMemFree(ListAddress(list)); // the application's to free
    EXPECT_EQ(platform::TaskMemoryBlocksInUse(), blocksBefore) << "a list built and never handed over is left";
    record_.Value = 0;
    ASSERT_EQ(Step(KPSCAN_SCAN, written), S_OK);
    EXPECT_EQ(written, 0);
}

// A start that fails after it built the page's barcode list has handed that list over with the
// record: the application frees it, and the read that ends the page leaves it alone.
TEST_F(ComScanTest, FailedStartLeavesItsBarcodeListToTheApplication)
{
    struct Case {
        const char* name;
        bool nullBuffer;    // the start's read is refused
        bool failImageInfo; // the start's image information fails
    };
    const Case cases[] = {{"null buffer", true, false}, {"image information", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ds().Reset();
        Ds().SetPages({BarcodePage("Q480-0002")});
        if (c.failImageInfo)
            Ds().AddFault({DG_IMAGE, DAT_IMAGEINFO, MSG_GET, 0, TWCC_BUMMER});
        Initialize("SIMPLEX");
        ASSERT_EQ(Configure(), S_OK);
        UseResultBlock();
        const std::size_t blocksBefore = platform::TaskMemoryBlocksInUse();
        LONG written = -1;
        const HRESULT started = c.nullBuffer ? scanner_->Scan(KPSCAN_START, &record_, 64, nullptr, &written)
                                             : Step(KPSCAN_START, written);
        EXPECT_TRUE(FAILED(started));
        EXPECT_EQ(written, 0);
        // The application frees every list the record hands it; the block keeps the address.
        std::int32_t handed = 0;
        auto freeHandedList = [&] {
            const std::int32_t list = ListInBlock();
            if (list != 0 && list != handed)
                CoTaskMemFree(ListAddress(list));
            handed = list;
        };
        freeHandedList();
        ASSERT_NE(handed, 0) << "the start built a list";
        do {
            Step(KPSCAN_SCAN, written);
            freeHandedList();
        } while (written > 0);
        EXPECT_EQ(platform::TaskMemoryBlocksInUse(), blocksBefore);
        record_.Value = 0;
        Command(KPSCAN_CANCELSCAN);
        Command(KPSCAN_UNINITIALIZE);
    }
}

// A page that ends inside its start whose end brings no list (its query fails) hands over the
// start's list.
TEST_F(ComScanTest, PageEndWithoutItsListKeepsTheStartsList)
{
    Ds().SetPages({BarcodePage("Q480-0003")});
    // The start's two queries (its values, then its barcodes) pass; the end's fails.
    Ds().AddFault({DG_IMAGE, CUSTDAT_EXTIMAGEINFO, MSG_GET, 0, TWCC_BUMMER, false, true, 2});
    Initialize("SIMPLEX");
    ASSERT_EQ(Configure(), S_OK);
    UseResultBlock();
    LONG written = 0;
    ASSERT_EQ(Step(KPSCAN_START, written), S_OK);
    EXPECT_EQ(written, 40 * 6) << "the whole page in the start's read";
    EXPECT_EQ(Logged(CUSTDAT_EXTIMAGEINFO, MSG_GET).size(), 3u);
    const std::int32_t list = ListInBlock();
    ASSERT_NE(list, 0);
    EXPECT_EQ(FirstBarcodeText(list), "Q480-0003");
    CoTaskMemFree(ListAddress(list));
    record_.Value = 0;
}

// A scan direction of 0 reaches the source as every other value does.
TEST_F(ComScanTest, ScanDirectionZeroIsSent)
{
    Ds().SetPages({GreyPage()});
    Initialize("SIMPLEX");
    ASSERT_EQ(Configure(), S_OK);
    record_.ScanDirection = 0;
    std::size_t bytes = 0;
    EXPECT_EQ(ScanPage(bytes), S_OK);
    const auto sent = Logged(DAT_USERINTERFACE, CUSTMSG_SENDSCANDIRECTION);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().values, std::vector<std::int64_t>{0});
}

// A unit number no installed unit answers leaves no earlier unit's class key in use.
TEST_F(ComScanTest, UnknownUnitNumberForgetsTheEarlierUnitsClassKey)
{
    const std::u16string key = platform::DeviceClassKeyPath(u"0000");
    ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, key, u"Net_Name", u"Floor-3"), ERROR_SUCCESS);
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, key, u"DFD_Skip", 1), ERROR_SUCCESS);
    const auto networkName = [this] {
        char name[14] = "unchanged";
        record_.Value = AddressOf(name);
        Command(KPSCAN_GET_NETWORKNAME);
        record_.Value = 0;
        return std::string(name);
    };
    record_.Value = 0;
    Command(KPSCAN_SET_FRIENDLY_NUMBER);
    EXPECT_EQ(networkName(), "Floor-3");
    record_.Value = 5; // "Norvy Q480 Scanner #5": not installed
    Command(KPSCAN_SET_FRIENDLY_NUMBER);
    EXPECT_EQ(networkName(), "");
    const auto recovery = static_cast<std::int32_t>(KPSCANMODE_SUPPORT_ZNR_DFDRECOVERY);
    EXPECT_EQ(record_.SupportedDataTypes & recovery, 0) << "DFD_Skip of the earlier unit";
}

} // namespace
