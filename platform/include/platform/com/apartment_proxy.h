// Proxies that carry calls from one apartment into an STA through its thread's message queue.
#pragma once

#include <functional>
#include <memory>

#include "platform/com/unknown.h"

namespace platform {

// The apartment an object lives in, as a proxy sees it. Thread-safe.
class ApartmentChannel {
public:
    virtual ~ApartmentChannel() = default;
    // Runs call in the apartment (see Apartment rules in runtime.h) and returns its result;
    // RPC_E_DISCONNECTED once the apartment has ended. Blocks until the call has run.
    virtual HRESULT Call(const std::function<HRESULT()>& call) = 0;
};

// Makes a proxy for `target` (which lives behind channel) implementing interface iid; the
// proxy forwards every method through channel->Call and holds target until its last Release.
using ProxyFactory = HRESULT (*)(const std::shared_ptr<ApartmentChannel>& channel, IUnknown* target, void** proxy);

// Adds the proxy of an interface. IDispatch has one built in. A later registration for the
// same interface replaces the earlier one. Thread-safe.
void RegisterApartmentProxy(REFIID iid, ProxyFactory factory);

// A proxy of target for the calling apartment: REGDB_E_IIDNOTREG when iid has no proxy.
HRESULT MakeApartmentProxy(const std::shared_ptr<ApartmentChannel>& channel, IUnknown* target, REFIID iid,
                           void** proxy);

} // namespace platform
