// Activation: class objects registered at run time, in-process servers found through
// HKCR\CLSID\{clsid}\InprocServer32 (loaded once per process), and local servers.
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "apartment.h"
#include "builtin_classes.h"
#include "remote/local_server.h"
#include "platform/com/global_interface_table.h"
#include "platform/com/com_ptr.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

using DllGetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFunction = HRESULT (*)();

struct RegisteredClass {
    CLSID clsid;
    CComPtr<IUnknown> classObject;
    CLSCTX context;
};

// One loaded in-process server; the module reference is freed when it may unload.
struct LoadedServer {
    HMODULE module = nullptr;
    DllGetClassObjectFunction getClassObject = nullptr;
    DllCanUnloadNowFunction canUnloadNow = nullptr;
};

// Process-wide tables, guarded by one lock. Loading a library and calling into it happen
// outside the lock, so a server's own activations (nested CoCreateInstance) cannot deadlock.
struct ClassTable {
    std::mutex mutex;
    DWORD nextCookie = 1;
    std::map<DWORD, RegisteredClass> registered;
    // Keyed by the upper-cased library path.
    std::map<std::u16string, LoadedServer> servers;
};

ClassTable& Table()
{
    static auto* table = new ClassTable; // lives as long as the process: libraries stay loaded
    return *table;
}

CComPtr<IUnknown> FindRegisteredClass(REFCLSID clsid, CLSCTX context)
{
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    for (const auto& [cookie, entry] : table.registered)
        if (IsEqualCLSID(entry.clsid, clsid) && (entry.context & context))
            return entry.classObject;
    return nullptr;
}

HRESULT LoadServer(const std::u16string& path, LoadedServer& server)
{
    const std::u16string key = platform::ToUpperAscii(path);
    auto& table = Table();
    {
        std::lock_guard lock(table.mutex);
        if (auto found = table.servers.find(key); found != table.servers.end()) {
            server = found->second;
            return S_OK;
        }
    }
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module)
        return CO_E_DLLNOTFOUND;
    LoadedServer loaded;
    loaded.module = module;
    loaded.getClassObject = reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
    loaded.canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
    if (!loaded.getClassObject) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    std::lock_guard lock(table.mutex);
    auto [entry, inserted] = table.servers.emplace(key, loaded);
    if (!inserted)
        FreeLibrary(module); // another thread loaded it meanwhile
    server = entry->second;
    return S_OK;
}

HRESULT GetInprocClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    const std::u16string serverKey = u"CLSID\\" + platform::GuidToString(clsid) + u"\\InprocServer32";
    const auto path = platform::RegistryReadString(HKEY_CLASSES_ROOT, serverKey, u"");
    if (!path || path->empty())
        return REGDB_E_CLASSNOTREG;
    LoadedServer server;
    const HRESULT loaded = LoadServer(*path, server);
    if (FAILED(loaded))
        return loaded;
    try {
        return server.getClassObject(clsid, iid, object);
    } catch (...) {
        return CO_E_ERRORINDLL; // the server broke its contract; nothing crosses back out
    }
}

} // namespace

HRESULT CoGetClassObject(REFCLSID clsid, CLSCTX context, void*, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!platform::com::CurrentApartment())
        return CO_E_NOTINITIALIZED;
    if (auto registered = FindRegisteredClass(clsid, context))
        return registered->QueryInterface(iid, object);
    if (context & CLSCTX_INPROC_SERVER) {
        const HRESULT inproc = GetInprocClassObject(clsid, iid, object);
        if (inproc != REGDB_E_CLASSNOTREG || !(context & CLSCTX_LOCAL_SERVER))
            return inproc;
    }
    if (context & CLSCTX_LOCAL_SERVER)
        return platform::com::GetLocalServerClassObject(clsid, iid, object);
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, CLSCTX context, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (IsEqualCLSID(clsid, CLSID_StdGlobalInterfaceTable))
        return platform::com::CurrentApartment() ? platform::com::QueryGlobalInterfaceTable(iid, object)
                                                 : CO_E_NOTINITIALIZED;
    CComPtr<IClassFactory> factory;
    const HRESULT found = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(found))
        return found;
    const HRESULT created = factory->CreateInstance(outer, iid, object);
    if (FAILED(created))
        *object = nullptr;
    return created;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, CLSCTX context, DWORD flags, DWORD* cookie)
{
    if (!classObject || !cookie)
        return E_INVALIDARG;
    auto& table = Table();
    DWORD registered = 0;
    {
        std::lock_guard lock(table.mutex);
        registered = table.nextCookie++;
    }
    if (context & CLSCTX_LOCAL_SERVER) {
        const HRESULT offered = platform::com::RegisterLocalClass(registered, clsid, classObject, flags);
        if (FAILED(offered))
            return offered;
    }
    std::lock_guard lock(table.mutex);
    table.registered.emplace(registered, RegisteredClass{clsid, CComPtr<IUnknown>(classObject), context});
    *cookie = registered;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie)
{
    CComPtr<IUnknown> released; // released outside the lock
    auto& table = Table();
    std::unique_lock lock(table.mutex);
    auto found = table.registered.find(cookie);
    if (found == table.registered.end())
        return E_INVALIDARG;
    released = std::move(found->second.classObject);
    table.registered.erase(found);
    lock.unlock();
    platform::com::RevokeLocalClass(cookie);
    return S_OK;
}

void CoFreeUnusedLibraries()
{
    std::map<std::u16string, LoadedServer> candidates;
    {
        auto& table = Table();
        std::lock_guard lock(table.mutex);
        candidates = table.servers;
    }
    for (const auto& [key, server] : candidates) {
        if (!server.canUnloadNow || server.canUnloadNow() != S_OK)
            continue;
        auto& table = Table();
        std::unique_lock lock(table.mutex);
        if (table.servers.erase(key) == 0)
            continue;
        lock.unlock();
        FreeLibrary(server.module);
    }
}

void* CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

void* CoTaskMemRealloc(void* memory, SIZE_T size) { return std::realloc(memory, size ? size : 1); }

void CoTaskMemFree(void* memory) { std::free(memory); }
