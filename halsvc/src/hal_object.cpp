// The ten service classes: forwarding to the object's scanner object on the object's own
// thread, the dead-client purge before LockScanner and before opening, and the client list
// entry of each object.
#include "hal_object.h"

#include <memory>

#include "client_object.h"
#include "instance_identity.h"
#include "platform/com/connection_points.h"
#include "platform/com/object.h"
#include "platform/com/peer_account.h"
#include "service_module.h"
#include "znr/znr_hal.h"

namespace halsvc {
namespace {

// ZNRHAL_CC_OPEN_SCANNER with no value or flag bits: the one control word that purges first.
constexpr LONG kOpenScannerWord = 14;
// How long an open waits for a dead client's call to end and its object to go: the driver's own
// wait for a scanner held elsewhere.
constexpr DWORD kOpenWaitForDeadClientMs = 10000;

class CZNRHALScannerObject : public platform::ComObjectRoot,
                             public platform::DispatchWithoutTypeInfo<IZNRHAL>,
                             public IConnectionPointContainer,
                             public IHALScannerParent {
public:
    using Interfaces =
        platform::InterfaceMap<IZNRHAL, platform::Through<IDispatch, IZNRHAL>, IConnectionPointContainer>;
    static platform::ComModule& Module() { return halsvc::Module(); }

    CZNRHALScannerObject() : events_(*this, DIID_IZNRHALEvents) {}

    // The client object's life (client_object.h) starts here, once it is charged to the
    // account of the caller (another user has a share of objects, and so of their threads)...
    HRESULT FinalConstruct()
    {
        charge_ = platform::PeerCharge::TakeForCaller(platform::PeerShare::Objects);
        if (!charge_)
            return platform::kPeerShareSpent;
        try {
            client_ = std::make_shared<ClientObject>();
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        const HRESULT made = client_->MakeScanner(this, halsvc::Module().ClientScannerSettings());
        if (made == S_OK)
            halsvc::Module().AddClient(client_);
        return made;
    }
    // ...and ends here, on the thread of the last release, which is never the client object's
    // own: no call of this object is in progress then. Released unless the purge did it first,
    // then its thread ends after the release.
    void FinalRelease()
    {
        events_.DisconnectAll();
        if (!client_)
            return;
        ReleaseScanner();
        client_->EndThread();
        client_.reset();
    }

    HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override
    {
        halsvc::Module().PurgeDeadClientsAndWait(0);
        return Forward([&](CZNRHALScannerBase& scanner) { return scanner.raw_LockScanner(lPID, lpStatus, dwTimeout); });
    }
    HRESULT raw_UnlockScanner(LONG* lpStatus) override
    {
        return Forward([&](CZNRHALScannerBase& scanner) { return scanner.raw_UnlockScanner(lpStatus); });
    }
    HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override
    {
        if (lCC == kOpenScannerWord)
            halsvc::Module().PurgeDeadClientsAndWait(kOpenWaitForDeadClientMs);
        return Forward([&](CZNRHALScannerBase& scanner) {
            return scanner.raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
        });
    }
    HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override
    {
        return Forward([&](CZNRHALScannerBase& scanner) {
            return scanner.raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary);
        });
    }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        return platform::EnumOnlyConnectionPoint(events_, points);
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        return platform::FindOnlyConnectionPoint(events_, iid, point);
    }

    // IHALScannerParent of the client scanner object.
    void ReleaseScanner() override { halsvc::Module().ReleaseClient(client_); }
    void PurgeDeadClients() override {}
    void RegisterClient(CZNRHALScannerBase* scanner, LONG processId) override
    {
        halsvc::Module().RegisterClient(scanner, processId);
    }
    void UnregisterClient(CZNRHALScannerBase* scanner) override { halsvc::Module().UnregisterClient(scanner); }

private:
    template <class Call>
    HRESULT Forward(Call call)
    {
        return client_->Call(call);
    }

    platform::DispatchConnectionPoint events_;
    std::shared_ptr<ClientObject> client_;
    platform::PeerCharge charge_; // given back with the object, after its thread has ended
};

using ClassFactory = platform::ComObjectGlobal<platform::ComClassFactory<CZNRHALScannerObject>>;

} // namespace

IClassFactory* ClassFactoryFor(REFCLSID clsid)
{
    static ClassFactory factories[10];
    for (int digit = 0; digit < 10; ++digit)
        if (IsEqualCLSID(clsid, InstanceClassId(digit)))
            return &factories[digit];
    return nullptr;
}

} // namespace halsvc
