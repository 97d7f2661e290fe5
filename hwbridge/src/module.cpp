// The bridge module: its class object, lock count, registration scripts and exports.
#include <string>

#include "platform/com/registrar.h"
#include "platform/com/type_library.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "scanner_class.h"

namespace hwbridge {

namespace {

// Gives COM the entry points to create, unload and register one scanner class housed in this
// library. Registration runs two embedded scripts with the type library between them, and both
// scripts get their values from one replacement table that is built afresh for each run. A single
// module object carries the lock count that decides whether the library may be unloaded. The
// registration exports turn a thrown exception into E_UNEXPECTED, so that none crosses the C
// boundary.
constexpr char16_t kAppId[] = u"{D36BC9F3-0C60-4839-91D2-40D9BBDC74F7}";
constexpr char16_t kModuleName[] = u"scanhwbridge";
constexpr UINT kAppIdScript = 101;
constexpr UINT kClassScript = 102;
constexpr UINT kTypeLibrary = 1;

platform::ComModule g_module;

// The replacements of both scripts, the module's path included.
platform::RegistrarReplacements Replacements()
{
    char16_t path[MAX_PATH] = {};
    // A path that does not fit comes back with length MAX_PATH, and a failed call gives 0; in both
    // cases MODULE becomes empty rather than a cut-off path.
    const DWORD length = GetModuleFileNameW(BridgeModuleHandle(), path, MAX_PATH);
    return {{u"APPID", kAppId},
            {u"PD_KP4HAL_NAME", kModuleName},
            {u"SHORT_NAME", u"Q480"},
            {u"KP4HAL_CLSID", platform::GuidToString(CLSID_Scanner_Q480)},
            {u"TLB_ID", platform::GuidToString(LIBID_Q480KP4HALLib)},
            {u"KP4_MODULE_CATEGORY_ID", platform::GuidToString(CATID_KP4Module)},
            {u"MODULE", std::u16string(path, length < MAX_PATH ? length : 0)}};
}

HRESULT RunScript(UINT id, bool registering)
{
    HMODULE module = BridgeModuleHandle();
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), u"REGISTRY");
    if (!resource)
        return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    // Resource data has no terminating null, so the length has to come from SizeofResource.
    const std::u16string script = platform::FromUtf8(std::string_view(data, SizeofResource(module, resource)));
    return platform::RunRegistrationScript(script, Replacements(), registering);
}

// Stops at the first failure and leaves the earlier steps in place; DllInstall follows a failure
// with Unregister.
HRESULT Register()
{
    HRESULT result = RunScript(kAppIdScript, true);
    if (SUCCEEDED(result))
        result = platform::RegisterTypeLibraryResource(BridgeModuleHandle(), kTypeLibrary, true);
    if (SUCCEEDED(result))
        result = RunScript(kClassScript, true);
    return result;
}

// Runs the steps of Register in reverse and goes on after a failure, so one missing entry does not
// keep the rest registered. The first failure in running order is returned.
HRESULT Unregister()
{
    HRESULT result = RunScript(kClassScript, false);
    const HRESULT library = platform::RegisterTypeLibraryResource(BridgeModuleHandle(), kTypeLibrary, false);
    const HRESULT appId = RunScript(kAppIdScript, false);
    if (SUCCEEDED(result))
        result = FAILED(library) ? library : appId;
    return result;
}

} // namespace

platform::ComModule& BridgeModule() { return g_module; }

// Asks for the module that contains this function's own address, so no handle has to be stored at
// load time and the library's file name does not matter.
HMODULE BridgeModuleHandle() { return platform::ModuleOfAddress(reinterpret_cast<const void*>(&BridgeModule)); }

} // namespace hwbridge

#define HWBRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

using hwbridge::CQ480_Scanner;

HWBRIDGE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, hwbridge::CLSID_Scanner_Q480))
        return CLASS_E_CLASSNOTAVAILABLE;
    // Built on the first request and kept for the life of the module; each later request gets an
    // interface on this same factory.
    static platform::ComObjectGlobal<platform::ComClassFactory<CQ480_Scanner>> factory;
    return factory.QueryInterface(iid, object);
}

HWBRIDGE_EXPORT HRESULT DllCanUnloadNow() { return hwbridge::BridgeModule().LockCount() == 0 ? S_OK : S_FALSE; }

HWBRIDGE_EXPORT HRESULT DllRegisterServer()
{
    try {
        return hwbridge::Register();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HWBRIDGE_EXPORT HRESULT DllUnregisterServer()
{
    try {
        return hwbridge::Unregister();
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// "user" (any case, exactly) switches this process to per-user registration.
HWBRIDGE_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR commandLine)
{
    try {
        // A null or different command line is no error; it leaves the registration scope as it
        // was.
        if (commandLine && platform::EqualsNoCase(std::u16string_view(commandLine, platform::WideLength(commandLine)),
                                                  u"user"))
            platform::SetPerUserRegistration(true);
        if (!install)
            return hwbridge::Unregister();
        const HRESULT result = hwbridge::Register();
        // The result of the clean-up is dropped so that the caller sees why the registration
        // itself failed.
        if (FAILED(result))
            hwbridge::Unregister();
        return result;
    } catch (...) {
        return E_UNEXPECTED;
    }
}
