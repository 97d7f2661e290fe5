// Child entry points and the started child process.
#include "child_process.h"

#include <csignal>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_machine_root.h"

extern char** environ;

namespace testing_support {
namespace {

std::map<std::string, ChildMain>& Children()
{
    static std::map<std::string, ChildMain> children;
    return children;
}

} // namespace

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
    if (it == Children().end())
        return 127;
    std::vector<std::string> args(argv + 3, argv + argc);
    return it->second(args);
}

ChildProcess::ChildProcess(const std::string& name, const std::vector<std::string>& args)
{
    std::string self = SelfExecutable().string();
    std::vector<std::string> words{self, "--child", name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start child " + name);
}

ChildProcess::~ChildProcess()
{
    if (!reaped_) {
        Kill();
        Wait(5000);
    }
}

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
    return -1;
}

void ChildProcess::Kill()
{
    if (!reaped_)
        ::kill(pid_, SIGKILL);
}

} // namespace testing_support
