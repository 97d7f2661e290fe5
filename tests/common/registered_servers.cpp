// Registration of the in-process servers built beside the tests.
#include "registered_servers.h"

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "temp_machine_root.h"

namespace testing_support {
namespace {

// Looks in the test program's own folder, so the working directory doesn't matter. A missing
// library and a missing export both give E_FAIL; otherwise the export's own result is passed on.
HRESULT CallExportBeside(const std::string& fileName, const char* exportName)
{
    const std::u16string path = platform::WindowsPath(SelfExecutable().parent_path() / fileName);
    HMODULE server = LoadLibraryW(path.c_str());
    if (!server)
        return E_FAIL;
    auto run = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server, exportName));
    // The export has to run before FreeLibrary, since its code may be unmapped after that.
    const HRESULT hr = run ? run() : E_FAIL;
    FreeLibrary(server);
    return hr;
}

} // namespace

HRESULT RegisterServerBeside(const std::string& fileName) { return CallExportBeside(fileName, "DllRegisterServer"); }

HRESULT UnregisterServerBeside(const std::string& fileName)
{
    return CallExportBeside(fileName, "DllUnregisterServer");
}

} // namespace testing_support
