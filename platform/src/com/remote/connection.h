// One connection between two processes carrying COM calls both ways (not a public header).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "../apartment.h"
#include "../../usb/frame_socket.h"
#include "platform/com/remote_marshal.h"

namespace platform::com {

// The id under which a server connection offers its class object from the start.
inline constexpr std::uint32_t kClassObjectId = 1;

// A reference to a local object offered to another process; released in its apartment
// (directly when that apartment has ended).
class ExportedObject {
public:
    // Takes over one reference to object (an interface pointer of iid).
    ExportedObject(IUnknown* object, REFIID iid, std::shared_ptr<Apartment> apartment)
        : object_(object), iid_(iid), apartment_(std::move(apartment))
    {
    }
    ExportedObject(const ExportedObject&) = delete;
    ExportedObject& operator=(const ExportedObject&) = delete;
    ~ExportedObject();

    IUnknown* object() const { return object_; }
    const IID& iid() const { return iid_; }
    // Runs call in the object's apartment (see Apartment::Call).
    HRESULT RunInApartment(const std::function<HRESULT()>& call) const;

private:
    IUnknown* object_;
    const IID iid_;
    std::shared_ptr<Apartment> apartment_;
};

// The proxy factory and stubs of a marshalled interface; false when iid is not marshalled.
struct RemoteInterface {
    RemoteProxyFactory makeProxy = nullptr;
    StubTable stubs;
};
bool FindRemoteInterface(REFIID iid, RemoteInterface& found);

// Frames: a call (id = call id, arg0 = object id, arg1 = slot, payload = in-arguments), its
// reply (arg0 = HRESULT, payload = out-arguments), and a release (arg0 = object id, arg1 =
// count). Each side serves calls to the objects it exported on a thread of their own, run
// in the objects' apartments. When the socket closes, calls waiting for a reply fail and
// every exported object is released. A client connection closes itself once it holds no
// proxy and exports nothing.
class Connection final : public RemoteLink, public std::enable_shared_from_this<Connection> {
public:
    enum class Role { Client, Server };

    // Starts serving the connected socket. A server connection offers root as kClassObjectId.
    static std::shared_ptr<Connection> Open(usbwire::UniqueFd socket, Role role,
                                            std::shared_ptr<ExportedObject> root = nullptr);

    HRESULT Invoke(std::uint32_t objectId, unsigned slot, const std::vector<std::uint8_t>& request, HRESULT* result,
                   std::vector<std::uint8_t>& reply) override;
    void ReleaseRemote(std::uint32_t objectId) override;
    std::uint32_t Export(IUnknown* object, REFIID iid) override;
    HRESULT Import(std::uint32_t objectId, REFIID iid, void** object) override;

    // Ends the connection (the reader then fails waiting calls and releases exports).
    void Close();

    Connection(usbwire::UniqueFd socket, Role role);

private:
    struct PendingReply;
    struct ExportEntry {
        std::shared_ptr<ExportedObject> object;
        std::uint32_t remoteReferences = 0;
    };

    void ReadFrames();
    void ServeCall(const usbwire::Frame& call);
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
};

} // namespace platform::com
