// Known folders of the emulated 64-bit Windows machine.
#include "platform/known_folders.h"

#include <optional>
#include <string>

#include "files_internal.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

// Pointer size decides which view of the system and program folders callers get.
constexpr bool kIs32BitProcess = sizeof(void*) == 4;

// Built anew on each call from the current user name; the roaming and local data folders lie below
// it.
std::u16string UserProfile() { return u"C:\\Users\\" + platform::files::CurrentUserName(); }

// Maps an id, already stripped of its flag bits, to a Windows path without touching the disk;
// nullopt for ids not listed.
std::optional<std::u16string> KnownFolder(int csidl)
{
    switch (csidl) {
    case CSIDL_APPDATA: return UserProfile() + u"\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA: return UserProfile() + u"\\AppData\\Local";
    case CSIDL_COMMON_APPDATA: return u"C:\\ProgramData";
    case CSIDL_WINDOWS: return u"C:\\Windows";
    case CSIDL_SYSTEM: return kIs32BitProcess ? u"C:\\Windows\\SysWOW64" : u"C:\\Windows\\system32";
    case CSIDL_SYSTEMX86: return u"C:\\Windows\\SysWOW64";
    case CSIDL_PROGRAM_FILES: return kIs32BitProcess ? u"C:\\Program Files (x86)" : u"C:\\Program Files";
    case CSIDL_PROGRAM_FILESX86: return u"C:\\Program Files (x86)";
    case CSIDL_PROGRAM_FILES_COMMON:
        return kIs32BitProcess ? u"C:\\Program Files (x86)\\Common Files" : u"C:\\Program Files\\Common Files";
    case CSIDL_PROGRAM_FILES_COMMONX86: return u"C:\\Program Files (x86)\\Common Files";
    default: return std::nullopt;
    }
}

// Creates the folder and its missing parents, owner-only write. 0 or the Win32 error.
DWORD CreateFolderTree(const std::u16string& windowsPath)
{
    // When the mapping fails, the last error it set is returned, so no call may come between the
    // two lines.
    std::optional<std::filesystem::path> host = platform::HostPath(windowsPath);
    return host ? platform::files::CreateHostFolderTree(*host) : GetLastError();
}

} // namespace

// The window, token and flags arguments are ignored. `path` must have room for MAX_PATH units, as
// no size is passed.
HRESULT SHGetFolderPathW(void* /*window*/, int csidl, void* /*token*/, DWORD /*flags*/, char16_t* path)
{
    if (!path)
        return E_INVALIDARG;
    // Emptied first, so that every later failure leaves the caller an empty string.
    path[0] = u'\0';
    std::optional<std::u16string> folder = KnownFolder(csidl & ~CSIDL_FLAG_MASK);
    if (!folder)
        return E_INVALIDARG;
    // The folder is created only on request, and before the copy, so a failed creation returns no
    // path.
    if (csidl & CSIDL_FLAG_CREATE) {
        if (DWORD error = CreateFolderTree(*folder); error != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(error);
    }
    platform::files::CopyToCallerBuffer(*folder, path, MAX_PATH);
    return S_OK;
}

// The result, including the case of a buffer too small, is whatever CopyToCallerBuffer reports, as
// in the two functions below.
UINT GetWindowsDirectoryW(char16_t* buffer, UINT size)
{
    return platform::files::CopyToCallerBuffer(u"C:\\Windows", buffer, size);
}

UINT GetSystemDirectoryW(char16_t* buffer, UINT size)
{
    // CSIDL_SYSTEM has its own case in KnownFolder, so the optional holds a value here.
    return platform::files::CopyToCallerBuffer(*KnownFolder(CSIDL_SYSTEM), buffer, size);
}

UINT GetSystemWow64DirectoryW(char16_t* buffer, UINT size)
{
    return platform::files::CopyToCallerBuffer(u"C:\\Windows\\SysWOW64", buffer, size);
}
