// Cross-process tests: a test program starts itself as the second process, running a named
// child entry point instead of the tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// How long a test waits, unless it says otherwise, for a child or a program of the build to end:
// a sanitized program on a cold two-core machine with another load beside it ends well within
// it. Only a hang meets it; the step that ran out says so on standard error or in `err`.
inline constexpr int kProgramBudgetMs = 120000;

// A child entry point: gets the arguments after the name, returns the process exit code.
using ChildMain = std::function<int(const std::vector<std::string>& args)>;

// Registers a child entry point at static-initialisation time; use Q480_TEST_CHILD.
bool RegisterChild(const std::string& name, ChildMain main);

// Runs the registered child when argv asks for one ("--child NAME args..."); -1 otherwise.
int RunChildIfAsked(int argc, char** argv);

// A started child: this program again, running child NAME with args, in this process's
// environment with the variables of `environment` ("NAME=value") set. Its machine root is this
// process's (PLATFORM_ROOT is inherited).
class ChildProcess {
public:
    ChildProcess(const std::string& name, const std::vector<std::string>& args = {},
                 const std::vector<std::string>& environment = {});
    ~ChildProcess(); // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // Waits up to timeoutMs for the exit; the exit code, or -1 on time-out (told on standard
    // error) or a signal.
    int Wait(int timeoutMs = kProgramBudgetMs);
    // Kills the child at once (SIGKILL), as a crash would end it.
    void Kill();

private:
    std::string name_;
    int pid_ = -1;
    bool reaped_ = false;
};

// What a program of the build printed and answered.
struct ProgramResult {
    int exitCode = -1; // -1: killed after the time-out, or ended by a signal
    std::string out;
    std::string err; // after a time-out, ends with a line that names the program and the budget
};

// Runs a program that lies beside this test program (e.g. "q480-scan") with args, in the
// current folder and this process's machine root, and captures its output.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args = {},
                         int timeoutMs = kProgramBudgetMs);

} // namespace testing_support

#define Q480_TEST_CHILD_CAT2(a, b) a##b
#define Q480_TEST_CHILD_CAT(a, b) Q480_TEST_CHILD_CAT2(a, b)
// Q480_TEST_CHILD(name) { ...body using args...; return 0; }
#define Q480_TEST_CHILD(name)                                                                  \
    static int Q480_TEST_CHILD_CAT(ChildMain_, name)(const std::vector<std::string>& args);    \
    static const bool Q480_TEST_CHILD_CAT(childRegistered_, name) =                            \
        ::testing_support::RegisterChild(#name, &Q480_TEST_CHILD_CAT(ChildMain_, name));       \
    static int Q480_TEST_CHILD_CAT(ChildMain_, name)([[maybe_unused]] const std::vector<std::string>& args)
