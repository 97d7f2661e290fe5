// Every combination of resolution, colour mode, feeder sides and file format that q480-scan
// offers, through the whole stack (q480-scan, a copy of the HAL service over the driver, the
// emulated feeder): each either scans, every page read back with the library of its format and
// compared with what the scanner delivered, or is refused before a sheet is fed. Then every
// duplex transfer mode the scanner can report, over jobs of several sheets.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "page_readers.h"
#include "stack_fixture.h"

namespace {

using testing_support::DecodeJpegPage;
using testing_support::FileBytes;
using testing_support::JpegPage;
using testing_support::PngPage;
using testing_support::ReadPngPage;

// Short sheets keep the table quick at 600 dpi; the lines still cross several chunks.
constexpr std::uint32_t kSheetLines = 40;
// The line-art threshold of the scanner's supported settings.
constexpr int kThreshold = 128;

struct Combination {
    int resolution;
    const char* mode;
    bool duplex;
    bool jpeg;

    std::string Name() const
    {
        return std::to_string(resolution) + " dpi " + mode + (duplex ? " ADF-Duplex " : " ADF ") +
               (jpeg ? "jpeg" : "png");
    }
    bool Lineart() const { return std::string(mode) == "Lineart"; }
    bool Colour() const { return std::string(mode) == "Color"; }
};

std::vector<Combination> AllCombinations()
{
    std::vector<Combination> all;
    for (int resolution : {100, 150, 200, 300, 400, 600})
        for (const char* mode : {"Color", "Gray", "Lineart"})
            for (bool duplex : {false, true})
                for (bool jpeg : {false, true})
                    all.push_back({resolution, mode, duplex, jpeg});
    return all;
}

// The combinations of one mode: each mode's run is a test of its own, so the three run side by side.
class MatrixTest : public testing_support::StackTest, public testing::WithParamInterface<const char*> {
protected:
    std::filesystem::path Folder(const Combination& c) const
    {
        std::string name = c.Name();
        for (char& ch : name)
            if (ch == ' ')
                ch = '-';
        return root_.path() / "out" / name;
    }
    std::filesystem::path Page(const Combination& c, int number) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "page-%d.%s", number, c.jpeg ? "jpg" : "png");
        return Folder(c) / name;
    }
    // The deadline only ends a run that hangs: a loaded machine with sanitizers is slow.
    testing_support::ProgramResult Scan(const Combination& c) const
    {
        return testing_support::RunProgram(
            "q480-scan",
            {"--resolution", std::to_string(c.resolution), "--mode", c.mode, "--source",
             c.duplex ? "ADF-Duplex" : "ADF", "--format", c.jpeg ? "jpeg" : "png",
             "--batch=" + (Folder(c) / (std::string("page-%d.") + (c.jpeg ? "jpg" : "png"))).string()},
            180000);
    }
    void Check(const Combination& c);
};

// The bits of a line-art page as the scanner's side makes them: a grey side (the scanner sends
// line art as grey JPEG) from the threshold up is white; a bilevel side as it came (black is
// zero, as PNG's grey has it). Lines packed, most significant bit first.
std::vector<BYTE> LineartBits(const emulator::DeliveredSide& side, int threshold)
{
    const std::size_t stride = (side.width + 7) / 8;
    std::vector<BYTE> bits(stride * side.lines);
    if (side.jpeg.empty()) {
        const std::size_t scannerStride = side.lines ? side.pixels.size() / side.lines : 0;
        for (std::size_t y = 0; y < side.lines && scannerStride >= stride; ++y)
            std::copy_n(side.pixels.begin() + static_cast<std::ptrdiff_t>(y * scannerStride), stride,
                        bits.begin() + static_cast<std::ptrdiff_t>(y * stride));
        return bits;
    }
    const JpegPage grey = DecodeJpegPage(side.jpeg);
    for (std::size_t y = 0; y < side.lines && grey.pixels.size() >= std::size_t{side.width} * side.lines; ++y)
        for (std::size_t x = 0; x < side.width; ++x)
            if (grey.pixels[y * side.width + x] >= threshold)
                bits[y * stride + x / 8] = static_cast<BYTE>(bits[y * stride + x / 8] | 0x80 >> (x % 8));
    return bits;
}

// The PNG file of a side: its header, density and the lines as the scanner made them.
void ExpectPngOf(const emulator::DeliveredSide& side, const Combination& c, const PngPage& png)
{
    ASSERT_TRUE(png.read);
    EXPECT_EQ(png.width, side.width);
    EXPECT_EQ(png.height, side.lines);
    EXPECT_EQ(png.bitDepth, c.Lineart() ? 1 : 8);
    EXPECT_EQ(png.colourType, c.Colour() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY);
    EXPECT_TRUE(png.hasDensity);
    EXPECT_EQ(png.xDpi, static_cast<unsigned>(c.resolution));
    EXPECT_EQ(png.yDpi, static_cast<unsigned>(c.resolution));
    if (!c.Lineart()) {
        EXPECT_TRUE(png.rows == side.pixels) << "other pixels than the scanner made";
        return;
    }
    const std::vector<BYTE> expected = LineartBits(side, kThreshold);
    ASSERT_EQ(png.rows.size(), expected.size());
    const std::size_t stride = (side.width + 7) / 8;
    const BYTE lastMask = static_cast<BYTE>(0xFF << ((8 - side.width % 8) % 8));
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const BYTE mask = (i + 1) % stride == 0 ? lastMask : 0xFF;
        differing += (png.rows[i] & mask) != (expected[i] & mask);
    }
    EXPECT_EQ(differing, 0u) << "bytes of other bits than the scanner's side gives";
}

void ExpectJpegOf(const emulator::DeliveredSide& side, const Combination& c, const JpegPage& jpeg)
{
    ASSERT_TRUE(jpeg.read);
    EXPECT_EQ(jpeg.width, side.width);
    EXPECT_EQ(jpeg.height, side.lines);
    EXPECT_EQ(jpeg.components, c.Colour() ? 3 : 1);
    EXPECT_TRUE(jpeg.jfif);
    EXPECT_EQ(jpeg.xDpi, static_cast<unsigned>(c.resolution));
    EXPECT_EQ(jpeg.yDpi, static_cast<unsigned>(c.resolution));
    EXPECT_TRUE(jpeg.pixels == DecodeJpegPage(side.jpeg).pixels) << "other pixels than the scanner encoded";
}

// One combination on one sheet; a failed assertion ends only this combination.
void MatrixTest::Check(const Combination& c)
{
    emulator::Sheet sheet;
    sheet.lines = kSheetLines;
    model().LoadSheets({sheet});
    const auto run = Scan(c);
    const auto delivered = model().DeliveredSides();
    if (c.Lineart() && c.jpeg) {
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "q480-scan: --format jpeg needs --mode Gray or Color\n");
        EXPECT_TRUE(delivered.empty()) << "a sheet was fed";
        EXPECT_FALSE(std::filesystem::exists(Folder(c)));
        return;
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::size_t sides = c.duplex ? 2 : 1;
    ASSERT_EQ(delivered.size(), sides);
    for (std::size_t page = 1; page <= sides; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const auto& side = delivered[page - 1];
        if (c.jpeg)
            ExpectJpegOf(side, c, DecodeJpegPage(FileBytes(Page(c, static_cast<int>(page)))));
        else
            ExpectPngOf(side, c, ReadPngPage(Page(c, static_cast<int>(page))));
    }
    EXPECT_FALSE(std::filesystem::exists(Page(c, static_cast<int>(sides) + 1)));
}

TEST_P(MatrixTest, EveryCombinationScansOrIsRefusedBeforeTheFirstSheet)
{
    for (const Combination& c : AllCombinations()) {
        if (std::string_view(c.mode) != GetParam())
            continue;
        SCOPED_TRACE(c.Name());
        Check(c);
    }
}

INSTANTIATE_TEST_SUITE_P(EachMode, MatrixTest, testing::Values("Color", "Gray", "Lineart"),
                         [](const auto& info) { return std::string(info.param); });

// ---- Transfer modes ----

// A mode as the scanner reports it after SET WINDOW: mode 3 with its lines per block.
struct Transfer {
    std::uint8_t mode;
    std::uint16_t lines;
};

std::string TransferName(const Transfer& t)
{
    return "Mode" + std::to_string(t.mode) + (t.mode == 3 ? "Lines" + std::to_string(t.lines) : "");
}

// One job of the table: its pages, the header source of JPEG data, and length detection off on
// sheets shorter than the window (raw pages are filled to its length, JPEG pages are not).
struct TransferJob {
    const char* mode;
    bool duplex;
    bool jpeg;
    bool scannerHeader;
    bool fill;
};

constexpr TransferJob kTransferJobs[] = {
    {"Gray", false, false, false, false},  {"Color", true, false, false, false},
    {"Gray", false, false, false, true},   {"Color", true, false, false, true},
    {"Gray", true, false, false, true},    {"Lineart", true, false, false, false},
    {"Color", false, true, false, false},  {"Color", true, true, false, false},
    {"Gray", true, true, false, false},    {"Color", false, true, true, false},
    {"Color", true, true, true, false},    {"Color", true, true, false, true},
    {"Lineart", false, false, false, true},
};

std::string JobName(const TransferJob& job)
{
    return std::string(job.mode) + (job.duplex ? " duplex" : " simplex") + (job.jpeg ? " jpeg" : " png") +
           (job.scannerHeader ? " scanner's header" : "") + (job.fill ? " filled" : "");
}

constexpr int kTransferResolution = 100;
constexpr std::uint32_t kShortSheetLines = 45; // of a window of 1100 lines: no multiple of any block
constexpr std::uint8_t kBackground = 200;      // the emulated scanner's background raster
constexpr int kTransferSheets = 3;

class TransferModeMatrix : public testing_support::StackTest, public testing::WithParamInterface<Transfer> {
protected:
    // The job over these sheets (by default three of kShortSheetLines).
    void Check(const TransferJob& job, const std::vector<emulator::Sheet>& sheets = std::vector<emulator::Sheet>(
                                           kTransferSheets, emulator::Sheet{{}, {}, kShortSheetLines}));
};

// A page of fill to length: the scanner's lines, then lines of the background up to the window's
// length, the same for every page of the job.
void ExpectFilledPng(const emulator::DeliveredSide& side, const PngPage& png, unsigned& jobHeight)
{
    ASSERT_TRUE(png.read);
    EXPECT_EQ(png.width, side.width);
    ASSERT_GT(png.height, side.lines) << "no lines filled in";
    if (jobHeight == 0)
        jobHeight = png.height;
    EXPECT_EQ(png.height, jobHeight) << "pages of one job filled to other lengths";
    ASSERT_GE(png.rows.size(), side.pixels.size());
    EXPECT_TRUE(std::equal(side.pixels.begin(), side.pixels.end(), png.rows.begin())) << "other lines than the scanner's";
    EXPECT_TRUE(std::all_of(png.rows.begin() + static_cast<std::ptrdiff_t>(side.pixels.size()), png.rows.end(),
                            [](BYTE b) { return b == kBackground; }))
        << "the fill is not the background";
}

void TransferModeMatrix::Check(const TransferJob& job, const std::vector<emulator::Sheet>& sheets)
{
    model().LoadSheets(sheets);
    model().SetVariant({.makesJpegHeader = job.scannerHeader});
    const std::filesystem::path folder = root_.path() / "out" / (TransferName(GetParam()) + "-" + JobName(job));
    const std::string extension = job.jpeg ? "jpg" : "png";
    std::vector<std::string> arguments = {"--resolution", std::to_string(kTransferResolution), "--mode", job.mode,
                                          "--source", job.duplex ? "ADF-Duplex" : "ADF", "--format", job.jpeg ? "jpeg" : "png",
                                          "--batch=" + (folder / ("page-%d." + extension)).string()};
    if (job.fill)
        arguments.insert(arguments.end(), {"--length-detection", "off"});
    const auto run = testing_support::RunProgram("q480-scan", arguments, 180000);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto delivered = model().DeliveredSides();
    const std::size_t sides = job.duplex ? 2 : 1;
    ASSERT_EQ(delivered.size(), sides * sheets.size());
    const Combination asCombination{kTransferResolution, job.mode, job.duplex, job.jpeg};
    unsigned jobHeight = 0;
    for (std::size_t page = 1; page <= delivered.size(); ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const auto& side = delivered[page - 1];
        const auto file = folder / ("page-" + std::to_string(page) + "." + extension);
        // Only what the scanner sends raw is filled: line art comes as compressed grey, as JPEG does.
        if (job.jpeg)
            ExpectJpegOf(side, asCombination, DecodeJpegPage(FileBytes(file)));
        else if (job.fill && std::string_view(job.mode) != "Lineart")
            ExpectFilledPng(side, ReadPngPage(file), jobHeight);
        else
            ExpectPngOf(side, asCombination, ReadPngPage(file));
    }
    EXPECT_FALSE(std::filesystem::exists(folder / ("page-" + std::to_string(delivered.size() + 1) + "." + extension)));
}

// Every page of every job, in each transfer mode, is the side the scanner delivered: raw pages
// byte for byte, JPEG pages decoded whole without a warning to the scanner's image.
TEST_P(TransferModeMatrix, EveryJobGivesWholeRightPages)
{
    model().SetTransferMode({GetParam().mode, GetParam().lines});
    for (const TransferJob& job : kTransferJobs) {
        SCOPED_TRACE(JobName(job));
        Check(job);
    }
}

// Sides of their own lengths, as a scanner that detects each side's length sends them: every page
// is the side the scanner delivered, at its own length, but for the interleaved mode's raw sides,
// which the scanner sends both at the longer one's length.
TEST_P(TransferModeMatrix, SidesOfTheirOwnLengthsGiveThePagesTheScannerSent)
{
    model().SetTransferMode({GetParam().mode, GetParam().lines});
    constexpr std::uint32_t kLonger = 90;
    constexpr std::uint32_t kShorter = 41; // no multiple of any block
    std::vector<emulator::Sheet> sheets(2);
    sheets[0].front.lines = sheets[1].back.lines = kLonger;
    sheets[0].back.lines = sheets[1].front.lines = kShorter;
    constexpr TransferJob kJobs[] = {
        {"Color", true, false, false, false},
        {"Gray", true, true, false, false},
        {"Color", true, true, true, false},
    };
    for (const TransferJob& job : kJobs) {
        SCOPED_TRACE(JobName(job));
        ASSERT_NO_FATAL_FAILURE(Check(job, sheets));
        const bool oneLength = GetParam().mode == 3 && !job.jpeg;
        const auto delivered = model().DeliveredSides();
        for (std::size_t page = 0; page < delivered.size(); ++page) {
            const bool longer = page == 0 || page == 3;
            EXPECT_EQ(delivered[page].lines, longer || oneLength ? kLonger : kShorter) << "page " << page + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, TransferModeMatrix,
                         testing::Values(Transfer{0, 16}, Transfer{3, 1}, Transfer{3, 7}, Transfer{3, 16},
                                         Transfer{5, 16}, Transfer{6, 16}, Transfer{7, 16}),
                         [](const auto& info) { return TransferName(info.param); });

} // namespace
