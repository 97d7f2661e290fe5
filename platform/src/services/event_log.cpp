// The event log: source handles and entries appended to the machine root's journal file.
#include "platform/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

#include "../usb/frame_socket.h"
#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/process_identity.h"
#include "platform/text.h"

namespace {

using platform::usbwire::UniqueFd;

// Records events as single text lines in a journal file under the machine root. A source handle
// carries just the source's name: RegisterEventSourceW creates it, ReportEventW reads the name
// back through it and DeregisterEventSource closes it. ReportEventW checks its arguments first,
// then has EntryLine build the whole line in memory, and AppendToJournal opens and locks the file
// for that one entry. Nothing about the file is kept between reports, so the file lock alone
// orders the writers.
class EventSource : public platform::KernelObject {
public:
    explicit EventSource(std::u16string name) : name_(std::move(name)) {}
    const std::u16string& name() const { return name_; }

private:
    std::u16string name_;
};

constexpr ACCESS_MASK kSourceAccess = 0x0002; // write access to the log

// Null marks a type outside this list, which ReportEventW turns into ERROR_INVALID_PARAMETER.
// Types don't combine: error and warning together (1 | 2 = 3) match no case.
const char* TypeName(WORD type)
{
    switch (type) {
    case EVENTLOG_SUCCESS: return "Success";
    case EVENTLOG_ERROR_TYPE: return "Error";
    case EVENTLOG_WARNING_TYPE: return "Warning";
    case EVENTLOG_INFORMATION_TYPE: return "Information";
    case EVENTLOG_AUDIT_SUCCESS: return "AuditSuccess";
    case EVENTLOG_AUDIT_FAILURE: return "AuditFailure";
    default: return nullptr;
    }
}

// A field with the journal's separators escaped, so an entry always stays one line.
void AppendEscaped(std::string& line, std::u16string_view text)
{
    // Working on UTF-8 bytes is enough: the four escaped characters are ASCII, and the bytes of a
    // multi-byte character are all 0x80 or above.
    for (char c : platform::ToUtf8(text)) {
        switch (c) {
        case '\t': line += "\\t"; break;
        case '\n': line += "\\n"; break;
        case '\r': line += "\\r"; break;
        // The backslash is escaped too, so that a reader can tell a real tab (written as \t) from
        // a backslash followed by a t (written as \\t).
        case '\\': line += "\\\\"; break;
        default: line += c;
        }
    }
}

std::string UtcTimestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return text;
}

// Reads strings and rawData unchecked; ReportEventW has to rule out null pointers first.
std::string EntryLine(const std::u16string& source, const char* typeName, WORD category, DWORD eventId,
                      WORD numStrings, LPCWSTR* strings, DWORD dataSize, const void* rawData)
{
    std::string line = UtcTimestamp();
    line += '\t';
    line += typeName;
    line += '\t';
    AppendEscaped(line, source);
    line += '\t' + std::to_string(category) + '\t' + std::to_string(eventId) + '\t' +
            std::to_string(GetCurrentProcessId());
    for (WORD i = 0; i < numStrings; ++i) {
        line += '\t';
        AppendEscaped(line, strings[i]);
    }
    // Without data the field is left out altogether; the bytes 0A FF become data=0AFF.
    if (dataSize > 0) {
        static const char kHex[] = "0123456789ABCDEF";
        line += "\tdata=";
        const auto* bytes = static_cast<const unsigned char*>(rawData);
        for (DWORD i = 0; i < dataSize; ++i) {
            line += kHex[bytes[i] >> 4];
            line += kHex[bytes[i] & 0xF];
        }
    }
    line += '\n';
    return line;
}

// Appends the line with one write under an exclusive lock, so concurrent writers never mix.
DWORD AppendToJournal(const std::string& line)
{
    const std::filesystem::path path = platform::EventLogPath();
    // A failure here isn't reported by itself, because the open below then fails and gives the
    // error.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // O_APPEND puts each write at the file's current end, which another process may have moved
    // between this open and the lock.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return platform::Win32ErrorFromErrno(errno);
    // A signal can interrupt the wait for the lock, so EINTR tries again. There is no explicit
    // unlock: the lock lasts as long as the descriptor is open.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return platform::Win32ErrorFromErrno(errno);
    }
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd.get(), line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // errno means something only after a negative result, so a write of zero bytes gets an
        // error code of its own.
        if (n <= 0)
            return n < 0 ? platform::Win32ErrorFromErrno(errno) : ERROR_CANTWRITE;
        written += static_cast<std::size_t>(n);
    }
    return ERROR_SUCCESS;
}

} // namespace

std::filesystem::path platform::EventLogPath()
{
    return platform::MachineRoot() / "eventlog" / "journal.log";
}

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName)
{
    if ((serverName && *serverName) || !sourceName || !*sourceName) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        return platform::RegisterHandle(std::make_shared<EventSource>(sourceName), kSourceAccess);
    } catch (const std::bad_alloc&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* /*userSid*/, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, void* rawData)
{
    auto source = platform::ReferenceHandleAs<EventSource>(eventLog, kSourceAccess);
    if (!source)
        return FALSE;
    const char* typeName = TypeName(type);
    // A null array is fine when numStrings is 0; otherwise the loop stops at the first null
    // string.
    bool stringsPresent = numStrings == 0 || strings != nullptr;
    for (WORD i = 0; stringsPresent && i < numStrings; ++i)
        stringsPresent = strings[i] != nullptr;
    if (!typeName || !stringsPresent || (dataSize > 0 && !rawData)) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        const DWORD error = AppendToJournal(
            EntryLine(source->name(), typeName, category, eventId, numStrings, strings, dataSize, rawData));
        if (error != ERROR_SUCCESS) {
            ::SetLastError(error);
            return FALSE;
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL DeregisterEventSource(HANDLE eventLog)
{
    // Checks the kind first, so that a handle to some other object isn't closed through this call.
    if (!platform::ReferenceHandleAs<EventSource>(eventLog, 0))
        return FALSE;
    return CloseHandle(eventLog);
}
