// The scan client's command line and its batch file-name patterns.
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "batch_pattern.h"
#include "child_process.h"
#include "scan_options.h"
#include "temp_machine_root.h"

namespace {

using scan::ParseOptions;

// A parse error fails the calling test through a non-fatal EXPECT, then default options are
// returned, because std::get on a variant holding the error would throw. The caller's later checks
// therefore still run, against defaults.
scan::ScanOptions Parsed(const std::vector<std::string>& arguments)
{
    auto result = ParseOptions(arguments);
    EXPECT_TRUE(std::holds_alternative<scan::ScanOptions>(result));
    return std::holds_alternative<scan::ScanOptions>(result) ? std::get<scan::ScanOptions>(result) : scan::ScanOptions{};
}

TEST(ScanOptions, ValuesAreTakenInBothSpellings)
{
    // The -p switch takes no value, so the word after it is read as the next option. The %04d in
    // the batch name must come back unexpanded.
    const auto options = Parsed({"--resolution", "200", "--mode=Gray", "--source", "ADF-Duplex", "--format=jpeg",
                                 "--batch", "out/p-%04d.jpg", "--count=5", "-p", "--length-detection", "off",
                                 "--batch-start", "12"});
    EXPECT_EQ(options.resolution, 200);
    EXPECT_EQ(options.mode, scan::ColourMode::Gray);
    EXPECT_TRUE(options.duplex);
    EXPECT_EQ(options.format, scan::FileFormat::Jpeg);
    EXPECT_EQ(options.batch, "out/p-%04d.jpg");
    EXPECT_EQ(options.sheets, 5);
    EXPECT_TRUE(options.progress);
    EXPECT_EQ(options.lengthDetection, false);
    EXPECT_EQ(options.batchStart, 12);
    EXPECT_EQ(Parsed({"--batch-start=3"}).batchStart, 3);

    // An empty command line is valid and must give usable options: Color, PNG and first page
    // number 1, with no resolution or sheet count set.
    const auto defaults = Parsed({});
    EXPECT_FALSE(defaults.resolution);
    EXPECT_EQ(defaults.mode, scan::ColourMode::Color);
    EXPECT_FALSE(defaults.duplex);
    EXPECT_EQ(defaults.format, scan::FileFormat::Png);
    EXPECT_FALSE(defaults.sheets);
    EXPECT_FALSE(defaults.lengthDetection);
    EXPECT_EQ(defaults.batchStart, 1);
    // The format's own extensions in any case, and names that name no image type.
    for (const char* batch : {"p%d.jpeg", "p%d.JPG", "p%d", "v1.5/p%d", "p%d.scan"})
        EXPECT_EQ(Parsed({"--format=jpeg", "--batch", batch}).batch, batch);
    EXPECT_TRUE(Parsed({"-L"}).listScanners);
    EXPECT_TRUE(Parsed({"--help"}).help);
}

TEST(ScanOptions, ABadOptionOrValueIsNamedInOneLine)
{
    // Each case pairs the arguments with the start of the message they must give. Option values
    // are case-sensitive, so color and Off are refused where Color and off are taken. The numeric
    // limits are probed one step outside: 0 and 1000001 for ranges that run from 1 to 1000000.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--resolution", "300dpi"}, "invalid value '300dpi' for --resolution"},
        {{"--resolution=0"}, "invalid value '0' for --resolution"},
        {{"--mode", "color"}, "invalid value 'color' for --mode"},
        {{"--source=Flatbed"}, "invalid value 'Flatbed' for --source"},
        {{"--format", "tiff"}, "invalid value 'tiff' for --format"},
        {{"--count", "-1"}, "invalid value '-1' for --count"},
        {{"--count=1000001"}, "invalid value '1000001' for --count (a number of sheets, from 1 to 1000000)"},
        {{"--batch-start=0"}, "invalid value '0' for --batch-start"},
        {{"--batch-start", "7th"}, "invalid value '7th' for --batch-start"},
        {{"--batch-start=1000000000"},
         "invalid value '1000000000' for --batch-start (the page number of the first page's name, from 1 to "
         "999999999)"},
        {{"--length-detection", "Off"}, "invalid value 'Off' for --length-detection"},
        {{"--batch=page.png"}, "invalid value 'page.png' for --batch"},
        {{"--mode"}, "option --mode needs a value"},
        {{"-d"}, "option -d needs a value"},
        {{"--device-name="}, "invalid value '' for --device-name"},
        {{"--colour"}, "unknown option '--colour'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--format=jpeg", "--mode=Lineart"}, "--format jpeg needs --mode Gray or Color"},
        // A name whose extension is another image type's than the format's, whatever the order.
        {{"--batch=out/p%d.png", "--format", "jpeg"},
         "invalid value 'out/p%d.png' for --batch (a .png name for --format jpeg: use .jpg)"},
        {{"--format=png", "--batch", "p%d.JPG"}, "invalid value 'p%d.JPG' for --batch (a .jpg name for --format png: use .png)"},
        {{"--batch=p%d.tiff"}, "invalid value 'p%d.tiff' for --batch"},
        {{"--batch=p%d.pnm"}, "invalid value 'p%d.pnm' for --batch (a .pnm name for --format png: use .png)"},
        {{"--format=jpeg", "--batch=p%d.PGM"}, "invalid value 'p%d.PGM' for --batch (a .pgm name for --format jpeg"},
    };
    for (const auto& [arguments, expected] : cases) {
        auto result = ParseOptions(arguments);
        // This must be fatal, since the std::get below would throw if the arguments had been
        // accepted. It ends the whole table at that case.
        ASSERT_TRUE(std::holds_alternative<scan::OptionError>(result)) << expected;
        const std::string& message = std::get<scan::OptionError>(result).message;
        // rfind with position 0 can match only at the start, so this is a prefix test. A case may
        // stop before the hint in brackets, or spell it out where the hint itself matters.
        EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}

TEST(ScanOptions, TheProgramAnswersABadOptionWithExitCodeTwo)
{
    testing_support::TempMachineRoot root;
    const auto run = testing_support::RunProgram("q480-scan", {"--mode", "Sepia"});
    EXPECT_EQ(run.exitCode, 2);
    // Here the whole text is compared, which also pins what the program adds to the parser's
    // message: its name and a colon in front, one newline behind.
    EXPECT_EQ(run.err, "q480-scan: invalid value 'Sepia' for --mode (Lineart, Gray or Color)\n");
    const auto help = testing_support::RunProgram("q480-scan", {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--batch=PATTERN", "-d, --device-name NAME"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // The leading spaces belong to the match: without them "0 done" would also be found at the end
    // of a line for a code such as 10.
    for (const char* code : {"  0 done", "  4 scanner in use", "  9 a page cannot be written", "  11 the scanner",
                             "  78 the machine root cannot be used", "  130 stopped at once"})
        EXPECT_NE(help.out.find(code), std::string::npos) << code;
}

// The words a shell makes of a command line.
std::vector<std::string> ShellWords(const std::string& command)
{
    // The command is never run, only passed as arguments to the shell's printf, which repeats its
    // format for each one. The shell removes the quoting and printf puts every resulting word on
    // its own line, so a word must not itself contain a newline.
    std::FILE* shell = ::popen(("printf '%s\\n' " + command).c_str(), "r");
    std::vector<std::string> words;
    char line[4096];
    // The last character of each line read, its newline, is dropped. A word has to fit in the
    // buffer together with that newline, or it would arrive in pieces. If popen fails the list
    // stays empty, which cannot equal an expected list that starts with the program's name.
    while (shell && std::fgets(line, sizeof line, shell))
        words.emplace_back(line, std::strlen(line) - 1);
    if (shell)
        ::pclose(shell);
    return words;
}

// The command that scans the rest is this run's, by the name the client was started by, with the
// page number and the sheets left of a count given anew, and reads back through a shell as the
// words it was given.
TEST(ScanOptions, TheCommandForTheRestNumbersOnAndCountsWhatIsLeft)
{
    struct Case {
        std::vector<std::string> arguments;
        int firstPage, sheetsDone;
        std::vector<std::string> expected; // after the program's name
    };
    // In the second case 5 sheets were asked for and 2 are done, so --count=3 is left, and the old
    // --batch-start=3 gives way to 7. Both old options go, whether written as one word or two, and
    // the new ones are added at the end. Without a count in the arguments none is added.
    const Case cases[] = {
        {{}, 4, 3, {"--batch-start=4"}},
        {{"--mode", "Gray", "--count", "5", "--batch=out/p%03d.png", "--batch-start=3", "-p"},
         7,
         2,
         {"--mode", "Gray", "--batch=out/p%03d.png", "-p", "--batch-start=7", "--count=3"}},
        {{"--count=2", "--batch-start", "9"}, 10, 1, {"--batch-start=10", "--count=1"}},
        {{"-d", "0001", "--device-name=0002"}, 5, 4, {"-d", "0001", "--device-name=0002", "--batch-start=5"}},
        {{"--batch", "my scans/it's $HOME %d.png"}, 2, 1, {"--batch", "my scans/it's $HOME %d.png", "--batch-start=2"}},
        // Values that look like the options given anew are kept.
        {{"--batch", "--count=%d.png", "--count", "4"}, 3, 2, {"--batch", "--count=%d.png", "--batch-start=3", "--count=2"}},
        {{"--batch", "--batch-start=%d.png"}, 5, 4, {"--batch", "--batch-start=%d.png", "--batch-start=5"}},
    };
    // Every case runs with three program names; the one with a space in its path shows that the
    // name is quoted as well as the arguments.
    for (const Case& c : cases)
    for (const std::string program : {"q480-scan", "./build/bin/q480-scan", "/opt/my scans/q480-scan"}) {
        scan::ScanOptions options = Parsed(c.arguments);
        // The parser sees only the words after the program's name, so the name is set separately
        // before the command is built.
        options.program = program;
        const std::string command = scan::CommandForTheRest(options, c.firstPage, c.sheetsDone);
        SCOPED_TRACE(command);
        std::vector<std::string> expected = c.expected;
        expected.insert(expected.begin(), program);
        EXPECT_EQ(ShellWords(command), expected);
    }
}

TEST(BatchPattern, OnePageNumberWithOptionalWidth)
{
    // The width is a minimum: %02d leaves 123 whole, while %3d pads 42 with one space and %03d
    // pads 7 with zeros. A doubled percent sign gives one literal percent and does not count as
    // the page number.
    const std::tuple<std::string, int, std::string> names[] = {
        {"page-%d.png", 7, "page-7.png"},       {"out/page-%03d.png", 7, "out/page-007.png"},
        {"%3d.jpg", 42, " 42.jpg"},             {"100%%-%02d", 123, "100%-123"},
        {"%d", 1, "1"},                          {"p%010d.png", 42, "p0000000042.png"},
        {"%12d", 5, "           5"},
    };
    for (const auto& [pattern, page, expected] : names) {
        const auto parsed = scan::BatchPattern::Parse(pattern);
        // A refused pattern must end the test here, because the result is dereferenced on the next
        // line.
        ASSERT_TRUE(parsed) << pattern;
        EXPECT_EQ(parsed->Name(page), expected) << pattern;
    }
    // Without a page number every page would get the same name, so page.png is refused, and so are
    // two numbers, other conversions, the minus flag and a percent sign left alone at the end. A
    // width of 12 is accepted above, but 100 is not.
    for (const char* refused : {"", "page.png", "%d-%d", "%s.png", "%x", "%100d", "%-3d", "%", "page%"})
        EXPECT_FALSE(scan::BatchPattern::Parse(refused)) << refused;
}

} // namespace
