// The in-process HAL's COM class CZNRHALQ480InProc: IZNRHAL (default), IZNRMemMgr,
// IZNRUIModule and IZNRModule over one embedded CZNRHALScannerInProc.
#pragma once

#include "platform/com/object.h"
#include "scanner_inproc.h"
#include "znr/znr_hal.h"
#include "znr/znr_module.h"

// Each method passes its arguments to the embedded object's operation of the same name, behind
// a barrier that keeps exceptions from crossing the COM boundary. Aggregatable. Threading: as
// CZNRHALScannerInProc.
class CZNRHALQ480InProc : public platform::ComObjectRoot,
                          public platform::DispatchWithoutTypeInfo<IZNRHAL>,
                          public platform::DispatchWithoutTypeInfo<IZNRMemMgr>,
                          public platform::DispatchWithoutTypeInfo<IZNRUIModule>,
                          public platform::DispatchWithoutTypeInfo<IZNRModule> {
public:
    using Interfaces = platform::InterfaceMap<IZNRHAL, platform::Through<IDispatch, IZNRHAL>, IZNRMemMgr, IZNRUIModule,
                                              IZNRModule>;
    static platform::ComModule& Module();

    CZNRHALQ480InProc();

    // IZNRHAL; raw_Control also serves IZNRModule.
    HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override;
    HRESULT raw_UnlockScanner(LONG* lpStatus) override;
    HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override;
    HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override;
    // IZNRModule.
    HRESULT raw_Configure(LONG lPosition, IUnknown* modPrecursor, IUnknown* modSuccessor, IUnknown* pipeline,
                          BSTR strSettings) override;
    HRESULT raw_Produce(IUnknown* plData) override;
    // IZNRMemMgr.
    HRESULT raw_CreateMMFile(BSTR strName, LONG lReqSize) override;
    HRESULT raw_ReleaseMMFile(BSTR strName) override;
    // IZNRUIModule.
    HRESULT raw_DLLPath(BSTR* strDLLPath) override;

private:
    CZNRHALScannerInProc scanner_;
};
