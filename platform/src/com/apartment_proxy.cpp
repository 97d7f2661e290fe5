// The table of apartment proxies and the built-in proxy of IDispatch.
#include "platform/com/apartment_proxy.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/com/com_ptr.h"

namespace platform {
namespace {

// Lets a caller in one apartment use an object that lives in another. MakeApartmentProxy finds a
// factory by interface id in a mutex-guarded table and has it build the proxy; the table starts
// with IDispatch, and RegisterApartmentProxy adds or replaces entries. DispatchProxy sends its
// calls on the target through an ApartmentChannel, and gives up its reference on the target the
// same way, while its own reference count stays local. The map orders ids by their raw bytes,
// which serves lookup only.
struct IidLess {
    bool operator()(const IID& a, const IID& b) const { return std::memcmp(&a, &b, sizeof(IID)) < 0; }
};

// Forwards every IDispatch call into the target's apartment. The caller blocks during a
// call, so the arguments it passed stay valid while the target's thread uses them.
class DispatchProxy final : public IDispatch {
public:
    DispatchProxy(std::shared_ptr<ApartmentChannel> channel, IDispatch* target)
        : channel_(std::move(channel)), target_(target)
    {
        target_->AddRef();
    }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Answered by the proxy itself, so these two ids cost no call into the target's apartment.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        // Another interface of the target: asked for in its apartment, proxied in turn.
        *object = nullptr;
        IUnknown* other = nullptr;
        const HRESULT queried =
            channel_->Call([&] { return target_->QueryInterface(iid, reinterpret_cast<void**>(&other)); });
        if (FAILED(queried))
            return queried;
        // other came from a query for iid, which is what lets a factory cast it back to that
        // interface. A query that succeeded but left other null ends here as E_INVALIDARG.
        const HRESULT made = MakeApartmentProxy(channel_, other, iid, object);
        // Gives back the reference the query returned, whether or not a proxy was made; a
        // DispatchProxy has taken its own by then.
        ReleaseTarget(other);
        return made;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        // The atomic decrement lets exactly one caller see zero. The result is kept in a local
        // because references_ no longer exists after the delete.
        const ULONG left = --references_;
        if (left == 0) {
            ReleaseTarget(target_);
            delete this;
        }
        return left;
    }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        return channel_->Call([&] { return target_->GetTypeInfoCount(count); });
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL; // type information does not cross apartments here
    }
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override
    {
        return channel_->Call([&] { return target_->GetIDsOfNames(iid, names, count, lcid, ids); });
    }
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override
    {
        return channel_->Call(
            [&] { return target_->Invoke(id, iid, lcid, flags, params, result, exception, argumentError); });
    }

private:
    ~DispatchProxy() = default;

    void ReleaseTarget(IUnknown* target)
    {
        if (!target)
            return;
        // The lambda returns S_OK, so RPC_E_DISCONNECTED below can only come from the channel.
        const HRESULT hr = channel_->Call([target] {
            target->Release();
            return S_OK;
        });
        if (hr == RPC_E_DISCONNECTED)
            target->Release(); // its apartment has ended: nobody else calls it any more
    }

    std::shared_ptr<ApartmentChannel> channel_;
    IDispatch* target_;
    std::atomic<ULONG> references_{1};
};

// target must be a pointer obtained for IID_IDispatch, as the static_cast asks the object nothing.
// The proxy starts with one reference, which goes to the caller.
HRESULT MakeDispatchProxy(const std::shared_ptr<ApartmentChannel>& channel, IUnknown* target, void** proxy)
{
    *proxy = static_cast<IDispatch*>(new DispatchProxy(channel, static_cast<IDispatch*>(target)));
    return S_OK;
}

struct ProxyTable {
    std::mutex mutex;
    std::map<IID, ProxyFactory, IidLess> factories{{IID_IDispatch, &MakeDispatchProxy}};
};

ProxyTable& Proxies()
{
    // Never deleted, so the table stays usable while static objects are destroyed at exit.
    static auto* table = new ProxyTable;
    return *table;
}

} // namespace

void RegisterApartmentProxy(REFIID iid, ProxyFactory factory)
{
    auto& table = Proxies();
    std::lock_guard lock(table.mutex);
    table.factories[iid] = factory;
}

HRESULT MakeApartmentProxy(const std::shared_ptr<ApartmentChannel>& channel, IUnknown* target, REFIID iid,
                           void** proxy)
{
    if (!proxy)
        return E_POINTER;
    *proxy = nullptr;
    if (!channel || !target)
        return E_INVALIDARG;
    ProxyFactory factory = nullptr;
    {
        // The lock covers the lookup only. The factory runs without it and may use the table
        // itself, which would deadlock on this non-recursive mutex otherwise.
        auto& table = Proxies();
        std::lock_guard lock(table.mutex);
        if (auto found = table.factories.find(iid); found != table.factories.end())
            factory = found->second;
    }
    if (!factory)
        return REGDB_E_IIDNOTREG;
    try {
        return factory(channel, target, proxy);
    } catch (...) {
        *proxy = nullptr;
        return E_OUTOFMEMORY;
    }
}

} // namespace platform
