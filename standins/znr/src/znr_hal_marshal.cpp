// The proxy and stub of IZNRHAL and the (never raised) event dispinterface IZNRHALEvents.
#include "znr/znr_hal_marshal.h"

#include <mutex>

#include "platform/com/remote_marshal.h"
#include "znr/znr_hal.h"

namespace znr {
namespace {

using namespace platform::marshal;

// Slots after IDispatch's four.
enum HalSlot : unsigned { kLockScanner = 7, kUnlockScanner = 8, kControl = 9, kRead = 10 };

// Null pointers are answered here as the service answers them, so a caller sees the same
// results in and out of process.
class HalProxy : public platform::RemoteDispatchProxy<IZNRHAL> {
public:
    using RemoteDispatchProxy::RemoteDispatchProxy;

    HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override
    {
        if (lPID == 0 || !lpStatus)
            return E_INVALIDARG;
        return Call<InValue<LONG>, OutValue<LONG>, InValue<DWORD>>(kLockScanner, lPID, lpStatus, dwTimeout);
    }
    HRESULT raw_UnlockScanner(LONG* lpStatus) override
    {
        if (!lpStatus)
            return E_INVALIDARG;
        return Call<OutValue<LONG>>(kUnlockScanner, lpStatus);
    }
    HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override
    {
        if (!strXMLOut || !pvBufIn || !pvBufOut)
            return E_FAIL;
        return Call<InValue<LONG>, InBstr, OutBstr, InVariant, InOutVariant>(kControl, lCC, strXMLIn, strXMLOut,
                                                                             pvBufIn, pvBufOut);
    }
    HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override
    {
        return Call<InBstr, InBstr, InValue<LONG>>(kRead, strMMRasterName, strMMMetaData, lSessionBoundary);
    }
};

// A client's event sink, reached by the service's connection point only to be queried and held.
class HalEventsProxy : public platform::RemoteDispatchProxy<IDispatch> {
public:
    using RemoteDispatchProxy::RemoteDispatchProxy;
    using Interfaces = platform::InterfaceMap<platform::Under<DIID_IZNRHALEvents, IDispatch>, IDispatch>;
};

} // namespace

void RegisterHalMarshalling()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        platform::RegisterRemoteInterface(
            IID_IZNRHAL, &platform::MakeRemoteProxy<HalProxy>,
            {{kLockScanner,
              &platform::RemoteStub<IZNRHAL, &IZNRHAL::raw_LockScanner, InValue<LONG>, OutValue<LONG>, InValue<DWORD>>},
             {kUnlockScanner, &platform::RemoteStub<IZNRHAL, &IZNRHAL::raw_UnlockScanner, OutValue<LONG>>},
             {kControl, &platform::RemoteStub<IZNRHAL, &IZNRHAL::raw_Control, InValue<LONG>, InBstr, OutBstr,
                                              InVariant, InOutVariant>},
             {kRead, &platform::RemoteStub<IZNRHAL, &IZNRHAL::raw_Read, InBstr, InBstr, InValue<LONG>>}});
        platform::RegisterRemoteInterface(DIID_IZNRHALEvents, &platform::MakeRemoteProxy<HalEventsProxy>, {});
    });
}

} // namespace znr
