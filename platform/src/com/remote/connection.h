// One connection between two processes carrying COM calls both ways (not a public header).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "../apartment.h"
#include "../../usb/frame_socket.h"
#include "platform/com/peer_account.h"
#include "platform/com/remote_marshal.h"

namespace platform::com {

// The id under which a server connection offers its class object from the start.
inline constexpr std::uint32_t kClassObjectId = 1;

// A reference to a local object offered to another process; released in its apartment, at
// the latest when disconnected or when that apartment closes.
class ExportedObject final : private ApartmentReference {
public:
    // Takes over one reference to object (an interface pointer of iid). Made in the object's
    // apartment, which learns its identity (its IUnknown) here.
    ExportedObject(IUnknown* object, REFIID iid, std::shared_ptr<Apartment> apartment);
    ExportedObject(const ExportedObject&) = delete;
    ExportedObject& operator=(const ExportedObject&) = delete;
    ~ExportedObject();

    // The object (null once disconnected), for comparison only.
    IUnknown* object() const;
    const IID& iid() const { return iid_; }
    // The object's IUnknown (not counted), to find every export of one object.
    IUnknown* identity() const { return identity_; }
    // Runs call on the object in its apartment (see Apartment::Call), holding a reference
    // meanwhile; RPC_E_DISCONNECTED once disconnected.
    HRESULT CallInApartment(const std::function<HRESULT(IUnknown* object)>& call) const;
    // For an object in an STA: queues call for that thread and returns at once; done gets the
    // result of the call (RPC_E_DISCONNECTED when it did not run). False, with nothing
    // queued, for an object the caller's thread may call directly.
    bool PostInApartment(std::function<HRESULT(IUnknown* object)> call, std::function<void(HRESULT)> done) const;
    // Gives up the reference now, in the object's apartment; later calls get RPC_E_DISCONNECTED.
    void Disconnect();

private:
    IUnknown* TakeObject() override;
    HRESULT RunInApartment(const std::function<HRESULT()>& call) const;

    mutable std::mutex mutex_;
    IUnknown* object_;
    IUnknown* identity_ = nullptr;
    const IID iid_;
    std::shared_ptr<Apartment> apartment_;
};

// The proxy factory and stubs of a marshalled interface; false when iid is not marshalled.
struct RemoteInterface {
    RemoteProxyFactory makeProxy = nullptr;
    StubTable stubs;
};
bool FindRemoteInterface(REFIID iid, RemoteInterface& found);

// Disconnects every export of the object with this identity, on every open connection.
void DisconnectEverywhere(IUnknown* identity);
// Closes every connection that serves a client process.
void CloseClientConnections();

// Frames: a call (id = call id, arg0 = object id, arg1 = slot, payload = in-arguments), its
// reply (arg0 = HRESULT, payload = out-arguments), and a release (arg0 = object id, arg1 =
// count). Each side serves calls to the objects it exported off its reading thread, in the
// objects' apartments: queued for an STA's thread, on a pooled worker for the MTA; a server
// charges each call and its payload to the peer's account (peer_account.h) and drops a peer
// that takes no byte of what it writes for kStalledPeerLimitMs. When the socket closes, calls
// waiting for a reply fail and every exported object is released. A client connection closes
// itself once it holds no proxy and exports nothing.
class Connection final : public RemoteLink, public std::enable_shared_from_this<Connection> {
public:
    enum class Role { Client, Server };

    // Starts serving the connected socket. A server connection offers root as kClassObjectId
    // and holds `place`, the peer's connection charged to its account, until it is torn down.
    static std::shared_ptr<Connection> Open(usbwire::UniqueFd socket, Role role,
                                            std::shared_ptr<ExportedObject> root = nullptr, PeerCharge place = {});

    HRESULT Invoke(std::uint32_t objectId, unsigned slot, const std::vector<std::uint8_t>& request, HRESULT* result,
                   std::vector<std::uint8_t>& reply) override;
    void ReleaseRemote(std::uint32_t objectId) override;
    std::uint32_t Export(IUnknown* object, REFIID iid) override;
    HRESULT Import(std::uint32_t objectId, REFIID iid, void** object) override;

    // Ends the connection (the reader then fails waiting calls and releases exports).
    void Close();
    bool ServesClient() const { return role_ == Role::Server; }
    // The exports of the object with this identity.
    std::vector<std::shared_ptr<ExportedObject>> ExportsOf(IUnknown* identity);

    Connection(usbwire::UniqueFd socket, Role role);

private:
    struct PendingReply;
    struct ServedCall;
    struct ExportEntry {
        std::shared_ptr<ExportedObject> object;
        std::uint32_t remoteReferences = 0;
    };

    // Reading: one thread at a time takes frames off the socket. A caller outside an STA reads
    // while it waits for its reply, so the reply wakes it with no thread in between; a
    // background reader on a worker reads while frames may come that no such caller waits for
    // (always on a server; on a client with exports or with a caller in an STA waiting, as an
    // STA keeps pumping its messages).
    bool BackgroundReaderWantedLocked() const;
    void EnsureBackgroundReader();
    void ReadInBackground();
    void WaitReading(PendingReply& pending);
    // One frame read and handled, with reading_ set by the caller; false once the connection
    // has ended (it is torn down then).
    bool TakeTurnReading();
    bool ReadOneFrame();
    // Serves a call off the reading thread, within the bounds of calls in flight.
    void DispatchCall(usbwire::Frame call);
    // The call with its place and payload charged; null when refused (`call` left as it was).
    std::shared_ptr<ServedCall> TakeCall(usbwire::Frame& call);
    bool PostCall(const std::shared_ptr<ServedCall>& served);
    // The call's place given back, once its reply is written or handed to the socket's queue.
    void EndCall(ServedCall& served);
    void ServeCall(ServedCall& served);
    // Before a reply goes: the call's payload let go, its bytes' charge now the reply's.
    void ChargeReply(ServedCall& served, usbwire::Frame& reply);
    // S_OK with the export a call names and its stub, else the HRESULT to answer.
    HRESULT FindStub(const usbwire::Frame& call, std::shared_ptr<ExportedObject>& target, StubMethod& stub);
    HRESULT RunStub(IUnknown* object, StubMethod stub, const std::vector<std::uint8_t>& request,
                    std::vector<std::uint8_t>& replyBytes);
    void SendReplyWithoutWaiting(usbwire::Frame reply, const std::shared_ptr<ServedCall>& served);
    void ReleaseExport(std::uint32_t objectId, std::uint32_t count);
    void TearDown();
    // One object fewer on this side's books; a client with none left closes.
    void DropLiveObject();

    usbwire::FrameSocket socket_;
    const Role role_;
    CallerIdentity peer_;
    std::mutex mutex_;
    bool closed_ = false;
    std::uint32_t nextCallId_ = 1;
    std::uint32_t nextObjectId_ = kClassObjectId + 1;
    std::map<std::uint32_t, std::shared_ptr<PendingReply>> pending_;
    std::map<std::uint32_t, ExportEntry> exports_;
    // Proxies alive on this side plus objects exported from it.
    std::size_t liveObjects_ = 0;
    std::size_t callsInFlight_ = 0;
    PeerCharge place_; // a server's connection on its peer's account, until torn down
    std::condition_variable readingChanged_; // reading_ cleared, a reply done, or closed
    bool reading_ = false;
    bool backgroundReader_ = false;
    std::size_t staWaiters_ = 0;
};

} // namespace platform::com
