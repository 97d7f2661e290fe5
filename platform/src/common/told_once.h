// Lines about what other users did to the machine root's entries, told once each and bounded.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The size past which the running log takes no more of these lines (what a detached program's
// log of an earlier run may reach before it is set aside).
inline constexpr off_t kMaxRunningLogBytes = 1 << 20;
// The number of distinct lines one process tells.
inline constexpr std::size_t kMaxToldLines = 1024;

// Writes the line (a printf format) to the log once per `key` and process, while the log is under
// kMaxRunningLogBytes and fewer than kMaxToldLines were told: another user who makes an entry
// again and again, or many of them, cannot fill the log of a program of the root's owner.
// Thread-safe.
inline void TellOnce(const std::string& key, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void TellOnce(const std::string& key, const char* format, ...)
{
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard lock(mutex);
    if (told.size() >= kMaxToldLines || told.contains(key))
        return;
    struct stat log {};
    if (::fstat(STDERR_FILENO, &log) == 0 && S_ISREG(log.st_mode) && log.st_size >= kMaxRunningLogBytes)
        return;
    told.insert(key);
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    if (told.size() == kMaxToldLines)
        std::fprintf(stderr, "platform: further lines about other users' entries are not told\n");
}

} // namespace platform
