// The ten service classes: forwarding to the object's scanner object, the dead-client purge
// before LockScanner and before opening, and the client list entry of each object.
#include "hal_object.h"

#include <memory>

#include "instance_identity.h"
#include "platform/com/connection_points.h"
#include "platform/com/object.h"
#include "service_module.h"
#include "znr/znr_hal.h"

namespace halsvc {
namespace {

// ZNRHAL_CC_OPEN_SCANNER with no value or flag bits: the one control word that purges first.
constexpr LONG kOpenScannerWord = 14;

class CZNRHALScannerObject : public platform::ComObjectRoot,
                             public platform::DispatchWithoutTypeInfo<IZNRHAL>,
                             public IConnectionPointContainer,
                             public IHALScannerParent {
public:
    using Interfaces =
        platform::InterfaceMap<IZNRHAL, platform::Through<IDispatch, IZNRHAL>, IConnectionPointContainer>;
    static platform::ComModule& Module() { return halsvc::Module(); }

    CZNRHALScannerObject() : events_(*this, DIID_IZNRHALEvents) {}

    HRESULT FinalConstruct()
    {
        try {
            scanner_ = std::make_unique<CZNRHALScanner>(this, halsvc::Module().ClientScannerSettings());
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        halsvc::Module().AddClientScanner(scanner_.get());
        return S_OK;
    }
    void FinalRelease()
    {
        events_.DisconnectAll();
        ReleaseScanner();
    }

    HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override
    {
        halsvc::Module().PurgeDeadClients();
        return Forward([&](CZNRHALScannerBase& scanner) { return scanner.raw_LockScanner(lPID, lpStatus, dwTimeout); });
    }
    HRESULT raw_UnlockScanner(LONG* lpStatus) override
    {
        return Forward([&](CZNRHALScannerBase& scanner) { return scanner.raw_UnlockScanner(lpStatus); });
    }
    HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override
    {
        if (lCC == kOpenScannerWord)
            halsvc::Module().PurgeDeadClients();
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
    void ReleaseScanner() override
    {
        halsvc::Module().RemoveClientScanner(scanner_.get());
        halsvc::Module().DestroyClientScanner(std::move(scanner_));
    }
    void PurgeDeadClients() override {}
    void RegisterClient(CZNRHALScannerBase* scanner, LONG processId) override
    {
        halsvc::Module().RegisterClient(scanner, processId);
    }
    void UnregisterClient(CZNRHALScannerBase* scanner) override { halsvc::Module().UnregisterClient(scanner); }

private:
    // Runs call on the scanner object unless a purge released it (its client was found dead).
    template <class Call>
    HRESULT Forward(Call call)
    {
        if (!scanner_)
            return E_FAIL;
        try {
            return call(*scanner_);
        } catch (...) {
            return E_UNEXPECTED; // nothing leaves a COM method
        }
    }

    platform::DispatchConnectionPoint events_;
    std::unique_ptr<CZNRHALScannerBase> scanner_;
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
