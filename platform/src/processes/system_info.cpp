// The system's version, the user's name, the computer's name and the processors to run on.
#include <algorithm>
#include <string>

#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/processes.h"
#include "platform/text.h"

namespace {

// Answers Windows calls about the system, its user and its computer from what the host reports.
// The two name functions build the full name first, then pass it to CopyName, which checks the
// caller's buffer and sets the error; what *size counts on success is left to each of them. The
// version is a fixed answer, while names and the processor count are asked for anew at each call.
constexpr DWORD kMaxComputerName = 15;

// Copies text with its terminator when it fits in *size characters.
bool CopyName(const std::u16string& name, LPWSTR buffer, DWORD* size, DWORD tooSmallError)
{
    // The terminator counts, so a 15-character name needs a *size of 16. A null buffer takes the
    // same path, which makes it a size query: the call fails, but *size holds what to allocate.
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        SetLastError(tooSmallError);
        return false;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = u'\0';
    return true;
}

std::u16string HostUserName()
{
    std::vector<char> scratch(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only a null found tells the two apart.
    // User 1000 without an entry becomes "uid1000".
    if (::getpwuid_r(::geteuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found && found->pw_name)
        return platform::FromUtf8(found->pw_name);
    return u"uid" + platform::FromUtf8(std::to_string(::geteuid()));
}

std::u16string ComputerName()
{
    char16_t fromEnvironment[64];
    DWORD length = GetEnvironmentVariableW(u"COMPUTERNAME", fromEnvironment, 64);
    std::u16string name;
    // A result of 64 or more is the size a longer value needs, not a length, so the array must not
    // be read then.
    if (length > 0 && length < 64) {
        name.assign(fromEnvironment, length);
    } else {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0)
            name = platform::FromUtf8(host);
    }
    if (name.empty())
        name = u"LOCALHOST";
    name = platform::ToUpperAscii(name);
    if (name.size() > kMaxComputerName)
        name.resize(kMaxComputerName);
    return name;
}

} // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info)
{
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Kept aside because the structure is cleared below, its size field included.
    DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (size == sizeof(OSVERSIONINFOEXW)) {
        auto* extended = reinterpret_cast<OSVERSIONINFOEXW*>(info);
        *extended = OSVERSIONINFOEXW{};
        extended->wProductType = VER_NT_WORKSTATION;
    } else {
        *info = OSVERSIONINFOW{};
    }
    info->dwOSVersionInfoSize = size;
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 2;
    info->dwBuildNumber = 9200;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    return TRUE;
}

BOOL GetUserNameW(LPWSTR buffer, DWORD* size)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string name = HostUserName();
    if (!CopyName(name, buffer, size, ERROR_INSUFFICIENT_BUFFER))
        return FALSE;
    *size = static_cast<DWORD>(name.size() + 1);
    return TRUE;
}

BOOL GetComputerNameW(LPWSTR buffer, DWORD* size)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::u16string name = ComputerName();
    if (!CopyName(name, buffer, size, ERROR_BUFFER_OVERFLOW))
        return FALSE;
    *size = static_cast<DWORD>(name.size());
    return TRUE;
}

unsigned platform::ProcessorsToRunOn()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    // sysconf gives -1 on failure, which the maximum turns into one processor.
    return static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}
