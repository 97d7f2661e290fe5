// The ready-made dispatch connection point and the enumerator of a container's one point.
#include "platform/com/connection_points.h"

#include "platform/com/object.h"

namespace platform {
namespace {

// Implements a connection point whose sinks are IDispatch objects, plus the lookup and enumeration
// for a container that has just one such point. Advise asks a sink for the event interface and
// files it in sinks_ under a cookie, which Unadvise takes to remove it. InvokeAll fires an event
// at a snapshot taken by Sinks, so mutex_ is not held while a sink runs. The enumerator's position
// is 0 before the point and 1 after it.
class OnlyPointEnumerator : public ComObjectRoot, public IEnumConnectionPoints {
public:
    using Interfaces = InterfaceMap<IEnumConnectionPoints>;

    OnlyPointEnumerator(IConnectionPoint& point, ULONG position) : point_(&point), position_(position) {}

    HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override
    {
        // fetched may be null for a count of at most one, where the return value alone tells
        // whether a point was given.
        if (!points || (count > 1 && !fetched))
            return E_POINTER;
        ULONG given = 0;
        if (count > 0 && position_ == 0) {
            point_->AddRef();
            points[0] = point_.Get();
            given = 1;
            position_ = 1;
        }
        if (fetched)
            *fetched = given;
        // From the start, Next(3) gives one point, sets fetched to 1 and returns S_FALSE. Next(1)
        // after that gives none and returns S_FALSE, while Next(0) returns S_OK.
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        // From the start, Skip(1) returns S_OK; Skip(2) also moves to the end but returns S_FALSE.
        const bool enough = count == 0 || (position_ == 0 && count == 1);
        if (count > 0)
            position_ = 1;
        return enough ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumConnectionPoints** copy) override
    {
        // The copy starts at the current position and moves independently from there.
        return ComObject<OnlyPointEnumerator>::CreateInstance(IID_IEnumConnectionPoints,
                                                             reinterpret_cast<void**>(copy), *point_, position_);
    }

private:
    CComPtr<IConnectionPoint> point_; // keeps the container alive
    ULONG position_;
};

} // namespace

HRESULT DispatchConnectionPoint::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
        *object = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT DispatchConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = events_;
    return S_OK;
}

HRESULT DispatchConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    *container = &container_;
    container_.AddRef();
    return S_OK;
}

HRESULT DispatchConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_POINTER;
    // The query runs before the lock is taken, because it enters the sink's code, which may call
    // back into this connection point.
    CComPtr<IDispatch> events;
    // The outgoing interface is a dispinterface: the sink answers its id with an IDispatch.
    if (FAILED(sink->QueryInterface(events_, reinterpret_cast<void**>(&events))) || !events)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(mutex_);
    *cookie = nextCookie_++;
    sinks_.emplace(*cookie, std::move(events));
    return S_OK;
}

HRESULT DispatchConnectionPoint::Unadvise(DWORD cookie)
{
    CComPtr<IDispatch> released; // released after the lock
    std::lock_guard lock(mutex_);
    auto found = sinks_.find(cookie);
    if (found == sinks_.end())
        return CONNECT_E_NOCONNECTION;
    released = std::move(found->second);
    sinks_.erase(found);
    return S_OK;
}

HRESULT DispatchConnectionPoint::EnumConnections(IEnumConnections** connections)
{
    if (connections)
        *connections = nullptr;
    return E_NOTIMPL;
}

std::vector<CComPtr<IDispatch>> DispatchConnectionPoint::Sinks()
{
    std::lock_guard lock(mutex_);
    // Each copied pointer holds a reference, so a sink stays alive for the caller even if Unadvise
    // removes it meanwhile.
    std::vector<CComPtr<IDispatch>> sinks;
    for (const auto& [cookie, sink] : sinks_)
        sinks.push_back(sink);
    return sinks;
}

// A sink removed after the snapshot still gets this event, and one added after it does not. The
// result counts the sinks called, including those whose Invoke failed.
std::size_t DispatchConnectionPoint::InvokeAll(DISPID id)
{
    const auto sinks = Sinks();
    for (const auto& sink : sinks) {
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    }
    return sinks.size();
}

void DispatchConnectionPoint::DisconnectAll()
{
    // Declared before the lock and so destroyed after it: the references are dropped with mutex_
    // free, and a sink's Release may call back here.
    std::map<DWORD, CComPtr<IDispatch>> released;
    std::lock_guard lock(mutex_);
    released.swap(sinks_);
}

} // namespace platform

HRESULT platform::FindOnlyConnectionPoint(DispatchConnectionPoint& point, REFIID iid, IConnectionPoint** found)
{
    if (!found)
        return E_POINTER;
    *found = nullptr;
    if (!IsEqualIID(iid, point.events()))
        return CONNECT_E_NOCONNECTION;
    // This reference belongs to the caller, who must release it.
    point.AddRef();
    *found = &point;
    return S_OK;
}

HRESULT platform::EnumOnlyConnectionPoint(DispatchConnectionPoint& point, IEnumConnectionPoints** points)
{
    return ComObject<OnlyPointEnumerator>::CreateInstance(IID_IEnumConnectionPoints, reinterpret_cast<void**>(points),
                                                         static_cast<IConnectionPoint&>(point), ULONG{0});
}
