// Processes: argument vectors reach the child exactly, exit codes and waits, termination,
// opening by id (ended, reused and zombie ids), the process list and the system's names.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/machine_root.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

// Writes its command line and each argument it got on a line of <root>/args.txt.
Q480_TEST_CHILD(echo_arguments)
{
    std::ofstream out(platform::MachineRoot() / "args.txt");
    out << platform::ToUtf8(GetCommandLineW()) << '\n';
    // The brackets keep an empty argument visible as "[]" and show blanks at either end.
    for (const std::string& arg : args)
        out << '[' << arg << "]\n";
    return 0;
}

Q480_TEST_CHILD(exit_with)
{
    return std::stoi(args.at(0));
}

// Writes to <root>/streams.txt whether it leads a session of its own, where its standard
// streams lead and its current folder, then says hello on standard output and error.
Q480_TEST_CHILD(report_standard_streams)
{
    std::ofstream out(platform::MachineRoot() / "streams.txt");
    // getsid(0) gives the id of the caller's session, which equals the process id only in the
    // session's leader.
    out << (::getsid(0) == ::getpid() ? "own session" : "parent's session") << '\n';
    for (int fd = 0; fd <= 2; ++fd) {
        // With an error code a failed lookup gives an empty path instead of an exception, so the
        // report keeps its five lines: session, three streams, folder.
        std::error_code error;
        out << fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string() << '\n';
    }
    out << fs::current_path().string() << '\n';
    out.close();
    std::fputs("hello out\n", stdout);
    // Standard output is fully buffered when it leads to a file, while standard error is not
    // buffered. Without the flush "hello err" would come first in a log that both share.
    std::fflush(stdout);
    std::fputs("hello err\n", stderr);
    return 0;
}

Q480_TEST_CHILD(sleep_long)
{
    // Long enough to be still running while a test looks at it. The tests end it with
    // TerminateProcess; if one stops early, the child ends by itself after the 30 seconds.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
}

class Processes : public testing_support::MachineRootTest {
protected:
    // Runs after the test body, also when an ASSERT left it early, so each handle a test gets has
    // to be closed on its way out. Only the number of open handles is compared, not which ones
    // they are.
    ~Processes() override { EXPECT_EQ(platform::OpenHandleCount(), handlesBefore_) << "leaked handles"; }

    // Starts this test program as child `name` with the arguments after it.
    HANDLE StartChild(const std::string& name, const std::vector<std::u16string>& more = {}, DWORD* pid = nullptr,
                      const platform::SpawnOptions& options = {})
    {
        // The program takes "--child" and the name first; what follows the name reaches the child
        // body as args.
        std::vector<std::u16string> arguments{u"--child", platform::FromUtf8(name)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return platform::SpawnProcess(testing_support::SelfExecutable(), arguments, options, pid);
    }

    // A file that cannot be opened gives no lines, so a child that wrote nothing shows up as a
    // failed comparison. Line ends are dropped.
    std::vector<std::string> Lines(const fs::path& file)
    {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Set while the fixture is being built, after the base class and before the test body, so
    // handles that were open by then are not counted as leaks.
    std::size_t handlesBefore_ = platform::OpenHandleCount();
};

TEST(CommandLines, SplitByWindowsRules)
{
    struct Case {
        std::u16string line;
        std::vector<std::u16string> arguments;
    };
    const Case cases[] = {
        {u"prog a  b\tc", {u"prog", u"a", u"b", u"c"}},
        {u"\"C:\\Program Files\\x.exe\" -Service", {u"C:\\Program Files\\x.exe", u"-Service"}},
        {u"p \"a b\" \"\"", {u"p", u"a b", u""}},
        {u"p a\\\\b \\\\\\\"q", {u"p", u"a\\\\b", u"\\\"q"}},
        {u"p \"x\\\\\" y", {u"p", u"x\\", u"y"}},
        {u"p \"say \"\"hi\"\"\"", {u"p", u"say \"hi\""}},
        {u"C:\\dir\\prog.exe\\ x", {u"C:\\dir\\prog.exe\\", u"x"}},
        {u"   ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::SplitCommandLine(c.line), c.arguments) << platform::ToUtf8(c.line);
}

TEST(CommandLines, QuotedArgumentsSplitBackUnchanged)
{
    // Each item needs its own care when joined: blanks and tabs need quotes, an empty argument
    // must not vanish, and inner quotes need a backslash. In "with space\" the last backslash must
    // be doubled, or it would escape the closing quote and swallow the next argument.
    std::vector<std::u16string> arguments{u"C:\\Program Files\\p.exe", u"plain", u"two words", u"",
                                          u"\"quoted\"", u"trailing\\", u"with space\\", u"a\\\\\"b", u"\t"};
    EXPECT_EQ(platform::SplitCommandLine(platform::JoinCommandLine(arguments)), arguments);
}

TEST_F(Processes, CreateProcessHandsTheChildItsArgumentsExactly)
{
    std::u16string program = platform::WindowsPath(testing_support::SelfExecutable());
    std::vector<std::u16string> tricky{u"a b", u"say \"hi\"", u"back\\slash\\", u"\\\"", u"", u"tab\there",
                                       u"$(touch pwned) ; |"};
    std::vector<std::u16string> arguments{program, u"--child", u"echo_arguments"};
    arguments.insert(arguments.end(), tricky.begin(), tricky.end());
    std::u16string line = platform::JoinCommandLine(arguments);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // With no application name the program is the first word of the line. The call takes a
    // writable buffer, hence data(), and line is compared with the child's own command line
    // further down, so its text has to stay unchanged.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               u"C:\\", &startup, &info))
        << GetLastError();
    EXPECT_EQ(GetProcessId(info.hProcess), info.dwProcessId);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    // A successful start hands the caller two handles, one for the process and one for its first
    // thread, and both have to be closed.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);

    std::vector<std::string> lines = Lines(root_.path() / "args.txt");
    // One line for the whole command line and one for each of the seven arguments, eight in all.
    // None of the arguments holds a line break, so the count is exact.
    ASSERT_EQ(lines.size(), tricky.size() + 1);
    EXPECT_EQ(lines[0], platform::ToUtf8(line)) << "GetCommandLineW is the parent's text";
    for (std::size_t i = 0; i < tricky.size(); ++i)
        EXPECT_EQ(lines[i + 1], std::string("[").append(platform::ToUtf8(tricky[i])).append("]"));
    EXPECT_FALSE(fs::exists(root_.path() / "c" / "pwned"));
}

// A detached child leads a session of its own, so its starter's terminal and process group
// reach it neither through their streams nor through their signals, and starts in "/", so it
// holds no folder of its starter's (a mounted stick stays free to unmount).
TEST_F(Processes, ADetachedChildHasItsOwnSessionAndNoneOfTheStartersStreamsNorFolder)
{
    const fs::path startersFolder = root_.path() / "starter's folder";
    fs::create_directory(startersFolder);
    const fs::path before = fs::current_path();
    fs::current_path(startersFolder);
    // The current folder belongs to the whole process. The destructor puts it back on each way
    // out, also when a failed ASSERT returns early; otherwise later tests would start in this
    // test's folder.
    struct BackTo {
        fs::path folder;
        ~BackTo() { fs::current_path(folder); }
    } restore{before};

    const fs::path log = root_.path() / "child.log";
    platform::SpawnOptions logged;
    logged.detached = true;
    logged.outputLog = log;
    HANDLE child = StartChild("report_standard_streams", {}, nullptr, logged);
    ASSERT_NE(child, nullptr) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(child, 20000), WAIT_OBJECT_0);
    CloseHandle(child);
    // The lines come in the child's order: session, streams 0, 1 and 2, then the folder. Input
    // leads to /dev/null, and output and error both lead to the one log.
    EXPECT_EQ(Lines(root_.path() / "streams.txt"),
              (std::vector<std::string>{"own session", "/dev/null", log.string(), log.string(), "/"}));
    EXPECT_EQ(Lines(log), (std::vector<std::string>{"hello out", "hello err"}));

    // Without a log of its own: the file Q480_DETACHED_OUTPUT names (as the tests set it), else nothing.
    std::u16string line = platform::JoinCommandLine(
        {platform::WindowsPath(testing_support::SelfExecutable()), u"--child", u"report_standard_streams"});
    // Starts the child through CreateProcessW with no folder given and waits for its end, so
    // streams.txt is complete on return. An ASSERT in here leaves only the lambda, not the test.
    const auto startDetached = [&line] {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                                   &startup, &info));
        ASSERT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    };
    // Copied into a string because the pointer from getenv need not stay valid once the variable
    // is removed below.
    const std::string shared = std::getenv("Q480_DETACHED_OUTPUT");
    startDetached();
    // Each child opens streams.txt afresh and cuts off what was there, so these lines come from
    // the latest start alone.
    EXPECT_EQ(Lines(root_.path() / "streams.txt"),
              (std::vector<std::string>{"own session", "/dev/null", shared, shared, "/"}));
    unsetenv("Q480_DETACHED_OUTPUT");
    startDetached();
    // Put back before the checks, since the child has already ended and later tests in this
    // process may need the variable.
    setenv("Q480_DETACHED_OUTPUT", shared.c_str(), 1);
    EXPECT_EQ(Lines(root_.path() / "streams.txt"),
              (std::vector<std::string>{"own session", "/dev/null", "/dev/null", "/dev/null", "/"}));

    // A folder asked for is the detached child's too; a child not detached shares its starter's.
    platform::SpawnOptions inRoot = logged;
    // A copy of the first options, so this child is again detached and logged and only the folder
    // differs.
    inRoot.workingFolder = root_.path();
    child = StartChild("report_standard_streams", {}, nullptr, inRoot);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(WaitForSingleObject(child, 20000), WAIT_OBJECT_0);
    CloseHandle(child);
    EXPECT_EQ(Lines(root_.path() / "streams.txt").back(), root_.path().string());
    // Default options: the child stays in the parent's session and takes over the current folder,
    // which is still startersFolder.
    child = StartChild("report_standard_streams");
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(WaitForSingleObject(child, 20000), WAIT_OBJECT_0);
    CloseHandle(child);
    const std::vector<std::string> shares = Lines(root_.path() / "streams.txt");
    EXPECT_EQ(shares.front(), "parent's session") << "not detached unless asked";
    EXPECT_EQ(shares.back(), startersFolder.string());
}

TEST_F(Processes, CreateProcessRefusals)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::u16string missing = u"C:\\nowhere\\missing.exe";
    // Each case below breaks one thing only, so the error tells which check refused. No process
    // starts and no handles come back, so there is nothing to close.
    EXPECT_FALSE(CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    std::u16string self = platform::WindowsPath(testing_support::SelfExecutable());
    // The program exists this time, so the error is about the folder and not about a missing file.
    EXPECT_FALSE(CreateProcessW(nullptr, self.data(), nullptr, nullptr, FALSE, 0, nullptr, u"C:\\no-such-folder",
                                &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

    // The program and folder are fine here; asking for standard handles of one's own is enough to
    // be refused.
    startup.dwFlags = STARTF_USESTDHANDLES;
    EXPECT_FALSE(CreateProcessW(nullptr, self.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(Processes, ExitCodesWaitsAndTermination)
{
    HANDLE exits = StartChild("exit_with", {u"7"});
    ASSERT_NE(exits, nullptr);
    EXPECT_EQ(WaitForSingleObject(exits, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    // The exit code can still be read after the process has ended, for as long as the handle is
    // open.
    EXPECT_TRUE(GetExitCodeProcess(exits, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(TerminateProcess(exits, 1)) << "an ended process cannot be terminated";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(exits);

    HANDLE sleeper = StartChild("sleep_long");
    ASSERT_NE(sleeper, nullptr);
    // A timeout of zero only asks for the state and returns at once.
    EXPECT_EQ(WaitForSingleObject(sleeper, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(GetExitCodeProcess(sleeper, &code));
    // A running process reports STILL_ACTIVE as its code. A process could also end with that very
    // number, so the wait, not the code, tells whether it has ended.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(TerminateProcess(sleeper, 0xFFFFFFFF));
    EXPECT_EQ(WaitForSingleObject(sleeper, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(sleeper, &code));
    // The code given to TerminateProcess must come back whole. A POSIX exit status keeps only its
    // low eight bits, which would give 0xFF here.
    EXPECT_EQ(code, 0xFFFFFFFFu);
    CloseHandle(sleeper);
}

TEST_F(Processes, OpenProcessFollowsThatVeryProcess)
{
    DWORD pid = 0;
    HANDLE sleeper = StartChild("sleep_long", {}, &pid);
    ASSERT_NE(sleeper, nullptr);
    // Ids are used again after a process ends, so an id together with its start time names one
    // process. A start time that is off by one must count as another process.
    std::optional<std::uint64_t> started = platform::ProcessStartTime(pid);
    ASSERT_TRUE(started);
    EXPECT_TRUE(platform::IsProcessAlive(pid, *started));
    EXPECT_FALSE(platform::IsProcessAlive(pid, *started + 1)) << "same id, another start: another process";

    // A second handle to the same process, got by its id. It must follow the process by itself, so
    // both handles are waited on after the termination.
    HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT);
    TerminateProcess(sleeper, 1);
    EXPECT_EQ(WaitForSingleObject(opened, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(sleeper, 20000), WAIT_OBJECT_0);
    EXPECT_FALSE(platform::IsProcessAlive(pid, *started));
    // Comes after both waits, when the ended child has been reaped. The handle in opened is still
    // held here, yet that does not make the id usable again.
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, pid), nullptr) << "reaped: the id names no process";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(opened);
    CloseHandle(sleeper);

    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Resident memory follows what the process touches; a process that is gone has no usage.
TEST_F(Processes, ResourceUsageShowsResidentMemoryAndProcessorTime)
{
    const auto before = platform::ProcessResourceUsage(GetCurrentProcessId());
    ASSERT_TRUE(before);
    constexpr std::size_t kTouched = 64 << 20;
    // Filling the block with ones writes to each of its pages; memory that is merely reserved
    // would not count as resident.
    std::vector<char> block(kTouched, 1);
    const auto after = platform::ProcessResourceUsage(GetCurrentProcessId());
    ASSERT_TRUE(after);
    // The block is 64 MiB, and growth of 32 MiB is enough to pass, which leaves room for other
    // memory the process gives back meanwhile.
    EXPECT_GE(after->residentBytes, before->residentBytes + kTouched / 2) << "the block is resident";
    EXPECT_GE(after->cpuSeconds, before->cpuSeconds);
    EXPECT_GT(after->cpuSeconds, 0.0);
    // Reads the block after the second measurement, so it is still in use while the memory is
    // measured.
    EXPECT_EQ(block[kTouched - 1], 1);

    DWORD pid = 0;
    HANDLE child = StartChild("exit_with", {u"0"}, &pid);
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(WaitForSingleObject(child, 20000), WAIT_OBJECT_0);
    CloseHandle(child);
    EXPECT_FALSE(platform::ProcessResourceUsage(pid)) << "reaped: no such process";
}

TEST_F(Processes, AZombieCountsAsEnded)
{
    // Started through the test helper and not through SpawnProcess, so the platform code does not
    // own this child. After its exit it stays a zombie until Wait collects it.
    ChildProcess child("exit_with", {"0"}); // not reaped until Wait
    // This works whether or not the child has ended yet, because a zombie keeps its id and start
    // time until it is reaped.
    std::optional<std::uint64_t> started = platform::ProcessStartTime(static_cast<DWORD>(child.pid()));
    ASSERT_TRUE(started);
    HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child.pid()));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(WaitForSingleObject(opened, 20000), WAIT_OBJECT_0);
    EXPECT_FALSE(platform::IsProcessAlive(static_cast<DWORD>(child.pid()), *started));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(opened, &code)) << "not our child: its code is not known";
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    CloseHandle(opened);
    // Wait must still find the exit status. Had the wait on the opened handle reaped the child,
    // there would be nothing left to collect.
    EXPECT_EQ(child.Wait(), 0) << "the watcher must not reap another owner's child";
}

TEST_F(Processes, TheProcessListHoldsThisProgram)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    // The caller states the size of the structure before the first call; the short size tried
    // further down is refused.
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) {
            found = true;
            EXPECT_EQ(platform::ToUtf8(entry.szExeFile), testing_support::SelfExecutable().filename().string());
            EXPECT_GE(entry.cntThreads, 1u);
        }
    }
    // The last call in the loop is the Process32NextW that found no more entries, so its error is
    // the one seen here.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(found);
    entry.dwSize = 8;
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(snapshot);
}

// Whether the process list of this machine root holds process `id`.
bool Listed(DWORD id)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool found = false;
    // The walk goes to the end even after a match, and the snapshot is closed on the single way
    // out. Each call takes a new snapshot, so a process must be running at that moment to be
    // found.
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        found = found || entry.th32ProcessID == id;
    CloseHandle(snapshot);
    return found;
}

// Programs of another machine root run on another machine: the list leaves them out, so a
// lookup by program name never finds (or stops) another machine's copy.
TEST_F(Processes, TheProcessListHoldsOnlyThisMachinesProcesses)
{
    DWORD here = 0;
    HANDLE sameRoot = StartChild("sleep_long", {}, &here);
    const fs::path ownRoot = platform::MachineRoot();
    // A folder beside this root and not inside it, so neither machine's files lie within the
    // other's. It is therefore removed separately at the end.
    const fs::path otherRoot = ownRoot.parent_path() / (ownRoot.filename().string() + "-other");
    platform::SetMachineRoot(otherRoot); // children start in the spawner's root
    DWORD elsewhere = 0;
    HANDLE otherMachine = StartChild("sleep_long", {}, &elsewhere);
    // Put back before the ASSERT and the lookups, since the list is meant to show the current
    // root's processes and later code relies on that root.
    platform::SetMachineRoot(ownRoot);
    ASSERT_TRUE(sameRoot && otherMachine);

    // The child in the same root must be found first; without that, an empty list would pass the
    // next check too.
    EXPECT_TRUE(Listed(here));
    EXPECT_FALSE(Listed(elsewhere));

    for (HANDLE child : {sameRoot, otherMachine}) {
        TerminateProcess(child, 1);
        // Waits for the end of each child before the other root is removed, so neither is still
        // running in it.
        WaitForSingleObject(child, 5000);
        CloseHandle(child);
    }
    std::error_code ignored;
    fs::remove_all(otherRoot, ignored);
}

TEST(SystemNames, VersionUserAndComputer)
{
    OSVERSIONINFOEXW extended{};
    extended.dwOSVersionInfoSize = sizeof extended;
    // Both structures go through the same parameter, and the size field tells the call which one
    // it got.
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended)));
    EXPECT_EQ(extended.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_GE(extended.dwMajorVersion, 6u);
    // Five DWORDs and 128 two-byte characters make 20 + 256 = 276 bytes, and the longer form adds
    // 8. With a four-byte character type the sizes would not match.
    static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284);
    OSVERSIONINFOW wrong{};
    wrong.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExW(&wrong));

    char16_t name[257];
    DWORD size = 257;
    ASSERT_TRUE(GetUserNameW(name, &size));
    // The user name's size counts the terminator, both on success and, as the tiny buffer shows,
    // when the needed size is reported. The computer name's size below leaves the terminator out
    // on success.
    EXPECT_EQ(size, platform::WideLength(name) + 1);
    DWORD tiny = 1;
    EXPECT_FALSE(GetUserNameW(name, &tiny));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(tiny, size);

    char16_t computer[16];
    size = 16;
    ASSERT_TRUE(GetComputerNameW(computer, &size));
    EXPECT_EQ(size, platform::WideLength(computer));
    // The buffer of 16 holds at most 15 characters and the terminator.
    EXPECT_LE(size, 15u);
    tiny = 1;
    EXPECT_FALSE(GetComputerNameW(computer, &tiny));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
}

} // namespace
