// The table of interfaces that cross processes, the proxy core, and the built-in proxies and
// stubs of IUnknown, IClassFactory and the connection-point interfaces.
#include <cstring>

#include "connection.h"
#include "platform/com/connection_points.h"

namespace platform {
namespace {

using namespace marshal;

// Orders IIDs by their raw bytes so they can be map keys. The order itself means nothing; it only
// has to be consistent, and two IIDs count as the same key exactly when all their bytes match.
struct IidLess {
    bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof(IID)) < 0; }
};

constexpr unsigned kQueryInterfaceSlot = 0;
// QueryInterface comes first in the vtable of every COM interface, so this one stub, typed on
// IUnknown, can answer slot 0 whatever interface the export was made for.
constexpr auto& kQueryInterfaceStub = RemoteStub<IUnknown, &IUnknown::QueryInterface, InIid, OutInterface<>>;

class UnknownProxy : public RemoteProxy<IUnknown> {
public:
    using RemoteProxy::RemoteProxy;
};

class ClassFactoryProxy : public RemoteProxy<IClassFactory> {
public:
    using RemoteProxy::RemoteProxy;
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        // Cleared before the aggregation check, so a refused call also leaves the caller a null
        // pointer.
        if (object)
            *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION; // an object in another process cannot be aggregated
        // Slots 0 to 2 belong to IUnknown, so the first method of IClassFactory is slot 3. The
        // argument types listed here must match those of the stub registered under the same slot
        // in Interfaces(). The outer object is not sent, as it is null by now.
        return Call<InIid, OutInterface<>>(3, iid, object);
    }
    HRESULT LockServer(BOOL lock) override { return Call<InValue<BOOL>>(4, lock); }
};

// Gives the stub a function whose parameters are just the two that the proxy sends, and supplies
// the null outer itself.
HRESULT CreateInstanceWithoutOuter(IClassFactory* factory, REFIID iid, void** object)
{
    return factory->CreateInstance(nullptr, iid, object);
}

// Enumerators do not cross processes.
class ConnectionPointContainerProxy : public RemoteProxy<IConnectionPointContainer> {
public:
    using RemoteProxy::RemoteProxy;
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        if (points)
            *points = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        // Slot 4, not 3: EnumConnectionPoints keeps its place in the vtable though it has no stub.
        return Call<InIid, OutInterface<IConnectionPoint>>(4, iid, point);
    }
};

class ConnectionPointProxy : public RemoteProxy<IConnectionPoint> {
public:
    using RemoteProxy::RemoteProxy;
    HRESULT GetConnectionInterface(IID* iid) override { return Call<OutIid>(3, iid); }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        return Call<OutInterface<IConnectionPointContainer>>(4, container);
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
        return Call<InInterface<IUnknown>, OutValue<DWORD>>(5, sink, cookie);
    }
    HRESULT Unadvise(DWORD cookie) override { return Call<InValue<DWORD>>(6, cookie); }
    HRESULT EnumConnections(IEnumConnections** connections) override
    {
        if (connections)
            *connections = nullptr;
        return E_NOTIMPL;
    }
};

struct InterfaceTable {
    std::mutex mutex;
    std::map<IID, com::RemoteInterface, IidLess> interfaces;
};

// Takes no lock: the caller holds table.mutex, or is still building a table no other thread can
// see. Slot 0 is overwritten whatever the caller passed, and a second registration of an iid
// replaces the first.
void Add(InterfaceTable& table, REFIID iid, RemoteProxyFactory makeProxy, StubTable stubs)
{
    stubs[kQueryInterfaceSlot] = &kQueryInterfaceStub;
    table.interfaces[iid] = com::RemoteInterface{makeProxy, std::move(stubs)};
}

InterfaceTable& Interfaces()
{
    // Built on first use, exactly once even when threads race, so a registration made during
    // static initialisation finds the built-in entries already there.
    static auto* table = [] {
        auto* built = new InterfaceTable;
        // The empty stub table still ends up with QueryInterface, which Add puts in slot 0.
        Add(*built, IID_IUnknown, &MakeRemoteProxy<UnknownProxy>, {});
        Add(*built, IID_IClassFactory, &MakeRemoteProxy<ClassFactoryProxy>,
            {{3, &RemoteStub<IClassFactory, &CreateInstanceWithoutOuter, InIid, OutInterface<>>},
             {4, &RemoteStub<IClassFactory, &IClassFactory::LockServer, InValue<BOOL>>}});
        Add(*built, IID_IConnectionPointContainer, &MakeRemoteProxy<ConnectionPointContainerProxy>,
            {{4, &RemoteStub<IConnectionPointContainer, &IConnectionPointContainer::FindConnectionPoint, InIid,
                             OutInterface<IConnectionPoint>>}});
        Add(*built, IID_IConnectionPoint, &MakeRemoteProxy<ConnectionPointProxy>,
            {{3, &RemoteStub<IConnectionPoint, &IConnectionPoint::GetConnectionInterface, OutIid>},
             {4, &RemoteStub<IConnectionPoint, &IConnectionPoint::GetConnectionPointContainer,
                             OutInterface<IConnectionPointContainer>>},
             {5, &RemoteStub<IConnectionPoint, &IConnectionPoint::Advise, InInterface<IUnknown>, OutValue<DWORD>>},
             {6, &RemoteStub<IConnectionPoint, &IConnectionPoint::Unadvise, InValue<DWORD>>}});
        return built;
    }(); // lives as long as the process, as proxies may outlive static destruction
    return *table;
}

} // namespace

// Asks the object in the other process, through the slot 0 stub that Add gives every registered
// interface.
HRESULT RemoteProxyCore::QueryRemote(REFIID iid, void** object)
{
    return Call<InIid, OutInterface<>>(kQueryInterfaceSlot, iid, object);
}

void RegisterRemoteInterface(REFIID iid, RemoteProxyFactory makeProxy, StubTable stubs)
{
    auto& table = Interfaces();
    std::lock_guard lock(table.mutex);
    Add(table, iid, makeProxy, std::move(stubs));
}

namespace com {

bool FindRemoteInterface(REFIID iid, RemoteInterface& found)
{
    auto& table = Interfaces();
    std::lock_guard lock(table.mutex);
    auto entry = table.interfaces.find(iid);
    if (entry == table.interfaces.end())
        return false;
    // Copied out under the lock, so a later registration of the same iid cannot change what the
    // caller holds. When the iid is unknown, found is left untouched.
    found = entry->second;
    return true;
}

} // namespace com
} // namespace platform
