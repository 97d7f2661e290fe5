// The maker's shared folder in front of the emulated environment's search path.
#include <mutex>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/known_folders.h"
#include "support/utilities.h"

namespace {

// The shared folder, and the extension of the search path, which must not run twice at once.
// The folder is made at its first use: a library's load-time code may set it before the
// library's own static objects are initialised.
std::mutex g_searchPathLock;
std::u16string& SharedFolder()
{
    static std::u16string folder;
    return folder;
}

bool VariableExists(const char16_t* name)
{
    SetLastError(ERROR_SUCCESS);
    return GetEnvironmentVariableW(name, nullptr, 0) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// The variable's value; empty when it is missing or empty.
std::u16string VariableValue(const char16_t* name)
{
    std::u16string value;
    DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
    while (needed != 0) {
        value.resize(needed);
        const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
        if (length < needed) {
            value.resize(length);
            return value;
        }
        needed = length; // it grew in between
    }
    return {};
}

} // namespace

bool AddFolderToPath(const char16_t* marker)
{
    if (marker == nullptr) {
        return false;
    }
    std::lock_guard guard(g_searchPathLock);
    if (VariableExists(marker)) {
        return true;
    }
    const std::u16string oldPath = VariableValue(u"Path");
    if (oldPath.empty()) {
        return false;
    }
    const std::u16string newPath = SharedFolder() + u";" + oldPath;
    if (!SetEnvironmentVariableW(u"Path", newPath.c_str())) {
        return false;
    }
    SetEnvironmentVariableW(marker, u"true");
    return true;
}

bool AddCommonFilesToPath(const char16_t* marker)
{
    char16_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        return false;
    }
    std::u16string shared = folder;
    if (shared.empty() || shared.back() != u'\\') {
        shared += u'\\';
    }
    shared += u"Corvane\\";
    if (shared.size() >= MAX_PATH) {
        return false;
    }
    {
        std::lock_guard guard(g_searchPathLock);
        SharedFolder() = std::move(shared);
    }
    return AddFolderToPath(marker);
}
