// The ten service classes: forwarding to the object's scanner object on the object's own
// thread, the dead-client purge before LockScanner and before opening, and the client list
// entry of each object.
#include "hal_object.h"

#include <memory>

#include "instance_identity.h"
#include "object_thread.h"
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
            thread_ = std::make_unique<ObjectThread>();
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return thread_->Invoke([this] {
            try {
                scanner_ = std::make_unique<CZNRHALScanner>(this, halsvc::Module().ClientScannerSettings());
            } catch (...) {
                return E_OUTOFMEMORY;
            }
            halsvc::Module().AddClientScanner(scanner_.get());
            return S_OK;
        });
    }
    // On the thread of the last release, which is never the object's own: no call of the object
    // is in progress then, and its thread ends once the scanner object is released there.
    void FinalRelease()
    {
        events_.DisconnectAll();
        if (!thread_)
            return;
        ReleaseScanner();
        thread_.reset();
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

    // IHALScannerParent of the client scanner object: its release and its jobs run on its thread.
    void ReleaseScanner() override
    {
        thread_->Post([this] {
            if (!scanner_)
                return;
            halsvc::Module().RemoveClientScanner(scanner_.get());
            scanner_.reset(); // unlocks and closes: a wait for its lock ends
        });
    }
    void PostToScanner(std::function<void(CZNRHALScannerBase&)> job) override
    {
        thread_->Post([this, job = std::move(job)] {
            if (scanner_)
                job(*scanner_);
        });
    }
    void PurgeDeadClients() override {}
    void RegisterClient(CZNRHALScannerBase* scanner, LONG processId) override
    {
        halsvc::Module().RegisterClient(scanner, processId);
    }
    void UnregisterClient(CZNRHALScannerBase* scanner) override { halsvc::Module().UnregisterClient(scanner); }

private:
    // Runs call on the scanner object, on its thread, unless a purge released it (its client was
    // found dead).
    template <class Call>
    HRESULT Forward(Call call)
    {
        return thread_->Invoke([&] { return scanner_ ? call(*scanner_) : E_FAIL; });
    }

    platform::DispatchConnectionPoint events_;
    std::unique_ptr<ObjectThread> thread_;
    std::unique_ptr<CZNRHALScannerBase> scanner_; // used on thread_ only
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
