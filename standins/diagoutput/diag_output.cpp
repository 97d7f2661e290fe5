// The diagnostics output module: Emit appends one line per record to the log file that the
// machine's diagnostics configuration names (LogFile). Safe from many threads and processes:
// each line is written whole with one append.
//
// Line: timestamp, level, process id, thread id, source and message, separated by tabs; line
// breaks inside the message become spaces so a record stays one line.
#include <filesystem>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag_configuration.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/diag_config.h"

namespace {

struct LogTarget {
    std::mutex mutex;
    std::filesystem::path configurationFile;
    diagconfig::FileStamp stamp;
    std::filesystem::path logFile; // empty: the configuration names none
};

LogTarget& Target()
{
    static auto* target = new LogTarget; // outlives every caller, also at process exit
    return *target;
}

// Re-reads the log file's name when the configuration file changed (under the target's mutex).
void Refresh(LogTarget& target)
{
    const auto file = diagconfig::ConfigurationFilePath();
    const auto stamp = diagconfig::StampOf(file);
    if (file == target.configurationFile && stamp == target.stamp)
        return;
    target.configurationFile = file;
    target.stamp = stamp;
    target.logFile.clear();
    const auto logFile = diagconfig::LoadConfiguration(file).logFile;
    if (logFile.empty())
        return;
    if (const auto host = platform::HostPath(logFile))
        target.logFile = *host;
}

const char* LevelName(ULONG level)
{
    switch (level) {
    case 1: return "ERROR";
    case 2: return "WARNING";
    case 4: return "INFO";
    default: return "LEVEL";
    }
}

std::string OneLine(const char16_t* text)
{
    std::string utf8 = platform::ToUtf8(text ? text : u"");
    for (char& c : utf8)
        if (c == '\r' || c == '\n')
            c = ' ';
    return utf8;
}

std::string FormatRecord(ULONG level, ULONG processId, ULONG threadId, const char16_t* timestamp,
                         const char16_t* source, const char16_t* message)
{
    std::string line = OneLine(timestamp);
    line += '\t';
    line += LevelName(level);
    if (level != 1 && level != 2 && level != 4)
        line += std::to_string(level);
    line += '\t' + std::to_string(processId) + '\t' + std::to_string(threadId) + '\t';
    line += OneLine(source);
    line += '\t';
    line += OneLine(message);
    line += '\n';
    return line;
}

// Appends the line with one write. The file is opened as the event log's: never through a
// link, made owner-only, and only a regular file of this user's or root's with no other name
// (the records hold control-code texts and buffer names, for nobody else to collect: another
// user may hard-link a file of root's that it may write, such as an event's state page open to
// all, at the log's name).
bool Append(const std::filesystem::path& file, const std::string& line)
{
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                        (st.st_uid == 0 || st.st_uid == ::geteuid());
    const bool written = usable && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return ::close(fd) == 0 && written;
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT Emit(const char16_t*, ULONG level, ULONG processId,
                                                               ULONG threadId, const char16_t* timestamp,
                                                               const char16_t* source, const char16_t* message)
{
    try {
        const std::string line = FormatRecord(level, processId, threadId, timestamp, source, message);
        auto& target = Target();
        std::lock_guard lock(target.mutex);
        Refresh(target);
        if (target.logFile.empty())
            return S_FALSE;
        return Append(target.logFile, line) ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}
