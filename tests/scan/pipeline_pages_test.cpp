// Pages through the pipeline host over the whole stack (the in-process HAL bound to a copy of the
// HAL service over the driver, and the emulated feeder), as a scanning host reads them: every side
// the scanner handed out reaches the host whole, in order and with its side, a sheet fault ends the
// job with the driver's error, and a cancelled job leaves the next job to start on the next sheet.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jpeg_segments.h"
#include "page_readers.h"
#include "pipeline/pipeline_host.h"
#include "platform/com/bstr_holders.h"
#include "settings_request.h"
#include "stack_fixture.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_codes.h"

namespace {

using emulator::SheetFault;

constexpr std::uint32_t kSheetLines = 40;
constexpr ULONGLONG kBlockSize = 256 * 1024; // q480-scan's payload: a sheet fits one Produce
constexpr LONG kBlockCount = 64;
// The driver's error codes the faults end the job with.
constexpr LONG kPaperJam = 2;
constexpr LONG kItemJammed = 8;
constexpr LONG kDoubleFeed = 10;
constexpr LONG kCancelledAtPanel = 31;
constexpr LONG kCoverOpen = 4;
constexpr LONG kFeederEmpty = 7;
constexpr LONG kMisfeed = 78;
constexpr LONG kCannotConnect = 0x8000;

struct Format {
    bool duplex;
    bool jpeg;
    std::string Name() const { return std::string(duplex ? "duplex" : "simplex") + (jpeg ? " JPEG" : " raw"); }
};
constexpr Format kFormats[] = {{false, false}, {true, false}, {false, true}, {true, true}};

class PipelinePagesTest : public testing_support::StackTest {
protected:
    void TearDown() override
    {
        Close();
        testing_support::StackTest::TearDown();
    }

    // Bound and locked, with a configured host whose payload has `blocks` blocks of `blockSize`.
    void Open(const Format& format, ULONGLONG blockSize = kBlockSize, LONG blocks = kBlockCount)
    {
        CLSID inProc{};
        ASSERT_EQ(CLSIDFromString(testing_support::kInProcClass, &inProc), S_OK);
        ASSERT_EQ(CoCreateInstance(inProc, nullptr, CLSCTX_INPROC_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal_)),
                  S_OK);
        ASSERT_EQ(Control(hal_, ZNRHAL_CC_OPEN_SCANNER,
                          u"<HAL_CLSID>" + std::u16string(testing_support::kServiceClass0) + u"</HAL_CLSID>"),
                  S_OK);
        LONG status = 0;
        ASSERT_EQ(hal_->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 5000), S_OK);
        NewHost(format, blockSize, blocks);
    }
    // A host of its own for the next job, configured as the first.
    void NewHost(const Format& format, ULONGLONG blockSize = kBlockSize, LONG blocks = kBlockCount)
    {
        host_.reset();
        std::u16string supported;
        ASSERT_EQ(Control(hal_, ZNRHAL_CC_GET_SUPPORTED, u"", &supported), S_OK);
        scan::ScanOptions options;
        options.mode = scan::ColourMode::Gray;
        options.resolution = 100;
        options.duplex = format.duplex;
        options.format = format.jpeg ? scan::FileFormat::Jpeg : scan::FileFormat::Png;
        const auto request = scan::BuildSettingsRequest(supported, options);
        ASSERT_TRUE(std::holds_alternative<scan::SettingsRequest>(request));
        ASSERT_EQ(pipeline::PipelineHost::Create(hal_, blockSize, blocks, host_), S_OK);
        ASSERT_EQ(host_->Configure(std::get<scan::SettingsRequest>(request).xml), S_OK);
    }
    void Close()
    {
        host_.reset();
        if (!hal_)
            return;
        LONG status = 0;
        hal_->raw_UnlockScanner(&status);
        Control(hal_, ZNRHAL_CC_CLOSE_SCANNER, u"");
        hal_.Release();
    }
    // Reads sheets until a read answers other than S_OK: the sides of the sheets read, in order;
    // the last read's answer and error.
    std::vector<pipeline::SideImage> ReadJob(HRESULT& last, pipeline::ReadError& error)
    {
        std::vector<pipeline::SideImage> sides;
        for (int sheets = 0; sheets < 20; ++sheets) {
            pipeline::Sheet sheet;
            last = host_->ReadSheet(sheet, error);
            if (last != S_OK)
                return sides;
            EXPECT_GE(sheet.boundary, ZNR_BOUNDARY_SHEET);
            sides.insert(sides.end(), sheet.sides.begin(), sheet.sides.end());
        }
        ADD_FAILURE() << "the job did not end";
        return sides;
    }

    CComPtr<IZNRHAL> hal_;
    std::unique_ptr<pipeline::PipelineHost> host_;
};

std::vector<emulator::Sheet> Sheets(std::size_t count)
{
    return std::vector<emulator::Sheet>(count, emulator::Sheet{{}, {}, kSheetLines});
}

// The side's pixels as the host got them: raw lines as they came, a JPEG stream decoded once its
// header holds the lines and restart interval the source reported, as a client completes it.
std::vector<BYTE> PixelsOf(pipeline::SideImage side)
{
    if (side.compression == ZNR_COMPRESSION_NONE)
        return side.data;
    auto segments = scan::FindJpegSegments(side.data);
    if (!segments)
        return {};
    scan::SetFrameHeight(side.data, *segments, static_cast<unsigned>(side.length));
    if (side.restartInterval > 0)
        scan::SetRestartInterval(side.data, *segments, static_cast<unsigned>(side.restartInterval));
    return testing_support::DecodeJpegPage(side.data).pixels;
}

std::vector<BYTE> PixelsOf(const emulator::DeliveredSide& side)
{
    return side.jpeg.empty() ? side.pixels : testing_support::DecodeJpegPage(side.jpeg).pixels;
}

// The produced sides are the delivered sides from `first` on, each whole, with its side.
void ExpectSidesOf(const std::vector<pipeline::SideImage>& produced, const std::vector<emulator::DeliveredSide>& delivered,
                   std::size_t first = 0)
{
    ASSERT_LE(first + produced.size(), delivered.size());
    for (std::size_t i = 0; i < produced.size(); ++i) {
        const emulator::DeliveredSide& side = delivered[first + i];
        SCOPED_TRACE("sheet " + std::to_string(side.sheet + 1) + (side.back ? " back" : " front"));
        EXPECT_EQ(produced[i].side, side.back ? ZNR_SIDE_BACK : ZNR_SIDE_FRONT);
        EXPECT_EQ(produced[i].length, static_cast<LONG>(side.lines));
        EXPECT_TRUE(PixelsOf(produced[i]) == PixelsOf(side)) << "other pixels than the scanner made";
    }
}

// A fault at the first, a middle and the last sheet: the sheets before it reach the host whole,
// and the job ends with the driver's error, never as a clean end. A fault found as a sheet goes
// out (the feeder's check after it, a cover opened, reported by the sheet's release or after it)
// keeps that sheet's pages too, and ends the job with the next read, each sheet being a job of
// its own.
TEST_F(PipelinePagesTest, ASheetFaultEndsTheJobWithItsErrorAfterThePagesBeforeIt)
{
    struct Fault {
        SheetFault fault;
        LONG code;
        bool sheetKept; // the faulty sheet's pages reach the host
    };
    const Fault faults[] = {{SheetFault::JamInImage, kItemJammed, false},
                            {SheetFault::DoubleFeedInImage, kDoubleFeed, false},
                            {SheetFault::CancelInImage, kCancelledAtPanel, false},
                            {SheetFault::DoubleFeedAtRelease, kDoubleFeed, false},
                            {SheetFault::JamAfterSheet, kPaperJam, true},
                            {SheetFault::MisfeedAfterSheet, kMisfeed, true},
                            {SheetFault::DoubleFeedAfterSheet, kDoubleFeed, true},
                            {SheetFault::CoverOpenAfterSheet, kCoverOpen, true},
                            {SheetFault::CoverOpenAtRelease, kCoverOpen, true}};
    constexpr std::size_t kSheets = 3;
    for (const Format& format : kFormats)
        for (const Fault& f : faults)
            for (std::size_t at = 0; at < kSheets; ++at) {
                SCOPED_TRACE(format.Name() + ", fault " + std::to_string(static_cast<int>(f.fault)) + " at sheet " +
                             std::to_string(at + 1));
                Close();
                model().SetUnitCondition({});
                auto sheets = Sheets(kSheets);
                sheets[at].fault = f.fault;
                model().LoadSheets(sheets);
                Open(format);
                HRESULT last = S_OK;
                pipeline::ReadError error;
                const auto produced = ReadJob(last, error);
                EXPECT_EQ(last, E_FAIL);
                EXPECT_EQ(error.code, f.code);
                const std::size_t perSheet = format.duplex ? 2 : 1;
                EXPECT_EQ(produced.size(), (at + (f.sheetKept ? 1 : 0)) * perSheet);
                ExpectSidesOf(produced, model().DeliveredSides());
            }
    model().SetUnitCondition({});
}

// A scanner unplugged between two sheets: the job ends with the lost connection, not as a clean
// end, after the pages read before.
TEST_F(PipelinePagesTest, AScannerLostBetweenSheetsEndsTheJobWithTheLostConnection)
{
    for (const Format& format : kFormats) {
        SCOPED_TRACE(format.Name());
        Close();
        device().SetPlugged(true);
        model().LoadSheets(Sheets(3));
        Open(format);
        pipeline::Sheet sheet;
        pipeline::ReadError error;
        ASSERT_EQ(host_->ReadSheet(sheet, error), S_OK);
        ExpectSidesOf(sheet.sides, model().DeliveredSides());
        device().SetPlugged(false);
        EXPECT_EQ(host_->ReadSheet(sheet, error), E_FAIL);
        EXPECT_EQ(error.code, kCannotConnect);
    }
    device().SetPlugged(true);
}

// A cancel between two sheets keeps the sheet read to its end; one that finds the sheet cut at the
// payload's end (whether inside a side or between the sides) answers E_ABORT with no page of it.
// Either way the sheet is out of the scanner: the next job starts on the next sheet, its pages
// whole.
TEST_F(PipelinePagesTest, ACancelledJobLeavesTheNextJobTheNextSheet)
{
    struct Cut {
        const char* name;
        ULONGLONG rawBlock, jpegBlock; // the payload's block, for raw and for JPEG sides
        LONG blocks;
        bool afterFirstSheet; // the cancel comes once the first sheet is read
    };
    // A raw side is 34240 bytes (856 a line); a JPEG side about 2300, 404 of them the driver's header.
    const Cut cuts[] = {
        {"between sheets", kBlockSize, kBlockSize, kBlockCount, true},
        {"inside the first side", 4096, 512, 1, false},
        {"inside the first side, after a sheet", 4096, 512, 1, true},
        {"after the first chunks", 8192, 1024, 2, false},
        {"between the sides", 34240, 2301, 1, false},
        {"inside the second side", 40000, 4096, 1, false},
    };
    constexpr std::size_t kSheets = 3;
    for (const Format& format : kFormats)
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(format.Name() + ", cancelled " + cut.name);
            Close();
            model().LoadSheets(Sheets(kSheets));
            const ULONGLONG block = format.jpeg ? cut.jpegBlock : cut.rawBlock;
            Open(format, block, cut.blocks);
            pipeline::Sheet sheet;
            pipeline::ReadError error;
            std::vector<pipeline::SideImage> produced;
            if (cut.afterFirstSheet) {
                NewHost(format); // the first sheet fits the payload
                ASSERT_EQ(host_->ReadSheet(sheet, error), S_OK);
                produced = sheet.sides;
                NewHost(format, block, cut.blocks);
            }
            host_->Cancel();
            const HRESULT cancelled = host_->ReadSheet(sheet, error);
            EXPECT_EQ(cancelled, E_ABORT);
            EXPECT_EQ(sheet.boundary, ZNR_BOUNDARY_JOB);
            produced.insert(produced.end(), sheet.sides.begin(), sheet.sides.end());
            const std::size_t perSheet = format.duplex ? 2 : 1;
            ASSERT_EQ(produced.size() % perSheet, 0u) << "a sheet kept without all its sides";
            ExpectSidesOf(produced, model().DeliveredSides());
            const std::size_t cancelledSheets = cut.afterFirstSheet ? 2 : 1;

            NewHost(format);
            HRESULT last = S_OK;
            const auto next = ReadJob(last, error);
            const auto delivered = model().DeliveredSides();
            // A sheet dropped before any of its data was read hands out no side.
            const std::size_t nextSides = (kSheets - cancelledSheets) * perSheet;
            ASSERT_EQ(next.size(), nextSides) << "pages of the next job";
            ASSERT_GE(delivered.size(), nextSides);
            ExpectSidesOf(next, delivered, delivered.size() - nextSides);
            EXPECT_EQ(error.code, kFeederEmpty) << "the next job ends with the empty feeder";
        }
}

} // namespace
