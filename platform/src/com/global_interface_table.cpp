// The process's global interface table and the channel through which its proxies reach an STA.
#include "platform/com/global_interface_table.h"

#include <map>
#include <mutex>

#include "apartment.h"
#include "builtin_classes.h"
#include "platform/com/apartment_proxy.h"
#include "platform/com/com_ptr.h"

namespace platform::com {
namespace {

// Hands interface pointers between apartments through a process-wide table of cookies. Registering
// stores a referenced object with the apartment it was registered from. Getting it yields a direct
// pointer when the caller is in that apartment or the home is the MTA, else a proxy whose calls go
// through ApartmentChannelImpl to Apartment::Call. Revoking removes the entry and releases its
// reference in the home apartment. mutex_ guards the entries and the cookie counter, and is not
// held during calls into another apartment.
class ApartmentChannelImpl final : public ApartmentChannel {
public:
    explicit ApartmentChannelImpl(std::shared_ptr<Apartment> home) : home_(std::move(home)) {}
    HRESULT Call(const std::function<HRESULT()>& call) override { return home_->Call(call); }

private:
    std::shared_ptr<Apartment> home_;
};

// Releases a reference in the object's own apartment; directly once that apartment has ended.
void ReleaseAt(const std::shared_ptr<Apartment>& home, IUnknown* object)
{
    if (!object)
        return;
    // The lambda returns S_OK, so RPC_E_DISCONNECTED comes from Call and means the lambda did not
    // run. The direct release below is therefore not a second one.
    if (home->Call([object] {
        object->Release();
        return S_OK;
    }) == RPC_E_DISCONNECTED)
        object->Release();
}

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IGlobalInterfaceTable)) {
            *object = static_cast<IGlobalInterfaceTable*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The table lives as long as the process.
    ULONG AddRef() override { return 2; }
    // Both counts are fixed, so no number of releases destroys the table.
    ULONG Release() override { return 1; }

    HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) override
    {
        if (!cookie)
            return E_INVALIDARG;
        *cookie = 0;
        if (!object)
            return E_INVALIDARG;
        // The registering thread's apartment becomes the home, where the object is later queried
        // and released, so an object must be registered from the apartment it belongs to.
        auto home = CurrentApartment();
        if (!home)
            return CO_E_NOTINITIALIZED;
        // This is the table's own reference, given back by RevokeInterfaceFromGlobal.
        object->AddRef();
        std::lock_guard lock(mutex_);
        *cookie = nextCookie_++;
        entries_.emplace(*cookie, Entry{object, iid, std::move(home)});
        return S_OK;
    }

    HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override
    {
        // Filled under the lock but released after it: ReleaseAt may wait for the home thread,
        // which could itself be waiting for mutex_.
        Entry revoked;
        {
            std::lock_guard lock(mutex_);
            auto found = entries_.find(cookie);
            if (found == entries_.end())
                return E_INVALIDARG;
            revoked = std::move(found->second);
            entries_.erase(found);
        }
        ReleaseAt(revoked.home, revoked.object);
        return S_OK;
    }

    HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) override
    {
        if (!object)
            return E_INVALIDARG;
        *object = nullptr;
        auto caller = CurrentApartment();
        if (!caller)
            return CO_E_NOTINITIALIZED;
        Entry entry;
        {
            std::lock_guard lock(mutex_);
            auto found = entries_.find(cookie);
            if (found == entries_.end())
                return E_INVALIDARG;
            entry = found->second;
            // Taken under the lock, so a revoke on another thread cannot drop the last reference
            // before Deliver is done. ReleaseAt below gives it back.
            entry.object->AddRef();
        }
        const HRESULT hr = Deliver(entry, caller, iid, object);
        ReleaseAt(entry.home, entry.object);
        return hr;
    }

private:
    struct Entry {
        IUnknown* object = nullptr;
        IID iid{};
        std::shared_ptr<Apartment> home;
    };

    // The registered object as interface iid for the caller's apartment.
    static HRESULT Deliver(const Entry& entry, const std::shared_ptr<Apartment>& caller, REFIID iid, void** object)
    {
        // An MTA object is thread-safe: every apartment calls it directly.
        if (entry.home == caller || entry.home->kind() == ApartmentKind::MultiThreaded)
            return entry.object->QueryInterface(iid, object);
        if (!entry.home->IsOpen())
            return RPC_E_DISCONNECTED;
        IUnknown* target = nullptr;
        const HRESULT queried = entry.home->Call(
            [&] { return entry.object->QueryInterface(iid, reinterpret_cast<void**>(&target)); });
        if (FAILED(queried))
            return queried;
        // An interface without a registered proxy factory ends here with REGDB_E_IIDNOTREG; target
        // is released below in that case too.
        const HRESULT made = MakeApartmentProxy(std::make_shared<ApartmentChannelImpl>(entry.home), target, iid, object);
        ReleaseAt(entry.home, target); // the proxy holds its own reference
        return made;
    }

    std::mutex mutex_;
    // Starts at 1, so the first cookies differ from the 0 stored when registration fails.
    DWORD nextCookie_ = 1;
    std::map<DWORD, Entry> entries_;
};

} // namespace

HRESULT QueryGlobalInterfaceTable(REFIID iid, void** object)
{
    // Created once, on first use, and never deleted.
    static auto* table = new GlobalInterfaceTable;
    return table->QueryInterface(iid, object);
}

} // namespace platform::com
