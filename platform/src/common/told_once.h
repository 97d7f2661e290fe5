// The platform's lines in a program's log: bounded, and those about what other users did to the
// machine root's entries told once each.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The size past which the running log takes no more of the platform's lines (what a detached
// program's log of an earlier run may reach before it is set aside).
inline constexpr off_t kMaxRunningLogBytes = 1 << 20;
// The number of distinct lines one process tells.
inline constexpr std::size_t kMaxToldLines = 1024;

// Whether the log, standard error, takes more of the platform's lines: it is no file, or one
// under kMaxRunningLogBytes. The first time it takes no more, a line says so.
inline bool LogHasRoom()
{
    static std::atomic<bool> full = false;
    struct stat log {};
    if (::fstat(STDERR_FILENO, &log) != 0 || !S_ISREG(log.st_mode) || log.st_size < kMaxRunningLogBytes)
        return true;
    if (!full.exchange(true))
        std::fprintf(stderr, "platform: the log has reached %lld bytes: the platform's further lines are not written\n",
                     static_cast<long long>(kMaxRunningLogBytes));
    return false;
}

// Writes a line of the platform's (a printf format) to the log while it has room (LogHasRoom), so
// that nothing any user makes happen grows a program's log of its current run without bound.
inline void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void LogLine(const char* format, ...)
{
    if (!LogHasRoom())
        return;
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
}

// Writes the line (a printf format) to the log once per `key` and process, while the log has room
// and fewer than kMaxToldLines were told: another user who makes an entry again and again, or many
// of them, cannot fill the log of a program of the root's owner. Thread-safe.
inline void TellOnce(const std::string& key, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void TellOnce(const std::string& key, const char* format, ...)
{
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard lock(mutex);
    if (told.size() >= kMaxToldLines || told.contains(key) || !LogHasRoom())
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
