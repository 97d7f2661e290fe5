// q480-regsvr: registers an in-process COM server of the build in the machine root
// (PLATFORM_ROOT), as the installation of the driver package and the maker's platform does.
//   q480-regsvr LIBRARY        runs its DllRegisterServer
//   q480-regsvr -u LIBRARY     runs its DllUnregisterServer
// LIBRARY: a host path. Exit code 0 on success, 1 when the library or its export fails, 64 usage.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/modules.h"
#include "platform/paths.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: q480-regsvr [-u] LIBRARY\n");
    return 64;
}

} // namespace

int main(int argc, char** argv)
{
    const bool unregister = argc == 3 && std::strcmp(argv[1], "-u") == 0;
    if (argc != 2 && !unregister)
        return Usage();
    const std::filesystem::path library = std::filesystem::absolute(argv[argc - 1]);
    HMODULE module = LoadLibraryW(platform::WindowsPath(library).c_str());
    if (!module) {
        std::fprintf(stderr, "q480-regsvr: cannot load %s\n", library.c_str());
        return 1;
    }
    const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto function = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
    const HRESULT hr = function ? function() : E_FAIL;
    FreeLibrary(module);
    if (FAILED(hr)) {
        std::fprintf(stderr, "q480-regsvr: %s of %s failed (0x%08X)\n", name, library.c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}
