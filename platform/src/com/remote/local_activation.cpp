// Activation of a class served by another process: connect to its class object, starting
// the server named in the registry when none runs.
#include <chrono>
#include <mutex>
#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "../../common/file_locks.h"
#include "call_permission.h"
#include "connection.h"
#include "local_server.h"
#include "platform/com/com_ptr.h"
#include "platform/com/object.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sync.h"

namespace platform::com {
namespace {

// How long a started server has to offer its class object, and how often we look.
constexpr auto kServerStartTimeout = std::chrono::seconds(30);
constexpr auto kServerPollInterval = std::chrono::milliseconds(5);

// Owns a handle of the platform's handle table.
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using UniqueServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

// The machine-wide right to start the server of one class, held while it starts: one
// activator at a time starts it and waits for its class object, the others then find it
// running. Without it two activators each start a copy, and a copy that comes up after the
// other has served its clients and ended would wait for a client that never comes. The
// lock goes with its holder, however that ends.
class ServerStartLock {
public:
    explicit ServerStartLock(REFCLSID clsid)
    {
        const auto path = ClassSocketPath(clsid);
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        const std::string lockPath = path.string() + ".start";
        fd_ = UniqueFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd_.valid())
            LockWholeFile(fd_.get(), F_WRLCK, true); // unlocked, a start is still worth trying
    }

private:
    UniqueFd fd_;
};

// The server started for an activation: a program's process or a service, so that the wait
// for its class object ends as soon as it has ended without offering it. A service found
// running may be a copy that is stopping (it offers its class no more): once it has stopped,
// the activation starts the next copy and waits for that one.
struct StartedServer {
    UniqueHandle process;
    UniqueServiceHandle service;
    bool foundRunning = false; // the service ran (or stopped) when the activation asked for it

    bool Ended() const
    {
        if (process)
            return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
        SERVICE_STATUS status{};
        return service && QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_STOPPED;
    }

    // Starts the service; one already running is taken as found. False when it cannot start.
    bool Start()
    {
        if (StartServiceW(service.get(), 0, nullptr)) {
            foundRunning = false;
            return true;
        }
        foundRunning = GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
        return foundRunning;
    }
};

// Asks the service manager to start the service (a running one is fine).
HRESULT StartLocalService(const std::u16string& name, StartedServer& started)
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return CO_E_SERVER_EXEC_FAILURE;
    started.service.reset(OpenServiceW(manager.get(), name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
    if (!started.service || !started.Start()) {
        started.service.reset();
        return CO_E_SERVER_EXEC_FAILURE;
    }
    return S_OK;
}

// Runs the registered command line, with "-Embedding" as COM adds it, as an argument vector
// (CreateProcessW splits it by Windows' rules; no shell is involved).
HRESULT StartLocalServerProgram(const std::u16string& command, UniqueHandle& process)
{
    std::u16string commandLine = command + u" -Embedding";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // A server outlives the client that started it: apart from the client's terminal and group.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                        &startup, &started))
        return CO_E_SERVER_EXEC_FAILURE;
    if (started.hThread != started.hProcess)
        CloseHandle(started.hThread);
    process.reset(started.hProcess);
    return S_OK;
}

// Starts the server of clsid: the service its AppID names, else its LocalServer32 program.
HRESULT StartServer(REFCLSID clsid, StartedServer& started)
{
    const std::u16string classKey = u"CLSID\\" + GuidToString(clsid);
    if (auto appId = RegistryReadString(HKEY_CLASSES_ROOT, classKey, u"AppID"))
        if (auto service = RegistryReadString(HKEY_CLASSES_ROOT, u"AppID\\" + *appId, u"LocalService"))
            return StartLocalService(*service, started);
    if (auto command = RegistryReadString(HKEY_CLASSES_ROOT, classKey + u"\\LocalServer32", u""))
        return StartLocalServerProgram(*command, started.process);
    return REGDB_E_CLASSNOTREG;
}

// Waits until the class object's socket accepts, the started server ends, or time runs out.
// The socket appears only once the server has registered and resumed its class object, so
// connecting is the test; a short poll keeps activation latency low without a notification.
// A service that was found running and has stopped without offering it is started again, with
// the whole time for its start.
std::optional<usbwire::UniqueFd> WaitForClassObject(REFCLSID clsid, StartedServer& server)
{
    const auto path = ClassSocketPath(clsid);
    auto deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
    for (;;) {
        if (auto socket = usbwire::ConnectTo(path))
            return socket;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        if (server.Ended()) {
            if (auto socket = usbwire::ConnectTo(path))
                return socket; // it may have handed over to another copy
            const bool startedHere = !server.foundRunning;
            if (startedHere || !server.service || !server.Start())
                return std::nullopt;
            if (!server.foundRunning)
                deadline = std::chrono::steady_clock::now() + kServerStartTimeout;
        }
        std::this_thread::sleep_for(kServerPollInterval);
    }
}

HRESULT ClassObjectFrom(usbwire::UniqueFd socket, REFIID iid, void** object)
{
    auto connection = Connection::Open(std::move(socket), Connection::Role::Client);
    CComPtr<IUnknown> classObject;
    const HRESULT imported = connection->Import(kClassObjectId, IID_IUnknown, reinterpret_cast<void**>(&classObject));
    if (FAILED(imported))
        return imported;
    return classObject->QueryInterface(iid, object);
}

// One activation: connect to the running server, or start it and wait for its class object.
HRESULT ConnectToClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    // A user the class's AppID does not let call it (root always may) is refused at once,
    // and so is one whose socket is closed to it.
    if (::geteuid() != 0 && !AccessPermissionLets(clsid, ::geteuid()).value_or(true))
        return E_ACCESSDENIED;
    if (auto socket = usbwire::ConnectTo(ClassSocketPath(clsid)))
        return ClassObjectFrom(std::move(*socket), iid, object);
    if (errno == EACCES)
        return E_ACCESSDENIED;
    std::optional<usbwire::UniqueFd> socket;
    {
        ServerStartLock starting(clsid);
        socket = usbwire::ConnectTo(ClassSocketPath(clsid)); // started by another activator meanwhile
        if (!socket) {
            StartedServer server;
            const HRESULT started = StartServer(clsid, server);
            if (FAILED(started))
                return started;
            socket = WaitForClassObject(clsid, server);
            if (!socket && server.process) // given up on: it would serve nobody
                TerminateProcess(server.process.get(), static_cast<UINT>(CO_E_SERVER_EXEC_FAILURE));
        }
    }
    if (!socket)
        return CO_E_SERVER_EXEC_FAILURE;
    return ClassObjectFrom(std::move(*socket), iid, object);
}

// One activation; a server reached while it ended (its last client had gone) is asked once more,
// which connects to its successor or starts one.
HRESULT ActivateClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    const HRESULT connected = ConnectToClassObject(clsid, iid, object);
    return ServerWentAway(connected) ? ConnectToClassObject(clsid, iid, object) : connected;
}

// A local server's class object as its activator holds it: a creation that meets the server
// ending (it revoked its class object after the activation reached it) is made once more by a
// new activation, whose class object serves the later creations too. Thread-safe.
class ActivatedClassFactory : public ComObjectRoot, public IClassFactory {
public:
    using Interfaces = InterfaceMap<IClassFactory>;

    ActivatedClassFactory(REFCLSID clsid, CComPtr<IClassFactory> served) : clsid_(clsid), served_(std::move(served)) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        CComPtr<IClassFactory> served = Served();
        const HRESULT created = served->CreateInstance(outer, iid, object);
        if (!ServerWentAway(created))
            return created;
        CComPtr<IClassFactory> successor;
        if (FAILED(ActivateClassObject(clsid_, IID_IClassFactory, reinterpret_cast<void**>(&successor))))
            return created; // no server to be had: what happened to this one is the answer
        {
            std::lock_guard lock(mutex_);
            served_ = successor;
        }
        return successor->CreateInstance(outer, iid, object);
    }

    HRESULT LockServer(BOOL lock) override { return Served()->LockServer(lock); }

private:
    CComPtr<IClassFactory> Served()
    {
        std::lock_guard lock(mutex_);
        return served_;
    }

    const CLSID clsid_;
    std::mutex mutex_;
    CComPtr<IClassFactory> served_;
};

} // namespace

bool ServerWentAway(HRESULT hr)
{
    return hr == RPC_E_DISCONNECTED || hr == RPC_E_CALL_FAILED || hr == RPC_E_SERVER_UNAVAILABLE;
}

HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (!IsEqualIID(iid, IID_IClassFactory))
        return ActivateClassObject(clsid, iid, object);
    CComPtr<IClassFactory> served;
    if (const HRESULT activated = ActivateClassObject(clsid, iid, reinterpret_cast<void**>(&served)); FAILED(activated))
        return activated;
    HRESULT made = S_OK;
    auto* factory = ComObject<ActivatedClassFactory>::New(&made, clsid, std::move(served));
    if (!factory)
        return made;
    *object = static_cast<IClassFactory*>(factory);
    return S_OK;
}

} // namespace platform::com
