// The events object that the configuration server calls when its configuration changes.
#include "diag_events.h"

#include <atomic>

#include "support/diag_config.h"

namespace support {
namespace {

class DiagEventsSink final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
            IsEqualIID(iid, DIID__ICvnDiagConfigEvents)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Only DISPID 1 (configuration changed) is handled.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id != DISPID_DIAG_CONFIG_CHANGED)
            return DISP_E_MEMBERNOTFOUND;
        try {
            OnDiagConfigChanged();
        } catch (...) {
            // Nothing leaves a COM method.
        }
        return S_OK;
    }

private:
    ~DiagEventsSink() = default;
    std::atomic<ULONG> references_{1};
};

} // namespace

IUnknown* NewDiagEventsSink() { return new DiagEventsSink; }

} // namespace support
