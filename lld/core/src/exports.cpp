// The library's entry and its two exports, Control and Read: argument checks, the busy marks
// around each call, the result XML, and the barrier that keeps every exception inside.
#include <cstdint>
#include <cstring>

#include "api_log.h"
#include "device_list.h"
#include "driver_objects.h"
#include "driver_results.h"
#include "lld/device/scanner_errors.h"
#include "platform/process_identity.h"
#include "scanlld/scanlld.h"
#include "support/func_trace.h"
#include "support/utilities.h"

#define SCANLLD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::size_t kHandleSize = 8;
constexpr char16_t kPathMarker[] = u"Corvane2010";

bool Has(DWORD code, DWORD flag) { return (code & flag) != 0; }

// Ends the call's hold on its object however the call ends; a closed object is no longer held.
class BusyMark {
public:
    BusyMark(CScannerLLD*& lld, bool shared) : lld_(lld), shared_(shared) {}
    ~BusyMark()
    {
        if (lld_) UnlockScannerClass(lld_, shared_);
    }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    CScannerLLD*& lld_;
    bool shared_;
};

// The flag bits' arguments, in the order they are checked.
bool ArgumentsPresent(DWORD code, const WCHAR* strIn, BSTR* pstrOut, void* pIn, std::size_t stSizeIn, void* pOut,
                      std::size_t* pstOutBuffSize)
{
    if (Has(code, LLD_CCF_XML_IN) && !strIn) return false;
    if (Has(code, LLD_CCF_XML_OUT) && !pstrOut) return false;
    if (Has(code, LLD_CCF_BUFFER_IN) && (!pIn || stSizeIn == 0)) return false;
    if (Has(code, LLD_CCF_VALUE_OUT) && (!pOut || !pstOutBuffSize || *pstOutBuffSize == 0)) return false;
    return true;
}

DWORD OpenCode(const WCHAR* strIn, std::size_t* pstOutBuffSize, CScannerLLD*& pLLD, void* pOut)
{
    const OpenDiagnostics diagnostics;
    ResetApiLog();
    const std::size_t capacity = *pstOutBuffSize;
    *pstOutBuffSize = 0;
    if (capacity < kHandleSize) return LLD_ERR_INVALID_PARAMETER;
    std::memset(pOut, 0, kHandleSize);
    return OpenScannerClass(strIn, pstOutBuffSize, pLLD, pOut);
}

DWORD GlobalCode(DWORD code, const WCHAR* strIn, BSTR* pstrOut, std::size_t* pstOutBuffSize, CScannerLLD*& pLLD,
                 void* pOut)
{
    switch (code) {
    case LLD_CC_GET_SCANNERS: return GetDeviceList(pstrOut);
    case LLD_CC_GET_NAMESPACES: return GetNamespaceList(pstrOut);
    case LLD_CC_OPEN_SCANNER: return OpenCode(strIn, pstOutBuffSize, pLLD, pOut);
    case LLD_CC_GET_SCHEMA: return GetSchemaForNamespace(strIn, pstrOut);
    default: return LLD_ERR_NOT_IMPLEMENTED;
    }
}

BOOL ControlScannerClass(void* pvDevHandle, DWORD code, const WCHAR* strIn, BSTR* pstrOut, void* pIn,
                         std::size_t stSizeIn, void* pOut, std::size_t* pstOutBuffSize, BSTR* pstrErrorOut)
{
    if (!pstrErrorOut) return FALSE;
    const bool device = Has(code, LLD_CCF_DEVICE);
    const bool shared = Has(code, LLD_CCF_SHARED_LOCK);
    CScannerLLD* pLLD = nullptr;
    BusyMark mark(pLLD, device && shared);
    DWORD result = device ? LockScannerClass(pvDevHandle, pLLD, shared) : 0;
    bool reached = result == 0;
    if (reached && !ArgumentsPresent(code, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutBuffSize)) {
        result = LLD_ERR_INVALID_PARAMETER;
        reached = false;
    }
    if (reached) {
        if (code == LLD_CC_CLOSE_SCANNER) result = CloseScannerClass(pLLD);
        else if (device) result = pLLD->DoControlCode(code, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutBuffSize);
        else result = GlobalCode(code, strIn, pstrOut, pstOutBuffSize, pLLD, pOut);
    } else if (code == LLD_CC_GET_SUPPORTED && pstrOut) {
        // Without an open object the caller still learns the model's capabilities.
        CComBSTR text;
        HMODULE module = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LoadEmbeddedSupportedSettings));
        if (CZNRBaseLLD::GetXMLfromResources(module, text, IDR_XML_SUPPORTED_SETTINGS)) {
            *pstrOut = text.Detach();
            result = 0;
        } else {
            ApiLogFmtError(u"default GetSupportedSettings GetXMLfromResources(IDR_XML_SUPPORTED_SETTINGS) failed");
        }
    }
    if (pLLD) {
        *pstrErrorOut = platform::AllocBstr(pLLD->GetLastError(result));
    } else if (code == LLD_CC_OPEN_SCANNER && result != 0) {
        // A failed open leaves no object to ask, but its caller still learns why, so a scanner
        // that is gone is told apart from one that is there and silent.
        const std::u16string text = DriverResultText(result).value_or(GetScannerErrorString(result));
        *pstrErrorOut = platform::AllocBstr(ResultXml(result, text));
    }
    return result == 0 ? TRUE : FALSE;
}

DWORD CheckReadArguments(void* pvDevHandle, BYTE* pbyBufferOut, std::size_t* pstActualSizeOut, BSTR* pstrMetaOut,
                         DWORD* pdwBoundary)
{
    struct Check {
        bool failed;
        DWORD code;
        const char16_t* message;
    };
    const Check checks[] = {
        {!pvDevHandle, LLD_ERR_INVALID_HANDLE, u"Read failed because pvDevHandle = NULL"},
        {!pbyBufferOut, LLD_ERR_INVALID_PARAMETER, u"Read failed because pbyBufferOut = NULL"},
        {!pstActualSizeOut, LLD_ERR_INVALID_PARAMETER, u"Read failed because pstActualSizeOut = NULL"},
        {pstActualSizeOut && *pstActualSizeOut == 0, LLD_ERR_INVALID_PARAMETER, u"Read failed because bufSize = 0"},
        {!pstrMetaOut, LLD_ERR_INVALID_PARAMETER, u"Read failed because pstrMetaOut = NULL"},
        {!pdwBoundary, LLD_ERR_INVALID_PARAMETER, u"Read failed because pdwBoundary = NULL"},
    };
    for (const Check& check : checks) {
        if (!check.failed) continue;
        ApiLogFmtError(check.message);
        return check.code;
    }
    return 0;
}

// What a Read wrote into the caller's variables, as its exit trace shows it.
struct ReadOutputs {
    BYTE firstByte = 0;
    std::intptr_t size = 0;
    BSTR meta = nullptr;
    DWORD boundary = 0;
};

BOOL ReadScannerClass(void* pvDevHandle, BYTE* pbyBufferOut, std::size_t* pstActualSizeOut, BSTR* pstrMetaOut,
                      DWORD* pdwBoundary, ReadOutputs& written)
{
    DWORD result = CheckReadArguments(pvDevHandle, pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary);
    if (result != 0) return FALSE;
    CScannerLLD* pLLD = nullptr;
    BusyMark mark(pLLD, false);
    result = LockScannerClass(pvDevHandle, pLLD, false);
    if (!pLLD) {
        ApiLogFmtError(u"Read failed because pLLD = NULL");
        return FALSE;
    }
    BSTR given = *pstrMetaOut;
    result = pLLD->Read(pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary);
    if (result != 0) {
        // Only what this call allocated is freed; the caller's own value stays the caller's.
        if (*pstrMetaOut != given) SysFreeString(*pstrMetaOut);
        const std::u16string error = pLLD->GetLastError(result);
        *pstrMetaOut = platform::AllocBstr(error);
        ApiLogFmtError(u"Read failed with err = %d, error string = %s", static_cast<int>(result), error.c_str());
    }
    written = {*pbyBufferOut, static_cast<std::intptr_t>(*pstActualSizeOut), *pstrMetaOut, *pdwBoundary};
    return result == 0 ? TRUE : FALSE;
}

// The library's load and unload, in place of a DLL entry point.
__attribute__((constructor)) void LibraryLoaded()
{
    SetModuleInstance(platform::ModuleOfAddress(reinterpret_cast<const void*>(&LibraryLoaded)));
    AddCommonFilesToPath(kPathMarker);
}

__attribute__((destructor)) void LibraryUnloaded()
{
    try {
        DestroyDeviceList();
    } catch (...) {
        OutputDebugStringW(u"scanlld: closing the open scanners at unload failed\n");
    }
}

} // namespace

SCANLLD_EXPORT BOOL Control(void* pvDevHandle, DWORD dwControlCode, const WCHAR* strIn, BSTR* pstrOut, void* pIn,
                            std::size_t stSizeIn, void* pOut, std::size_t* pstOutBuffSize, BSTR* pstrErrorOut)
{
    // The reset-hardware code is answered before anything is looked at; callers take it as success.
    if (dwControlCode == LLD_CC_RESET_HARDWARE) return static_cast<BOOL>(LLD_ERR_NOT_IMPLEMENTED);
    try {
        return ControlScannerClass(pvDevHandle, dwControlCode, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutBuffSize,
                                   pstrErrorOut);
    } catch (...) {
        ApiLogFmtError(u"Control failed because of an unexpected error, code 0x%X", dwControlCode);
        return FALSE;
    }
}

SCANLLD_EXPORT BOOL Read(void* pvDevHandle, BYTE* pbyBufferOut, std::size_t* pstActualSizeOut, BSTR* pstrMetaOut,
                         DWORD* pdwBoundary)
{
    try {
        // The exit trace shows only what the call wrote: a call that reaches no object leaves the
        // caller's variables as they were, which may hold anything.
        ReadOutputs written;
        const std::shared_ptr<ApiLog> log = GetApiLog();
        CFuncTraceHolder trace(*log, u"Read");
        trace.TraceMessage(u"pvDevHandle = 0x%p, pbyBufferOut = 0x%p, pstActualSizeOut = 0x%p, pstrMetaOut = 0x%p, "
                           u"pdwBoundary = 0x%p",
                           pvDevHandle, static_cast<void*>(pbyBufferOut), static_cast<void*>(pstActualSizeOut),
                           static_cast<void*>(pstrMetaOut), static_cast<void*>(pdwBoundary));
        trace.TraceParams(u"*pbyBufferOut = %d", &written.firstByte, TRACE_BYTE, u"*pstActualSizeOut = %d",
                          &written.size, TRACE_INTPTR, u"*pstrMetaOut = \r\n%s\r\n", &written.meta,
                          TRACE_WIDE_POINTER, u"*pdwBoundary = %d", &written.boundary, TRACE_LONG);
        return ReadScannerClass(pvDevHandle, pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary, written);
    } catch (...) {
        ApiLogFmtError(u"Read failed because of an unexpected error");
        return FALSE;
    }
}
