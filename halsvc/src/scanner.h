// The scanner object: the service's handle on the driver, one behind every client COM object
// (and, in service mode, one of the service's own). It loads the driver for itself, serves
// LockScanner, UnlockScanner and Control, and keeps the client's identity and named mappings.
//
// Threading: client objects are called on the service's COM thread; the object lock
// serialises lock, unlock and close. Lock order: object lock, then the read-session mark's
// lock; the connect lock is never held together with either.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lld_api.h"
#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"
#include "platform/handles.h"
#include "platform/modules.h"
#include "support/log_client.h"
#include "znr/znr_memmgr.h"

class MSXML6StoreSTL;

namespace halsvc {

class CZNRHALScannerBase;

// The callbacks every scanner object keeps to its owner (the service module for its own
// object, the COM object for a client object).
class IHALScannerParent {
public:
    virtual void ReleaseScanner() = 0;
    virtual void PurgeDeadClients() = 0;
    virtual void RegisterClient(CZNRHALScannerBase* scanner, LONG processId) = 0;
    virtual void UnregisterClient(CZNRHALScannerBase* scanner) = 0;

protected:
    ~IHALScannerParent() = default;
};

// The service's answers beyond the common HRESULTs.
inline constexpr HRESULT kHalDriverFailed = 12;
inline constexpr HRESULT kHalBusy = 170; // ERROR_BUSY: in use, or a read session is marked

// What a scanner object is constructed with.
struct ScannerSettings {
    std::u16string symbolicName;
    std::u16string driverFile = kScanLldFileName;
    std::u16string firmwareUpdater;
    bool ownObject = false;
};

class CZNRHALScannerBase : public LogClient {
    Q480_LOG_CLIENT(u"")

public:
    CZNRHALScannerBase(IHALScannerParent* parent, ScannerSettings settings);
    ~CZNRHALScannerBase() override;
    CZNRHALScannerBase(const CZNRHALScannerBase&) = delete;
    CZNRHALScannerBase& operator=(const CZNRHALScannerBase&) = delete;

    virtual HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout);
    virtual HRESULT raw_UnlockScanner(LONG* lpStatus);
    virtual HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);

    LONG GetClientPID() const { return clientProcessId_; }
    DWORD GetClientSession() const { return clientSession_; }
    IHALScannerParent* GetParent() const { return parent_; }
    void SetButtonPollEnabled(bool enabled) { buttonPollEnabled_ = enabled; }
    bool ButtonPollEnabled() const { return buttonPollEnabled_; }
    virtual int IdleTick(int) { return 0; }

    virtual bool OpenScanner();
    virtual void CloseScanner();
    virtual BOOL ReadLLD(void* deviceHandle, BYTE* buffer, std::size_t* size, BSTR* metadata, DWORD* boundary);
    // Copies the scanner's maintenance counters into the registry when enabled; always 1.
    virtual int UpdateCounters(void* deviceHandle);
    virtual void RefreshLCD() {}
    virtual void OnScannerClosed() {}

    bool HasDriver() const { return control_ != nullptr; }
    bool IsOpen() const { return opened_; }
    bool IsLocked() const { return locked_; }

    // Calls into this object in progress on the COM thread; the purge leaves such an object alone.
    int callsInProgress = 0;

protected:
    // One driver Control call; the result XML is freed here whatever happened, after
    // inUse (when given) learnt whether it reports "in use".
    BOOL CallDriver(void* deviceHandle, DWORD code, BSTR textIn, BSTR* textOut, void* bufferIn, std::size_t sizeIn,
                    void* bufferOut, std::size_t* sizeOut, bool* inUse = nullptr, std::u16string* resultXml = nullptr);
    void* DeviceHandle() const { return deviceHandle_; }
    // Clears the read-session mark when this object's client owns it.
    void ReleaseReadSessionMark();

    bool unloadDriverOnDeviceRemove_ = false;

private:
    HRESULT ServeDriverCode(BYTE code, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
    HRESULT OpenForClient();
    HRESULT CloseForClient();
    HRESULT AllocateRasterBlocks(BSTR strXMLIn, BSTR* strXMLOut);
    HRESULT KeepNamedMapping(BSTR strXMLIn);
    HRESULT ReleaseNamedMapping(BSTR strXMLIn);
    HRESULT PassThrough(BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
    HRESULT RegisterForButtons(VARIANT* pvBufIn);
    // The client process id of codes 33 and 35: E_FAIL for another type than VT_UI4,
    // E_ACCESSDENIED when it is not the caller's.
    HRESULT DeclaredProcessId(VARIANT* pvBufIn, const char16_t* codeName, LONG& processId);
    HRESULT SetClientIdentity(VARIANT* pvBufIn);
    HRESULT ExtractHelp(BSTR strXMLIn);
    // Whether a process id a client declares is the caller's own (a call from this process
    // declares what it likes); a mismatch is logged under what.
    bool IsCallersProcess(LONG processId, const char16_t* what);
    bool IsInUse(const std::u16string& resultXml);
    void LoadDriver();

    IHALScannerParent* const parent_;
    const ScannerSettings settings_;
    LONG clientProcessId_ = 0;
    DWORD clientSession_ = 0xFFFFFFFF;
    bool locked_ = false;
    bool buttonPollEnabled_ = true;
    bool countersEnabled_ = false;
    std::recursive_mutex objectLock_;
    std::map<std::u16string, HANDLE> namedMappings_;
    HMODULE driverModule_ = nullptr;
    LldControlFunction control_ = nullptr;
    LldReadFunction read_ = nullptr;
    bool opened_ = false;
    void* deviceHandle_ = nullptr;
    std::unique_ptr<MSXML6StoreSTL> resultStore_;
    CComPtr<IZNRRasterBlocks> rasterBlocks_; // made by code 16, dropped by code 17
};

class CZNRHALScanner : public CZNRHALScannerBase {
    Q480_LOG_CLIENT(u"")

public:
    CZNRHALScanner(IHALScannerParent* parent, ScannerSettings settings);
};

// The process-wide state every scanner object shares.
struct ScannerProcessState {
    std::mutex connectLock; // around every driver open
    std::mutex readSessionLock;
    bool readSessionMarked = false;
    LONG readSessionOwner = 0;
};
ScannerProcessState& ProcessState();

} // namespace halsvc
