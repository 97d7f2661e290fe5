// A whole job as the button application runs it: the test host registers the bridge, creates
// it on an apartment thread, and scans the stand-in source's pages into files.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "buttonhost/button_host.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "scanner_fixture.h"

namespace {

using namespace hwbridge;
using namespace twain;

class HostJobTest : public bridge_testing::BridgeTest {
protected:
    buttonhost::JobOptions Options()
    {
        buttonhost::JobOptions options;
        options.bridgePath = platform::WindowsPath(Q480_BRIDGE_FILE);
        options.outputFolder = root_.path();
        return options;
    }
    static std::vector<BYTE> Contents(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    struct ProgramRun {
        DWORD exitCode = STILL_ACTIVE;
        std::string output; // standard output and error
    };
    // Runs q480-buttonhost as the kernel can start it (under QEMU where it must), its pages into
    // `pages`.
    ProgramRun RunTheProgram(const std::filesystem::path& pages)
    {
        const std::filesystem::path output = root_.path() / "output.txt";
        std::filesystem::create_directories(pages);
        std::vector<std::u16string> arguments{platform::FromUtf8(Q480_BRIDGE_FILE), platform::FromUtf8(pages.string())};
        std::filesystem::path program = Q480_BUTTONHOST_FILE;
        if (const std::string emulator = Q480_PROGRAM_EMULATOR; !emulator.empty()) {
            arguments.insert(arguments.begin(), platform::FromUtf8(program.string()));
            program = emulator;
        }
        platform::SpawnOptions options;
        options.detached = true;
        options.outputLog = output;
        ProgramRun run;
        HANDLE process = platform::SpawnProcess(program, arguments, options);
        EXPECT_NE(process, nullptr);
        if (!process)
            return run;
        EXPECT_EQ(WaitForSingleObject(process, 120000), WAIT_OBJECT_0);
        GetExitCodeProcess(process, &run.exitCode);
        CloseHandle(process);
        const std::vector<BYTE> printed = Contents(output);
        run.output.assign(printed.begin(), printed.end());
        return run;
    }
};

TEST_F(HostJobTest, MultiPageJobEndsInOneFilePerPage)
{
    bridge_testing::InstallTestDevice({});
    twainds::Page colour;
    colour.width = 100;
    colour.length = 30;
    twainds::Page grey = colour;
    grey.bitsPerPixel = 8;
    grey.pixelType = TWPT_GRAY;
    Ds().SetPages({colour, grey, colour});
    buttonhost::JobOptions options = Options();
    options.options = "AutoDeskew=1";
    const buttonhost::JobResult result = buttonhost::RunJob(options);
    ASSERT_EQ(result.result, S_OK) << result.failedStep;
    EXPECT_EQ(result.installed, 1);
    EXPECT_EQ(result.friendlyName, u"Norvy Q480 Scanner");
    EXPECT_EQ(result.adfStatus, KPHARDWARE_STATUS_ADF_PAGE);
    ASSERT_EQ(result.pages.size(), 3u);
    EXPECT_EQ(result.pages[0].widthBytes, 300);
    EXPECT_EQ(result.pages[1].pixelBits, 8);
    EXPECT_EQ(result.pages[1].widthBytes, 100);
    const std::vector<BYTE> first = Contents(result.pages[0].file);
    ASSERT_EQ(first.size(), 300u * 30);
    EXPECT_EQ(first[0], twainds::PageByte(0, 2)); // blue-green-red arrived as red-green-blue
    EXPECT_EQ(first[299 + 300 * 29 - 2], twainds::PageByte(29, 299)); // last red of the last line
    EXPECT_EQ(Contents(result.pages[1].file)[101], twainds::PageByte(1, 1));
    EXPECT_EQ(result.lastError, 0);
    // The job went through the model's set-up and the simplex selection of the button event.
    EXPECT_EQ(Logged(DAT_CAPABILITY, MSG_SET, CAP_DUPLEXENABLED).back().values, std::vector<std::int64_t>{0});
    EXPECT_EQ(Logged(DAT_CAPABILITY, MSG_SET, ICAP_AUTOMATICDESKEW).back().values, std::vector<std::int64_t>{1});
    EXPECT_EQ(Ds().OpenSessions(), 0);
}

TEST_F(HostJobTest, DuplexEventAndAJamReachTheApplication)
{
    bridge_testing::InstallTestDevice({});
    twainds::Page jammed;
    jammed.failCondition = TWCC_PAPERJAM;
    Ds().SetPages({twainds::Page{}, jammed});
    buttonhost::JobOptions options = Options();
    options.buttonEvent = "DUPLEX:CHANNELID!1";
    const buttonhost::JobResult result = buttonhost::RunJob(options);
    EXPECT_EQ(result.result, static_cast<HRESULT>(KPHARDWARE_STATUS_PAPERJAM));
    EXPECT_EQ(result.failedStep, "KPSCAN_START");
    EXPECT_EQ(result.pages.size(), 1u);
    EXPECT_EQ(result.lastError, static_cast<LONG>(KPHARDWARE_STATUS_PAPERJAM));
    EXPECT_EQ(Logged(DAT_CAPABILITY, MSG_SET, CAP_DUPLEXENABLED).back().values, std::vector<std::int64_t>{1});
}

// The command line names the channel event the service signalled, and the job scans as it selects.
TEST_F(HostJobTest, TheCommandLinesEventChoosesTheJobsSides)
{
    const std::string bridge = Q480_BRIDGE_FILE;
    const std::string folder = root_.path().string();
    struct Case {
        std::vector<std::string> arguments;
        const char* event; // null: the line is refused
    };
    const Case cases[] = {
        {{bridge, folder}, "SIMPLEX:CHANNELID!0"},
        {{"--event", "DUPLEX:CHANNELID!1", bridge, folder}, "DUPLEX:CHANNELID!1"},
        {{bridge, folder, "AutoDeskew=1", "--event", "SIMPLEX:CHANNELID!0"}, "SIMPLEX:CHANNELID!0"},
        {{"--event", "F01", bridge, folder}, nullptr},
        {{bridge, folder, "--event"}, nullptr},
        {{bridge}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        std::string error;
        const std::optional<buttonhost::JobOptions> options = buttonhost::OptionsFromCommandLine(c.arguments, error);
        ASSERT_EQ(options.has_value(), c.event != nullptr) << error;
        if (options)
            EXPECT_EQ(options->buttonEvent, c.event);
        else
            EXPECT_FALSE(error.empty());
    }

    bridge_testing::InstallTestDevice({});
    std::string error;
    const std::optional<buttonhost::JobOptions> duplex =
        buttonhost::OptionsFromCommandLine({"--event", "DUPLEX:CHANNELID!1", bridge, folder}, error);
    ASSERT_TRUE(duplex);
    ASSERT_EQ(buttonhost::RunJob(*duplex).result, S_OK);
    EXPECT_EQ(Logged(DAT_CAPABILITY, MSG_SET, CAP_DUPLEXENABLED).back().values, std::vector<std::int64_t>{1});
}

TEST_F(HostJobTest, CentimetreSourceScansAtTheResolutionAsked)
{
    bridge_testing::InstallTestDevice({});
    Ds().SetUnits(TWUN_CENTIMETERS);
    twainds::Page page; // scanned at 300 dpi
    page.width = 100;
    page.length = 30;
    Ds().SetPages({page, page});
    const buttonhost::JobResult result = buttonhost::RunJob(Options());
    ASSERT_EQ(result.result, S_OK) << result.failedStep;
    ASSERT_EQ(result.pages.size(), 2u);
    for (const buttonhost::Page& scanned : result.pages) {
        EXPECT_EQ(scanned.xResolution, 300);
        EXPECT_EQ(scanned.yResolution, 300);
        EXPECT_EQ(scanned.bytes, 300u * 30);
    }
    // The source was asked for 300 dots per inch in its own unit, and for the default window
    // (2550 x 3300 dots at 300 dpi: 8.5 x 11 inches) in centimetres.
    EXPECT_EQ(Logged(DAT_CAPABILITY, MSG_SET, ICAP_XRESOLUTION).back().values,
              std::vector<std::int64_t>{bridge_testing::Fixed(300 / 2.54)});
    const std::vector<std::int64_t> frame = Logged(DAT_IMAGELAYOUT, MSG_SET).back().values;
    ASSERT_EQ(frame.size(), 4u);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[1], 0);
    EXPECT_NEAR(frame[2] / 65536.0, 21.59, 0.001);
    EXPECT_NEAR(frame[3] / 65536.0, 27.94, 0.001);
}

// Without a connected scanner the open fails, and the program says there is none.
TEST_F(HostJobTest, NoInstalledScannerFailsTheOpen)
{
    const buttonhost::JobResult result = buttonhost::RunJob(Options());
    EXPECT_EQ(result.installed, 0);
    EXPECT_EQ(result.failedStep, "KPSCAN_INITIALIZE");
    EXPECT_TRUE(result.pages.empty());

    const ProgramRun run = RunTheProgram(root_.path() / "pages");
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.output, "KPSCAN_INITIALIZE failed: 0x80004005; no connected scanner\n");
}

// q480-buttonhost runs a job as a program: the source's one default page (8 x 4 colour pixels at
// 300 dpi) lands in a file and is listed.
TEST_F(HostJobTest, TheProgramScansTheSourcesPageIntoAFile)
{
    bridge_testing::InstallTestDevice({});
    const std::filesystem::path pages = root_.path() / "pages";
    const ProgramRun run = RunTheProgram(pages);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, (pages / "page-1.raw").string() + ": 8 x 4, 24 bits, 300 x 300 dpi, 96 bytes\n");
    EXPECT_EQ(Contents(pages / "page-1.raw").size(), 96u);
}

// A scanner whose key names a data source that is not there (an installation that placed none)
// fails the open, and the program names the data source.
TEST_F(HostJobTest, AMissingDataSourceIsNamedWhenTheOpenFails)
{
    bridge_testing::InstallTestDevice({});
    const std::u16string missing = u"C:\\Windows\\twain_32\\Q480\\Q480.ds";
    ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(u"0000"), u"TWAIN_DS_PATH",
                                            missing),
              ERROR_SUCCESS);
    const buttonhost::JobResult result = buttonhost::RunJob(Options());
    EXPECT_EQ(result.failedStep, "KPSCAN_INITIALIZE");
    EXPECT_EQ(result.missingDataSources, std::vector<std::u16string>{missing});

    const ProgramRun run = RunTheProgram(root_.path() / "pages");
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_EQ(run.output, "KPSCAN_INITIALIZE failed: 0x80004005; the TWAIN data source C:\\Windows\\twain_32\\Q480\\Q480.ds "
                          "that the device key names is missing\n");
}

} // namespace
