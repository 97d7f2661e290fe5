// The in-process HAL's working object: it lists the service classes, binds one service
// instance, forwards locks, control codes and reads to it, and is the source module of the
// platform's pipeline and the memory manager's HAL.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/com/com_ptr.h"
#include "support/log_client.h"
#include "znr/znr_hal.h"
#include "znr/znr_memmgr.h"
#include "znr/znr_module.h"

// The constant texts the owning class gives the object.
struct InProcTexts {
    std::u16string model;                          // "Q480"
    std::array<std::u16string, 10> serviceClasses; // registry form, one pair of braces, by digit
    std::u16string ownFileName;                    // "scanhalinproc.dll"
    std::u16string pluginFileName;                 // "scanuiplugin.dll"
};

// Threading: any thread. LockScanner and UnlockScanner hold one lock for the whole forwarded
// call; Control, Read, binding and the pipeline operations take none, so a client binds (code
// 14) before it uses the object from several threads, and the pipeline host calls Configure
// and Produce one at a time. Unbound -> bound happens once; the binding lasts the object's life.
class CZNRHALScannerInProc : public LogClient {
    Q480_LOG_CLIENT(u"CZNRHALScannerInProc Interface")

public:
    explicit CZNRHALScannerInProc(InProcTexts texts);
    ~CZNRHALScannerInProc() override;
    CZNRHALScannerInProc(const CZNRHALScannerInProc&) = delete;
    CZNRHALScannerInProc& operator=(const CZNRHALScannerInProc&) = delete;

    // IZNRHAL.
    HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout);
    HRESULT raw_UnlockScanner(LONG* lpStatus);
    HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary);
    HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);

    // IZNRModule (pipeline_source.cpp).
    HRESULT Configure(LONG lPosition, IUnknown* modPrecursor, IUnknown* modSuccessor, IUnknown* pipeline,
                      BSTR strSettings);
    HRESULT Produce(IUnknown* plData);

    // IZNRMemMgr (pipeline_source.cpp).
    HRESULT CreateMMFile(BSTR strName, LONG lReqSize);
    HRESULT ReleaseMMFile(BSTR strName);

    // IZNRUIModule: the configuration plug-in beside this library.
    HRESULT raw_DLLPath(BSTR* strDLLPath);

    // A control code without buffers whose answer text is not wanted, through raw_Control.
    HRESULT SendHALControl(LONG lControlCode, BSTR strXMLIn);

private:
    HRESULT ForwardControl(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
    HRESULT Bind(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
    // Creates the service object and tells it this process's id (code 35). The result of the
    // step that did not answer S_OK, else S_OK.
    HRESULT CreateService(const GUID& serviceClass);
    std::u16string ClassListXml() const;
    HRESULT HandOverMetadata(IZNRRasterBlocks* blocks, IZNRRasterBlockDescriptor* descriptor, HRESULT readResult);

    std::recursive_mutex lockUnlock_; // LockScanner and UnlockScanner
    std::atomic<bool> locked_{false};
    CComPtr<IZNRHAL> service_;
    CComPtr<IZNRVBuffer> metaBuffer_;
    CComPtr<IZNRPipelineControl> pipelineControl_;
    const InProcTexts texts_;
};
