// q480-regsvr: registers an in-process COM server of the build in the machine root
// (PLATFORM_ROOT), as the installation of the driver package and the maker's platform does.
//   q480-regsvr LIBRARY        runs its DllRegisterServer
//   q480-regsvr -u LIBRARY     runs its DllUnregisterServer
// LIBRARY: a host path. Exit code 0 on success, 1 when the library cannot be loaded, has no such
// export or its export fails, 64 usage.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/error_messages.h"
#include "platform/modules.h"
#include "platform/paths.h"

namespace {

constexpr const char* kUsage = "usage: q480-regsvr [-u] LIBRARY\n"
                               "Registers (-u: unregisters) the in-process COM server LIBRARY, a path to a .so of\n"
                               "the build, in the machine root PLATFORM_ROOT names.\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 64;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool unregister = argc == 3 && std::strcmp(argv[1], "-u") == 0;
    if ((argc != 2 && !unregister) || argv[argc - 1][0] == '-')
        return Usage();
    const std::filesystem::path library = std::filesystem::absolute(argv[argc - 1]);
    HMODULE module = LoadLibraryW(platform::WindowsPath(library).c_str());
    if (!module) {
        std::fprintf(stderr, "q480-regsvr: cannot load %s: %s\n", library.c_str(),
                     platform::ErrorMessage(GetLastError()).c_str());
        return 1;
    }
    const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
    const HRESULT hr = function ? function() : S_OK;
    FreeLibrary(module);
    if (!function) {
        std::fprintf(stderr, "q480-regsvr: %s has no %s export: it is not a COM server to register\n", library.c_str(),
                     name);
        return 1;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "q480-regsvr: %s of %s failed (0x%08X: %s)\n", name, library.c_str(),
                     static_cast<unsigned>(hr), platform::HResultMessage(hr).c_str());
        return 1;
    }
    return 0;
}
