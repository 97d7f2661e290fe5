// The scanner object: the service's handle on the driver, one behind every client COM object
// (and, in service mode, one of the service's own). It loads the driver for itself, serves
// LockScanner, UnlockScanner and Control, and keeps the client's identity and named mappings.
//
// Threading: a client object is bound to a thread of its own (object_thread.h): its calls, its
// session notifications and its destruction run there. It serves one call at a time: a call that
// arrives while another of the same object is in progress (dispatched inside the driver's
// message-pumping wait, e.g. a close from a client's second thread during its Read) is refused
// and changes nothing, but for a cancel during its Read, which the read carries out after its next
// chunk. Other threads read only what is atomic here (the client's process id, whether a call is
// in progress). The service's own object is told its events on a thread of its own, one at a
// time (service_module.h), and its poll thread makes driver calls of its own. Locks here: the
// connect lock (around every driver open, waited for with messages pumped, never entered twice by
// one thread), then inside it the panel lock of a refresh; the read-session mark's lock, held
// only to read or change the mark. No lock is held across a driver call but the connect lock
// (around the open).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lld_api.h"
#include "operation_document.h"
#include "platform/com/com_ptr.h"
#include "platform/com/peer_account.h"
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

// The local user of the call the calling thread serves: the caller's (from its connection) inside
// a call from another process, this process's user otherwise.
std::uint32_t ServedUser();
// Whether the user is root or the service's own user, whose clients the service trusts.
bool IsServiceOwner(std::uint32_t user);

// The callbacks every scanner object keeps to its owner (the service module for its own
// object, the COM object for a client object).
class IHALScannerParent {
public:
    // Releases the scanner object unless it was released already (from any thread but its own;
    // it goes on its own thread once no call of it is in progress there). Returns at once.
    virtual void ReleaseScanner() = 0;
    virtual void PurgeDeadClients() = 0;
    virtual void RegisterClient(CZNRHALScannerBase* scanner, LONG processId) = 0;
    virtual void UnregisterClient(CZNRHALScannerBase* scanner) = 0;

protected:
    ~IHALScannerParent() = default;
};

// The longest texts a control code takes: the short ones (an XPath, a button name, a mapping's
// or a help file's request, the firmware's locator, the pass-through numbers) and a settings
// document (codes 8 and 40, the scanner's supported settings, some 52,000 characters, with room;
// also every code that reads no text). A longer one is refused before anything reads it.
inline constexpr UINT kShortControlTextChars = 2048;
inline constexpr UINT kDocumentControlTextChars = 128 * 1024;
// The longest text control code `code` takes.
UINT MaxControlTextChars(BYTE code);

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
    // machine awake. One event at a time, on the object's own thread (session_events.cpp).
    virtual HRESULT SessionStateChanged(DWORD eventType);
    // When the machine resumed (GetTickCount64), as the service's handler was told, for the own
    // object's next resume event: the driver then keeps the presses recorded since.
    void NoteResumeTime(ULONGLONG tick) { resumedAt_ = tick; }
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
    // The own object's open that a stop ended still runs in the driver, on a thread of its own:
    // the object and the driver must stay until the process ends.
    bool OpenLeftRunning() const { return openLeftRunning_; }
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
    // A call of this object is in progress (on its thread); the purge leaves it alone.
    bool HasCallInProgress() const { return callsInProgress_ > 0; }
    // For a client that died or a service that stops, from any thread: this object's calls end
    // soon, a lock's wait at its next slice (answered as at a stop), a Read at its next chunk (as
    // a cancel ends it), an open before it reaches the driver; so do the waits of its later calls.
    // A driver wait already under way ends when a quit is posted to its thread (ClientObject).
    void AbandonCalls();

    // The plain poll-thread start and stop (plain waits of pollThreadWaitMs_); nothing in the
    // service calls them, SessionStateChanged has forms of its own (session_events.cpp).
    void StartPollThread();
    void StopPollThread();
    // HKLM "Software\Corvane\<model>\SleepTime" (32-bit view): ExtendedSleepTime into extended
    // (0 unless it, Max and Min read and Min equals Max) and Max into maximum; whether extended is set.
    static bool GetSleepTime(const char16_t* modelWord, DWORD& extended, DWORD& maximum);
    // Whether a timed action is due: minutes (A) and period minutes (B) against the times of the
    // first and last due answers, restarted whenever the named event is found signalled.
    static bool CheckTimedEvent(const char16_t* eventName, DWORD minutes, DWORD periodMinutes);
    // Consumes the named event's signal (a 0 ms wait); 1.
    static int ClearNamedEvent(const char16_t* eventName);
    // Signals the named event; 1.
    static int SignalNamedEvent(const char16_t* eventName);

protected:
    // One driver Control call; the result XML is freed here whatever happened, after
    // inUse (when given) learnt whether it reports "in use". A lock waits in slices
    // (LockInSlices); opens go through OpenDriverObject.
    BOOL CallDriver(void* deviceHandle, DWORD code, BSTR textIn, BSTR* textOut, void* bufferIn, std::size_t sizeIn,
                    void* bufferOut, std::size_t* sizeOut, bool* inUse = nullptr, std::u16string* resultXml = nullptr);
    // One open of this object's device into handle. The own object's opens hold the connect
    // lock around it; a client's open does not, so it waits for the holder its own time-out
    // whatever other clients' opens wait for.
    BOOL OpenDriverObject(void*& handle, bool* inUse = nullptr, std::u16string* resultXml = nullptr);
    // The own object's open: OpenDriverObject on a thread of its own while this thread waits with
    // messages pumped, so that a quit posted to this thread (a stop) ends the wait at once, whatever
    // the scanner does meanwhile. An open so left runs on (OpenLeftRunning) and closes what it
    // opened; FALSE.
    BOOL OpenOwnDriverObject(void*& handle);
    // The driver's lock with its time-out (INFINITE: no limit), as one wait a stop can end.
    BOOL LockInSlices(void* deviceHandle, const void* bufferIn, std::size_t sizeIn, DWORD timeout, BSTR* result);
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
    // The code table's answer to this call of the code (scanner_control.cpp): S_OK, E_NOTIMPL for a
    // code the service does not serve, E_ACCESSDENIED for a caller the code is not for; logged.
    HRESULT CheckCodeRight(BYTE code, BSTR textIn, const VARIANT& bufferIn);
    // Whether the XPath selects a double-feed decision button of the driver's supported settings.
    bool IsDecisionButton(BSTR path);
    // Code 14. A failed open answers E_FAIL (170 for "in use") with the driver's result XML in
    // strXMLOut, so the client can tell a scanner that is gone from one that is silent.
    HRESULT OpenForClient(BSTR* strXMLOut);
    HRESULT CloseForClient();
    // The destructor's unlock and close: the marks are cleared whatever the driver answers.
    void ReleaseDriverObject();
    // The driver's unlock and close for this object's handle, each logged; whether it succeeded.
    bool SendUnlock();
    bool SendClose();
    // Logs a call refused because another call of this object is in progress; answer.
    HRESULT RefusedCall(HRESULT answer);
    HRESULT AllocateRasterBlocks(BSTR strXMLIn, BSTR* strXMLOut);
    HRESULT KeepNamedMapping(BSTR strXMLIn);
    HRESULT ReleaseNamedMapping(BSTR strXMLIn);
    HRESULT PassThrough(BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
    // Code 33: pauses the service's button poll for this client's process.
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
    // The driver's resume, for the presses recorded before `resumedAt`.
    void SendResume(ULONGLONG resumedAt);
    void RunLaunchChecks();
    void EndFirmwareUpdater();
    enum class PollThreadLaunch { Running, Failed, Abandoned };
    // The own object's start for its events (waits with messages pumped).
    void StartPollThreadForEvent();
    // The thread start shared by both forms: creates the thread and waits (wait) for its ready
    // signal. A thread that neither answers nor ends in time is abandoned, keeping what it uses.
    PollThreadLaunch LaunchPollThread(DWORD (*wait)(HANDLE, DWORD));
    // Asks the thread to stop, waits (wait), then closes the events and the device; a thread
    // that does not end in time is abandoned.
    void EndPollThread(DWORD (*wait)(HANDLE, DWORD));
    // Whether the thread, asked to stop, ended within pollThreadWaitMs_ (waited for with wait).
    bool PollThreadEnded(DWORD (*wait)(HANDLE, DWORD));
    static DWORD PollThreadStart(void* scanner);
    // Counts a call of this object for its duration; Refused() when another was in progress.
    class ObjectCall;
    // Marks this object's Read for its duration: a cancel (code 11) may come in meanwhile.
    class ReadInProgress {
    public:
        explicit ReadInProgress(CZNRHALScannerBase& scanner) : scanner_(scanner) { scanner_.readInProgress_ = true; }
        ~ReadInProgress();
        ReadInProgress(const ReadInProgress&) = delete;
        ReadInProgress& operator=(const ReadInProgress&) = delete;

    private:
        CZNRHALScannerBase& scanner_;
    };

    // The read path (scanner_read.cpp). ReadCall holds one call's objects and progress.
    struct ReadCall;
    // A client buffer the reads write into, kept attached while the client names it.
    struct HeldBuffer {
        std::u16string name;
        CComPtr<IZNRVBuffer> buffer;
    };
    // What the reads keep from one to the next, across the client's jobs, until a read fails:
    // the client's buffers, the blocks over the raster buffer and the chunk descriptor.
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
    void RecordReadFailure(ReadCall& call, BSTR errorXml, LONG boundary, bool blockEmpty);
    void RecordDriverError(ReadCall& call, bool errorLoaded, int code);
    void FetchBackgroundData(ReadCall& call);
    HRESULT WriteMetaBlock(ReadCall& call);
    // Sets the chunk descriptor from one chunk's Result; false when a format text, the side or
    // the scan mode is missing (or the descriptor refuses a value).
    bool CopyMetaToRasterBlock(const ChunkFields& fields, IZNRRasterBlockDescriptor* descriptor,
                               bool firstChunk, bool& duplex);
    // Ends the job after the chunk just read, for a cancel that came in during the Read.
    void EndJobOnCancel(ReadCall& call);
    // Sends the driver the cancel the client asked during a Read, if one is pending.
    void SendPendingCancel();

    IHALScannerParent* const parent_;
    const ScannerSettings settings_;
    std::atomic<LONG> clientProcessId_{0};
    DWORD clientSession_ = 0xFFFFFFFF;
    bool locked_ = false;
    std::atomic<bool> buttonPollEnabled_{true}; // written by the service's threads, read by the poll thread
    bool countersEnabled_ = false;
    std::atomic<int> callsInProgress_{0};
    bool readInProgress_ = false;
    // A cancel came in during the Read, for its next chunk (set from other threads too).
    std::atomic<bool> cancelPending_{false};
    std::atomic<bool> callsAbandoned_{false};
    std::map<std::u16string, HANDLE> namedMappings_;
    // Each kept mapping on its caller's account, given back after its handle is closed.
    std::map<std::u16string, platform::PeerCharge> namedMappingCharges_;
    HMODULE driverModule_ = nullptr;
    LldControlFunction control_ = nullptr;
    LldReadFunction read_ = nullptr;
    bool opened_ = false;
    void* deviceHandle_ = nullptr;
    std::unique_ptr<MSXML6StoreSTL> resultStore_;  // the driver's answers
    OperationDocument operation_;                  // of a Read
    HeldRead held_;                                  // of the client's reads
    CComPtr<IZNRRasterBlocks> rasterBlocks_; // made by code 16, dropped by code 17
    HANDLE pollThread_ = nullptr;
    DWORD pollThreadId_ = 0;
    bool pollThreadAbandoned_ = false;
    bool openLeftRunning_ = false;
    DWORD updaterProcessId_ = 0;
    ULONGLONG resumedAt_ = 0; // 0: the resume event's own arrival
};

class CZNRHALScannerBase::ObjectCall {
public:
    explicit ObjectCall(CZNRHALScannerBase& scanner)
        : scanner_(scanner), refused_(scanner_.callsInProgress_.fetch_add(1) > 0)
    {
    }
    ~ObjectCall() { --scanner_.callsInProgress_; }
    ObjectCall(const ObjectCall&) = delete;
    ObjectCall& operator=(const ObjectCall&) = delete;
    bool Refused() const { return refused_; }

private:
    CZNRHALScannerBase& scanner_;
    const bool refused_;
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

// The connect lock: a semaphore of count 1, waited for with messages pumped, so that a thread
// waiting for another thread's open keeps serving its callers meanwhile. Not re-entrant.
class ConnectLock {
public:
    ConnectLock();
    ~ConnectLock();
    ConnectLock(const ConnectLock&) = delete;
    ConnectLock& operator=(const ConnectLock&) = delete;
    void lock();
    void unlock();

private:
    HANDLE semaphore_;
};

// The process-wide state every scanner object shares.
struct ScannerProcessState {
    ConnectLock connectLock; // around every driver open
    // Set once the service is told to stop: scanner waits still in progress end.
    std::atomic<bool> stopping{false};
    std::mutex readSessionLock;
    bool readSessionMarked = false;
    LONG readSessionOwner = 0;
};
ScannerProcessState& ProcessState();

} // namespace halsvc
