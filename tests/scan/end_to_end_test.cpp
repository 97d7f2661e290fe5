// Scans through the whole stack with real processes: q480-scan, a copy of the HAL service over
// the driver, and the emulated scanner's feeder. Every file written is decoded (libpng,
// libjpeg-turbo) and compared with what the scanner made of the sheets it was loaded with.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <regex>
#include <stdexcept>
#include <filesystem>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "page_readers.h"
#include "small_file_system.h"
#include "stack_fixture.h"

namespace {

using testing_support::DecodeJpegPage;
using testing_support::FileBytes;
using testing_support::ReadPngPage;
using testing_support::SmallFileSystem;

// q480-scan running in a process group of its own, as a shell runs a pipeline: its standard
// output on a pipe the test reads (or into the file `output` names), its standard error in a file.
class RunningScan {
public:
    explicit RunningScan(const std::vector<std::string>& args, const char* output = nullptr)
    {
        const auto program = testing_support::SelfExecutable().parent_path() / "q480-scan";
        static int runs = 0; // two may run at once
        errFile_ = std::filesystem::temp_directory_path() /
                   ("q480-scan-err-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        output_ = ends[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (output)
            posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> words{program.string()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0)
            throw std::runtime_error("cannot start q480-scan");
    }
    ~RunningScan()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        CloseOutput();
        std::filesystem::remove(errFile_);
    }
    RunningScan(const RunningScan&) = delete;
    RunningScan& operator=(const RunningScan&) = delete;

    // The next progress line; empty when the output ended or nothing came in time.
    std::string ReadLine() { return ReadUntil('\n'); }
    // Whether the output pipe ends (every writer closed it) in time, what is left read and dropped.
    bool OutputEnds()
    {
        ReadUntil(std::nullopt);
        return ended_;
    }
    void CloseOutput()
    {
        if (output_ >= 0)
            ::close(std::exchange(output_, -1));
    }
    // To the whole group, as a terminal sends Ctrl-C or its hang-up.
    void SignalGroup(int signal) const { ::kill(-pid_, signal); }
    // Whether the process is in the group SignalGroup signals.
    bool InGroup(pid_t process) const { return ::getpgid(process) == pid_; }
    // The exit code, or -1 when killed or still running after the deadline.
    int Wait()
    {
        int status = 0;
        for (int waited = 0; waited < kDeadlineMs && ::waitpid(pid_, &status, WNOHANG) == 0; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::waitpid(pid_, &status, WNOHANG) == 0)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Errors() const { return FileText(errFile_); }

private:
    static constexpr int kDeadlineMs = 120000; // only a hang reaches it

    std::string ReadUntil(std::optional<char> end)
    {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (output_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd readable{output_, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0)
                continue;
            char c = 0;
            if (::read(output_, &c, 1) != 1) {
                ended_ = true;
                return text;
            }
            if (end && c == *end)
                return text;
            text += c;
        }
        return text;
    }
    static std::string FileText(const std::filesystem::path& path)
    {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    pid_t pid_ = -1;
    int output_ = -1;
    bool ended_ = false;
    std::filesystem::path errFile_;
};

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
    // A colour Letter side at 300 dpi of noise, which does not compress: a 25 MB page.
    static std::vector<std::uint8_t> Noise()
    {
        std::vector<std::uint8_t> noise(std::size_t{2560} * 3 * 3300);
        std::uint32_t state = 1;
        for (auto& byte : noise)
            byte = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
        return noise;
    }
    // The client as the tests start it, the name the command for the rest begins with.
    static std::string Program() { return (testing_support::SelfExecutable().parent_path() / "q480-scan").string(); }
    // The command line of q480-scan with these arguments, as its messages give it.
    static std::string CommandLine(const std::vector<std::string>& args)
    {
        std::string line = Program();
        for (const std::string& arg : args)
            line += " " + arg;
        return line;
    }
    // The arguments of the command a message gives to scan the rest (no word of it has a space).
    static std::vector<std::string> RestOf(const std::string& message)
    {
        const std::string start = "; to scan the rest: " + Program() + " ";
        const auto at = message.find(start);
        std::vector<std::string> words;
        if (at == std::string::npos) {
            ADD_FAILURE() << "no command for the rest in: " << message;
            return {"--no-command-for-the-rest"}; // refused: scans nothing into the current folder
        }
        std::istringstream line(message.substr(at + start.size()));
        for (std::string word; line >> word;)
            words.push_back(word);
        return words;
    }
    // The pages from `firstPage` on are the delivered sides, one each, and the folder holds pages
    // up to the last of them and nothing else.
    void ExpectPagesOf(int firstPage, const std::vector<emulator::DeliveredSide>& sides) const
    {
        for (std::size_t i = 0; i < sides.size(); ++i)
            EXPECT_TRUE(ReadPngPage(Page(firstPage + static_cast<int>(i), "png")).rows == sides[i].pixels)
                << "page " << firstPage + static_cast<int>(i);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.path() / "out"), {}),
                  firstPage - 1 + static_cast<std::ptrdiff_t>(sides.size()))
            << "pages other than the sheets' delivered";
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
        model().LoadSheets(std::vector<emulator::Sheet>(kSheets, emulator::SheetOfLength(emulator::kLetterLength)));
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
            // (850 wide, up to the scanner's alignment of pixels, 8), and the Letter sheet's length.
            EXPECT_GE(side.width, 850u);
            EXPECT_LT(side.width, 850u + 8);
            EXPECT_EQ(side.lines, 1100u);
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

// Length detection ends each page where its sheet ends: a batch of Letter, A4 and Legal sheets
// comes out as pages of the three lengths, none cut to the frame's Letter length.
TEST_F(EndToEndTest, SheetsLongerThanLetterComeOutTheirOwnLength)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::uint32_t resolution;
        bool jpeg;
    };
    const Case cases[] = {
        {"simplex gray PNG", {"--mode", "Gray", "--source", "ADF"}, 100, false},
        {"duplex colour JPEG", {"--mode", "Color", "--source", "ADF-Duplex", "--format", "jpeg"}, 150, true},
    };
    const std::uint32_t lengths[] = {emulator::kLetterLength, emulator::kA4Length, emulator::kLegalLength};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_.path() / "out");
        std::vector<emulator::Sheet> sheets;
        for (const std::uint32_t length : lengths)
            sheets.push_back(emulator::SheetOfLength(length));
        model().LoadSheets(sheets);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--resolution", std::to_string(c.resolution), Batch(c.jpeg ? "jpg" : "png")});
        const auto run = Scan(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const bool duplex = c.options[3] == "ADF-Duplex";
        const auto delivered = model().DeliveredSides();
        ASSERT_EQ(delivered.size(), std::size(lengths) * (duplex ? 2 : 1));
        for (std::size_t page = 0; page < delivered.size(); ++page) {
            const std::uint32_t length = lengths[duplex ? page / 2 : page];
            SCOPED_TRACE("page " + std::to_string(page + 1) + ", a sheet of " + std::to_string(length) + " mils");
            const std::uint32_t lines = length * c.resolution / 1000;
            EXPECT_EQ(delivered[page].lines, lines);
            const auto file = Page(static_cast<int>(page + 1), c.jpeg ? "jpg" : "png");
            EXPECT_EQ(c.jpeg ? DecodeJpegPage(FileBytes(file)).height : ReadPngPage(file).height, lines);
        }
    }
}

// A counted scan takes its sheets through the feeder and leaves the rest there: runs of
// --count over five sheets scan every sheet once, in order, then find the feeder empty.
TEST_F(EndToEndTest, ACountedScanLeavesTheOtherSheetsInTheFeeder)
{
    for (int count : {1, 2}) {
        SCOPED_TRACE("--count " + std::to_string(count));
        constexpr int kSheets = 5;
        model().LoadSheets(std::vector<emulator::Sheet>(kSheets, emulator::Sheet{{}, {}, 40}));
        int scanned = 0;
        for (int run = 1; scanned < kSheets; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            std::filesystem::remove_all(root_.path() / "out");
            const auto result = Scan({"--mode", "Gray", "--resolution", "100", "--count", std::to_string(count), Batch("png")});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            const int expected = std::min(count, kSheets - scanned);
            const auto delivered = model().DeliveredSides();
            ASSERT_EQ(delivered.size(), static_cast<std::size_t>(scanned + expected)) << "sheets fed so far";
            for (int page = 1; page <= expected; ++page)
                EXPECT_TRUE(ReadPngPage(Page(page, "png")).rows == delivered[static_cast<std::size_t>(scanned + page - 1)].pixels);
            EXPECT_FALSE(std::filesystem::exists(Page(expected + 1, "png")));
            scanned += expected;
        }
        std::filesystem::remove_all(root_.path() / "out");
        const auto empty = Scan({"--mode", "Gray", "--resolution", "100", "--count", std::to_string(count), Batch("png")});
        EXPECT_EQ(empty.exitCode, 6) << empty.err;
        EXPECT_EQ(model().DeliveredSides().size(), static_cast<std::size_t>(kSheets));
    }
}

// A lamp still warming up refuses the job start without feeding a sheet: the client says it
// waits, starts the job again once the lamp is on and scans every sheet.
TEST_F(EndToEndTest, AWarmingLampIsWaitedFor)
{
    model().SetVariant({.lampWarmUpReads = 3});
    model().LoadSheets(std::vector<emulator::Sheet>(2, emulator::Sheet{{}, {}, 40}));
    const auto run = Scan({"--mode", "Gray", "--resolution", "100", Batch("png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "waiting for the scanner's lamp to warm up\n");
    const auto delivered = model().DeliveredSides();
    ASSERT_EQ(delivered.size(), 2u);
    for (int page = 1; page <= 2; ++page)
        EXPECT_TRUE(ReadPngPage(Page(page, "png")).rows == delivered[static_cast<std::size_t>(page - 1)].pixels);
}

// Pages in a folder each: the name check before a sheet makes its folder, which is removed again
// when the feeder turns out empty, so no folder is left for a sheet that never came.
TEST_F(EndToEndTest, AFolderMadeForASheetThatNeverCameIsNotLeft)
{
    model().LoadSheets(std::vector<emulator::Sheet>(2, emulator::Sheet{{}, {}, 40}));
    const auto out = root_.path() / "out";
    const auto run = Scan({"--mode", "Gray", "--resolution", "100", "--batch=" + (out / "%d" / "p.png").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto delivered = model().DeliveredSides();
    ASSERT_EQ(delivered.size(), 2u);
    for (int page = 1; page <= 2; ++page)
        EXPECT_TRUE(ReadPngPage(out / std::to_string(page) / "p.png").rows ==
                    delivered[static_cast<std::size_t>(page - 1)].pixels);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 2) << "a folder for page 3";
}

// Progress lines that cannot be written (a full device) end the batch as a closed pipe does,
// naming why.
TEST_F(EndToEndTest, ProgressOutputThatCannotBeWrittenEndsTheBatchSayingSo)
{
    model().LoadSheets(std::vector<emulator::Sheet>(3, emulator::Sheet{{}, {}, 40}));
    RunningScan scan({"--mode", "Gray", "--resolution", "100", "-p", Batch("png")}, "/dev/full");
    EXPECT_EQ(scan.Wait(), 8) << scan.Errors();
    EXPECT_NE(scan.Errors().find(" scanned): its progress output cannot be written (No space left on device); "),
              std::string::npos)
        << scan.Errors();
}

// A Ctrl-C while the lamp warms up ends the batch with no sheet fed, and says so at once: the
// client is not finishing a sheet.
TEST_F(EndToEndTest, ACtrlCWhileTheLampWarmsUpFeedsNoSheet)
{
    model().SetVariant({.lampWarmUpReads = 200});
    model().LoadSheets(std::vector<emulator::Sheet>(2, emulator::Sheet{{}, {}, 40}));
    RunningScan scan({"--mode", "Gray", "--resolution", "100", Batch("png")});
    ASSERT_EQ(scan.ReadLine(), "waiting for the scanner's lamp to warm up") << scan.Errors();
    scan.SignalGroup(SIGINT);
    EXPECT_EQ(scan.Wait(), 8) << scan.Errors();
    const std::string errors = scan.Errors();
    EXPECT_EQ(errors.substr(0, errors.find('\n')),
              "q480-scan: the scanner's lamp is warming up: the batch ends before sheet 1 is fed (Ctrl-C again stops "
              "at once)");
    EXPECT_TRUE(model().DeliveredSides().empty());
}

// A sheet fault ends the job with its own message, which names the sheet that left the feeder
// and has no page; the pages of the sheets before it stay whole on disk and no part of that
// sheet is left, whether the fault broke off its image or came once the image was read.
TEST_F(EndToEndTest, ASheetFaultEndsTheScanNamesTheSheetAndKeepsThePagesBeforeIt)
{
    using emulator::SheetFault;
    struct Case {
        const char* name;
        SheetFault fault;
        int sheet; // the faulty one of three, from 1
        bool duplex;
        bool jpeg;
        int exitCode;
        std::string message;
        std::string rest = "; to scan the rest: "; // the words before the command
    };
    const std::string putBack = " was fed and not scanned: put it back in the feeder";
    const Case cases[] = {
        {"jam, first sheet", SheetFault::JamInImage, 1, false, false, 5,
         "paper jam: clear the feeder and scan the rest again; sheet 1" + putBack},
        {"jam, duplex JPEG", SheetFault::JamInImage, 2, true, true, 5,
         "paper jam: clear the feeder and scan the rest again; sheet 2" + putBack},
        // Nothing of a sheet this short comes before the fault: it is not named as fed, and the
        // feeder is empty after it.
        {"double feed, last sheet", SheetFault::DoubleFeedInImage, 3, false, false, 5,
         "double feed found after sheet 2: clear the paper path; the feeder is empty; the pages of sheets 1 and 2 are "
         "saved", "; to scan a sheet other than sheet 2 found in the paper path, put it in the feeder: "},
        {"double feed at the release, duplex", SheetFault::DoubleFeedAtRelease, 2, true, false, 5,
         "double feed: more than one sheet was fed at once; sheet 2" + putBack},
        {"cancelled at the scanner, JPEG", SheetFault::CancelInImage, 2, false, true, 8,
         "scan cancelled at the scanner after sheet 1 (1 sheet scanned); sheet 2" + putBack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_.path() / "out");
        std::vector<emulator::Sheet> sheets(3, emulator::Sheet{{}, {}, 40});
        sheets[static_cast<std::size_t>(c.sheet - 1)].fault = c.fault;
        model().LoadSheets(sheets);
        std::vector<std::string> args{"--mode", "Gray", "--source", c.duplex ? "ADF-Duplex" : "ADF", "--resolution",
                                      "100", Batch(c.jpeg ? "jpg" : "png")};
        if (c.jpeg)
            args.insert(args.end(), {"--format", "jpeg"});
        const auto run = Scan(args);
        const std::size_t pagesBefore = static_cast<std::size_t>(c.sheet - 1) * (c.duplex ? 2 : 1);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.err, "q480-scan: " + c.message + c.rest + CommandLine(args) +
                               " --batch-start=" + std::to_string(pagesBefore + 1) + "\n");
        const auto delivered = model().DeliveredSides();
        ASSERT_GE(delivered.size(), pagesBefore);
        for (std::size_t page = 1; page <= pagesBefore; ++page) {
            SCOPED_TRACE("page " + std::to_string(page));
            const auto file = Page(static_cast<int>(page), c.jpeg ? "jpg" : "png");
            if (c.jpeg)
                EXPECT_TRUE(DecodeJpegPage(FileBytes(file)).pixels == DecodeJpegPage(delivered[page - 1].jpeg).pixels);
            else
                EXPECT_TRUE(ReadPngPage(file).rows == delivered[page - 1].pixels);
        }
        const auto out = root_.path() / "out";
        EXPECT_EQ(std::filesystem::exists(out) ? std::distance(std::filesystem::directory_iterator(out), {}) : 0,
                  static_cast<std::ptrdiff_t>(pagesBefore))
            << "only the pages of the sheets before";
    }
}

// A jam or double feed the scanner finds as a sheet ends is raised by the next job before it
// feeds: the message names no sheet after that one, says its pages are saved and what to do with
// a sheet left in the paper path. One inside a sheet's image names that sheet, to be put back.
// The first run and the command it gives account for every sheet, each on one page in order.
TEST_F(EndToEndTest, APaperFaultNamesASheetOnlyWhenItsImageBegan)
{
    using emulator::SheetFault;
    struct Case {
        const char* name;
        SheetFault fault;
        int sheet; // the faulty one of five, from 1
        std::string message;
    };
    const std::string afterSheet3 = " found after sheet 3: clear the paper path and put a sheet left in it back in the "
                                    "feeder, unless it is sheet 3; the pages of sheets 1 to 3 are saved";
    const Case cases[] = {
        {"jam after the sheet", SheetFault::JamAfterSheet, 3, "paper jam" + afterSheet3},
        {"double feed after the sheet", SheetFault::DoubleFeedAfterSheet, 3, "double feed" + afterSheet3},
        {"jam at the exit", SheetFault::JamAtRelease, 3, "paper jam" + afterSheet3},
        {"jam in the image", SheetFault::JamInImage, 4,
         "paper jam: clear the feeder and scan the rest again; sheet 4 was fed and not scanned: put it back in the "
         "feeder"},
    };
    constexpr int kSheets = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_.path() / "out");
        // Letter sheets: a jam halfway through the image comes after some of it.
        std::vector<emulator::Sheet> sheets(kSheets, emulator::SheetOfLength(emulator::kLetterLength));
        sheets[static_cast<std::size_t>(c.sheet - 1)].fault = c.fault;
        model().LoadSheets(sheets);
        const std::vector<std::string> args = {"--mode", "Gray", "--resolution", "100", Batch("png")};
        const auto run = Scan(args);
        EXPECT_EQ(run.exitCode, 5) << run.err;
        EXPECT_EQ(run.err, "q480-scan: " + c.message + "; to scan the rest: " + CommandLine(args) +
                               " --batch-start=4\n");
        auto delivered = model().DeliveredSides();
        ASSERT_GE(delivered.size(), 3u);
        EXPECT_EQ(delivered.back().sheet + 1, static_cast<std::uint32_t>(c.sheet)) << "the last sheet out of the feeder";
        delivered.resize(3);
        ExpectPagesOf(1, delivered);

        // The sheet the message names is put back; the command it gives scans the rest.
        const std::size_t before = c.sheet == 3 ? 3 : 0;
        if (c.sheet == 4) {
            sheets[3].fault = SheetFault::None;
            model().LoadSheets({sheets[3], sheets[4]});
        }
        const auto rest = Scan(RestOf(run.err));
        EXPECT_EQ(rest.exitCode, 0) << rest.err;
        delivered = model().DeliveredSides();
        ASSERT_EQ(delivered.size(), before + 2) << "the two sheets after sheet 3";
        ExpectPagesOf(4, {delivered.begin() + static_cast<std::ptrdiff_t>(before), delivered.end()});
    }
}

// A folder that holds pages of an earlier batch, one deleted to redo it: no sheet is fed for a
// name that is taken. A run whose names are taken is refused with nothing fed, naming a start
// from which the batch's names are free; a run that reaches a taken name ends before that sheet.
// The runs the messages give, as printed, scan every sheet onto a free name; no file is changed.
TEST_F(EndToEndTest, NoSheetIsFedForATakenNameAndTheAdviceLeadsToFreeOnes)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<int> pages; // the pages the sheets become, in the order they were fed
    };
    const Case cases[] = {
        {"the first name taken", {}, {6, 7, 8}},
        {"a later name taken", {"--batch-start=2"}, {2, 6, 7}},
        {"a name of the count taken", {"--count", "2", "--batch-start=2"}, {6, 7}},
    };
    const std::regex hint("; --batch-start=([0-9]+) numbers the pages where the batch's names are free; nothing was "
                          "scanned\n$");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_.path() / "out");
        std::filesystem::create_directories(root_.path() / "out");
        for (int page : {1, 3, 4, 5})
            std::ofstream(Page(page, "png")) << "page " << page << " of the earlier batch";
        model().LoadSheets(std::vector<emulator::Sheet>(3, emulator::Sheet{{}, {}, 40}));
        std::vector<std::string> args = {"--mode", "Gray", "--resolution", "100", "-p", Batch("png")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        int exitCode = -1;
        for (int run = 0; run < 3 && exitCode != 0; ++run) {
            const std::size_t fed = model().DeliveredSides().size();
            const auto result = Scan(args);
            exitCode = result.exitCode;
            std::smatch start;
            if (result.exitCode == 9 && std::regex_search(result.err, start, hint)) {
                EXPECT_EQ(model().DeliveredSides().size(), fed) << "fed for a refused run";
                std::erase_if(args, [](const std::string& arg) { return arg.starts_with("--batch-start"); });
                args.push_back("--batch-start=" + start[1].str());
            } else if (result.exitCode != 0) {
                EXPECT_EQ(result.exitCode, 9) << result.err;
                EXPECT_NE(result.err.find("; the batch ends before sheet "), std::string::npos) << result.err;
                args = RestOf(result.err);
            }
        }
        ASSERT_EQ(exitCode, 0);
        const auto delivered = model().DeliveredSides();
        ASSERT_EQ(delivered.size(), c.pages.size()) << "sheets fed";
        for (std::size_t i = 0; i < delivered.size(); ++i)
            EXPECT_TRUE(ReadPngPage(Page(c.pages[i], "png")).rows == delivered[i].pixels) << "page " << c.pages[i];
        for (int page : {1, 3, 4, 5}) {
            std::ifstream earlier(Page(page, "png"));
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}),
                      "page " + std::to_string(page) + " of the earlier batch");
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.path() / "out"), {}),
                  static_cast<std::ptrdiff_t>(4 + c.pages.size()));
    }
}

// A batch whose last sheet left the feeder is complete, whatever stops it then: the client asks
// the paper sensor before it names a sheet as staying in the feeder or gives a command for the
// rest. Redoing the first pages of a folder ends at the first page kept, exit 0, naming the next
// free page; a jam found after the last sheet names the pages kept and offers no rest, only how
// to scan a sheet other than the last found in the paper path (a sheet fed that gave nothing).
// (With the cover open the scanner answers the sensor with the cover, so a rest is offered then.)
TEST_F(EndToEndTest, ABatchThatScannedEverySheetEndsCompleteWithNoCommandForARest)
{
    using emulator::SheetFault;
    struct Case {
        const char* name;
        SheetFault fault; // of the last sheet
        bool duplex;
        int exitCode;
        std::string message; // before the newline; empty: none
    };
    const std::string complete = "the batch is complete: the feeder is empty; the next free page is " +
                                 Page(11, "png").string() + " (--batch-start=11)";
    const std::string kept = ": clear the paper path; the feeder is empty; the pages of sheets 1 to 3 are saved; to "
                             "scan a sheet other than sheet 3 found in the paper path, put it in the feeder: ";
    const Case cases[] = {
        {"redo of the first pages", SheetFault::None, false, 0, complete},
        {"redo of the first pages, duplex", SheetFault::None, true, 0, complete},
        {"jam after the last sheet", SheetFault::JamAfterSheet, false, 5, "paper jam found after sheet 3" + kept},
        {"jam at the last sheet's exit, duplex", SheetFault::JamAtRelease, true, 5,
         "paper jam found after sheet 3" + kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_.path() / "out");
        std::filesystem::create_directories(root_.path() / "out");
        const int pages = c.duplex ? 6 : 3;
        const bool redo = c.fault == SheetFault::None;
        for (int page = pages + 1; redo && page <= 10; ++page)
            std::ofstream(Page(page, "png")) << "page " << page << " of the earlier batch";
        std::vector<emulator::Sheet> sheets(3, emulator::Sheet{{}, {}, 40});
        sheets[2].fault = c.fault;
        model().LoadSheets(sheets);
        const std::vector<std::string> args = {"--mode", "Gray", "--source", c.duplex ? "ADF-Duplex" : "ADF",
                                               "--resolution", "100", "-p", Batch("png")};
        const auto run = Scan(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        const std::string command = redo ? "" : CommandLine(args) + " --batch-start=" + std::to_string(pages + 1);
        EXPECT_EQ(run.err, "q480-scan: " + c.message + command + "\n");
        const auto delivered = model().DeliveredSides();
        ASSERT_EQ(delivered.size(), static_cast<std::size_t>(pages));
        for (int page = 1; page <= pages; ++page)
            EXPECT_TRUE(ReadPngPage(Page(page, "png")).rows == delivered[static_cast<std::size_t>(page - 1)].pixels)
                << "page " << page;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.path() / "out"), {}), redo ? 10 : pages);
    }
}

// Two clients started together into one folder, each for three of the six sheets: the one that
// waits for the scanner finds the other's pages once it holds it and feeds nothing; the start it
// names scans the other three onto the names after them.
TEST_F(EndToEndTest, OfTwoClientsIntoOneFolderTheOneThatWaitedFeedsNothing)
{
    model().LoadSheets(std::vector<emulator::Sheet>(6, emulator::Sheet{{}, {}, 40}));
    device().SetCompletionDelay(std::chrono::milliseconds(10)); // both have looked at the names first
    std::vector<std::string> args = {"--mode", "Gray", "--resolution", "100", "-p", "--count", "3", Batch("png")};
    RunningScan first(args);
    RunningScan second(args);
    const int exitCodes[] = {first.Wait(), second.Wait()};
    const std::string errors = first.Errors() + second.Errors();
    ASSERT_EQ(exitCodes[0] + exitCodes[1], 9) << errors; // one scanned, the other was refused
    EXPECT_EQ(errors, "q480-scan: cannot write " + Page(1, "png").string() + ": a file of that name exists (a page "
                      "is never replaced); --batch-start=4 numbers the pages where the batch's names are free; "
                      "nothing was scanned\n");
    ASSERT_EQ(model().DeliveredSides().size(), 3u) << "the refused one fed a sheet";
    device().SetCompletionDelay(std::chrono::milliseconds(0));
    args.push_back("--batch-start=4");
    const auto rest = Scan(args);
    EXPECT_EQ(rest.exitCode, 0) << rest.err;
    ExpectPagesOf(1, model().DeliveredSides());
}

// The commands of a log that the scanner's refusals count: all but the sense requests proper, which
// are never refused.
std::uint32_t RefusableCommands(const std::vector<emulator::LoggedCommand>& log)
{
    return static_cast<std::uint32_t>(std::count_if(log.begin(), log.end(), [](const auto& command) {
        return !(command.cdb[0] == 0xE3 && command.cdb[11] == 0);
    }));
}

// A UNIT ATTENTION at any command of a batch, from the open to the last sheet's release: refused
// again, the command ends the batch with a message, never as a batch done with sheets left in the
// feeder. Once it costs nothing, every sheet becomes its page (at every fifth command here; the
// driver's own tests refuse each one once).
TEST_F(EndToEndTest, AUnitAttentionAtAnyCommandCostsNothingOrEndsTheBatchSayingWhy)
{
    constexpr int kSheets = 2;
    const std::vector<emulator::Sheet> sheets(kSheets, emulator::Sheet{{}, {}, 40});
    const std::vector<std::string> args{"--mode", "Gray", "--resolution", "100", Batch("png")};
    model().LoadSheets(sheets);
    model().ClearCommandLog();
    ASSERT_EQ(Scan(args).exitCode, 0);
    const std::uint32_t commands = RefusableCommands(model().CommandLog());
    for (std::uint32_t at = 0; at < commands; ++at)
    for (std::uint32_t refusals : {1u, 2u}) {
        if (refusals == 1 && at % 5 != 0) continue;
        SCOPED_TRACE("command " + std::to_string(at) + " refused " + std::to_string(refusals) + " times");
        std::filesystem::remove_all(root_.path() / "out");
        model().LoadSheets(sheets);
        model().FailCommands({0x6, 0x28, 0x00}, at, refusals);
        const auto run = Scan(args);
        model().FailCommands({}, 0, 0);
        const auto delivered = model().DeliveredSides();
        if (refusals == 1 || run.exitCode == 0) {
            ASSERT_EQ(run.exitCode, 0) << run.err;
            ASSERT_EQ(delivered.size(), static_cast<std::size_t>(kSheets)) << "every sheet scanned";
        } else {
            EXPECT_EQ(run.err.rfind("q480-scan: ", 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
        // The pages written are whole: all of them after a batch done.
        for (std::size_t page = 1; page <= delivered.size(); ++page) {
            const auto file = Page(static_cast<int>(page), "png");
            if (run.exitCode == 0 || std::filesystem::exists(file)) {
                EXPECT_TRUE(ReadPngPage(file).rows == delivered[page - 1].pixels) << "page " << page;
            }
        }
    }
}

// A command of the open refused twice ends the batch before any sheet with the refusal's code, as
// a refusal at any later command does: the scanner was reached and refused.
TEST_F(EndToEndTest, ACommandOfTheOpenRefusedTwiceIsNamedWithItsCode)
{
    model().LoadSheets(std::vector<emulator::Sheet>(1, emulator::Sheet{{}, {}, 40}));
    model().ClearCommandLog();
    // A resolution the scanner does not offer is refused once the scanner is open and its settings
    // read: the commands sent are the open's.
    ASSERT_EQ(Scan({"--resolution", "123", Batch("png")}).exitCode, 2);
    const std::uint32_t commands = RefusableCommands(model().CommandLog());
    struct Case {
        const char* name;
        emulator::SenseData sense;
        std::string reported;
    };
    const Case cases[] = {
        {"power on (28/00)", {0x6, 0x28, 0x00}, "the scanner reported error 1: Unknown Error (opening the scanner)"},
        {"parameters changed (2A/01)", {0x6, 0x2A, 0x01},
         "the scanner reported error 1: Unknown Error (opening the scanner)"},
        {"reset (29/00)", {0x6, 0x29, 0x00},
         "the scanner reported error 32: Device or Bus Reset Detected (opening the scanner)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int failed = 0;
        for (std::uint32_t at = 0; at < commands; ++at) {
            SCOPED_TRACE("command " + std::to_string(at) + " refused twice");
            model().FailCommands(c.sense, at, 2);
            const auto run = Scan({"--resolution", "123", Batch("png")});
            model().FailCommands({}, 0, 0);
            if (run.exitCode == 2)
                continue;
            ++failed;
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, "q480-scan: " + c.reported + "\n");
        }
        EXPECT_GT(failed, 0) << "no command of the open ends it when refused twice";
    }
    EXPECT_TRUE(model().DeliveredSides().empty()) << "a sheet was fed";
}

// A page the file system cannot hold (the client's file-size limit, as a full disk refuses the
// write) ends the scan with the reason and the sheet that was fed and not saved; the page before
// it stays whole and no temporary is left.
TEST_F(EndToEndTest, APageTooLargeForTheFileSystemNamesTheSheetNotSaved)
{
    // The limit is above the client's shared image buffers (16 MiB) and far below the second
    // sheet's page; the first sheet's few lines are far below it.
    model().LoadSheets({emulator::Sheet{{}, {}, 40}, emulator::Sheet{{Noise()}, {}, 0}});
    constexpr rlim_t kLimit = 20 * 1024 * 1024;
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = std::min(before.rlim_max, kLimit);
    // Only the client takes the limit with it: it holds for this process as long as the spawn.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::optional<RunningScan> scan;
    try {
        scan.emplace(std::vector<std::string>{"--mode", "Color", "--resolution", "300", Batch("png")});
    } catch (...) {
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->Wait(), 9) << scan->Errors();
    EXPECT_EQ(scan->Errors(), "q480-scan: sheet 2 front: cannot write " + Page(2, "png").string() +
                                  ": File too large; sheet 2 was fed and not saved: put it back in the feeder; to scan "
                                  "the rest: " +
                                  CommandLine({"--mode", "Color", "--resolution", "300", Batch("png")}) +
                                  " --batch-start=2\n");
    const auto delivered = model().DeliveredSides();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_TRUE(ReadPngPage(Page(1, "png")).rows == delivered[0].pixels);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.path() / "out"), {}), 1)
        << "the first page only, no temporary";
}

// A file system with no room for a page of the job (the page as the scanner would send it) is
// found before the first sheet: the batch is refused and nothing is fed, whether it is full or
// holds less than a page.
TEST_F(EndToEndTest, AFileSystemWithoutRoomForAPageIsRefusedWithNothingFed)
{
    const auto mount = root_.path() / "small";
    SmallFileSystem small(mount, "size=64k");
    if (!small.mounted())
        GTEST_SKIP() << "needs root to mount a small file system";
    struct Case {
        const char* name;
        bool fill; // else a little is free, far less than a page
        const char* format;
    };
    const Case cases[] = {{"full, PNG", true, "png"}, {"less than a page free, JPEG", false, "jpeg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fill)
            small.Fill();
        else
            std::filesystem::remove(mount / "filler");
        model().LoadSheets(std::vector<emulator::Sheet>(2));
        const auto page = mount / "out" / (std::string("page-%03d.") + (c.format == std::string("png") ? "png" : "jpg"));
        const auto run = Scan({"--mode", "Gray", "--resolution", "100", "--format", c.format, "--batch=" + page.string()});
        EXPECT_EQ(run.exitCode, 9) << run.err;
        EXPECT_NE(run.err.find("cannot write " + (mount / "out").string()), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with("; nothing was scanned\n")) << run.err;
        EXPECT_TRUE(model().DeliveredSides().empty()) << "sheets fed";
        EXPECT_FALSE(std::filesystem::exists(mount / "out")) << "the folder made for the pages is left";
    }
}

// A duplex sheet whose back the file system cannot hold (the client's file-size limit, as a full
// disk refuses the write) leaves no page of it: the message names it with the sheets read after it,
// the command for the rest starts at its front's name, and with those sheets put back every sheet
// is one pair of pages, each front on an odd number.
TEST_F(EndToEndTest, ADuplexSheetWhoseBackCannotBeWrittenLeavesNoPageOfIt)
{
    std::vector<emulator::Sheet> sheets(4, emulator::Sheet{{}, {}, 40});
    sheets[2] = emulator::Sheet{emulator::SheetSide{{}, false, 40}, emulator::SheetSide{Noise()}, 0};
    model().LoadSheets(sheets);
    constexpr rlim_t kLimit = 20 * 1024 * 1024; // above the shared image buffers, below the back's page
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = std::min(before.rlim_max, kLimit);
    const std::vector<std::string> args = {"--mode", "Color", "--resolution", "300", "--source", "ADF-Duplex",
                                           Batch("png")};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0); // for the client started meanwhile
    std::optional<RunningScan> scan;
    try {
        scan.emplace(args);
    } catch (...) {
    }
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->Wait(), 9);
    const std::string errors = scan->Errors();
    EXPECT_EQ(errors.rfind("q480-scan: sheet 3 back: cannot write " + Page(6, "png").string() + ": File too large; ", 0),
              0u)
        << errors;
    EXPECT_TRUE(std::regex_search(errors, std::regex("; sheets? 3(?: (?:and|to) 4)? (?:was fed and not saved: put it|were fed and not "
                                                     "saved: put them) back in the feeder")))
        << errors;
    EXPECT_TRUE(errors.ends_with("; to scan the rest: " + CommandLine(args) + " --batch-start=5\n")) << errors;
    auto delivered = model().DeliveredSides();
    ASSERT_GE(delivered.size(), 6u);
    delivered.resize(4);
    ExpectPagesOf(1, delivered);

    // The sheets named go back in the feeder before those left in it.
    model().LoadSheets({sheets.begin() + 2, sheets.end()});
    const auto rest = Scan(RestOf(errors));
    EXPECT_EQ(rest.exitCode, 0) << rest.err;
    delivered = model().DeliveredSides();
    ASSERT_EQ(delivered.size(), 4u);
    for (std::size_t side = 0; side < delivered.size(); ++side)
        EXPECT_EQ(delivered[side].back, side % 2 == 1);
    ExpectPagesOf(5, delivered);
}

// The feeder's cover open ends the scan with its message, and every sheet that went out of the
// feeder before keeps all its pages: the sheet that left as the cover opened too, whether its own
// release reported the cover or the check after it. Once the cover is closed, the command the
// message gives scans the rest.
TEST_F(EndToEndTest, AnOpenCoverKeepsThePagesOfEverySheetThatWentOut)
{
    using emulator::SheetFault;
    struct Case {
        const char* name;
        SheetFault fault; // of the third sheet; None: the cover is open from the start
        bool duplex;
    };
    const Case cases[] = {
        {"before the first sheet", SheetFault::None, false},
        {"after a sheet", SheetFault::CoverOpenAfterSheet, false},
        {"after a sheet, duplex", SheetFault::CoverOpenAfterSheet, true},
        {"at a sheet's release", SheetFault::CoverOpenAtRelease, false},
        {"at a sheet's release, duplex", SheetFault::CoverOpenAtRelease, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_.path() / "out");
        std::vector<emulator::Sheet> sheets(5);
        sheets[2].fault = c.fault;
        model().LoadSheets(sheets);
        model().SetUnitCondition(c.fault == SheetFault::None
                                     ? emulator::SenseData{emulator::kSenseNotReady, 0x80, 0x02}
                                     : emulator::SenseData{});
        const std::vector<std::string> args = {"--mode", "Gray", "--source", c.duplex ? "ADF-Duplex" : "ADF",
                                               "--resolution", "100", Batch("png")};
        const auto run = Scan(args);
        EXPECT_EQ(run.exitCode, 5) << run.err;
        const int sides = c.duplex ? 2 : 1;
        const int pages = c.fault == SheetFault::None ? 0 : 3 * sides;
        EXPECT_EQ(run.err, "q480-scan: the feeder cover is open: close it; to scan the rest: " + CommandLine(args) +
                               " --batch-start=" + std::to_string(pages + 1) + "\n");
        ASSERT_EQ(model().DeliveredSides().size(), static_cast<std::size_t>(pages)) << "the sheets fed";
        if (pages > 0)
            ExpectPagesOf(1, model().DeliveredSides());

        model().SetUnitCondition({});
        const auto rest = Scan(RestOf(run.err));
        EXPECT_EQ(rest.exitCode, 0) << rest.err;
        ASSERT_EQ(model().DeliveredSides().size(), static_cast<std::size_t>(5 * sides));
        ExpectPagesOf(1, model().DeliveredSides());
    }
}

// An open that meets a scanner gone or silent ends with the words and exit codes a job uses for
// them: a connection that fails is the scanner lost (10), a scanner that does not answer in time
// is silent (11); no sheet is fed.
TEST_F(EndToEndTest, AnOpenThatMeetsAScannerGoneOrSilentSaysWhich)
{
    struct Case {
        const char* name;
        bool silent; // else the device's host stops serving without its list entry changing
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {"silent scanner", true, 11,
         "q480-scan: the scanner did not respond in time: check that it is on and connected\n"},
        {"connection refused", false, 10,
         "q480-scan: the connection to the scanner failed: check that it is plugged in and switched on\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model().LoadSheets(std::vector<emulator::Sheet>(2));
        if (c.silent)
            device().SetSilent(true);
        else
            device().Stop();
        const auto run = Scan({"--mode", "Gray", "--resolution", "100", Batch("png")});
        device().SetSilent(false);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(run.err, c.message);
        EXPECT_TRUE(model().DeliveredSides().empty());
        EXPECT_FALSE(std::filesystem::exists(root_.path() / "out")) << "the folder made for the pages is left";
    }
}

// A control byte in the serial number the scanner keeps in its NVRAM does not make the scanner
// unusable: it opens and scans.
TEST_F(EndToEndTest, AScannerWhoseSerialNumberHoldsAControlByteScans)
{
    emulator::NvramRecord nvram = model().Nvram();
    nvram[46 + 2] = 0x01; // the serial number is bytes 46-69
    model().SetNvram(nvram);
    model().LoadSheets(std::vector<emulator::Sheet>(1, emulator::Sheet{{}, {}, 40}));
    const auto run = Scan({"--mode", "Gray", "--resolution", "100", Batch("png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto delivered = model().DeliveredSides();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(ReadPngPage(Page(1, "png")).rows == delivered[0].pixels);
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

// Ctrl-C, SIGTERM and the hang-up at the client's terminal, and a reader of its output that goes
// away, each end the batch once the sheet being read is saved: the pages written stay whole, no
// partial file is left, and the next job scans the rest, so the two account for every sheet
// (the driver feeds a job's next sheet as a sheet ends: a cancel must not send it out unscanned).
// The service the client started keeps running apart from the client's group and holds none of
// its output.
struct BatchEnd {
    const char* name;
    int signal; // to the client's group; 0: the pipe is closed instead
    bool duplex;
};

void PrintTo(const BatchEnd& end, std::ostream* out) { *out << end.name; }

class CancelledBatchTest : public EndToEndTest, public testing::WithParamInterface<BatchEnd> {};

TEST_P(CancelledBatchTest, ThePagesWrittenAndTheNextJobsAccountForEverySheet)
{
    const BatchEnd& end = GetParam();
    constexpr int kSheets = 10;
    model().LoadSheets(std::vector<emulator::Sheet>(kSheets));
    // Slow enough that the batch is still going when the signal comes.
    device().SetCompletionDelay(std::chrono::milliseconds(20));
    const std::vector<std::string> options = {"--mode", "Gray", "--resolution", "100", "--source",
                                              end.duplex ? "ADF-Duplex" : "ADF"};
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-p", Batch("png")});
    RunningScan scan(args);
    ASSERT_NE(scan.ReadLine(), "") << scan.Errors();
    // The copy serving the scan is outside the client's group: no signal to the group reaches
    // it. It may still end by itself once the client has gone (its last client).
    const DWORD copy = ServiceCopyProcessId();
    ASSERT_NE(copy, 0u) << "no service copy serves the scan";
    EXPECT_FALSE(scan.InGroup(static_cast<pid_t>(copy))) << "the service is in the client's group";
    if (end.signal != 0)
        scan.SignalGroup(end.signal);
    else
        scan.CloseOutput();
    EXPECT_EQ(scan.Wait(), 8) << scan.Errors();
    if (end.signal != 0) {
        EXPECT_TRUE(scan.OutputEnds()) << "something else holds the client's output";
    }
    int pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root_.path() / "out")) {
        EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
        EXPECT_TRUE(ReadPngPage(entry.path()).read) << entry.path();
        ++pages;
    }
    const int sides = end.duplex ? 2 : 1;
    ASSERT_GE(pages, sides);
    ASSERT_EQ(pages % sides, 0);
    const int sheets = pages / sides;
    // A signal is answered at once with what the client does, and what a second one would lose.
    const std::string answer = end.signal == SIGINT ? "Ctrl-C again stops at once" : "a second signal stops at once";
    EXPECT_EQ(end.signal != 0, scan.Errors().find(answer) != std::string::npos) << scan.Errors();
    const std::string cause = end.signal == 0 ? ": its progress output cannot be written (Broken pipe)" : "";
    EXPECT_TRUE(scan.Errors().ends_with("q480-scan: scan cancelled after sheet " + std::to_string(sheets) + " (" +
                                        std::to_string(sheets) + (sheets == 1 ? " sheet" : " sheets") + " scanned)" +
                                        cause + "; the sheets after it are still in the feeder; to scan the rest: " +
                                        CommandLine(args) + " --batch-start=" + std::to_string(pages + 1) + "\n"))
        << scan.Errors();

    // The command the message gives goes on in the same folder: the pages of both runs stay.
    device().SetCompletionDelay(std::chrono::milliseconds(0));
    const auto rest = Scan(RestOf(scan.Errors()));
    if (sheets < kSheets) {
        EXPECT_EQ(rest.exitCode, 0) << rest.err;
        // Its sheets are numbered in the batch.
        EXPECT_TRUE(rest.out.starts_with("sheet " + std::to_string(sheets + 1) + " front: ")) << rest.out;
        for (int page = 1; page <= kSheets * sides; ++page)
            EXPECT_TRUE(ReadPngPage(Page(page, "png")).read) << "page " << page;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.path() / "out"), {}), kSheets * sides)
            << "pages of the cancelled batch and of the next job";
    }
    EXPECT_EQ(model().DeliveredSides().size(), static_cast<std::size_t>(kSheets * sides)) << "sides scanned";
}

INSTANTIATE_TEST_SUITE_P(EachWayTheClientEnds, CancelledBatchTest,
                         testing::Values(BatchEnd{"CtrlC", SIGINT, false}, BatchEnd{"CtrlCDuplex", SIGINT, true},
                                         BatchEnd{"Terminate", SIGTERM, false},
                                         BatchEnd{"HangUpDuplex", SIGHUP, true},
                                         BatchEnd{"ClosedPipe", 0, false}),
                         [](const testing::TestParamInfo<BatchEnd>& info) { return std::string(info.param.name); });

// A Ctrl-C while the feeder's last sheet is read: the batch ends with every sheet scanned, and
// the message says the feeder is empty (the scanner's paper sensor), not that sheets are left.
TEST_F(EndToEndTest, ACtrlCDuringTheLastSheetSaysTheFeederIsEmpty)
{
    constexpr int kSheets = 3;
    model().LoadSheets(std::vector<emulator::Sheet>(kSheets));
    device().SetCompletionDelay(std::chrono::milliseconds(10)); // a sheet's read takes a second
    RunningScan scan({"--mode", "Gray", "--resolution", "100", Batch("png")});
    // RESERVE UNIT 0 feeds a sheet.
    const auto fed = [this] {
        const auto log = model().CommandLog();
        return std::count_if(log.begin(), log.end(), [](const emulator::LoggedCommand& command) {
            return command.cdb.size() == 12 && command.cdb[0] == 0xE6 && command.cdb[11] == 0;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (fed() < kSheets && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(fed(), kSheets) << scan.Errors();
    scan.SignalGroup(SIGINT);
    EXPECT_EQ(scan.Wait(), 8) << scan.Errors();
    EXPECT_TRUE(scan.Errors().ends_with("q480-scan: scan cancelled after sheet 3 (3 sheets scanned); the feeder is "
                                        "empty\n"))
        << scan.Errors();
    const auto delivered = model().DeliveredSides();
    ASSERT_EQ(delivered.size(), static_cast<std::size_t>(kSheets));
    for (int page = 1; page <= kSheets; ++page)
        EXPECT_TRUE(ReadPngPage(Page(page, "png")).rows == delivered[static_cast<std::size_t>(page - 1)].pixels)
            << "page " << page;
}

// A signal that comes once the last sheet is read, while its page is still being written, lets the
// page be finished: the batch ends as it would have, with every sheet's page on disk.
TEST_F(EndToEndTest, ASignalWhileTheLastPageIsWrittenKeepsThatPage)
{
    // The page takes a while to encode.
    model().LoadSheets({emulator::Sheet{{Noise()}, {}, 0}});
    RunningScan scan({"--mode", "Color", "--resolution", "300", Batch("png")});
    // The job after the sheet's found the feeder empty and ended too (its RELEASE UNIT 2): the
    // reading is over.
    const auto feederFoundEmpty = [this] {
        const auto log = model().CommandLog();
        return std::count_if(log.begin(), log.end(), [](const emulator::LoggedCommand& command) {
                   return command.cdb.size() == 12 && command.cdb[0] == 0xE7 && command.cdb[11] == 2;
               }) >= 2;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!feederFoundEmpty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(feederFoundEmpty()) << scan.Errors();
    scan.SignalGroup(SIGTERM);
    EXPECT_EQ(scan.Wait(), 0) << scan.Errors();
    const auto delivered = model().DeliveredSides();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(ReadPngPage(Page(1, "png")).rows == delivered[0].pixels);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_.path() / "out"), {}), 1) << "no temporary left";
}

// Two Ctrl-Cs in the middle of a sheet: the first answers at once that the client waits for the
// scanner to finish the sheet (and, once the read has gone on 5 s, that the scanner may not be
// answering), the second ends the client at once and names the sheets that were fed and not
// saved, and the one being read, which may or may not have left the feeder. The pages on disk,
// those sheets and the next job's pages account for every sheet, whether the scanner was slow or
// fell silent (its read never ends).
TEST_F(EndToEndTest, ASecondCtrlCEndsTheClientAtOnceAndNamesTheSheetsItDidNotSave)
{
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent scanner" : "slow scanner");
        std::filesystem::remove_all(root_.path() / "out");
        constexpr int kSheets = 10;
        model().LoadSheets(std::vector<emulator::Sheet>(kSheets));
        device().SetCompletionDelay(std::chrono::milliseconds(20));
        RunningScan scan({"--mode", "Gray", "--resolution", "100", "-p", Batch("png")});
        ASSERT_NE(scan.ReadLine(), "") << scan.Errors();
        if (silent) {
            device().SetSilent(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(500)); // what was under way has drained
        } else {
            device().SetCompletionDelay(std::chrono::milliseconds(500)); // a sheet takes seconds
        }
        scan.SignalGroup(SIGINT);
        if (silent) { // the read that does not end is named as one the scanner may not answer
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (scan.Errors().find("if it is not answering, Ctrl-C again stops at once") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(std::regex_search(scan.Errors(),
                                          std::regex("\nq480-scan: the scanner has not finished sheet [0-9]+ in 5 s: "
                                                     "if it is not answering, Ctrl-C again stops at once and loses "
                                                     "sheets? [^\n]*\n$")))
                << scan.Errors();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // two presses, not one
        }
        scan.SignalGroup(SIGINT);
        ASSERT_EQ(scan.Wait(), 130) << scan.Errors();
        device().SetSilent(false);
        device().SetCompletionDelay(std::chrono::milliseconds(0));

        int saved = 0;
        for (const auto& entry : std::filesystem::directory_iterator(root_.path() / "out")) {
            EXPECT_EQ(entry.path().extension(), ".png") << entry.path() << ": no temporary is left";
            ++saved;
        }
        const auto delivered = model().DeliveredSides();
        ASSERT_GE(delivered.size(), static_cast<std::size_t>(saved));
        for (int page = 1; page <= saved; ++page)
            EXPECT_TRUE(ReadPngPage(Page(page, "png")).rows == delivered[static_cast<std::size_t>(page - 1)].pixels)
                << "page " << page;
        // The first answer names the sheet being read; the second the sheets from the first one not
        // saved to the last one read, and the one being read, which may not have left the feeder.
        const std::string errors = scan.Errors();
        std::smatch waiting;
        ASSERT_TRUE(std::regex_search(errors, waiting,
                                      std::regex("^q480-scan: waiting for the scanner to finish sheet ([0-9]+), then "
                                                 "the batch ends \\(Ctrl-C again stops at once and loses sheets? ")))
            << errors;
        std::smatch stopped;
        ASSERT_TRUE(std::regex_search(
            errors, stopped,
            std::regex("\nq480-scan: stopped at once; (?:sheets? ([0-9]+)(?: (?:and|to) ([0-9]+))? (?:was|were) fed "
                       "and not saved: put (?:it|them) back in the feeder)?(?:; )?(?:if sheet ([0-9]+) left the "
                       "feeder, put it back)?; to scan the rest: \\S+/q480-scan .* --batch-start=([0-9]+)\n$")))
            << errors;
        const int beingRead = stopped[3].matched ? std::stoi(stopped[3]) : 0;
        const int lastRead = stopped[2].matched   ? std::stoi(stopped[2])
                             : stopped[1].matched ? std::stoi(stopped[1])
                                                  : saved;
        ASSERT_TRUE(stopped[1].matched || beingRead != 0) << errors;
        EXPECT_EQ(stopped[1].matched ? std::stoi(stopped[1]) : beingRead, saved + 1) << errors;
        EXPECT_EQ(beingRead, std::stoi(waiting[1])) << "the sheet waited for is the one being read: " << errors;
        if (beingRead != 0) {
            EXPECT_EQ(beingRead, lastRead + 1) << errors;
        }
        EXPECT_EQ(std::stoi(stopped[4]), saved + 1) << "the rest's first page: " << errors;

        // The command the message gives goes on in the same folder.
        const auto rest = Scan(RestOf(errors));
        ASSERT_EQ(rest.exitCode, 0) << rest.err;
        const auto pages = std::distance(std::filesystem::directory_iterator(root_.path() / "out"), {});
        for (int page = 1; page <= pages; ++page)
            EXPECT_TRUE(ReadPngPage(Page(page, "png")).read) << "page " << page;
        const auto restPages = pages - saved;
        // The next job scans the sheets after the last one read, or after the one being read when
        // it had left the feeder.
        EXPECT_TRUE(restPages == kSheets - lastRead || (beingRead != 0 && restPages == kSheets - beingRead))
            << restPages << " pages of the next job: " << errors;
    }
}

} // namespace
