// The driver's log through the diagnostics stand-ins: the Read export's trace of what a call wrote,
// and the imprinter set-up's traces of the blocks it sends.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "driver_fixture.h"
#include "registered_servers.h"
#include "platform/paths.h"
#include "platform/time.h"
#include "platform/text.h"

using namespace driver_testing;

namespace {

// A transfer of a scanner that answers slowly: an open takes several of them.
constexpr int kSlowTransferMs = 100;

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

// Diagnostics run while an object is open or being opened: the close of the last object while an
// open on another thread is under way leaves them running for the object that open lists.
TEST_F(DriverLogTest, TheLastCloseDuringAnotherThreadsOpenLeavesTheDiagnosticsRunning)
{
    void* first = Open();
    ASSERT_NE(first, nullptr);
    const emulator::ScannerIdentity secondIdentity = emulator::IdentityFor(1);
    ASSERT_TRUE(emulator::InstallScanner(secondIdentity));
    emulator::EmulatedScanner second(emulator::ScannerOptions{secondIdentity.instance, secondIdentity.serialNumber, false});
    ASSERT_TRUE(second.Start());
    HANDLE secondOnline = CreateEventW(nullptr, TRUE, TRUE, OnlineEventNameOf(secondIdentity).c_str());
    ASSERT_NE(secondOnline, nullptr);
    second.host().SetCompletionDelay(std::chrono::milliseconds(kSlowTransferMs)); // its open takes a while

    std::atomic<bool> opened{false};
    void* handle = nullptr;
    std::thread opening([&] {
        std::size_t size = sizeof handle;
        CComBSTR error;
        driver_.control()(nullptr, LLD_CC_OPEN_SCANNER, secondIdentity.interfacePath.c_str(), nullptr, nullptr, 0,
                          &handle, &size, &error);
        opened = true;
    });
    // The open has started the diagnostics once its first command reaches the scanner.
    for (int i = 0; i < 2000 && second.model().CommandLog().empty(); ++i)
        Sleep(5);
    const bool underWay = !second.model().CommandLog().empty() && !opened;
    const BOOL closed = Call(first, LLD_CC_CLOSE_SCANNER).ok;
    Forget(first);
    const bool stillUnderWay = !opened;
    opening.join();
    second.host().SetCompletionDelay(std::chrono::milliseconds(0));
    ASSERT_TRUE(underWay && closed && stillUnderWay) << "the close did not come while the open was under way";
    ASSERT_NE(handle, nullptr);
    opened_.push_back(handle);

    const std::size_t before = LogText().size();
    EXPECT_EQ(Status(handle), LLD_STATUS_OPEN);
    const std::string after = LogText().substr(before);
    EXPECT_NE(after.find("Status"), std::string::npos) << "nothing logged after the close:\n" << after;
    ASSERT_TRUE(Call(handle, LLD_CC_CLOSE_SCANNER).ok);
    Forget(handle);
    CloseHandle(secondOnline);
}

} // namespace
