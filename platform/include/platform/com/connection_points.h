// Connection points: IConnectionPointContainer and IConnectionPoint, and a ready-made
// connection point for servers that raise events to dispatch sinks.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"

struct IConnectionPoint;
struct IConnectionPointContainer;
struct IEnumConnections;

// The connection points of a container, one after the other.
struct IEnumConnectionPoints : IUnknown {
    static constexpr IID kIid{0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    // Up to count points (each AddRef'd) into points; S_OK when count were given, else S_FALSE.
    virtual HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};

struct IConnectionPoint : IUnknown {
    static constexpr IID kIid{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    // Connects a sink that implements the outgoing interface: CONNECT_E_CANNOTCONNECT when it
    // does not; *cookie (never 0) names the connection.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    // CONNECT_E_NOCONNECTION for an unknown cookie.
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr IID kIid{0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    // CONNECT_E_NOCONNECTION when the object raises no such events.
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

inline constexpr IID IID_IConnectionPoint = IConnectionPoint::kIid;
inline constexpr IID IID_IConnectionPointContainer = IConnectionPointContainer::kIid;
inline constexpr IID IID_IEnumConnectionPoints = IEnumConnectionPoints::kIid;

namespace platform {

// One connection point of a container object for the outgoing interface `events`. It is a
// member of its container and shares the container's reference count. The sinks are kept
// as IDispatch (outgoing interfaces here are dispinterfaces). EnumConnections answers
// E_NOTIMPL. Thread-safe: sinks may connect, disconnect and be called from any thread.
class DispatchConnectionPoint final : public IConnectionPoint {
public:
    DispatchConnectionPoint(IConnectionPointContainer& container, REFIID events)
        : container_(container), events_(events)
    {
    }
    DispatchConnectionPoint(const DispatchConnectionPoint&) = delete;
    DispatchConnectionPoint& operator=(const DispatchConnectionPoint&) = delete;
    ~DispatchConnectionPoint() = default;

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return container_.AddRef(); }
    ULONG Release() override { return container_.Release(); }
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** connections) override;

    const IID& events() const { return events_; }
    // Calls Invoke(id, no arguments) on every connected sink, outside the lock; a failing
    // sink does not stop the others. Returns the number of sinks called.
    std::size_t InvokeAll(DISPID id);
    // Drops every connection (the container's shutdown).
    void DisconnectAll();

private:
    std::vector<CComPtr<IDispatch>> Sinks();

    IConnectionPointContainer& container_;
    const IID events_;
    std::mutex mutex_;
    DWORD nextCookie_ = 1;
    std::map<DWORD, CComPtr<IDispatch>> sinks_;
};

// IConnectionPointContainer::FindConnectionPoint of an object with this one connection point:
// the point (AddRef'd) for its events' id, CONNECT_E_NOCONNECTION for another.
HRESULT FindOnlyConnectionPoint(DispatchConnectionPoint& point, REFIID iid, IConnectionPoint** found);
// IConnectionPointContainer::EnumConnectionPoints of such an object: an enumerator of its one point.
HRESULT EnumOnlyConnectionPoint(DispatchConnectionPoint& point, IEnumConnectionPoints** points);

} // namespace platform
