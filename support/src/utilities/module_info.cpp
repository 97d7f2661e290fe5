// The deliverable's own module and the 64-bit system test.
#include <atomic>

#include "platform/errors.h"
#include "platform/known_folders.h"
#include "support/utilities.h"

namespace {

// Holds the module handle in an atomic, so a path lookup on another thread sees the stored value,
// and tells 64-bit Windows by its WOW64 directory.
constexpr DWORD kModulePathCapacity = 1024;

std::atomic<HMODULE> g_moduleInstance{nullptr};

} // namespace

void SetModuleInstance(HMODULE module) { g_moduleInstance.store(module, std::memory_order_release); }

// Until SetModuleInstance has run the handle is null, and Windows answers with the path of the
// process's executable.
std::u16string GetModulePath()
{
    char16_t path[kModulePathCapacity];
    const DWORD length = GetModuleFileNameW(g_moduleInstance.load(std::memory_order_acquire), path,
                                            kModulePathCapacity);
    if (length == 0 || length >= kModulePathCapacity) {
        return {}; // unreadable, or cut short
    }
    return std::u16string(path, length);
}

bool Is64BitWindows()
{
    char16_t folder[MAX_PATH];
    SetLastError(ERROR_SUCCESS);
    // Only ERROR_CALL_NOT_IMPLEMENTED means 32-bit Windows; any other failure still counts as
    // 64-bit.
    return GetSystemWow64DirectoryW(folder, MAX_PATH) != 0 || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED;
}
