// The in-process HAL's COM class: its constant texts and the barrier around each method.
#include "inproc_class.h"

#include <exception>
#include <new>

#include "inproc_ids.h"
#include "inproc_module.h"

namespace {

InProcTexts Q480Texts()
{
    InProcTexts texts;
    texts.model = u"Q480";
    // The loop index is the position in kServiceClasses, so the GUID texts keep that table's
    // order.
    for (std::size_t digit = 0; digit < kServiceClasses.size(); ++digit)
        texts.serviceClasses[digit] = platform::GuidToString(kServiceClasses[digit]);
    texts.ownFileName = u"scanhalinproc.dll";
    texts.pluginFileName = u"scanuiplugin.dll";
    return texts;
}

// Runs one operation; an exception becomes its HRESULT instead of crossing the COM boundary.
template <class Operation>
HRESULT Guarded(Operation&& operation) noexcept
{
    // The operation runs inside the try, and Guarded is noexcept, so an exception that got past
    // these handlers would end the process. The catch-all has to stay last.
    try {
        // An HRESULT the operation returns, failure or success code alike, passes through
        // unchanged; only exceptions are translated.
        return operation();
    } catch (const platform::ComError& error) {
        return error.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace

// This is the module object whose lock count DllCanUnloadNow tests.
platform::ComModule& CZNRHALQ480InProc::Module() { return InProcModule(); }

CZNRHALQ480InProc::CZNRHALQ480InProc() : scanner_(Q480Texts()) {}

HRESULT CZNRHALQ480InProc::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout)
{
    // Capturing by reference is fine here because Guarded runs the lambda before it returns.
    return Guarded([&] { return scanner_.raw_LockScanner(lPID, lpStatus, dwTimeout); });
}

HRESULT CZNRHALQ480InProc::raw_UnlockScanner(LONG* lpStatus)
{
    return Guarded([&] { return scanner_.raw_UnlockScanner(lpStatus); });
}

HRESULT CZNRHALQ480InProc::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut)
{
    return Guarded([&] { return scanner_.raw_Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut); });
}

HRESULT CZNRHALQ480InProc::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary)
{
    return Guarded([&] { return scanner_.raw_Read(strMMRasterName, strMMMetaData, lSessionBoundary); });
}

HRESULT CZNRHALQ480InProc::raw_Configure(LONG lPosition, IUnknown* modPrecursor, IUnknown* modSuccessor,
                                         IUnknown* pipeline, BSTR strSettings)
{
    // Configure ignores lPosition and modSuccessor. It answers E_INVALIDARG for a precursor or
    // null settings, but by then it has already taken over the pipeline.
    return Guarded([&] { return scanner_.Configure(lPosition, modPrecursor, modSuccessor, pipeline, strSettings); });
}

HRESULT CZNRHALQ480InProc::raw_Produce(IUnknown* plData)
{
    // Produce calls the embedded object's own raw_Read, so one barrier covers the read and the
    // metadata handover.
    return Guarded([&] { return scanner_.Produce(plData); });
}

HRESULT CZNRHALQ480InProc::raw_CreateMMFile(BSTR strName, LONG lReqSize)
{
    // The request travels as XML control text: a size of 4096 becomes <ReqSize>4096</ReqSize>,
    // with markup in the name escaped.
    return Guarded([&] { return scanner_.CreateMMFile(strName, lReqSize); });
}

HRESULT CZNRHALQ480InProc::raw_ReleaseMMFile(BSTR strName)
{
    return Guarded([&] { return scanner_.ReleaseMMFile(strName); });
}

HRESULT CZNRHALQ480InProc::raw_DLLPath(BSTR* strDLLPath)
{
    return Guarded([&] { return scanner_.raw_DLLPath(strDLLPath); });
}
