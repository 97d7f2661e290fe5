// Calls, replies and releases between two processes over one local socket.
#include "connection.h"

#include <atomic>
#include <map>

#include <sys/socket.h>
#include <unistd.h>

#include "../../common/worker_pool.h"
#include "platform/messages.h"
#include "platform/sync.h"

namespace platform::com {
namespace {

enum FrameType : std::uint32_t { kCall = 1, kReply = 2, kRelease = 3 };

thread_local std::optional<CallerIdentity> t_caller;

CallerIdentity PeerOf(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return {};
    return {static_cast<DWORD>(credentials.pid), credentials.uid};
}

// Runs work off the calling thread, so the reading thread never waits for an apartment.
// False when no thread could take it (work did not run).
bool RunOnWorker(std::function<void()> work) { return SharedWorkers().Run(std::move(work)); }

// Incoming calls served at once on one connection: a peer that sends calls faster than the
// object's apartment serves them gets RPC_E_SERVERCALL_RETRYLATER for the calls beyond, instead
// of a thread each without limit. Each user's calls together are bounded by its account.
constexpr std::size_t kMaxCallsInFlightPerConnection = 32;

// How long a server's writer waits for a peer that takes no byte of what it writes (a reply it
// does not read) before the connection is dropped, and with it what its calls hold.
constexpr int kStalledPeerLimitMs = 10000;

// Every open connection, for disconnecting an object from all of them.
struct ConnectionRegistry {
    std::mutex mutex;
    std::vector<std::weak_ptr<Connection>> connections;
};

ConnectionRegistry& Registry()
{
    static auto* registry = new ConnectionRegistry; // connections may outlive static destruction
    return *registry;
}

void Remember(const std::shared_ptr<Connection>& connection)
{
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.connections, [](const auto& weak) { return weak.expired(); });
    registry.connections.push_back(connection);
}

std::vector<std::shared_ptr<Connection>> OpenConnections()
{
    std::vector<std::shared_ptr<Connection>> open;
    auto& registry = Registry();
    std::lock_guard lock(registry.mutex);
    for (const auto& weak : registry.connections)
        if (auto connection = weak.lock())
            open.push_back(std::move(connection));
    return open;
}

} // namespace

void DisconnectEverywhere(IUnknown* identity)
{
    for (const auto& connection : OpenConnections())
        for (const auto& exported : connection->ExportsOf(identity))
            exported->Disconnect();
}

void CloseClientConnections()
{
    for (const auto& connection : OpenConnections())
        if (connection->ServesClient())
            connection->Close();
}

std::vector<std::shared_ptr<ExportedObject>> Connection::ExportsOf(IUnknown* identity)
{
    std::vector<std::shared_ptr<ExportedObject>> found;
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : exports_)
        if (entry.object->identity() == identity)
            found.push_back(entry.object);
    return found;
}

ExportedObject::ExportedObject(IUnknown* object, REFIID iid, std::shared_ptr<Apartment> apartment)
    : object_(object), iid_(iid), apartment_(std::move(apartment))
{
    if (SUCCEEDED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity_))))
        identity_->Release(); // the object holds itself alive through object_
    if (apartment_)
        apartment_->Attach(this);
}

ExportedObject::~ExportedObject()
{
    Disconnect();
    if (apartment_)
        apartment_->Detach(this);
}

IUnknown* ExportedObject::object() const
{
    std::lock_guard lock(mutex_);
    return object_;
}

IUnknown* ExportedObject::TakeObject()
{
    std::lock_guard lock(mutex_);
    return std::exchange(object_, nullptr);
}

void ExportedObject::Disconnect()
{
    if (!object())
        return;
    // Taken inside the apartment: when the apartment has closed instead, it released the object.
    RunInApartment([this] {
        if (IUnknown* object = TakeObject())
            object->Release();
        return S_OK;
    });
}

HRESULT ExportedObject::CallInApartment(const std::function<HRESULT(IUnknown* object)>& call) const
{
    return RunInApartment([&] {
        IUnknown* object = nullptr;
        {
            std::lock_guard lock(mutex_);
            object = object_;
            if (object)
                object->AddRef(); // alive for the call, even if it is disconnected meanwhile
        }
        if (!object)
            return RPC_E_DISCONNECTED;
        const HRESULT result = call(object);
        object->Release();
        return result;
    });
}

bool ExportedObject::PostInApartment(std::function<HRESULT(IUnknown* object)> call,
                                     std::function<void(HRESULT)> done) const
{
    if (!apartment_ || apartment_->kind() != ApartmentKind::SingleThreaded)
        return false;
    // As for CallInApartment, the object is taken inside the apartment or not at all; the
    // caller keeps this export alive through call.
    return apartment_->Post(
        [this, call = std::move(call)] {
            IUnknown* object = nullptr;
            {
                std::lock_guard lock(mutex_);
                object = object_;
                if (object)
                    object->AddRef();
            }
            if (!object)
                return RPC_E_DISCONNECTED;
            const HRESULT result = call(object);
            object->Release();
            return result;
        },
        std::move(done));
}

HRESULT ExportedObject::RunInApartment(const std::function<HRESULT()>& call) const
{
    return apartment_ ? apartment_->Call(call) : call();
}

struct Connection::PendingReply {
    std::mutex mutex;
    std::atomic<bool> done{false};
    bool answered = false;
    HRESULT result = S_OK;
    std::vector<std::uint8_t> payload;
    // Set for a caller in an STA, which waits pumping its messages.
    HANDLE event = nullptr;

    // The waiter sees done after the rest; the reader that completes it wakes it on its way.
    void Complete(bool gotAnswer, HRESULT hr, std::vector<std::uint8_t> bytes)
    {
        std::lock_guard lock(mutex);
        answered = gotAnswer;
        result = hr;
        payload = std::move(bytes);
        done = true;
        if (event)
            SetEvent(event);
    }

    // For a caller in an STA: calls into it (callbacks of the server among them) keep running
    // meanwhile; a WM_QUIT seen here is posted again afterwards.
    void WaitPumping()
    {
        std::optional<int> quitCode;
        while (MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT)
                    quitCode = static_cast<int>(message.wParam);
                else
                    DispatchMessageW(&message);
            }
        }
        if (quitCode)
            PostQuitMessage(*quitCode);
    }
};

Connection::Connection(usbwire::UniqueFd socket, Role role)
    : socket_(std::move(socket)), role_(role), peer_(PeerOf(socket_.fd()))
{
    if (role_ == Role::Server)
        socket_.SetStallLimit(kStalledPeerLimitMs);
}

std::shared_ptr<Connection> Connection::Open(usbwire::UniqueFd socket, Role role,
                                             std::shared_ptr<ExportedObject> root, PeerCharge place)
{
    auto connection = std::make_shared<Connection>(std::move(socket), role);
    connection->place_ = std::move(place);
    Remember(connection);
    if (root) {
        connection->exports_.emplace(kClassObjectId, ExportEntry{std::move(root), 1});
        connection->liveObjects_ = 1;
    }
    connection->EnsureBackgroundReader();
    return connection;
}

bool Connection::BackgroundReaderWantedLocked() const
{
    return !closed_ && (role_ == Role::Server || !exports_.empty() || staWaiters_ > 0);
}

void Connection::EnsureBackgroundReader()
{
    {
        std::lock_guard lock(mutex_);
        if (backgroundReader_ || !BackgroundReaderWantedLocked())
            return;
        backgroundReader_ = true;
    }
    // The reader keeps the connection alive while it runs.
    if (!RunOnWorker([self = shared_from_this()] { self->ReadInBackground(); })) {
        {
            std::lock_guard lock(mutex_);
            backgroundReader_ = false;
        }
        Close(); // no reader: what must arrive never could, so end it now
        TearDown();
    }
}

void Connection::ReadInBackground()
{
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            readingChanged_.wait(lock, [this] { return !reading_ || !BackgroundReaderWantedLocked(); });
            if (!BackgroundReaderWantedLocked()) {
                backgroundReader_ = false;
                return;
            }
            reading_ = true;
        }
        if (!TakeTurnReading())
            return;
    }
}

void Connection::WaitReading(PendingReply& pending)
{
    std::unique_lock lock(mutex_);
    while (!pending.done) {
        if (reading_) {
            readingChanged_.wait(lock, [&] { return pending.done || !reading_; });
            continue;
        }
        reading_ = true;
        lock.unlock();
        TakeTurnReading();
        lock.lock();
    }
}

bool Connection::TakeTurnReading()
{
    const bool open = ReadOneFrame();
    {
        std::lock_guard lock(mutex_);
        reading_ = false;
    }
    readingChanged_.notify_all();
    if (!open) {
        Close();
        TearDown();
    }
    return open;
}

bool Connection::ReadOneFrame()
{
    usbwire::Frame frame;
    if (socket_.Receive(frame, -1) != usbwire::ReceiveResult::Frame)
        return false;
    if (frame.type == kCall) {
        DispatchCall(std::move(frame));
    } else if (frame.type == kReply) {
        std::shared_ptr<PendingReply> pending;
        {
            std::lock_guard lock(mutex_);
            if (auto found = pending_.find(frame.id); found != pending_.end()) {
                pending = found->second;
                pending_.erase(found);
            }
        }
        if (pending)
            pending->Complete(true, static_cast<HRESULT>(frame.arg0), std::move(frame.payload));
    } else if (frame.type == kRelease) {
        ReleaseExport(frame.arg0, frame.arg1);
    } else {
        return false; // not our protocol: end the connection
    }
    return true;
}

// What a call holds while it is served: its place among the calls in flight, and its payload's
// bytes, then its reply's until the reply is written (or the connection is dropped).
struct Connection::ServedCall {
    usbwire::Frame call;
    PeerCharge place;
    PeerCharge bytes;
};

std::shared_ptr<Connection::ServedCall> Connection::TakeCall(usbwire::Frame& call)
{
    {
        std::lock_guard lock(mutex_);
        if (callsInFlight_ >= kMaxCallsInFlightPerConnection)
            return nullptr;
        ++callsInFlight_;
    }
    PeerCharge place = PeerCharge::Take(peer_.userId, PeerShare::CallsInFlight);
    PeerCharge bytes = place ? PeerCharge::Take(peer_.userId, PeerShare::WaitingBytes, call.payload.size()) : PeerCharge();
    if (!bytes) {
        std::lock_guard lock(mutex_);
        --callsInFlight_;
        return nullptr;
    }
    return std::make_shared<ServedCall>(ServedCall{std::move(call), std::move(place), std::move(bytes)});
}

void Connection::DispatchCall(usbwire::Frame call)
{
    auto served = TakeCall(call);
    if (!served) { // answered with the connection's lock free and the payload dropped: the peer may take nothing for long
        const std::uint32_t id = call.id;
        call = usbwire::Frame();
        socket_.Send(usbwire::Frame{kReply, id, static_cast<std::uint32_t>(RPC_E_SERVERCALL_RETRYLATER), 0, {}});
        return;
    }
    if (PostCall(served))
        return;
    if (!RunOnWorker([self = shared_from_this(), served] {
            self->ServeCall(*served);
            self->EndCall(*served);
        })) {
        EndCall(*served);
        socket_.Send(usbwire::Frame{kReply, served->call.id, static_cast<std::uint32_t>(E_OUTOFMEMORY), 0, {}});
    }
}

// A call for an object in an STA is queued for that thread, which runs it and answers it,
// with no thread in between. The answer never waits on the peer there: what the socket does
// not take at once is written by a worker.
bool Connection::PostCall(const std::shared_ptr<ServedCall>& served)
{
    std::shared_ptr<ExportedObject> target;
    StubMethod stub = nullptr;
    if (FindStub(served->call, target, stub) != S_OK)
        return false;
    auto reply = std::make_shared<usbwire::Frame>(usbwire::Frame{kReply, served->call.id, 0, 0, {}});
    auto self = shared_from_this();
    return target->PostInApartment(
        [self, reply, stub, target, served](IUnknown* object) {
            reply->arg0 = static_cast<std::uint32_t>(self->RunStub(object, stub, served->call.payload, reply->payload));
            return S_OK;
        },
        [self, reply, served](HRESULT ran) {
            if (FAILED(ran)) {
                reply->arg0 = static_cast<std::uint32_t>(ran);
                reply->payload.clear();
            }
            self->SendReplyWithoutWaiting(std::move(*reply), served);
            self->EndCall(*served);
        });
}

// The call's payload is let go, and its bytes' charge becomes the reply's. A reply the user's
// share cannot take is answered E_OUTOFMEMORY without its out-parameters (the call has run).
void Connection::ChargeReply(ServedCall& served, usbwire::Frame& reply)
{
    served.call.payload = std::vector<std::uint8_t>(); // its memory too, not only its bytes
    if (served.bytes.Change(reply.payload.size()))
        return;
    reply.arg0 = static_cast<std::uint32_t>(E_OUTOFMEMORY);
    reply.payload = std::vector<std::uint8_t>();
    served.bytes.Change(0);
}

void Connection::SendReplyWithoutWaiting(usbwire::Frame reply, const std::shared_ptr<ServedCall>& served)
{
    ChargeReply(*served, reply);
    if (!socket_.SendWithoutBlocking(std::move(reply), SIZE_MAX) || !socket_.HasQueued())
        return; // sent, or the peer is gone
    // The reply's bytes stay charged until the worker has written them.
    if (!RunOnWorker([self = shared_from_this(), served] { self->socket_.SendQueuedWaiting(); }))
        Close(); // the answer cannot be finished: the stream would be out of step
}

void Connection::EndCall(ServedCall& served)
{
    {
        std::lock_guard lock(mutex_);
        --callsInFlight_;
    }
    served.place.Reset();
}

void Connection::TearDown()
{
    std::map<std::uint32_t, std::shared_ptr<PendingReply>> failed;
    std::map<std::uint32_t, ExportEntry> released;
    PeerCharge place;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        failed.swap(pending_);
        released.swap(exports_);
        place = std::move(place_);
    }
    for (auto& [id, pending] : failed)
        pending->Complete(false, RPC_E_CALL_FAILED, {});
    readingChanged_.notify_all();
    released.clear(); // each release runs in its object's apartment
}

void Connection::Close() { socket_.Shutdown(); }

HRESULT Connection::FindStub(const usbwire::Frame& call, std::shared_ptr<ExportedObject>& target, StubMethod& stub)
{
    {
        std::lock_guard lock(mutex_);
        if (auto found = exports_.find(call.arg0); found != exports_.end())
            target = found->second.object;
    }
    RemoteInterface remote;
    if (!target || !FindRemoteInterface(target->iid(), remote))
        return RPC_E_DISCONNECTED;
    auto found = remote.stubs.find(call.arg1);
    if (found == remote.stubs.end())
        return RPC_E_UNKNOWN_METHOD;
    stub = found->second;
    return S_OK;
}

HRESULT Connection::RunStub(IUnknown* object, StubMethod stub, const std::vector<std::uint8_t>& request,
                            std::vector<std::uint8_t>& replyBytes)
{
    platform::CallerScope scope(peer_);
    WireReader in(this, request);
    WireWriter out(this);
    const HRESULT result = stub(object, in, out);
    if (FAILED(out.status()))
        return out.status(); // an out-parameter could not cross: no reply data
    replyBytes = std::move(out.bytes());
    return result;
}

void Connection::ServeCall(ServedCall& served)
{
    std::shared_ptr<ExportedObject> target;
    StubMethod stub = nullptr;
    HRESULT result = FindStub(served.call, target, stub);
    usbwire::Frame reply{kReply, served.call.id, 0, 0, {}};
    if (result == S_OK) {
        const HRESULT ran = target->CallInApartment([&](IUnknown* object) {
            result = RunStub(object, stub, served.call.payload, reply.payload);
            return S_OK;
        });
        if (FAILED(ran))
            result = ran;
    }
    reply.arg0 = static_cast<std::uint32_t>(result);
    ChargeReply(served, reply);
    socket_.Send(reply); // a peer that takes none of it within the stall limit is dropped
}

HRESULT Connection::Invoke(std::uint32_t objectId, unsigned slot, const std::vector<std::uint8_t>& request,
                           HRESULT* result, std::vector<std::uint8_t>& reply)
{
    auto pending = std::make_shared<PendingReply>();
    const bool inSta = CurrentApartmentKind() == ApartmentKind::SingleThreaded;
    if (inSta)
        pending->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::uint32_t callId = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            if (pending->event)
                CloseHandle(pending->event);
            return RPC_E_SERVER_UNAVAILABLE;
        }
        callId = nextCallId_++;
        pending_.emplace(callId, pending);
        if (inSta)
            ++staWaiters_;
    }
    if (inSta)
        EnsureBackgroundReader(); // an STA keeps pumping its messages, so another thread reads
    if (!socket_.Send(usbwire::Frame{kCall, callId, objectId, slot, request})) {
        std::lock_guard lock(mutex_);
        pending_.erase(callId);
    } else if (inSta) {
        pending->WaitPumping();
    } else {
        WaitReading(*pending);
    }
    if (inSta) {
        {
            std::lock_guard lock(mutex_);
            --staWaiters_;
        }
        readingChanged_.notify_all(); // a background reader no longer wanted ends
        CloseHandle(pending->event);
    }
    std::lock_guard lock(pending->mutex);
    if (!pending->done)
        return RPC_E_SERVER_UNAVAILABLE;
    if (!pending->answered)
        return RPC_E_CALL_FAILED;
    *result = pending->result;
    reply = std::move(pending->payload);
    return S_OK;
}

void Connection::ReleaseRemote(std::uint32_t objectId)
{
    socket_.Send(usbwire::Frame{kRelease, 0, objectId, 1, {}}); // a closed socket has nobody to tell
    DropLiveObject();
}

void Connection::DropLiveObject()
{
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        last = liveObjects_ > 0 && --liveObjects_ == 0 && role_ == Role::Client;
    }
    if (last)
        Close();
}

std::uint32_t Connection::Export(IUnknown* object, REFIID iid)
{
    RemoteInterface remote;
    if (!FindRemoteInterface(iid, remote))
        return 0;
    std::uint32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return 0;
        for (auto& [known, entry] : exports_) {
            if (entry.object->object() == object && IsEqualIID(entry.object->iid(), iid)) {
                ++entry.remoteReferences;
                return known;
            }
        }
        object->AddRef(); // in the object's apartment: exports happen inside its calls
        id = nextObjectId_++;
        exports_.emplace(id, ExportEntry{std::make_shared<ExportedObject>(object, iid, CurrentApartment()), 1});
        ++liveObjects_;
    }
    EnsureBackgroundReader(); // calls to the export may come at any time
    return id;
}

void Connection::ReleaseExport(std::uint32_t objectId, std::uint32_t count)
{
    std::shared_ptr<ExportedObject> released;
    {
        std::lock_guard lock(mutex_);
        auto found = exports_.find(objectId);
        if (found == exports_.end())
            return;
        ExportEntry& entry = found->second;
        entry.remoteReferences -= std::min(count, entry.remoteReferences);
        if (entry.remoteReferences > 0)
            return;
        released = std::move(entry.object);
        exports_.erase(found);
    }
    // The release waits for the object's apartment: not on the reading thread. Without a
    // thread for it, the reference stays on the books until the connection is torn down.
    auto holder = std::make_shared<std::shared_ptr<ExportedObject>>(std::move(released));
    if (!RunOnWorker([holder] { holder->reset(); })) {
        std::lock_guard lock(mutex_);
        exports_.emplace(objectId, ExportEntry{std::move(*holder), 0});
        return;
    }
    DropLiveObject();
}

HRESULT Connection::Import(std::uint32_t objectId, REFIID iid, void** object)
{
    *object = nullptr;
    RemoteInterface remote;
    if (!FindRemoteInterface(iid, remote)) {
        socket_.Send(usbwire::Frame{kRelease, 0, objectId, 1, {}});
        return REGDB_E_IIDNOTREG;
    }
    {
        std::lock_guard lock(mutex_);
        ++liveObjects_;
    }
    *object = remote.makeProxy(shared_from_this(), objectId, iid);
    if (!*object) {
        ReleaseRemote(objectId);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace platform::com

namespace platform {

std::optional<CallerIdentity> CurrentCaller() { return com::t_caller; }

void DisconnectAllClients() { com::CloseClientConnections(); }

DWORD CurrentCallerProcessId()
{
    const auto caller = com::t_caller;
    return caller ? caller->processId : 0;
}

CallerScope::CallerScope(std::optional<CallerIdentity> caller) : previous_(com::t_caller) { com::t_caller = caller; }

CallerScope::~CallerScope() { com::t_caller = previous_; }

} // namespace platform
