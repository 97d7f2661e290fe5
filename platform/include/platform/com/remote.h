// COM across processes: local-server class objects, server-process references, the caller
// of an incoming call, and the session moniker.
//
// A class object registered with CLSCTX_LOCAL_SERVER listens on a Unix socket in the machine
// root (owner-only, never a network listener). Clients that activate the class with
// CLSCTX_LOCAL_SERVER (or CLSCTX_ALL without an in-process server) connect to it and get
// proxies; their calls arrive in the apartment that registered the class object (for an STA,
// through its thread's message queue). When a client process ends, the references it held
// are released in the server, in the objects' apartments.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/com/runtime.h"

// Registration flag: the class object is not offered until CoResumeClassObjects.
inline constexpr DWORD REGCLS_SUSPENDED = 4;

inline constexpr HRESULT CO_E_OBJISREG = MakeHResult(0x800401FBu);
inline constexpr HRESULT MK_E_SYNTAX = MakeHResult(0x800401E4u);
inline constexpr HRESULT MK_E_NOOBJECT = MakeHResult(0x800401E5u);
// A call whose server ended while it ran, and calls to a server known to be gone.
inline constexpr HRESULT RPC_E_CALL_FAILED = HRESULT_FROM_WIN32(RPC_S_CALL_FAILED);
inline constexpr HRESULT RPC_E_SERVER_UNAVAILABLE = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
// The peer sent data a proxy or stub could not read.
inline constexpr HRESULT RPC_E_BAD_STUB_DATA = HRESULT_FROM_WIN32(RPC_X_BAD_STUB_DATA);
// The server had too many calls in flight to take this one; the caller may try again.
inline constexpr HRESULT RPC_E_SERVERCALL_RETRYLATER = MakeHResult(0x8001010Au);
// The method is not marshalled for that interface.
inline constexpr HRESULT RPC_E_UNKNOWN_METHOD = HRESULT_FROM_WIN32(RPC_S_PROCNUM_OUT_OF_RANGE);

// Starts offering every local-server class object registered with REGCLS_SUSPENDED (or
// suspended by CoReleaseServerProcess). S_OK; CO_E_OBJISREG when another live process
// already offers one of the classes (that one stays suspended).
HRESULT CoResumeClassObjects();
// Stops offering every local-server class object until CoResumeClassObjects: no new
// activation reaches this process (a server that is stopping). Connections made before go on.
HRESULT CoSuspendClassObjects();
// Server-process references: CoReleaseServerProcess that leaves none suspends the class
// objects, so no new activation reaches a process about to end. Both answer the new count.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

// Process-wide COM security. Every endpoint of this layer is a local socket that only the
// owner's user may open (no network listener), and each call carries the caller's process and
// user from the socket (CurrentCaller), so the call records the settings and changes no access:
// S_OK for the first call of a process, RPC_E_TOO_LATE for a later one (as once a process has
// marshalled). The descriptor, services and reserved arguments are not kept.
inline constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_CONNECT = 2;
inline constexpr DWORD RPC_C_AUTHN_LEVEL_PKT = 4;
inline constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
inline constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
inline constexpr DWORD EOAC_NONE = 0;
inline constexpr HRESULT RPC_E_TOO_LATE = MakeHResult(0x80010119u);
HRESULT CoInitializeSecurity(void* securityDescriptor, LONG authServiceCount, void* authServices, void* reserved1,
                             DWORD authenticationLevel, DWORD impersonationLevel, void* authList, DWORD capabilities,
                             void* reserved3);

namespace platform {

// What CoInitializeSecurity recorded for this process; nullopt before it was called.
struct ProcessComSecurity {
    DWORD authenticationLevel = 0;
    DWORD impersonationLevel = 0;
    DWORD capabilities = 0;
};
std::optional<ProcessComSecurity> CurrentComSecurity();

// Ends the connection of every client of this process as the process's end would: their calls
// fail from then on, and every object exported to them is released in its apartment (a call
// still running keeps its object until it returns). Returns at once; for a server about to end.
void DisconnectAllClients();

} // namespace platform

// Bind contexts and monikers, as far as the session moniker uses them.
struct IBindCtx : IUnknown {
    static constexpr IID kIid{0x0000000E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

protected:
    ~IBindCtx() = default;
};

struct IMoniker : IUnknown {
    static constexpr IID kIid{0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    // The object the moniker names, as interface iid; leftMoniker must be null.
    virtual HRESULT BindToObject(IBindCtx* context, IMoniker* leftMoniker, REFIID iid, void** object) = 0;

protected:
    ~IMoniker() = default;
};

inline constexpr IID IID_IBindCtx = IBindCtx::kIid;
inline constexpr IID IID_IMoniker = IMoniker::kIid;

// A new bind context (reserved must be 0).
HRESULT CreateBindCtx(DWORD reserved, IBindCtx** context);
// Parses "Session:<Console|n>!clsid:<class id, braced or not>". The moniker's BindToObject
// gets the class object of that class in that session (Console: the active console session)
// by local-server activation. MK_E_SYNTAX with *eaten = characters understood for other
// text; the session must be the console's or this process's (MK_E_NOOBJECT otherwise).
HRESULT MkParseDisplayName(IBindCtx* context, LPCOLESTR displayName, ULONG* eaten, IMoniker** moniker);

namespace platform {

// The process on the other end of the call the calling thread is serving.
struct CallerIdentity {
    DWORD processId = 0;
    std::uint32_t userId = 0;
};

// Inside a call that came from another process: its process id and user (taken from the
// socket, not declared by the caller). nullopt outside such a call.
std::optional<CallerIdentity> CurrentCaller();
// CurrentCaller()'s process id, 0 outside a call from another process.
DWORD CurrentCallerProcessId();

// Marks the calling thread as serving a call from caller while it lives (scopes nest): for a
// server that hands an incoming call to another of its threads, so that CurrentCaller() there
// still names where the call came from.
class CallerScope {
public:
    explicit CallerScope(std::optional<CallerIdentity> caller);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    std::optional<CallerIdentity> previous_;
};

} // namespace platform
