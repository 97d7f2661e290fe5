// The client's handle on the in-process HAL.
#include "hal_client.h"

#include "platform/com/bstr_holders.h"

namespace scan {

HRESULT Hal::Create(const std::u16string& inProcClass)
{
    CLSID clsid{};
    if (FAILED(CLSIDFromString(inProcClass.c_str(), &clsid)))
        return REGDB_E_CLASSNOTREG;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal_));
}

HRESULT Hal::Control(LONG code, const std::u16string& in, std::u16string* out)
{
    CComBSTR textIn(in);
    CComBSTR textOut;
    VARIANT bufferIn;
    VARIANT bufferOut;
    VariantInit(&bufferIn);
    VariantInit(&bufferOut);
    const HRESULT hr = hal_->raw_Control(code, in.empty() ? nullptr : textIn.m_str, &textOut, &bufferIn, &bufferOut);
    VariantClear(&bufferOut);
    if (out)
        *out = textOut.View();
    return hr;
}

} // namespace scan
