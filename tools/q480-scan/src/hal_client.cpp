// The client's handle on the in-process HAL.
#include "hal_client.h"

#include <optional>

#include "platform/com/bstr_holders.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "znr/znr_hal_codes.h"

namespace scan {
namespace {

// The service that the class's AppID names (LocalService), as COM activation starts it.
std::optional<std::u16string> ServiceOfClass(const std::u16string& serviceClass)
{
    // The link takes two lookups, from the class to its AppID and from there to the service name;
    // a value missing at either step gives nullopt.
    const auto appId = platform::RegistryReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + serviceClass, u"AppID");
    if (!appId)
        return std::nullopt;
    return platform::RegistryReadString(HKEY_CLASSES_ROOT, u"AppID\\" + *appId, u"LocalService");
}

} // namespace

HRESULT Hal::Create(const std::u16string& inProcClass)
{
    CLSID clsid{};
    // Text that is no class id gets the same answer as a class that is not registered.
    if (FAILED(CLSIDFromString(inProcClass.c_str(), &clsid)))
        return REGDB_E_CLASSNOTREG;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal_));
}

HRESULT Hal::Bind(const std::u16string& serviceClass, std::u16string* result)
{
    // Kept before the open is tried, so ServiceStopping can look up the service even when this
    // call fails.
    serviceClass_ = serviceClass;
    return Control(ZNRHAL_CC_OPEN_SCANNER, u"<HAL_CLSID>" + serviceClass + u"</HAL_CLSID>", result);
}

HRESULT Hal::Control(LONG code, const std::u16string& in, std::u16string* out)
{
    CComBSTR textIn(in);
    CComBSTR textOut;
    VARIANT bufferIn;
    VARIANT bufferOut;
    VariantInit(&bufferIn);
    VariantInit(&bufferOut);
    // Calls through hal_ without a check, so Create must have succeeded first. An empty input goes
    // as a null pointer, not as an empty string.
    const HRESULT hr = hal_->raw_Control(code, in.empty() ? nullptr : textIn.m_str, &textOut, &bufferIn, &bufferOut);
    VariantClear(&bufferOut);
    // Copied whatever hr says: Bind needs the text of a failed open.
    if (out)
        *out = textOut.View();
    return hr;
}

HRESULT Hal::Poll(LONG code, const std::u16string& in, DWORD& value)
{
    CComBSTR textIn(in);
    CComBSTR textOut;
    VARIANT bufferIn;
    VARIANT bufferOut;
    VariantInit(&bufferIn);
    VariantInit(&bufferOut);
    // Preset to a typed zero, so a call that leaves the buffer alone reads as 0.
    bufferOut.vt = VT_UI4;
    bufferOut.ulVal = 0;
    const HRESULT hr = hal_->raw_Control(code, textIn.m_str, &textOut, &bufferIn, &bufferOut);
    // Both types share the union's 32 bits; another type gives 0. Read before VariantClear resets
    // the variant. Since 0 can also be a real answer, the caller needs hr to tell them apart.
    value = bufferOut.vt == VT_UI4 || bufferOut.vt == VT_I4 ? bufferOut.ulVal : 0;
    VariantClear(&bufferOut);
    return hr;
}

bool Hal::ServiceStopping() const
{
    const auto name = ServiceOfClass(serviceClass_);
    if (!name)
        return false;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, name->c_str(), SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS status{};
    // A manager or service that cannot be opened, or a failed query, leaves this false, and the
    // method then answers false, not an error.
    const bool queried = service && QueryServiceStatus(service, &status);
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    // Stopped with a failure is a service that could not start, not one that was asked to stop.
    return queried && (status.dwCurrentState == SERVICE_STOP_PENDING ||
                       (status.dwCurrentState == SERVICE_STOPPED && status.dwWin32ExitCode == NO_ERROR));
}

} // namespace scan
