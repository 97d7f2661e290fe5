// The COM runtime of one process: apartments per thread, activation of classes from the
// registry or from class objects registered at run time, task memory.
//
// Apartments. A thread enters one with CoInitialize/CoInitializeEx and leaves it with as many
// CoUninitialize calls. A single-threaded apartment (STA) belongs to its thread: calls from
// other threads reach its objects through proxies that post to the thread's message queue
// (the thread must pump messages or wait with a pumping wait). The multithreaded apartment
// (MTA) is shared by all threads that entered it; its objects are called directly and must be
// thread-safe. While any thread is in the MTA, a thread that entered no apartment counts as a
// member of it (the implicit MTA): it may create and call objects as an MTA thread does.
//
// Activation. HKCR\CLSID\{clsid}\InprocServer32 names the library (a Windows path, the default
// value) and its ThreadingModel. The library is loaded once per process and asked for the class
// object with DllGetClassObject; CoFreeUnusedLibraries unloads those whose DllCanUnloadNow
// answered S_OK twice, the delay apart, with no class object fetched in between. Objects of a class are created in the caller's apartment (threading models
// "Both", "Free", "Neutral" and "Apartment" alike; no host apartments are started).
#pragma once

#include "platform/com/unknown.h"

using CLSCTX = DWORD;
inline constexpr CLSCTX CLSCTX_INPROC_SERVER = 0x1;
inline constexpr CLSCTX CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr CLSCTX CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr CLSCTX CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr CLSCTX CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr CLSCTX CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr CLSCTX CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                     CLSCTX_REMOTE_SERVER;

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// Enters an apartment: S_OK for the first call of the thread, S_FALSE for a nested call of
// the same kind (it must be balanced by CoUninitialize too), RPC_E_CHANGED_MODE when the
// thread is already in the other kind (no count taken). E_INVALIDARG for unknown flags.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
// CoInitializeEx(reserved, COINIT_APARTMENTTHREADED).
HRESULT CoInitialize(void* reserved);
// Undoes one successful CoInitialize(Ex). The last one leaves the apartment: for an STA,
// calls still queued for it fail with RPC_E_DISCONNECTED. Ignored outside an apartment.
void CoUninitialize();

// Creates an object of the class: from a class object registered in this process, else an
// in-process server (CLSCTX_INPROC_SERVER), else a local server (CLSCTX_LOCAL_SERVER, see
// remote.h). Results: S_OK; CO_E_NOTINITIALIZED outside an apartment and the implicit MTA;
// REGDB_E_CLASSNOTREG for a class with no registration and no registered class object;
// CO_E_DLLNOTFOUND when the library cannot be loaded; CO_E_ERRORINDLL when it lacks
// DllGetClassObject; whatever the class object answers. *object is null on failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, CLSCTX context, REFIID iid, void** object);
// The class object of the class, found as CoCreateInstance finds it.
HRESULT CoGetClassObject(REFCLSID clsid, CLSCTX context, void* serverInfo, REFIID iid, void** object);

// Class objects registered at run time take precedence over the registry while registered.
inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
// Registers a class object for this process (AddRef'd until revoked); *cookie names it. With
// CLSCTX_LOCAL_SERVER it is also offered to other processes (see remote.h).
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, CLSCTX context, DWORD flags, DWORD* cookie);
// E_INVALIDARG for an unknown cookie.
HRESULT CoRevokeClassObject(DWORD cookie);

// Asks each loaded in-process library's DllCanUnloadNow, outside every lock of the runtime. A
// first S_OK only marks the library; a later call unloads it when it answers S_OK again at least
// unloadDelayMs after it was marked (INFINITE: the default delay, 10 minutes) and no class object
// was fetched from it since (a fetch or creation clears the mark). A library another thread is
// calling into is not asked. reserved is ignored. Does not block beyond the libraries' answers.
void CoFreeUnusedLibrariesEx(DWORD unloadDelayMs, DWORD reserved);
// CoFreeUnusedLibrariesEx(INFINITE, 0).
void CoFreeUnusedLibraries();

// Memory that any module may free: CoTaskMemFree(null) is ignored.
void* CoTaskMemAlloc(SIZE_T size);
void* CoTaskMemRealloc(void* memory, SIZE_T size);
void CoTaskMemFree(void* memory);

namespace platform {

enum class ApartmentKind { None, SingleThreaded, MultiThreaded };
// The apartment kind the calling thread entered (None for a thread that entered none, even
// while it counts as a member of the implicit MTA).
ApartmentKind CurrentApartmentKind();

// The blocks of the process's modules that CoTaskMemAlloc (or CoTaskMemRealloc of null) handed
// out and CoTaskMemFree has not taken back: what a test counts where no leak checker runs.
std::size_t TaskMemoryBlocksInUse();

} // namespace platform
