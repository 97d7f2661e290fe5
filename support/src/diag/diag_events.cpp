// The events object that the configuration server calls when its configuration changes.
#include "diag_events.h"

#include "platform/com/object.h"
#include "support/diag_config.h"

namespace support {
namespace {

class DiagEventsSink : public platform::ComObjectRoot, public platform::DispatchWithoutTypeInfo<IDispatch> {
public:
    using Interfaces = platform::InterfaceMap<IDispatch, platform::Under<DIID__ICvnDiagConfigEvents, IDispatch>>;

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
};

} // namespace

IUnknown* NewDiagEventsSink() { return platform::ComObject<DiagEventsSink>::New(nullptr); }

} // namespace support
