// Registration of the in-process servers built beside the tests.
#include "registered_servers.h"

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "temp_machine_root.h"

namespace testing_support {

HRESULT RegisterServerBeside(const std::string& fileName)
{
    const std::u16string path = platform::WindowsPath(SelfExecutable().parent_path() / fileName);
    HMODULE server = LoadLibraryW(path.c_str());
    if (!server)
        return E_FAIL;
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(server, "DllRegisterServer"));
    const HRESULT hr = registerServer ? registerServer() : E_FAIL;
    FreeLibrary(server);
    return hr;
}

} // namespace testing_support
