// What a test leaves running ends with it: with its machine root, and with its test program
// however that ends (here killed, as ctest kills a program at its time-out).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_machine_root.h"

extern char** environ;

namespace {

constexpr const char* kPidFileVariable = "Q480_LEFTOVER_PID_FILE";
// A sanitized program starting on a loaded two-core machine, a killed one being reaped: both
// take well under this.
constexpr auto kBudget = std::chrono::seconds(60);

// Starts a program outside this process's tree (its shell ends at once) that sleeps, and
// writes its process id to `pidFile`.
void LeaveADetachedSleeper(const std::filesystem::path& pidFile)
{
    const std::string script = "sleep 600 </dev/null >/dev/null 2>&1 & echo $! > '" + pidFile.string() + ".part' && mv '" +
                               pidFile.string() + ".part' '" + pidFile.string() + "'";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t shell = -1;
    ASSERT_EQ(posix_spawn(&shell, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(shell, &status, 0), shell);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The process id the file holds, once it is there; 0 when the budget ran out.
pid_t AwaitPidFile(const std::filesystem::path& pidFile)
{
    for (auto deadline = std::chrono::steady_clock::now() + kBudget; std::chrono::steady_clock::now() < deadline;) {
        std::ifstream in(pidFile);
        pid_t pid = 0;
        if (in >> pid)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Gone, or ended and waiting for its parent to reap it.
bool Ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    return !(stat >> id >> name >> state) || state == "Z";
}

bool AwaitEnd(pid_t pid)
{
    for (auto deadline = std::chrono::steady_clock::now() + kBudget; std::chrono::steady_clock::now() < deadline;) {
        if (Ended(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Ended(pid);
}

// Run only by the test below, in a program of its own: leaves a sleeper and never ends.
TEST(LeftoverProcesses, DISABLED_LeaveASleeperAndHang)
{
    const char* pidFile = std::getenv(kPidFileVariable);
    ASSERT_NE(pidFile, nullptr);
    LeaveADetachedSleeper(pidFile);
    for (;;)
        pause();
}

TEST(LeftoverProcesses, ADetachedProgramEndsWithTheTestProgramKilledMidTest)
{
    testing_support::TempMachineRoot root;
    const std::filesystem::path pidFile = root.path() / "sleeper.pid";
    setenv(kPidFileVariable, pidFile.c_str(), 1);
    const std::string self = testing_support::SelfExecutable().string();
    const char* argv[] = {self.c_str(), "--gtest_filter=LeftoverProcesses.DISABLED_LeaveASleeperAndHang",
                          "--gtest_also_run_disabled_tests", nullptr};
    pid_t program = -1;
    ASSERT_EQ(posix_spawn(&program, self.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    unsetenv(kPidFileVariable);
    const pid_t sleeper = AwaitPidFile(pidFile);
    ASSERT_NE(sleeper, 0) << "the test program never started its sleeper";
    EXPECT_FALSE(Ended(sleeper));
    ::kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    EXPECT_TRUE(AwaitEnd(sleeper)) << "the sleeper outlived its test program";
    if (!Ended(sleeper))
        ::kill(sleeper, SIGKILL);
}

TEST(LeftoverProcesses, ADetachedProgramEndsWithItsMachineRoot)
{
    pid_t sleeper = 0;
    {
        testing_support::TempMachineRoot root;
        const std::filesystem::path pidFile = root.path() / "sleeper.pid";
        LeaveADetachedSleeper(pidFile);
        sleeper = AwaitPidFile(pidFile);
        ASSERT_NE(sleeper, 0);
        EXPECT_FALSE(Ended(sleeper));
    }
    EXPECT_TRUE(Ended(sleeper)) << "the sleeper outlived its machine root";
    if (!Ended(sleeper))
        ::kill(sleeper, SIGKILL);
}

} // namespace
