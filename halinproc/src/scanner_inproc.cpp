// The in-process HAL's working object: the class list, binding a service instance and
// forwarding locks, control codes and reads to it.
#include "scanner_inproc.h"

#include <cstdint>
#include <exception>

#include "platform/com/bstr_holders.h"
#include "platform/com/runtime.h"
#include "platform/modules.h"
#include "platform/process_identity.h"
#include "support/func_trace.h"
#include "support/xml/msxml6_store.h"
#include "trace_words.h"
#include "znr/znr_hal_codes.h"
#include "znr/znr_hal_marshal.h"

namespace {

// The run of blanks that precedes each element of the class list and its end tag.
constexpr std::u16string_view kClassListIndent = u"                               "; // 31
// Counting the blanks by eye is unreliable, so the build stops if an edit changes their number and
// with it the text ClassListXml produces.
static_assert(kClassListIndent.size() == 31);

// The cast to unsigned keeps the mask test free of sign questions, since a LONG with bit 31 set is
// negative. 0x80000005 is extended and may be forwarded; 0xC0000005 is extended too, but
// IsLocalExtended also holds for it.
bool IsExtended(LONG lCC) { return (static_cast<std::uint32_t>(lCC) & 0x80000000u) != 0; }
// Bits 31 and 30 together: an extended code this object never passes on.
bool IsLocalExtended(LONG lCC) { return (static_cast<std::uint32_t>(lCC) & 0xC0000000u) == 0xC0000000u; }

// Strips blanks from both ends and leaves inner ones alone. For text made only of blanks, first
// reaches size() and the second loop stops at once, so substr(size(), 0) gives an empty string
// rather than throwing. raw_DLLPath also uses this function's address to find the module it lies
// in.
std::u16string TrimBlanks(std::u16string text)
{
    const auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first]))
        ++first;
    std::size_t last = text.size();
    while (last > first && isBlank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

} // namespace

// The texts are taken by value and moved into a const member, so the class list and the plug-in
// name stay fixed for the object's life.
CZNRHALScannerInProc::CZNRHALScannerInProc(InProcTexts texts) : texts_(std::move(texts))
{
    CFuncTraceHolder trace(*this, u"ctor<scanhalinproc>");
}

CZNRHALScannerInProc::~CZNRHALScannerInProc()
{
    // Neither UnlockScanner nor code 15: the service ends this client's lock and session
    // when its object is released.
    Q480_LOG_INFO(u"~ctor(scanhalinproc)");
}

// Dispatches in three steps: the argument check, then extended codes by their top bits, then
// standard codes by their low byte. Just the class list is answered here without a service;
// opening goes through Bind and the rest through ForwardControl.
HRESULT CZNRHALScannerInProc::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                          VARIANT* pvBufOut)
{
    HRESULT hr = E_FAIL;
    // Declared after hr, so it is destroyed first and the address it is given stays valid for its
    // whole life. The returns assign to hr for the same reason: the holder sees the final result.
    CFuncTraceHolder trace(*this, u"raw_Control");
    trace.ReturnHRESULT(&hr, u"lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = 0x%08X, pvBufIn = 0x%08X, pvBufOut = 0x%08X",
                        lCC, strXMLIn, TraceWord(strXMLOut), TraceWord(pvBufIn), TraceWord(pvBufOut));
    // strXMLIn is not tested because a code may come without text, but the three other pointers
    // are required even for codes that use no buffers. SendHALControl therefore passes empty
    // variants.
    if (!strXMLOut || !pvBufIn || !pvBufOut) {
        Q480_LOG_ERROR(u"NULL argument error");
        return hr = E_FAIL;
    }
    if (IsExtended(lCC)) {
        // This test comes before the service test, so such a code gets E_NOTIMPL whether or not a
        // service is bound.
        if (IsLocalExtended(lCC))
            return hr = E_NOTIMPL;
        if (!service_) {
            Q480_LOG_ERROR(u"No HAL Service opened");
            return hr = E_FAIL;
        }
        return hr = ForwardControl(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    }
    // A standard code packs three fields: the code in bits 0 to 7, a value in bits 8 to 23 and
    // flags in bits 24 to 31. 0x0100050E splits into CC 0x0E, Value 0x0005 and Flags 0x01. Bit 31
    // is clear here, so the flags never exceed 0x7F.
    const auto word = static_cast<std::uint32_t>(lCC);
    Q480_LOG_DATA_INFO(u"STANDARD CONTROL CODE: CC = 0x%02X, Flags = 0x%02X, Value = 0x%04X", word & 0xFFu, word >> 24,
                       (word >> 8) & 0xFFFFu);
    // Flags and value play no part in the choice, but the whole lCC is passed on, so the service
    // still receives them.
    switch (word & 0xFFu) {
    case ZNRHAL_CC_GET_SCANNERS:
        *strXMLOut = platform::AllocBstr(ClassListXml());
        return hr = *strXMLOut ? S_OK : E_OUTOFMEMORY;
    case ZNRHAL_CC_OPEN_SCANNER:
        return hr = Bind(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    default:
        // An unbound object answers E_NOTIMPL here, unlike the E_FAIL an extended code gets in the
        // same state.
        return hr = service_ ? ForwardControl(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut) : E_NOTIMPL;
    }
}

// Callers make sure service_ is set first. A failure is logged and handed back unchanged, and
// success codes other than S_OK also reach the client as they are.
HRESULT CZNRHALScannerInProc::ForwardControl(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                             VARIANT* pvBufOut)
{
    const HRESULT hr = service_->raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    if (FAILED(hr))
        Q480_LOG_ERROR(u"CZNRHALScannerInProc::raw_Control HAL Service threw exception 0x%08X on Control", hr);
    return hr;
}

std::u16string CZNRHALScannerInProc::ClassListXml() const
{
    std::u16string xml = u"<HALIDList ScannerModel=\"" + texts_.model + u"\">";
    for (std::size_t digit = 0; digit < texts_.serviceClasses.size(); ++digit) {
        xml += kClassListIndent;
        xml += u"<HALGUID ID=\"";
        // One character is enough because the array holds ten classes: index 0 gives "0" and index
        // 9 gives "9".
        xml += static_cast<char16_t>(u'0' + digit);
        xml += u"\">" + texts_.serviceClasses[digit] + u"</HALGUID>";
    }
    xml += kClassListIndent;
    xml += u"</HALIDList>";
    return xml;
}

// Parses the class from the request, creates the service if none is bound yet, then forwards the
// same request. The text is checked first, so even a bound object refuses an open request it
// cannot parse.
HRESULT CZNRHALScannerInProc::Bind(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut)
{
    MSXML6StoreSTL store;
    if (!store.Initialize()) {
        Q480_LOG_ERROR(u"Couldn't create an IXMLObj");
        return E_FAIL;
    }
    std::u16string classText;
    if (!store.LoadXML(strXMLIn) || !store.SelectNode(u"/*") || !store.GetText(classText)) {
        Q480_LOG_ERROR(u"Couldn't seek to XML root");
        return E_FAIL;
    }
    // The element's text without the line breaks and tabs clients put around the identifier.
    classText = TrimBlanks(std::move(classText));
    GUID serviceClass{};
    if (classText.empty() || FAILED(CLSIDFromString(classText.c_str(), &serviceClass))) {
        Q480_LOG_ERROR(u"Couldn't parse a CLSID from XML");
        return E_FAIL;
    }
    // Once bound, the object stays with its first service whatever a later request names.
    if (!service_) {
        const HRESULT created = CreateService(serviceClass);
        // Any result but S_OK ends the request before it is forwarded, and that code goes back to
        // the client.
        if (created != S_OK) {
            Q480_LOG_ERROR(u"Couldn't CoCreate a \"%s\"", classText.c_str());
            return created;
        }
        Q480_LOG_INFO(u"HAL Service Opened - \"%s\"", classText.c_str());
    }
    // The service sees the open request as well, and its answer is the one the client receives.
    return ForwardControl(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
}

HRESULT CZNRHALScannerInProc::CreateService(const GUID& serviceClass)
{
    // Must come before CoCreateInstance, which already needs the interface marshalled to return a
    // pointer from the other process.
    znr::RegisterHalMarshalling(); // the service is another process
    CComPtr<IZNRHAL> service;
    const HRESULT created = CoCreateInstance(serviceClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL,
                                             reinterpret_cast<void**>(&service));
    if (created != S_OK)
        return created;
    // Bound from here on, even when the service refuses the process id: code 35 is not sent again.
    service_ = service;
    VARIANT processId;
    VariantInit(&processId);
    processId.vt = VT_UI4;
    processId.ulVal = GetCurrentProcessId();
    VARIANT unused;
    VariantInit(&unused);
    // The service is given real output arguments although neither answer is read; CComBSTR frees
    // the text and VariantClear the buffer.
    CComBSTR answer;
    const HRESULT identified = service_->raw_Control(ZNRHAL_CC_SET_PROCESS_ID, nullptr, &answer, &processId, &unused);
    VariantClear(&unused);
    return identified;
}

HRESULT CZNRHALScannerInProc::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout)
{
    Q480_LOG_INFO(u"LockScanner Entered");
    Q480_LOG_DATA_INFO(u"LockScanner Params: PID = 0x%08X, DWORD dwTimeout = %d", lPID, dwTimeout);
    // Arguments are checked before the binding, so a zero process id gives E_INVALIDARG even on an
    // unbound object.
    if (lPID == 0 || !lpStatus)
        return E_INVALIDARG;
    if (!service_)
        return E_NOTIMPL;
    HRESULT hr = S_OK;
    {
        // Held across the service call, so a lock and an unlock from different threads cannot
        // interleave and leave locked_ out of step with the call made last.
        std::lock_guard lock(lockUnlock_);
        *lpStatus = 0;
        // Set whatever the service answers, a refusal included: Read and UnlockScanner are
        // then passed on and the service gives its own answer.
        locked_ = true;
        hr = service_->raw_LockScanner(lPID, lpStatus, dwTimeout);
        if (FAILED(hr))
            Q480_LOG_ERROR(u"CZNRHALScannerInProc::raw_LockScanner HAL Service threw exception 0x%08X on LockScanner",
                           hr);
    }
    Q480_LOG_INFO(u"LockScanner Exit. [0x%08X]", *lpStatus);
    return hr;
}

HRESULT CZNRHALScannerInProc::raw_UnlockScanner(LONG* lpStatus)
{
    Q480_LOG_INFO(u"UnlockScanner Entered");
    if (!lpStatus)
        return E_INVALIDARG;
    // Tested before the binding, so an object that was never locked answers E_FAIL, bound or not.
    if (!locked_)
        return E_FAIL;
    if (!service_)
        return E_NOTIMPL;
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(lockUnlock_);
        *lpStatus = 0;
        hr = service_->raw_UnlockScanner(lpStatus);
        // A refused unlock leaves locked_ set, so the client can try again and reads are still
        // passed on.
        if (FAILED(hr))
            Q480_LOG_ERROR(
                u"CZNRHALScannerInProc::raw_UnlockScanner HAL Service threw exception 0x%08X on UnlockScanner", hr);
        else
            locked_ = false;
    }
    Q480_LOG_INFO(u"UnlockScanner Exit. [0x%08X]", *lpStatus);
    return hr;
}

HRESULT CZNRHALScannerInProc::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary)
{
    HRESULT hr = S_OK;
    CFuncTraceHolder trace(*this, u"raw_Read");
    trace.ReturnHRESULT(&hr, u"strMMRasterName = %s, strMMMetaData = %s, lSessionBoundary = 0x%08X", strMMRasterName,
                        strMMMetaData, lSessionBoundary);
    // The order decides the answer: without a lock, a boundary of 0 or 7 still reports the missing
    // lock. With one, 1 to 6 pass and 0 or 7 give ZNRHAL_E_INVALID_BOUNDARY.
    if (!locked_)
        return hr = ZNRHAL_E_NOT_LOCKED;
    if (lSessionBoundary < 1 || lSessionBoundary > 6)
        return hr = ZNRHAL_E_INVALID_BOUNDARY;
    if (!service_)
        return hr = E_UNEXPECTED;
    hr = service_->raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary);
    if (FAILED(hr))
        Q480_LOG_ERROR(u"CZNRHALScannerInProc::raw_Read HAL Service threw exception 0x%08X on Read", hr);
    return hr;
}

HRESULT CZNRHALScannerInProc::SendHALControl(LONG lControlCode, BSTR strXMLIn)
{
    HRESULT hr = S_OK;
    BSTR answer = nullptr;
    CFuncTraceHolder trace(*this, u"SendHALControl");
    trace.ReturnHRESULT(&hr, u"lControlCode = [0x%08X], strXMLIn=%s, pstrXMLOut=[0x%08X], pvBufIn=[0x%08X], pvBufOut=[0x%08X]",
                        lControlCode, strXMLIn ? strXMLIn : u"NULL", 0u, 0u, 0u);
    trace.TraceParams(u"*pstrXMLOut=[0x%08X]", &answer, TRACE_INTPTR);
    VARIANT in;
    VARIANT out;
    VariantInit(&in);
    VariantInit(&out);
    // Exceptions become an HRESULT here so that the cleanup below runs on every path; a standard
    // exception is reported as E_OUTOFMEMORY.
    try {
        hr = raw_Control(lControlCode, strXMLIn, &answer, &in, &out);
    } catch (const platform::ComError& error) {
        Q480_LOG_ERROR(u"SendHALControl Exception caught. Error = 0x%08X, Description: %hs", error.Error(), error.what());
        hr = error.Error();
    } catch (const std::exception& error) {
        Q480_LOG_ERROR(u"SendHALControl Exception caught. Error = 0x%08X, Description: %hs", E_OUTOFMEMORY,
                       error.what());
        hr = E_OUTOFMEMORY;
    }
    // The caller has no parameter to receive this text, so it is logged and freed here.
    if (answer) {
        Q480_LOG_WARN(u"SendHALControl losing orphaned XML output: %s", answer);
        SysFreeString(answer);
        answer = nullptr;
    }
    VariantClear(&out);
    return hr;
}

HRESULT CZNRHALScannerInProc::raw_DLLPath(BSTR* strDLLPath)
{
    HRESULT hr = E_FAIL;
    CFuncTraceHolder trace(*this, u"raw_DLLPath");
    trace.ReturnHRESULT(&hr, u"strDLLPath = 0x%08X", TraceWord(strDLLPath));
    if (!strDLLPath)
        return hr = E_FAIL;
    // The file this library was loaded from: its folder holds the plug-in.
    char16_t path[1024];
    // An address inside this library selects its own module; a null handle would name the host
    // program instead.
    const DWORD length =
        GetModuleFileNameW(platform::ModuleOfAddress(reinterpret_cast<const void*>(&TrimBlanks)), path, 1024);
    // Zero means failure, and a length equal to the buffer size means the path was cut short.
    if (length == 0 || length >= 1024)
        return hr = E_FAIL;
    std::u16string folder(path, length);
    // For "C:\App\a.dll" the last backslash is at index 6, so erasing from 7 leaves "C:\App\".
    // With no backslash, npos + 1 wraps to 0 and just the plug-in name remains.
    folder.erase(folder.find_last_of(u'\\') + 1); // up to and including the last backslash
    *strDLLPath = platform::AllocBstr(folder + texts_.pluginFileName);
    return hr = *strDLLPath ? S_OK : E_OUTOFMEMORY;
}
