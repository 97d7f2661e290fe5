// The diagnostics worker and sink against the configuration server and output module stand-ins.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "other_user.h"
#include "platform/com/runtime.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/diag_sink.h"
#include "support/log_client.h"
#include "temp_machine_root.h"

namespace {

class Scanner : public LogClient {
    Q480_LOG_CLIENT(u"Sink Test Scanner")
public:
    void Report(const char16_t* text)
    {
        Q480_LOG_INFO(u"info %s", text);
        Q480_LOG_ERROR(u"error %s", text);
    }
};

// Made on threads that enter no apartment, as the driver's calibration and button threads are.
class Worker : public LogClient {
    Q480_LOG_CLIENT(u"Sink Test Worker")
public:
    void Report(const char16_t* text) { Q480_LOG_INFO(u"worker %s", text); }
};

class DiagnosticsTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        // Levels come through the interface table, which needs the caller in an apartment.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        std::filesystem::create_directories(root_.path() / "diagnostics");
    }
    void TearDown() override
    {
        StopDiagnostics();
        CoUninitialize();
    }

    static std::u16string ModulePath(const char* file)
    {
        return platform::WindowsPath(testing_support::SelfExecutable().parent_path() / file);
    }
    // The server registers itself, as the machine set-up has it do.
    static void RegisterServer()
    {
        HMODULE server = LoadLibraryW(ModulePath("libcvndiagconfig.so").c_str());
        ASSERT_NE(server, nullptr);
        auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server, "DllRegisterServer"));
        ASSERT_NE(registerServer, nullptr);
        EXPECT_EQ(registerServer(), S_OK);
        FreeLibrary(server);
    }
    // Writes the configuration: the output module, the log file and the levels of application Q480.
    void Configure(const std::string& outputModule, const std::string& levels)
    {
        const auto file = root_.path() / "diagnostics" / "diagconfig.ini";
        const auto temporary = root_.path() / "diagnostics" / "diagconfig.tmp";
        std::ofstream(temporary) << "OutputModule = " << outputModule << "\nLogFile = C:\\Log\\diag.log\n[Q480]\n"
                                 << levels;
        std::filesystem::rename(temporary, file); // the server never reads half a file
    }
    std::string RealOutputModule() const { return platform::ToUtf8(ModulePath("libcvndiagoutput.so")); }
    std::string LogText() const
    {
        std::ifstream in(root_.path() / "c" / "Log" / "diag.log");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Waits (bounded) until the condition holds; the server notices file changes by itself.
    template <class Condition>
    static bool Eventually(Condition condition)
    {
        for (int i = 0; i < 500; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }
};

TEST_F(DiagnosticsTest, RecordsReachTheLogAndFollowConfigurationChanges)
{
    RegisterServer();
    Configure(RealOutputModule(), "Sink Test Scanner = 7\nNot Yet Registered = 2\n");
    StartDiagnostics(u"Corvane", u"Q480");
    ASSERT_NE(GetGlobalLogObject()->Get(), nullptr);
    // A configured feature no object has registered yet gets its level at the start.
    EXPECT_EQ(RegisterFeature(u"Not Yet Registered")->load(), 2u);

    Scanner scanner;
    scanner.Report(u"first");
    const std::string log = LogText();
    EXPECT_NE(log.find("\tINFO\t"), std::string::npos) << log;
    EXPECT_NE(log.find("\tQ480.Sink Test Scanner\tinfo first\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tQ480.Sink Test Scanner\terror first\n"), std::string::npos) << log;

    // Errors only from now on; a feature the new configuration drops keeps its level.
    Configure(RealOutputModule(), "Sink Test Scanner = 1\n");
    ASSERT_TRUE(Eventually([] { return RegisterFeature(u"Sink Test Scanner")->load() == 1u; }));
    EXPECT_EQ(RegisterFeature(u"Not Yet Registered")->load(), 2u);
    scanner.Report(u"second");
    const std::string after = LogText();
    EXPECT_EQ(after.find("info second"), std::string::npos) << after;
    EXPECT_NE(after.find("error second"), std::string::npos) << after;

    StopDiagnostics();
    EXPECT_EQ(GetGlobalLogObject()->Get(), nullptr);
}

// Another user plants the log file in a folder open to all (args: the log's path, the plant,
// root's file): a symbolic link to a file of root's, a hard link to a file of root's that anyone
// may write (as the state page of an event open to all), or a file of its own that anyone may
// read.
Q480_TEST_CHILD(plant_log_file)
{
    if (!testing_support::BecomeNobody())
        return 20;
    const std::string& log = args.at(0);
    if (args.at(1) == "link")
        return ::symlink(args.at(2).c_str(), log.c_str()) == 0 ? 0 : 21;
    if (args.at(1) == "hard link")
        return ::link(args.at(2).c_str(), log.c_str()) == 0 ? 0 : 23;
    const int fd = ::open(log.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    return fd >= 0 && ::fchmod(fd, 0666) == 0 && ::close(fd) == 0 ? 0 : 22;
}

TEST_F(DiagnosticsTest, TheLogIsNeitherWrittenThroughALinkNorIntoAnotherUsersFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    root_.ShareWithOtherUsers();
    const auto folder = root_.path() / "c" / "Log";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const auto log = folder / "diag.log";
    const auto rootsFile = root_.path() / "roots-only";
    std::ofstream(rootsFile) << "root's\n";
    std::filesystem::permissions(rootsFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto rootsOpenFile = root_.path() / "roots-open-to-all";
    std::ofstream(rootsOpenFile) << "root's\n";
    ASSERT_EQ(::chmod(rootsOpenFile.c_str(), 0666), 0);
    RegisterServer();
    Configure(RealOutputModule(), "Sink Test Scanner = 7\n");
    StartDiagnostics(u"Corvane", u"Q480");
    Scanner scanner;
    const struct {
        const char* plant;
        std::filesystem::path rootsFile;
    } plants[] = {{"link", rootsFile}, {"hard link", rootsOpenFile}, {"file", rootsFile}};
    for (const auto& [plant, target] : plants) {
        SCOPED_TRACE(plant);
        testing_support::ChildProcess child("plant_log_file", {log.string(), plant, target.string()});
        ASSERT_EQ(child.Wait(), 0);
        scanner.Report(u"kept from the planter");
        EXPECT_EQ(LogText().find("kept from the planter"), std::string::npos) << "written into the plant";
        std::filesystem::remove(log);
    }
    for (const auto& file : {rootsFile, rootsOpenFile}) {
        std::ifstream roots(file);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(roots), {}), "root's\n") << file;
    }

    scanner.Report(u"own log");
    EXPECT_NE(LogText().find("info own log"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::lstat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the log is its owner's alone";
}

// The diagnostics worker keeps the MTA alive, so a thread outside every apartment is a member
// of it: its lookup reaches the server, and never switches the feature off for the process.
TEST_F(DiagnosticsTest, LookupFromAThreadOutsideEveryApartmentGetsTheConfiguredLevel)
{
    RegisterServer();
    Configure(RealOutputModule(), "Sink Test Worker = 7\n");
    StartDiagnostics(u"Corvane", u"Q480");
    ASSERT_NE(GetGlobalLogObject()->Get(), nullptr);
    Worker worker;
    worker.Report(u"before"); // its level is looked up here, on a thread in the MTA
    CoUninitialize(); // the diagnostics worker is left as the MTA's only member
    std::thread([] {
        Worker outside;
        outside.Report(u"outside");
    }).join();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(RegisterFeature(u"Sink Test Worker")->load(), 7u);
    worker.Report(u"after");
    const std::string log = LogText();
    EXPECT_NE(log.find("\tQ480.Sink Test Worker\tworker outside\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tQ480.Sink Test Worker\tworker after\n"), std::string::npos) << log;
}

// A thread that still holds the sink looks features up while diagnostics stop: each lookup
// reaches the server or finds the sink disconnected, and a disconnected sink leaves the level the
// last configuration set.
TEST_F(DiagnosticsTest, LookupsWhileDiagnosticsStopLeaveTheLevelsAsTheyWere)
{
    RegisterServer();
    Configure(RealOutputModule(), "Sink Test Scanner = 7\n");
    StartDiagnostics(u"Corvane", u"Q480");
    const auto sink = GetGlobalLogObject()->Get();
    ASSERT_NE(sink, nullptr);
    std::atomic<bool> stopped{false};
    std::atomic<bool> lookedUp{false};
    std::thread looking([&] {
        const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        do {
            sink->FindFeatureFlag(u"Sink Test Scanner");
            lookedUp = true;
        } while (!stopped);
        sink->FindFeatureFlag(u"Sink Test Scanner"); // the sink is disconnected now
        if (SUCCEEDED(entered))
            CoUninitialize();
    });
    while (!lookedUp)
        std::this_thread::yield();
    StopDiagnostics();
    stopped = true;
    looking.join();
    EXPECT_EQ(RegisterFeature(u"Sink Test Scanner")->load(), 7u);
}

TEST_F(DiagnosticsTest, OutputModuleThatCannotLoadDropsRecordsUntilOneCan)
{
    RegisterServer();
    Configure("C:\\missing\\output.dll", "Sink Test Scanner = 7\n");
    StartDiagnostics(u"Corvane", u"Q480");
    ASSERT_NE(GetGlobalLogObject()->Get(), nullptr);
    Scanner scanner;
    scanner.Report(u"dropped");
    EXPECT_EQ(LogText(), "");

    Configure(RealOutputModule(), "Sink Test Scanner = 7\n");
    ASSERT_TRUE(Eventually([&] {
        scanner.Report(u"kept");
        return LogText().find("info kept") != std::string::npos;
    }));
    EXPECT_EQ(LogText().find("dropped"), std::string::npos);
}

TEST_F(DiagnosticsTest, WithoutServerNothingIsPublished)
{
    StartDiagnostics(u"Corvane", u"Q480");
    EXPECT_EQ(GetGlobalLogObject()->Get(), nullptr);
    StartDiagnostics(u"Corvane", u"Q480");
    EXPECT_EQ(GetGlobalLogObject()->Get(), nullptr);
    StopDiagnostics();
    StopDiagnostics();
    Scanner scanner;
    scanner.Report(u"nothing");
    EXPECT_FALSE(std::filesystem::exists(root_.path() / "c" / "Log" / "diag.log"));
}

TEST_F(DiagnosticsTest, SecondStartKeepsOneSinkAndARestartMakesANewOne)
{
    RegisterServer();
    Configure(RealOutputModule(), "Sink Test Scanner = 7\n");
    StartDiagnostics(u"Corvane", u"Q480");
    const auto first = GetGlobalLogObject()->Get();
    ASSERT_NE(first, nullptr);
    StartDiagnostics(u"Corvane", u"Other");
    EXPECT_EQ(GetGlobalLogObject()->Get(), first);

    StopDiagnostics();
    EXPECT_EQ(GetGlobalLogObject()->Get(), nullptr);
    // A thread that still holds the withdrawn sink may go on using it safely.
    first->LogEntry(LEC_INFO, 1, 2, u"2024-01-01 00:00:00:000", u"Sink Test Scanner", u"late record");

    StartDiagnostics(u"Corvane", u"Q480");
    const auto second = GetGlobalLogObject()->Get();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
}

} // namespace
