// Class objects offered to other processes: one listening socket each, suspension and the
// server-process reference count.
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../common/told_once.h"
#include "call_permission.h"
#include "connection.h"
#include "local_server.h"
#include "platform/machine_root.h"

namespace platform::com {
namespace {

// Accepts connections on a class object's socket until stopped; each becomes a server
// connection offering the class object.
class Listener {
public:
    Listener(REFCLSID clsid, std::filesystem::path path, usbwire::UniqueFd socket,
             std::shared_ptr<ExportedObject> classObject)
        : clsid_(clsid), path_(std::move(path)), socket_(std::move(socket)), classObject_(std::move(classObject)),
          thread_([this] { AcceptConnections(); })
    {
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // The name goes first: a client connecting from then on finds no server and starts a new
    // one rather than waiting in the backlog of this socket, which refuses it as it closes.
    ~Listener()
    {
        ::unlink(path_.c_str());
        stopping_ = true;
        wakeup_.Signal();
        thread_.join();
    }

private:
    void AcceptConnections()
    {
        for (;;) {
            const auto ready = usbwire::WaitReadable({socket_.get(), wakeup_.fd()}, -1);
            if (stopping_)
                return;
            if (ready.empty() || ready.front() != 0)
                continue;
            auto accepted = usbwire::AcceptFrom(socket_.get());
            if (!accepted)
                continue;
            if (PeerCharge place = MayCall(accepted->get()))
                Connection::Open(std::move(*accepted), Connection::Role::Server, classObject_, std::move(place));
        }
    }

    // This process's user and root may call; any other user as the class's AppID lets it, with
    // the connection charged to its account. The connection's place, empty when refused.
    PeerCharge MayCall(int connection)
    {
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
            return {};
        if (peer.uid != 0 && peer.uid != ::geteuid() && !AccessPermissionLets(clsid_, peer.uid).value_or(false)) {
            TellOnce("refused calls of uid " + std::to_string(peer.uid),
                     "platform: refused a call of uid %u: the class's access permission does not let it\n",
                     static_cast<unsigned>(peer.uid));
            return {};
        }
        return PeerCharge::Take(peer.uid, PeerShare::Connections);
    }

    const CLSID clsid_;
    const std::filesystem::path path_;
    usbwire::UniqueFd socket_;
    std::shared_ptr<ExportedObject> classObject_;
    usbwire::Wakeup wakeup_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct LocalClass {
    CLSID clsid;
    std::shared_ptr<ExportedObject> classObject;
    std::unique_ptr<Listener> listener; // null while suspended
};

struct LocalClassTable {
    std::mutex mutex;
    std::map<DWORD, LocalClass> classes;
    ULONG serverReferences = 0;
};

LocalClassTable& Table()
{
    static auto* table = new LocalClassTable;
    return *table;
}

std::string Ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

HRESULT StartListening(LocalClass& entry)
{
    const auto path = ClassSocketPath(entry.clsid);
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // Others may reach the sockets (no more: they cannot make names there); each socket is
    // open to them only when its class's AppID lets other users call it.
    ::chmod(path.parent_path().c_str(), 0755);
    auto socket = usbwire::ListenAt(path);
    if (!socket)
        return CO_E_OBJISREG;
    if (OthersMayCallClass(entry.clsid))
        ::chmod(path.c_str(), 0666);
    entry.listener = std::make_unique<Listener>(entry.clsid, path, std::move(*socket), entry.classObject);
    return S_OK;
}

// Takes every class's listener, which the caller stops outside the table's lock.
std::vector<std::unique_ptr<Listener>> TakeListeners(LocalClassTable& table)
{
    std::vector<std::unique_ptr<Listener>> taken;
    for (auto& [cookie, entry] : table.classes)
        if (entry.listener)
            taken.push_back(std::move(entry.listener));
    return taken;
}

} // namespace

std::filesystem::path ClassSocketPath(REFCLSID clsid)
{
    return MachineRoot() / "com" / Ascii(GuidToString(clsid));
}

HRESULT RegisterLocalClass(DWORD cookie, REFCLSID clsid, IUnknown* classObject, DWORD flags)
{
    classObject->AddRef();
    LocalClass entry{clsid, std::make_shared<ExportedObject>(classObject, IID_IUnknown, CurrentApartment()), nullptr};
    if (!(flags & REGCLS_SUSPENDED)) {
        const HRESULT listening = StartListening(entry);
        if (FAILED(listening))
            return listening;
    }
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    table.classes.emplace(cookie, std::move(entry));
    return S_OK;
}

void RevokeLocalClass(DWORD cookie)
{
    LocalClass revoked; // stopped and released outside the lock
    auto& table = Table();
    std::unique_lock lock(table.mutex);
    auto found = table.classes.find(cookie);
    if (found == table.classes.end())
        return;
    revoked = std::move(found->second);
    table.classes.erase(found);
    lock.unlock();
    // No new connections, and the open ones lose the class object now, in its apartment
    // (the revoking thread's), rather than whenever their client lets go.
    revoked.listener.reset();
    DisconnectEverywhere(revoked.classObject->identity());
    revoked.classObject->Disconnect();
}

} // namespace platform::com

using platform::com::Table;

HRESULT CoResumeClassObjects()
{
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    HRESULT result = S_OK;
    for (auto& [cookie, entry] : table.classes) {
        if (entry.listener)
            continue;
        const HRESULT listening = platform::com::StartListening(entry);
        if (FAILED(listening))
            result = listening;
    }
    return result;
}

ULONG CoAddRefServerProcess()
{
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    return ++table.serverReferences;
}

HRESULT CoSuspendClassObjects()
{
    std::vector<std::unique_ptr<platform::com::Listener>> stopped; // joined outside the lock
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    stopped = platform::com::TakeListeners(table);
    return S_OK;
}

ULONG CoReleaseServerProcess()
{
    std::vector<std::unique_ptr<platform::com::Listener>> stopped; // joined outside the lock
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    if (table.serverReferences > 0 && --table.serverReferences == 0)
        stopped = platform::com::TakeListeners(table);
    return table.serverReferences;
}

namespace {

struct SecuritySettings {
    std::mutex mutex;
    std::optional<platform::ProcessComSecurity> settings;
};

SecuritySettings& Security()
{
    static auto* settings = new SecuritySettings;
    return *settings;
}

} // namespace

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD authenticationLevel, DWORD impersonationLevel, void*,
                             DWORD capabilities, void*)
{
    auto& security = Security();
    std::lock_guard lock(security.mutex);
    if (security.settings)
        return RPC_E_TOO_LATE;
    security.settings = platform::ProcessComSecurity{authenticationLevel, impersonationLevel, capabilities};
    return S_OK;
}

std::optional<platform::ProcessComSecurity> platform::CurrentComSecurity()
{
    auto& security = Security();
    std::lock_guard lock(security.mutex);
    return security.settings;
}
