// Ending the processes a test left running.
#include "leftover_processes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string_view>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {
namespace {

constexpr const char* kRunMarkVariable = "Q480_TEST_RUN";
// Killed processes are gone within milliseconds; this holds on a loaded machine.
constexpr auto kEndBudget = std::chrono::seconds(10);

// Whether the process's starting environment (NUL-separated) holds `entry`. Another user's
// process, or one already ended, cannot be read: no.
bool StartedWith(const char* pid, std::string_view entry)
{
    const std::string path = std::string("/proc/") + pid + "/environ";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string environment;
    char chunk[8192];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        environment.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = environment.find('\0', at);
        const std::string_view item(environment.data() + at, (end == std::string::npos ? environment.size() : end) - at);
        if (item == entry)
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

// Kills the marked processes still running; how many there were.
int KillMarked(std::string_view entry, std::set<pid_t>& seen)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    int killed = 0;
    const pid_t self = ::getpid();
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self || !StartedWith(item->d_name, entry))
            continue;
        if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) {
            ++killed;
            seen.insert(static_cast<pid_t>(pid));
        }
    }
    ::closedir(proc);
    return killed;
}

} // namespace

int EndProcessesStartedWith(const std::string& entry)
{
    // A killed process reads as ended once it is a zombie (its environment is gone); one that a
    // marked process started meanwhile is found by the next round.
    std::set<pid_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + kEndBudget;
    while (KillMarked(entry, seen) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return static_cast<int>(seen.size());
}

void EndLeftoversWhenThisProgramEnds()
{
    const std::string mark = std::to_string(::getpid()) + "-" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    ::setenv(kRunMarkVariable, mark.c_str(), 1);
    const std::string entry = std::string(kRunMarkVariable) + "=" + mark;
    // The watcher waits for the end of a pipe that only this process holds (the end is closed
    // on exec, so no child keeps it); it is the child of a child that ends at once, outside this
    // process's tree and session, so what ends this process and its tree does not reach it.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t middle = ::fork();
    if (middle == 0) {
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        const int none = ::open("/dev/null", O_RDWR);
        for (int stream = 0; stream < 3; ++stream)
            ::dup2(none, stream);
        ::dup2(ends[0], 3);
        ::close_range(4, ~0u, 0);
        char byte = 0;
        while (::read(3, &byte, 1) < 0 && errno == EINTR) {
        }
        EndProcessesStartedWith(entry);
        ::_exit(0); // no exit handlers (nor a leak check) of the copied test program
    }
    ::close(ends[0]);
    if (middle > 0)
        ::waitpid(middle, nullptr, 0);
    else
        ::close(ends[1]);
    // ends[1] stays open for the life of this process.
}

} // namespace testing_support
