// The scanner object: the service's handle on the driver, one behind every client COM object
// (and, in service mode, one of the service's own). It loads the driver for itself, serves
// LockScanner, UnlockScanner and Control, and keeps the client's identity and named mappings.
//
// Threading: client objects are called on the service's COM thread; the object lock
// serialises lock, unlock and close. Lock order: object lock, then the read-session mark's
// lock; the connect lock is never held together with either.
#pragma once

#include <atomic>
#include <cstdint>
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

// A mapping name a client may hand the service: no path separators, except at the end of its
// namespace prefix ("Global\" for the machine-wide names clients use, or "Local\").
bool IsPlainMappingName(std::u16string_view name);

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
    std::u16string classKeyPath; // the device class key under HKLM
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
    // Reads into the client's raster blocks until lSessionBoundary (1..6) and writes the metadata
    // block into its metadata buffer (unless named "None"); scanner_read.cpp.
    virtual HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary);

    LONG GetClientPID() const { return clientProcessId_; }
    DWORD GetClientSession() const { return clientSession_; }
    IHALScannerParent* GetParent() const { return parent_; }
    void SetButtonPollEnabled(bool enabled) { buttonPollEnabled_ = enabled; }
    bool ButtonPollEnabled() const { return buttonPollEnabled_; }
    virtual int IdleTick(int) { return 0; }

    // Service stop (0), session (1, 2, 5-8), power (0x4004, 0x4006, 0x4012) and device (0x8000,
    // 0x8002, 0x8004) events. A client object passes them to its driver object; the service's
    // own object opens the device and runs its poll thread while the scanner is present and the
    // machine awake. Called on the control-handler or service thread (session_events.cpp).
    virtual HRESULT SessionStateChanged(DWORD eventType);
    // Every device event of the service's own object: an arrival of this model removes stale
    // copies of the program (stale_copies.cpp).
    virtual void DeviceEvent(DWORD eventType, const std::u16string& interfaceName, const CLSID& classId);
    // Whether the firmware updater is to be started: the scanner's firmware is older than the
    // driver's (base), never for the Q480 object.
    virtual bool IsFirmwareForUpdate();
    virtual bool IsCalibrationNeeded() { return false; }
    bool PollThreadRunning() const { return pollThread_ != nullptr; }
    // A poll thread that did not stop in time still runs: the object must stay alive.
    bool PollThreadAbandoned() const { return pollThreadAbandoned_; }
    // HKLM "Software\Corvane\<model>" DisableButtons (32-bit view), 0 when unreadable.
    static DWORD GetDisableButtons(const char16_t* modelWord);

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
    const ScannerSettings& Settings() const { return settings_; }
    bool IsOwnObject() const { return settings_.ownObject; }

    // The poll thread's body. Contract: clear threadInitialised at the start; set it and
    // signal readyEvent once started; run until stopEvent is signalled; signal readyEvent at
    // the end. The base body holds a second driver object open meanwhile.
    virtual DWORD PollThreadProc();
    // How long a start or stop waits for the poll thread (60000 ms).
    DWORD pollThreadWaitMs_ = 60000;
    HANDLE stopEvent_ = nullptr;
    HANDLE readyEvent_ = nullptr;
    std::atomic<bool> threadInitialised_{false};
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
    void FreeDriver();
    HRESULT NotifyDriver(DWORD eventType);
    void OwnObjectEvent(DWORD eventType);
    void RunLaunchChecks();
    void EndFirmwareUpdater();
    void StartPollThread(bool& abandoned);
    void StopPollThread();
    static DWORD PollThreadStart(void* scanner);

    // The read path (scanner_read.cpp). ReadCall holds one call's objects and progress;
    // ChunkFields one chunk's Result texts.
    struct ReadCall;
    class ChunkFields;
    // A client buffer the reads write into, kept attached from one read of a job to the next.
    struct HeldBuffer {
        std::u16string name;
        CComPtr<IZNRVBuffer> buffer;
    };
    // What the reads of a job keep from one to the next: the client's buffers, the blocks over
    // the raster buffer and the chunk descriptor.
    struct HeldRead {
        HeldBuffer raster;
        HeldBuffer meta;
        CComPtr<IZNRRasterBlocks> blocks;
        CComPtr<IZNRRasterBlockDescriptor> chunk;
    };
    HRESULT PrepareRead(ReadCall& call, BSTR rasterName, BSTR metaName);
    HRESULT AttachClientBuffer(HeldBuffer& held, BSTR name, CComPtr<IZNRVBuffer>& buffer);
    HRESULT ReadBlocks(ReadCall& call);
    // Fills the current block; false when a block mapping call failed.
    bool ReadChunks(ReadCall& call, ULONGLONG blockSize);
    std::int64_t RemainingAfterSpaceTest(ReadCall& call, std::int64_t remaining);
    void RecordReadFailure(ReadCall& call, BSTR errorXml, LONG boundary);
    void RecordDriverError(ReadCall& call, bool errorLoaded, int code);
    void FetchBackgroundData(ReadCall& call);
    HRESULT WriteMetaBlock(ReadCall& call);
    // Sets the chunk descriptor from one chunk's Result; false when a format text, the side or
    // the scan mode is missing (or the descriptor refuses a value).
    bool CopyMetaToRasterBlock(const ChunkFields& fields, IZNRRasterBlockDescriptor* descriptor,
                               bool firstChunk, bool& duplex);

    IHALScannerParent* const parent_;
    const ScannerSettings settings_;
    LONG clientProcessId_ = 0;
    DWORD clientSession_ = 0xFFFFFFFF;
    bool locked_ = false;
    std::atomic<bool> buttonPollEnabled_{true}; // written by the service's threads, read by the poll thread
    bool countersEnabled_ = false;
    std::recursive_mutex objectLock_;
    std::map<std::u16string, HANDLE> namedMappings_;
    HMODULE driverModule_ = nullptr;
    LldControlFunction control_ = nullptr;
    LldReadFunction read_ = nullptr;
    bool opened_ = false;
    void* deviceHandle_ = nullptr;
    std::unique_ptr<MSXML6StoreSTL> resultStore_;  // the driver's answers
    std::unique_ptr<MSXML6StoreSTL> requestStore_; // the "Operation" document of a Read
    HeldRead held_;                                  // of the job being read
    CComPtr<IZNRRasterBlocks> rasterBlocks_; // made by code 16, dropped by code 17
    std::recursive_mutex ownEventsLock_;     // the own object's events come from two threads
    HANDLE pollThread_ = nullptr;
    bool pollThreadAbandoned_ = false;
    DWORD updaterProcessId_ = 0;
};

class CZNRHALScanner : public CZNRHALScannerBase {
    Q480_LOG_CLIENT(u"")

public:
    CZNRHALScanner(IHALScannerParent* parent, ScannerSettings settings);
    bool IsFirmwareForUpdate() override { return false; }
    // Sends the panel's screens again (after every open of the device).
    void RefreshLCD() override;

protected:
    // The button-poll thread: the panel kept current and the buttons polled every half second.
    DWORD PollThreadProc() override;

private:
    // This object as the poll thread and the panel display see it (scanner_buttons.cpp).
    class PollHost;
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
