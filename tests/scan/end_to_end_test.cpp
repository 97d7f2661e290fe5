// Scans through the whole stack with real processes: q480-scan, a copy of the HAL service over
// the driver, and the emulated scanner's feeder. Every file written is decoded (libpng,
// libjpeg-turbo) and compared with what the scanner made of the sheets it was loaded with.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "page_readers.h"
#include "stack_fixture.h"

namespace {

using testing_support::DecodeJpegPage;
using testing_support::FileBytes;
using testing_support::ReadPngPage;

class EndToEndTest : public testing_support::StackTest {
protected:
    std::string Batch(const char* extension) const
    {
        return "--batch=" + (root_.path() / "out" / "page-%03d.").string() + extension;
    }
    std::filesystem::path Page(int number, const char* extension) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "page-%03d.%s", number, extension);
        return root_.path() / "out" / name;
    }
    // The deadlines only end a run that hangs: a loaded machine with sanitizers is slow.
    static testing_support::ProgramResult Scan(std::vector<std::string> args)
    {
        return testing_support::RunProgram("q480-scan", args, 180000);
    }
    // Whether another process made the file within the deadline.
    static bool WaitForFile(const std::filesystem::path& path)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::filesystem::exists(path);
    }
};

TEST_F(EndToEndTest, SheetsBecomeImageFilesOfWhatTheScannerMade)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool duplex;
        bool jpeg;
    };
    const Case cases[] = {
        {"simplex gray PNG", {"--mode", "Gray", "--source", "ADF"}, false, false},
        {"duplex colour PNG", {"--mode", "Color", "--source", "ADF-Duplex"}, true, false},
        {"duplex colour JPEG", {"--mode", "Color", "--source", "ADF-Duplex", "--format", "jpeg"}, true, true},
    };
    constexpr int kSheets = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_.path() / "out");
        model().LoadSheets(std::vector<emulator::Sheet>(kSheets));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--resolution", "100", "-p", Batch(c.jpeg ? "jpg" : "png")});
        const auto run = Scan(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto delivered = model().DeliveredSides();
        const int sides = kSheets * (c.duplex ? 2 : 1);
        ASSERT_EQ(delivered.size(), static_cast<std::size_t>(sides));
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), sides) << run.out;
        for (int page = 1; page <= sides; ++page) {
            SCOPED_TRACE("page " + std::to_string(page));
            const auto& side = delivered[static_cast<std::size_t>(page - 1)];
            // The sheet the settings name, a Letter frame at 100 dpi without overscan margins
            // (850 x 1100), up to the scanner's alignment of pixels (8) and lines (16).
            EXPECT_GE(side.width, 850u);
            EXPECT_LT(side.width, 850u + 8);
            EXPECT_GE(side.lines, 1100u);
            EXPECT_LT(side.lines, 1100u + 16);
            if (c.jpeg) {
                const auto jpeg = DecodeJpegPage(FileBytes(Page(page, "jpg")));
                ASSERT_TRUE(jpeg.read);
                EXPECT_EQ(jpeg.width, side.width);
                EXPECT_EQ(jpeg.height, side.lines);
                EXPECT_TRUE(jpeg.pixels == DecodeJpegPage(side.jpeg).pixels) << "other pixels than the scanner encoded";
            } else {
                const auto png = ReadPngPage(Page(page, "png"));
                ASSERT_TRUE(png.read);
                EXPECT_EQ(png.width, side.width);
                EXPECT_EQ(png.height, side.lines);
                EXPECT_TRUE(png.rows == side.pixels) << "other pixels than the scanner made";
            }
        }
        EXPECT_FALSE(std::filesystem::exists(Page(sides + 1, c.jpeg ? "jpg" : "png")));
    }
}

// A jam in the second sheet ends the job with its own message; the first sheet's page stays
// whole on disk and no part of the jammed one is left.
TEST_F(EndToEndTest, AJamEndsTheScanAndKeepsThePagesBeforeIt)
{
    std::vector<emulator::Sheet> sheets(3);
    sheets[1].fault = emulator::SheetFault::JamInImage;
    model().LoadSheets(sheets);
    const auto run = Scan({"--mode", "Gray", "--resolution", "100", Batch("png")});
    EXPECT_EQ(run.exitCode, 5) << run.err;
    EXPECT_EQ(run.err, "q480-scan: paper jam: clear the feeder and scan the rest again\n");
    const auto delivered = model().DeliveredSides();
    ASSERT_FALSE(delivered.empty());
    EXPECT_TRUE(ReadPngPage(Page(1, "png")).rows == delivered.front().pixels);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.path() / "out"), {}), 1)
        << "only the first sheet's page";
}

// The HAL service killed in the middle of a job: the client says so and ends, and the pages it
// wrote before stay whole.
TEST_F(EndToEndTest, AServiceKilledMidJobIsReportedAndTheClientEnds)
{
    // More sheets than the job gets through: once the first page is on disk the scanner falls
    // silent, so the job is still running whenever the kill comes.
    model().LoadSheets(std::vector<emulator::Sheet>(20));
    device().SetCompletionDelay(std::chrono::milliseconds(20));
    auto scan = std::async(std::launch::async, [this] { return Scan({"--mode", "Gray", "--resolution", "100", Batch("png")}); });
    const auto firstPage = Page(1, "png");
    ASSERT_TRUE(WaitForFile(firstPage)) << "no first page";
    device().SetSilent(true);
    ASSERT_EQ(scan.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the job ended before the kill";
    ASSERT_TRUE(KillServiceCopy());
    const auto run = scan.get();
    EXPECT_EQ(run.exitCode, 7) << run.err;
    EXPECT_NE(run.err.find("the HAL service went away"), std::string::npos) << run.err;
    EXPECT_TRUE(ReadPngPage(firstPage).read);
}

} // namespace
