// Marshalled arguments of any content through the COM wire reader and the stubs of IZNRHAL:
// nothing read may crash, leak or be handed to the object half-built.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/object.h"
#include "platform/com/remote_marshal.h"
#include "znr/znr_hal.h"

namespace {

using namespace platform::marshal;

// A HAL that touches every argument it is given, as a real one would.
class TouchingHal : public platform::ComObjectRoot, public platform::DispatchWithoutTypeInfo<IZNRHAL> {
public:
    using Interfaces = platform::InterfaceMap<IZNRHAL>;
    HRESULT raw_LockScanner(LONG, LONG* status, DWORD) override
    {
        *status = 1;
        return S_OK;
    }
    HRESULT raw_UnlockScanner(LONG* status) override
    {
        *status = 0;
        return S_OK;
    }
    // Reads both inputs and fills both outputs, so that the stub has something to marshal back and
    // release. The caller owns the string put in out.
    HRESULT raw_Control(LONG code, BSTR in, BSTR* out, VARIANT* bufferIn, VARIANT* bufferOut) override
    {
        const UINT length = SysStringLen(in);
        *out = SysAllocStringLen(in, length);
        // A copy takes its own hold on whatever the variant carries, so an ill-formed value would
        // show here; clearing it gives that hold back.
        VARIANT copy;
        VariantInit(&copy);
        VariantCopy(&copy, bufferIn);
        VariantClear(&copy);
        // An odd code replaces the in-out variant, an even one sends it back as it came. The old
        // content is released first, as overwriting vt would leak it.
        if (code & 1) {
            VariantClear(bufferOut);
            bufferOut->vt = VT_UI4;
            bufferOut->ulVal = length;
        }
        return S_OK;
    }
    HRESULT raw_Read(BSTR raster, BSTR meta, LONG) override { return SysStringLen(raster) + SysStringLen(meta) ? S_OK : S_FALSE; }
};

// The stub is a template argument, so one helper serves stubs of different signatures. Its result
// and the bytes written to out are dropped.
template <auto Stub>
void RunStub(IUnknown* target, const std::vector<std::uint8_t>& bytes)
{
    platform::WireReader in(nullptr, bytes);
    platform::WireWriter out(nullptr);
    Stub(target, in, out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the case, so an empty input has nothing to run.
    if (size == 0)
        return 0;
    static platform::ComObjectGlobal<TouchingHal> hal;
    IUnknown* target = static_cast<IZNRHAL*>(&hal);
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    switch (data[0] % 5) {
    case 0: {
        platform::WireReader in(nullptr, bytes);
        VARIANT value;
        // Each variant read is released before the next one overwrites it. After a failed read
        // nothing is cleared, so the reader must leave nothing to free.
        while (in.GetVariant(&value))
            VariantClear(&value);
        break;
    }
    case 1:
        // The argument kinds follow raw_Control's parameters in order: code, in, out, bufferIn,
        // bufferOut.
        RunStub<&platform::RemoteStub<IZNRHAL, &IZNRHAL::raw_Control, InValue<LONG>, InBstr, OutBstr, InVariant,
                                      InOutVariant>>(target, bytes);
        break;
    case 2:
        RunStub<&platform::RemoteStub<IZNRHAL, &IZNRHAL::raw_LockScanner, InValue<LONG>, OutValue<LONG>,
                                      InValue<DWORD>>>(target, bytes);
        break;
    case 3:
        RunStub<&platform::RemoteStub<IZNRHAL, &IZNRHAL::raw_Read, InBstr, InBstr, InValue<LONG>>>(target, bytes);
        break;
    default: {
        platform::WireReader in(nullptr, bytes);
        BSTR text = nullptr;
        GUID guid{};
        std::uint64_t wide = 0;
        while (in.GetBstr(&text) && in.GetGuid(guid) && in.GetU64(wide)) {
            SysFreeString(text);
            // Without this, a GetBstr that fails without writing would leave the old pointer to be
            // freed a second time below.
            text = nullptr;
        }
        // Frees the string of a pass that got its text but then failed on the GUID or the number;
        // a null pointer is ignored.
        SysFreeString(text);
        break;
    }
    }
    return 0;
}
