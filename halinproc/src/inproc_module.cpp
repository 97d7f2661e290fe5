// The in-process HAL's module: its five exports, start-up, registration of the class, AppID,
// type library and interface, and the module locks.
#include "inproc_module.h"

#include <mutex>
#include <string>

#include "inproc_class.h"
#include "inproc_ids.h"
#include "platform/com/registrar.h"
#include "platform/com/type_library.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "support/diag_sink.h"
#include "support/utilities.h"

#define INPROC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Registration replacements.
constexpr char16_t kAppId[] = u"{6FB4850E-455F-4133-8513-A5A0C3266336}";
constexpr char16_t kModuleCategory[] = u"{8457C2BA-C251-4067-96A9-020BBA31B91B}";
constexpr char16_t kInProcName[] = u"scanhalinproc";
constexpr char16_t kShortName[] = u"Q480";
constexpr char16_t kTypeLibraryId[] = u"{B645EE59-620D-46C3-B242-4569B8B674ED}";

constexpr WORD kAppIdScript = 101;
constexpr WORD kClassScript = 104;
constexpr UINT kTypeLibrary = 1;

// The empty dual interface IZNRHALQ480InProc, registered by name and method count only: it is
// not marshalled. It has no methods of its own, and the platform's proxies are registered in
// code (apartment and remote proxies), never found through a ProxyStubClsid32 key, so a client
// in another apartment or process reaches the object through its other interfaces.
constexpr char16_t kInterfaceScript[] = uR"(
HKCR
{
    NoRemove Interface
    {
        ForceRemove {D48636EE-7C4C-4A09-B3BB-9318E49E6D83} = s 'IZNRHALQ480InProc'
        {
            NumMethods = s '7'
        }
    }
}
)";

class InProcModuleObject : public platform::ComModule {};

InProcModuleObject g_module;
platform::ComObjectGlobal<platform::ComClassFactory<CZNRHALQ480InProc>> g_factory;

HMODULE OwnModule() { return platform::ModuleOfAddress(reinterpret_cast<const void*>(&OwnModule)); }

// What DllMain does at process attach, once per process before the first export runs: the
// module handle for the support library, and the maker's Common Files folder on the PATH.
void AttachOnce()
{
    static std::once_flag attached;
    std::call_once(attached, [] {
        SetModuleInstance(OwnModule());
        AddCommonFilesToPath(u"Corvane2010");
    });
}

// The Windows path of this library. A lookup that fails answers the last path found (empty
// when none was).
std::u16string GetModuleFilePath()
{
    static std::mutex mutex;
    static std::u16string lastFound;
    char16_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(OwnModule(), path, MAX_PATH);
    std::lock_guard lock(mutex);
    if (length != 0 && length < MAX_PATH)
        lastFound.assign(path, length);
    return lastFound;
}

// The text of one of this library's REGISTRY resources.
std::u16string Script(WORD id)
{
    const HMODULE module = OwnModule();
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), u"REGISTRY");
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    return bytes ? platform::FromUtf8(std::string_view(bytes, SizeofResource(module, resource))) : std::u16string();
}

HRESULT UpdateRegistryAppId(bool registering)
{
    return platform::RunRegistrationScript(Script(kAppIdScript), {{u"APPID", kAppId}, {u"PD_INPROC_NAME", kInProcName}},
                                           registering);
}

HRESULT UpdateRegistry(bool registering)
{
    const std::u16string module = GetModuleFilePath();
    if (module.empty())
        return E_FAIL;
    return platform::RunRegistrationScript(Script(kClassScript),
                                           {{u"SHORT_NAME", kShortName},
                                            {u"APPID", kAppId},
                                            {u"HAL_CLSID", platform::GuidToString(CLSID_ZNRHALQ480InProc)},
                                            {u"TLB_ID", kTypeLibraryId},
                                            {u"MODULE", module},
                                            {u"ZNR_MODULE_CATEGORY_ID", kModuleCategory}},
                                           registering);
}

// The library of resource TYPELIB 1; the platform reads no type information, so its
// registration names the library, its version and its file.
HRESULT UpdateTypeLibrary(bool registering)
{
    return platform::RegisterTypeLibraryResource(OwnModule(), kTypeLibrary, registering);
}

HRESULT UpdateInterface(bool registering) { return platform::RunRegistrationScript(kInterfaceScript, {}, registering); }

// The AppID, then the class with its type library, then the interface; the first failure.
HRESULT RegisterServer()
{
    for (auto step : {UpdateRegistryAppId, UpdateRegistry, UpdateTypeLibrary, UpdateInterface}) {
        const HRESULT hr = step(true);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Every step runs; the first failure is the answer.
HRESULT UnregisterServer()
{
    HRESULT result = S_OK;
    for (auto step : {UpdateTypeLibrary, UpdateRegistry, UpdateRegistryAppId, UpdateInterface}) {
        const HRESULT hr = step(false);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

} // namespace

platform::ComModule& InProcModule() { return g_module; }

INPROC_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    AttachOnce();
    StartDiagnostics(u"Corvane", u"scanhalinprocHAL");
    if (!IsEqualCLSID(clsid, CLSID_ZNRHALQ480InProc))
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, object);
}

INPROC_EXPORT HRESULT DllCanUnloadNow()
{
    if (g_module.LockCount() != 0)
        return S_FALSE;
    StopDiagnostics();
    return S_OK;
}

INPROC_EXPORT HRESULT DllRegisterServer()
{
    AttachOnce();
    return RegisterServer();
}

INPROC_EXPORT HRESULT DllUnregisterServer()
{
    AttachOnce();
    return UnregisterServer();
}

// pszCmdLine "user" (any case, the whole text) registers in the user's classes; TRUE registers,
// and undoes a registration that fails half-way; FALSE unregisters.
INPROC_EXPORT HRESULT DllInstall(BOOL bInstall, LPCWSTR pszCmdLine)
{
    AttachOnce();
    const bool wasPerUser = platform::PerUserRegistration();
    if (pszCmdLine && platform::EqualsNoCase(pszCmdLine, u"user"))
        platform::SetPerUserRegistration(true);
    HRESULT hr = S_OK;
    if (bInstall) {
        hr = RegisterServer();
        if (FAILED(hr))
            UnregisterServer();
    } else {
        hr = UnregisterServer();
    }
    platform::SetPerUserRegistration(wasPerUser); // the process's other registrations are not switched
    return hr;
}
