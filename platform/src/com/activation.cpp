// Activation: class objects registered at run time, in-process servers found through
// HKCR\CLSID\{clsid}\InprocServer32 (loaded once per process, unloaded after a delay), and local servers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

using Clock = std::chrono::steady_clock;

// How long a library that said it can unload stays loaded before it is asked again, as Windows
// keeps free-threaded servers: the last object's Release still runs in the library when
// DllCanUnloadNow says S_OK. Every threading model gets the delay here, as objects of every
// model are created in the caller's apartment and may be released on any thread.
constexpr std::chrono::minutes kDefaultUnloadDelay{10};

// One loaded in-process server.
struct LoadedServer {
    HMODULE module = nullptr;
    DllGetClassObjectFunction getClassObject = nullptr;
    DllCanUnloadNowFunction canUnloadNow = nullptr;
    // Calls into the library (DllGetClassObject, DllCanUnloadNow) running outside the table
    // lock; the library is unloaded only while none runs.
    int callsInProgress = 0;
    // Class objects fetched so far: an answer of DllCanUnloadNow counts only when none was
    // fetched while it was asked.
    std::uint64_t fetches = 0;
    // When it said it can unload, with no fetch since: unloaded once the delay has passed.
    std::optional<Clock::time_point> unloadableSince;
};

// Process-wide tables, guarded by one lock. Loading a library and calling into it happen
// outside the lock: a server's DllGetClassObject may activate other classes, on its own thread
// or on one it waits for (the in-process HAL's diagnostics worker creates the diagnostics
// configuration object while the HAL's DllGetClassObject waits for it), which a lock held
// across the call, even a recursive one, would stall. Calls into a server are counted in its
// record under the lock instead: a server is unloaded only while no call into it runs, and
// leaves the table before it is freed, so no call starts in it after that (a later fetch loads
// the library again).
struct ClassTable {
    std::mutex mutex;
    DWORD nextCookie = 1;
    std::map<DWORD, RegisteredClass> registered;
    // Keyed by the upper-cased library path; a record stays in place while a call into it runs.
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

// Loads the library and finds its exports.
HRESULT OpenServer(const std::u16string& path, LoadedServer& server)
{
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module)
        return CO_E_DLLNOTFOUND;
    server.module = module;
    server.getClassObject =
        reinterpret_cast<DllGetClassObjectFunction>(GetProcAddress(module, "DllGetClassObject"));
    server.canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(GetProcAddress(module, "DllCanUnloadNow"));
    if (!server.getClassObject) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    return S_OK;
}

// Starts a class-object fetch from the server, which clears its unload mark; the caller holds
// the table lock.
LoadedServer& BeginFetch(LoadedServer& server)
{
    ++server.callsInProgress;
    ++server.fetches;
    server.unloadableSince.reset();
    return server;
}

void EndCall(LoadedServer& server)
{
    std::lock_guard lock(Table().mutex);
    --server.callsInProgress;
}

// The server of the library at path, loaded once per process, with a fetch begun (see EndCall).
HRESULT BeginFetchFromServer(const std::u16string& path, LoadedServer*& server)
{
    const std::u16string key = platform::ToUpperAscii(path);
    auto& table = Table();
    {
        std::lock_guard lock(table.mutex);
        if (auto found = table.servers.find(key); found != table.servers.end()) {
            server = &BeginFetch(found->second);
            return S_OK;
        }
    }
    LoadedServer loaded;
    if (const HRESULT opened = OpenServer(path, loaded); FAILED(opened))
        return opened;
    bool loadedMeanwhile = false;
    {
        std::lock_guard lock(table.mutex);
        auto [entry, inserted] = table.servers.emplace(key, loaded);
        loadedMeanwhile = !inserted;
        server = &BeginFetch(entry->second);
    }
    if (loadedMeanwhile)
        FreeLibrary(loaded.module); // another thread's load is the one kept
    return S_OK;
}

HRESULT GetInprocClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    const std::u16string serverKey = u"CLSID\\" + platform::GuidToString(clsid) + u"\\InprocServer32";
    const auto path = platform::RegistryReadString(HKEY_CLASSES_ROOT, serverKey, u"");
    if (!path || path->empty())
        return REGDB_E_CLASSNOTREG;
    LoadedServer* server = nullptr;
    if (const HRESULT loaded = BeginFetchFromServer(*path, server); FAILED(loaded))
        return loaded;
    HRESULT fetched = S_OK;
    try {
        fetched = server->getClassObject(clsid, iid, object);
    } catch (...) {
        fetched = CO_E_ERRORINDLL; // the server broke its contract; nothing crosses back out
    }
    EndCall(*server);
    return fetched;
}

std::vector<std::u16string> LoadedServerKeys()
{
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    std::vector<std::u16string> keys;
    for (const auto& [key, server] : table.servers)
        keys.push_back(key);
    return keys;
}

HRESULT AskCanUnloadNow(const LoadedServer& server)
{
    try {
        return server.canUnloadNow();
    } catch (...) {
        return S_FALSE; // the server broke its contract; it stays loaded
    }
}

// Whether the server goes now, its DllCanUnloadNow having answered answer: a first S_OK marks
// it, one at least the delay later unloads it, unless a class object was fetched in between.
// The caller holds the table lock.
bool UnloadDue(LoadedServer& server, HRESULT answer, std::uint64_t fetchesBefore, Clock::duration delay)
{
    if (server.fetches != fetchesBefore)
        return false; // a fetch begun while it was asked cleared the mark
    if (answer != S_OK) {
        server.unloadableSince.reset();
        return false;
    }
    const Clock::time_point now = Clock::now();
    if (!server.unloadableSince) {
        server.unloadableSince = now;
        return false;
    }
    return now - *server.unloadableSince >= delay;
}

// Asks the server whether it can unload and unloads it when that is due. A server with a call
// in progress is not asked.
void FreeIfUnused(const std::u16string& key, Clock::duration delay)
{
    auto& table = Table();
    LoadedServer* server = nullptr;
    std::uint64_t fetchesBefore = 0;
    {
        std::lock_guard lock(table.mutex);
        auto found = table.servers.find(key);
        if (found == table.servers.end() || !found->second.canUnloadNow || found->second.callsInProgress > 0)
            return;
        server = &found->second;
        ++server->callsInProgress;
        fetchesBefore = server->fetches;
    }
    const HRESULT answer = AskCanUnloadNow(*server);
    HMODULE unloaded = nullptr;
    {
        std::lock_guard lock(table.mutex);
        --server->callsInProgress;
        if (!UnloadDue(*server, answer, fetchesBefore, delay))
            return;
        unloaded = server->module;
        table.servers.erase(key);
    }
    FreeLibrary(unloaded);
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
    // A local server's class factory makes the object again with a new server when its own
    // ended meanwhile (local_server.h).
    CComPtr<IClassFactory> factory;
    const HRESULT found =
        CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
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

void CoFreeUnusedLibrariesEx(DWORD unloadDelayMs, DWORD)
{
    const Clock::duration delay = unloadDelayMs == INFINITE
                                      ? Clock::duration(kDefaultUnloadDelay)
                                      : Clock::duration(std::chrono::milliseconds(unloadDelayMs));
    for (const auto& key : LoadedServerKeys())
        FreeIfUnused(key, delay);
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(INFINITE, 0); }

namespace {

std::atomic<std::size_t> g_taskMemoryBlocks{0};

void* CountedBlock(void* block)
{
    if (block)
        g_taskMemoryBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

} // namespace

void* CoTaskMemAlloc(SIZE_T size) { return CountedBlock(std::malloc(size ? size : 1)); }

void* CoTaskMemRealloc(void* memory, SIZE_T size)
{
    void* block = std::realloc(memory, size ? size : 1);
    return memory ? block : CountedBlock(block);
}

void CoTaskMemFree(void* memory)
{
    if (memory)
        g_taskMemoryBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(memory);
}

std::size_t platform::TaskMemoryBlocksInUse() { return g_taskMemoryBlocks.load(std::memory_order_relaxed); }
