// Process and thread ids, and the debugger output written to standard error.
#include "platform/process_identity.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <unistd.h>

namespace {

// One write at a time, so each call's text stays together.
std::mutex& DebugOutputMutex()
{
    static std::mutex mutex;
    return mutex;
}

void WriteToStandardError(std::string_view text)
{
    const std::lock_guard<std::mutex> lock(DebugOutputMutex());
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

void OutputDebugStringW(LPCWSTR text)
{
    if (!text)
        return;
    try {
        WriteToStandardError(platform::ToUtf8(std::u16string_view(text, platform::WideLength(text))));
    } catch (const std::bad_alloc&) {
        // Called from failure paths: with no memory for the conversion, the text is dropped.
    }
}

void OutputDebugStringA(LPCSTR text)
{
    if (text)
        WriteToStandardError(std::string_view(text, std::strlen(text)));
}
