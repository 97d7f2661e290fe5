// Child entry points and the started child process.
#include "child_process.h"

#include <algorithm>
#include <string_view>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_machine_root.h"

// Starts processes for tests, waits for them and reports how they ended. Entry points enter a name
// table during static initialisation; ChildProcess starts this executable again with "--child" and
// a name, and in the new process RunChildIfAsked looks the name up and runs it. RunProgram starts
// a neighbouring executable instead and captures its output through temporary files. Both poll
// waitpid every 5 ms. A process can be reaped only once, so ChildProcess records that in reaped_.
extern char** environ;

namespace testing_support {
namespace {

// The map is built on first use, so registrations from other source files find it ready whatever
// order static initialisation takes.
std::map<std::string, ChildMain>& Children()
{
    static std::map<std::string, ChildMain> children;
    return children;
}

} // namespace

// Returns a value so that a static variable's initialiser can make the call. A second registration
// under the same name replaces the first.
bool RegisterChild(const std::string& name, ChildMain main)
{
    Children()[name] = std::move(main);
    return true;
}

int RunChildIfAsked(int argc, char** argv)
{
    if (argc < 3 || std::strcmp(argv[1], "--child") != 0)
        return -1;
    auto it = Children().find(argv[2]);
    // An unknown name must not return -1, which would tell the caller that no child was asked for.
    if (it == Children().end())
        return 127;
    std::vector<std::string> args(argv + 3, argv + argc);
    return it->second(args);
}

ChildProcess::ChildProcess(const std::string& name, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment)
    : name_(name)
{
    std::string self = SelfExecutable().string();
    std::vector<std::string> words{self, "--child", name};
    words.insert(words.end(), args.begin(), args.end());
    // Holds pointers into words, which must not change until the spawn.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // This process's environment, but for the variables `environment` sets.
    std::vector<std::string> variables(environment);
    // Compares whole names up to '=': setting PATH=x drops an inherited PATH but keeps PATHS.
    // Without this the child could get two entries for one name.
    const auto setHere = [&environment](std::string_view inherited) {
        const std::string_view name = inherited.substr(0, inherited.find('='));
        return std::any_of(environment.begin(), environment.end(), [name](const std::string& entry) {
            return std::string_view(entry).substr(0, entry.find('=')) == name;
        });
    };
    for (char** entry = environ; *entry; ++entry)
        if (!setHere(*entry))
            variables.emplace_back(*entry);
    // Taken only when variables is complete, since growing it could move the strings.
    std::vector<char*> envp;
    for (auto& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // posix_spawn returns the error number itself, so anything but 0 is a failure.
    if (posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error("cannot start child " + name);
}

// The wait after the kill collects the exit status, so no zombie is left behind.
ChildProcess::~ChildProcess()
{
    if (!reaped_) {
        Kill();
        Wait(5000);
    }
}

// The exit code can be had once; later calls return -1 at once. Time is counted in 5 ms steps, and
// a timeoutMs of 0 checks a single time.
int ChildProcess::Wait(int timeoutMs)
{
    if (reaped_)
        return -1;
    for (int waited = 0; waited <= timeoutMs; waited += 5) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A zero time-out is a mere check, so a child that still runs is not reported.
    if (timeoutMs > 0)
        std::fprintf(stderr, "child %s (process %d) did not end within %d ms\n", name_.c_str(), pid_, timeoutMs);
    return -1;
}

void ChildProcess::Kill()
{
    // Once reaped, the process id may belong to another process, which must not be hit.
    if (!reaped_)
        ::kill(pid_, SIGKILL);
}

namespace {

std::string ReadWhole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs)
{
    const auto path = SelfExecutable().parent_path() / program;
    // The output goes to files, so a talkative program never blocks on a full pipe.
    char folder[] = "/tmp/q480-run-XXXXXX";
    // mkdtemp writes the real name over the X's, so folder has to be a writable array.
    if (!mkdtemp(folder))
        throw std::runtime_error("cannot make an output folder");
    const std::filesystem::path outFile = std::filesystem::path(folder) / "out";
    const std::filesystem::path errFile = std::filesystem::path(folder) / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are opened in the child before the program starts, so this process's own
    // output is untouched.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words{path.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + path.string());
    ProgramResult result;
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited <= timeoutMs && !ended; waited += 5) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        ::kill(pid, SIGKILL);
        // Blocks until the killed program is gone, so it writes nothing more while its files are
        // read.
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    result.out = ReadWhole(outFile);
    result.err = ReadWhole(errFile);
    // Added after the captured text, so the program's own messages come first.
    if (!ended) {
        std::string command = program;
        for (const std::string& arg : args)
            command += " " + arg;
        result.err += "[test] " + command + " did not end within " + std::to_string(timeoutMs) + " ms: killed\n";
    }
    std::filesystem::remove_all(folder);
    return result;
}

} // namespace testing_support
