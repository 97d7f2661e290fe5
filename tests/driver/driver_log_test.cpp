// The driver's log through the diagnostics stand-ins: the Read export's trace of what a call wrote,
// and the imprinter set-up's traces of the blocks it sends.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver_fixture.h"
#include "registered_servers.h"
#include "platform/paths.h"
#include "platform/text.h"

using namespace driver_testing;

namespace {

// Every level of the driver's features and of its exports, data traces included, in the log file
// C:\Log\driver.log of the machine root.
class DriverLogTest : public DriverTest {
protected:
    void BeforeStart() override
    {
        ASSERT_EQ(testing_support::RegisterServerBeside("libcvndiagconfig.so"), S_OK);
        std::filesystem::create_directories(root_.path() / "diagnostics");
        const std::u16string outputModule =
            platform::WindowsPath(testing_support::SelfExecutable().parent_path() / "libcvndiagoutput.so");
        std::ofstream(root_.path() / "diagnostics" / "diagconfig.ini")
            << "OutputModule = " << platform::ToUtf8(outputModule)
            << "\nLogFile = C:\\Log\\driver.log\n[Q480]\nZNR Q480 LLD = 7\nQ480 LLD API = 7\nQ480 LLD API.Data = 7\n";
        scanner_->model().SetPostImprinter(true);
    }

    std::string LogText() const
    {
        std::ifstream in(root_.path() / "c" / "Log" / "driver.log");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// A Read whose handle names no object writes nothing: the trace shows none of the caller's
// variables, which may hold anything.
TEST_F(DriverLogTest, AReadThatReachesNoObjectTracesNothingOfTheCallersVariables)
{
    ASSERT_NE(Open(), nullptr); // starts the diagnostics
    BYTE buffer[64] = {};
    std::size_t size = sizeof buffer;
    BSTR meta = reinterpret_cast<BSTR>(std::uintptr_t{0x10}); // not a text a trace could read
    DWORD boundary = 0;
    int object = 0;
    EXPECT_FALSE(driver_.read()(&object, buffer, &size, &meta, &boundary));
    EXPECT_EQ(meta, reinterpret_cast<BSTR>(std::uintptr_t{0x10})) << "the caller's value stays";
    const std::string log = LogText();
    EXPECT_NE(log.find("Read failed because pLLD = NULL"), std::string::npos) << log;
    EXPECT_NE(log.find("Read: *pbyBufferOut = 0, *pstActualSizeOut = 0"), std::string::npos) << log;
}

// The set-up names each block it sends, the page setting first.
TEST_F(DriverLogTest, TheImprinterSetUpTracesEachBlockItSends)
{
    void* device = Open();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Lock(device));
    ASSERT_TRUE(Call(device, LLD_CC_SET_CURRENT,
                     u"<Scanner><DocumentSources><List><Item ID='ADF' IsSet='true'><ImageSources><List>"
                     u"<Item ID='Front1' IsSet='true'><Imprinters><List><Item ID='TopBefore' IsSet='true'>"
                     u"<PrinterEscString>{#d/}Batch{#0b}</PrinterEscString>"
                     u"<CounterDigits><Range><Value>4</Value></Range></CounterDigits></Item></List></Imprinters>"
                     u"</Item></List></ImageSources></Item></List></DocumentSources></Scanner>")
                    .ok);
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    std::vector<BYTE> buffer(64 * 1024);
    DWORD boundary = 0;
    for (int chunks = 0; chunks < 1000 && boundary != LLD_BOUNDARY_JOB_END; ++chunks) {
        std::size_t size = buffer.size();
        BSTR meta = nullptr;
        const BOOL read = driver_.read()(device, buffer.data(), &size, &meta, &boundary);
        SysFreeString(meta);
        ASSERT_TRUE(read);
    }
    const std::string log = LogText();
    std::size_t at = 0;
    for (const char* block : {"SetImprPageSettingNew Entered", "SetImprDigitFontNew Entered",
                              "SetImprPrintOutDataNew Entered", "SetImprDateTimeNew Entered",
                              "SetImprSeparateFontNew Entered"}) {
        const std::size_t found = log.find(block, at);
        EXPECT_NE(found, std::string::npos) << block << " in order in:\n" << log;
        if (found != std::string::npos) at = found;
    }
}

} // namespace
