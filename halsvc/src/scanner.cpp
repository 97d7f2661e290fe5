// The scanner object's life cycle: driver binding, open, close, client locks and identity.
#include "scanner.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/com/bstr_holders.h"
#include "platform/com/remote.h"
#include "platform/profile.h"
#include "platform/sessions.h"
#include "platform/sync.h"
#include "support/func_trace.h"
#include "support/utilities.h"
#include "support/xml/msxml6_store.h"

namespace halsvc {
namespace {

// Binds a scanner object to its driver library and records in opened_, locked_ and deviceHandle_
// what the driver has granted. Control calls go through CallDriver, which hands timed lock
// requests to LockInSlices; reads go through ReadLLD. OpenScanner retries under a lock shared by
// the process, while OpenForClient tries once and returns the driver's error text. The objects
// share ProcessState, whose stopping flag ends waits and retries. Teardown must run in order:
// unlock, close, then free the library.
constexpr int kOpenAttempts = 10;
constexpr DWORD kOpenRetryPauseMs = 500;
// The longest one driver lock call waits; a longer lock is a series of them.
constexpr DWORD kLockSliceMs = 250;
// What a lock still waiting when the service stops answers: the driver's "cannot be reached".
constexpr char16_t kStoppingXml[] =
    u"<Result><ErrorCode>32777</ErrorCode><Description>The service is stopping</Description></Result>";

using Clock = std::chrono::steady_clock;

} // namespace

std::uint32_t ServedUser()
{
    const std::optional<platform::CallerIdentity> caller = platform::CurrentCaller();
    // With no identified caller, the work counts as that of the process's own user, for whom
    // IsServiceOwner is true.
    return caller ? caller->userId : ::geteuid();
}

bool IsServiceOwner(std::uint32_t user) { return user == 0 || user == ::geteuid(); }

// Starts at 1 of at most 1, that is, free. A semaphore has no owning thread, so a second lock() by
// the holder waits like any other.
ConnectLock::ConnectLock() : semaphore_(CreateSemaphoreW(nullptr, 1, 1, nullptr)) {}

ConnectLock::~ConnectLock()
{
    if (semaphore_)
        CloseHandle(semaphore_);
}

void ConnectLock::lock() { WaitWithMessagePump(semaphore_, INFINITE); }

// Must follow a lock(): with a maximum count of 1, a surplus release is refused.
void ConnectLock::unlock() { ReleaseSemaphore(semaphore_, 1, nullptr); }

ScannerProcessState& ProcessState()
{
    // Initialized once even if several threads make the first call together.
    static ScannerProcessState* state = new ScannerProcessState; // poll threads left running may still use it
    return *state;
}

CZNRHALScannerBase::CZNRHALScannerBase(IHALScannerParent* parent, ScannerSettings settings)
    : parent_(parent), settings_(std::move(settings)), resultStore_(std::make_unique<MSXML6StoreSTL>())
{
    CoFreeUnusedLibraries();
    CFuncTraceHolder trace(*this, u"CZNRHALScannerBase");
    // A driver that does not load is not reported to the creator; the object exists without one
    // and later calls test HasDriver().
    LoadDriver();
    std::u16string modelFolder;
    // Counters are switched on by a nonzero entry in the model's HWProps.ini; a missing file or
    // entry gives the default 0.
    if (GetModelFolder(u"Q480", modelFolder))
        countersEnabled_ = GetPrivateProfileIntW(u"HAL", u"UpdateCountersInRegistry", 0,
                                                 (modelFolder + u"HWProps.ini").c_str()) != 0;
}

void CZNRHALScannerBase::LoadDriver()
{
    Q480_LOG_INFO(u"Attempting to load LLD named %s", settings_.driverFile.c_str());
    driverModule_ = LoadLibraryW(settings_.driverFile.c_str());
    if (!driverModule_) {
        Q480_LOG_ERROR(u"Failed to Load LLD Name: %s, GetLastError=0x%08X", settings_.driverFile.c_str(),
                       GetLastError());
        return;
    }
    control_ = reinterpret_cast<LldControlFunction>(GetProcAddress(driverModule_, kScanLldControlExport));
    if (!control_)
        Q480_LOG_ERROR(u"Failed to import Control function, GetLastError=0x%08X", GetLastError());
    read_ = reinterpret_cast<LldReadFunction>(GetProcAddress(driverModule_, kScanLldReadExport));
    if (!read_)
        Q480_LOG_ERROR(u"Failed to import Read function, GetLastError=0x%08X", GetLastError());
    // Both entry points or neither: a library with just one of them is unloaded, so control_,
    // read_ and driverModule_ end up all set or all null.
    if (!control_ || !read_) {
        control_ = nullptr;
        read_ = nullptr;
        FreeLibrary(driverModule_);
        driverModule_ = nullptr;
    }
}

CZNRHALScannerBase::~CZNRHALScannerBase()
{
    CFuncTraceHolder trace(*this, u"CZNRHALScannerBase::~CZNRHALScannerBase");
    // Mappings still listed here were not closed by anyone else, so this is the last chance to
    // close their handles.
    for (auto& [name, handle] : namedMappings_) {
        Q480_LOG_INFO(u"Closing orphaned MMFile: %s", name.c_str());
        if (handle)
            CloseHandle(handle);
    }
    namedMappings_.clear();
    rasterBlocks_.Release();
    // Must come before FreeDriver, because unlock and close still call through control_.
    ReleaseDriverObject();
    FreeDriver();
}

// The object is going: what the driver refuses is only logged.
void CZNRHALScannerBase::ReleaseDriverObject()
{
    if (locked_) {
        // Cleared without waiting for the driver's answer, since the object cannot try again;
        // CloseForClient clears its flags after success instead.
        locked_ = false;
        ReleaseReadSessionMark();
        SendUnlock();
    }
    if (opened_) {
        opened_ = false;
        SendClose();
        // Reset last, because both the unlock and the close need the handle.
        deviceHandle_ = nullptr;
    }
}

// Leaves locked_ to the caller, as SendClose leaves opened_, because callers differ on what a
// refusal means for their state.
bool CZNRHALScannerBase::SendUnlock()
{
    Q480_LOG_INFO(u"Attempting to close the scanner: %s", settings_.symbolicName.c_str());
    if (CallDriver(deviceHandle_, LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr))
        return true;
    Q480_LOG_ERROR(u"Failed to unlock scanner");
    return false;
}

bool CZNRHALScannerBase::SendClose()
{
    Q480_LOG_INFO(u"Attempting to close the scanner: %s", settings_.symbolicName.c_str());
    if (CallDriver(deviceHandle_, LLD_CC_CLOSE_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr))
        return true;
    Q480_LOG_ERROR(u"Failed to disconnect scanner");
    return false;
}

void CZNRHALScannerBase::FreeDriver()
{
    // Both pointers lead into the library, so they are cleared before it is freed; CallDriver and
    // ReadLLD then answer FALSE.
    control_ = nullptr;
    read_ = nullptr;
    if (driverModule_)
        FreeLibrary(driverModule_);
    driverModule_ = nullptr;
}

BOOL CZNRHALScannerBase::CallDriver(void* deviceHandle, DWORD code, BSTR textIn, BSTR* textOut, void* bufferIn,
                                    std::size_t sizeIn, void* bufferOut, std::size_t* sizeOut, bool* inUse,
                                    std::u16string* resultXml)
{
    // Returns before inUse and resultXml are touched, so callers must initialize both.
    if (!control_)
        return FALSE;
    BSTR result = nullptr;
    BOOL succeeded = FALSE;
    // The first DWORD of a lock request's buffer is its time-out in milliseconds. A lock request
    // without such a buffer goes straight to the driver.
    if (code == LLD_CC_LOCK_SCANNER && bufferIn && sizeIn >= sizeof(DWORD)) {
        DWORD timeout = 0;
        // Copied bytewise, as the caller's buffer need not be aligned for a DWORD.
        std::memcpy(&timeout, bufferIn, sizeof timeout);
        succeeded = LockInSlices(deviceHandle, bufferIn, sizeIn, timeout, &result);
    } else {
        succeeded = control_(deviceHandle, code, textIn, textOut, bufferIn, sizeIn, bufferOut, sizeOut, &result);
    }
    // Copied because the driver's string is freed on the next line.
    const std::u16string text(platform::BstrView(result));
    SysFreeString(result);
    if (inUse)
        *inUse = !succeeded && IsInUse(text);
    // The text NULL stands for a driver that gave no result; OpenForClient compares against it.
    if (resultXml)
        *resultXml = result ? text : u"NULL";
    return succeeded;
}

// The driver's lock, asked again slice by slice while it answers "in use" and time is left, so
// that a service stop ends the wait between two slices, whatever the time-out. A lock the
// driver grants once the stop has begun (the holder let go for the stop) is given back; one
// asked once it has begun, or of an abandoned object, is not asked of the driver at all.
BOOL CZNRHALScannerBase::LockInSlices(void* deviceHandle, const void* bufferIn, std::size_t sizeIn, DWORD timeout,
                                      BSTR* result)
{
    // A private copy, since each slice overwrites the leading time-out; the bytes after it reach
    // the driver unchanged.
    std::vector<BYTE> input(static_cast<const BYTE*>(bufferIn), static_cast<const BYTE*>(bufferIn) + sizeIn);
    // Not consulted when the time-out is INFINITE.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout);
    const auto answerStopping = [result] {
        SysFreeString(*result);
        *result = SysAllocString(kStoppingXml);
        return FALSE;
    };
    for (;;) {
        if (ProcessState().stopping || callsAbandoned_)
            return answerStopping();
        DWORD slice = kLockSliceMs;
        if (timeout != INFINITE) {
            // Rounded up so that a fraction of a millisecond still counts as one. If the driver
            // waits out each slice, 600 ms becomes 250, 250 and about 100; a time-out of 0 asks
            // the driver once with 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            slice = static_cast<DWORD>(std::clamp<long long>(left, 0, kLockSliceMs));
        }
        std::memcpy(input.data(), &slice, sizeof slice);
        // Drops the previous slice's answer, so the caller receives and frees just the last one.
        SysFreeString(*result);
        *result = nullptr;
        const BOOL locked = control_(deviceHandle, LLD_CC_LOCK_SCANNER, nullptr, nullptr, input.data(), input.size(),
                                     nullptr, nullptr, result);
        // Tested again because the stop may have begun while the driver was waiting.
        if (ProcessState().stopping || callsAbandoned_) {
            if (locked)
                CallDriver(deviceHandle, LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
            return answerStopping();
        }
        if (locked)
            return TRUE;
        const bool timeLeft = timeout == INFINITE || Clock::now() < deadline;
        // An error other than "in use" ends the wait at once. The last answer stays in *result,
        // from which CallDriver works out inUse after a time-out.
        if (!timeLeft || !IsInUse(std::u16string(platform::BstrView(*result))))
            return FALSE;
    }
}

BOOL CZNRHALScannerBase::OpenDriverObject(void*& handle, bool* inUse, std::u16string* resultXml)
{
    // Tells the driver how large the output buffer is; the new handle comes back through that
    // buffer, and no device handle exists yet to pass in.
    std::size_t size = sizeof handle;
    CComBSTR name(settings_.symbolicName);
    return CallDriver(nullptr, LLD_CC_OPEN_SCANNER, name, nullptr, nullptr, 0, &handle, &size, inUse, resultXml);
}

BOOL CZNRHALScannerBase::OpenOwnDriverObject(void*& handle)
{
    // The opener's result, and who comes last: the opener finishing or this thread leaving it.
    struct Attempt {
        // Running is left exactly once, by compare-exchange: the opener moves it to Finished or
        // the waiting thread to LeftRunning. Whoever loses knows the other was first.
        enum State { Running, Finished, LeftRunning };
        std::atomic<int> state{Running};
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The opener writes handle and opened, and the waiting thread reads them only after join,
        // so they need no atomics.
        void* handle = nullptr;
        BOOL opened = FALSE;
        ~Attempt()
        {
            if (done)
                CloseHandle(done);
        }
    };
    // Shared by both threads, so the event stays open until the later of them is done with it.
    const auto attempt = std::make_shared<Attempt>();
    if (!attempt->done)
        return FALSE;
    std::thread opener;
    try {
        // The thread uses this object even after it is detached, so the object must not be
        // destroyed while the thread runs.
        opener = std::thread([this, attempt] {
            // COM is initialized per thread, so the opener needs its own call, paired with
            // CoUninitialize at its end.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            attempt->opened = OpenDriverObject(attempt->handle);
            int running = Attempt::Running;
            // When the waiting thread has already left, nobody will take the handle, so an object
            // opened this late is closed here.
            if (!attempt->state.compare_exchange_strong(running, Attempt::Finished) && attempt->opened)
                CallDriver(attempt->handle, LLD_CC_CLOSE_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
            SetEvent(attempt->done);
            CoUninitialize();
        });
    } catch (...) {
        // A thread that cannot be started counts as a failed attempt, which OpenScanner may
        // repeat.
        return FALSE;
    }
    const DWORD waited = WaitWithMessagePumpUntilQuit(attempt->done, INFINITE);
    int running = Attempt::Running;
    // If the opener finished just before the quit was noticed, the exchange fails and its result
    // is used normally below.
    if (waited != WAIT_OBJECT_0 && attempt->state.compare_exchange_strong(running, Attempt::LeftRunning)) {
        Q480_LOG_ERROR(u"The open of the scanner was ended by the thread's quit message; it is left running");
        // Keeps OpenScanner from starting a second open beside the one still running.
        openLeftRunning_ = true;
        opener.detach();
        return FALSE;
    }
    opener.join();
    handle = attempt->handle;
    return attempt->opened;
}

void CZNRHALScannerBase::AbandonCalls()
{
    // A lock wait sees this when its current slice returns, and OpenForClient then refuses to
    // begin.
    callsAbandoned_ = true;
    cancelPending_ = true;
}

bool CZNRHALScannerBase::IsInUse(const std::u16string& resultXml)
{
    // Empty or unreadable text is not "in use". Loading replaces what resultStore_ held before.
    if (resultXml.empty() || !resultStore_->LoadXML(resultXml.c_str()) || !resultStore_->SelectRoot())
        return false;
    return resultStore_->GetValueInt(u"/Result/ErrorCode", 1) == static_cast<int>(LLD_ERR_IN_USE);
}

void CZNRHALScannerBase::ReleaseReadSessionMark()
{
    auto& state = ProcessState();
    std::lock_guard lock(state.readSessionLock);
    // Only the client that owns the mark clears it, so clientProcessId_ must still be the owner's
    // here; an owner of 0 matches nobody.
    if (state.readSessionOwner != 0 && state.readSessionOwner == clientProcessId_)
        state.readSessionMarked = false;
}

bool CZNRHALScannerBase::IsCallersProcess(LONG processId, const char16_t* what)
{
    const DWORD caller = platform::CurrentCallerProcessId();
    // With no caller id known, the declared id is accepted. Comparing as DWORD lets ids above
    // 0x7FFFFFFF match although they arrive as negative LONGs.
    if (caller == 0 || static_cast<DWORD>(processId) == caller)
        return true;
    Q480_LOG_ERROR(u"%s refused: process id %d declared by process %u", what, processId, caller);
    return false;
}

HRESULT CZNRHALScannerBase::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout)
{
    HRESULT hr = E_FAIL;
    CFuncTraceHolder trace(*this, u"CZNRHALScannerBase::raw_LockScanner");
    trace.ReturnHRESULT(&hr, u"LONG lPID = 0x%08X, LONG* lpStatus = 0x%08X, DWORD dwTimeout = %d", lPID, lpStatus,
                        dwTimeout);
    if (lPID == 0 || !lpStatus)
        return hr = E_INVALIDARG;
    if (!IsCallersProcess(lPID, u"LockScanner"))
        return hr = E_ACCESSDENIED;
    // Must stay in scope until the method returns, as it marks this call as the one in progress.
    const ObjectCall call(*this);
    if (call.Refused())
        return hr = RefusedCall(kHalBusy);
    *lpStatus = 0;
    if (!HasDriver()) {
        hr = E_FAIL;
    } else if (locked_) {
        // The driver is not asked again, so locks do not nest: one unlock releases the scanner
        // however often it was locked.
        clientProcessId_ = lPID;
        hr = S_OK;
    } else if (WTSGetActiveConsoleSessionId() != clientSession_) {
        // clientSession_ is the console session noted by SetClientIdentity; after a switch to
        // another session the lock is refused as busy.
        hr = kHalBusy;
    } else {
        // The driver interface takes a buffer, and one of DWORD size makes CallDriver wait in
        // slices.
        DWORD timeout = dwTimeout;
        bool inUse = false;
        locked_ = CallDriver(deviceHandle_, LLD_CC_LOCK_SCANNER, nullptr, nullptr, &timeout, sizeof timeout, nullptr,
                             nullptr, &inUse);
        if (locked_)
            clientProcessId_ = lPID;
        // Busy tells the client that someone else holds the scanner; other driver errors become
        // E_FAIL.
        hr = locked_ ? S_OK : (inUse ? kHalBusy : E_FAIL);
    }
    Q480_LOG_INFO(u"LockScanner Exit. lpStatus = [0x%08X]", *lpStatus);
    return hr;
}

HRESULT CZNRHALScannerBase::raw_UnlockScanner(LONG* lpStatus)
{
    HRESULT hr = E_FAIL;
    CFuncTraceHolder trace(*this, u"CZNRHALScannerBase::raw_UnlockScanner");
    trace.ReturnHRESULT(&hr, u"LONG* lpStatus = 0x%08X", lpStatus);
    if (!lpStatus)
        return hr = E_INVALIDARG;
    const ObjectCall call(*this);
    if (call.Refused())
        return hr = RefusedCall(E_FAIL);
    *lpStatus = 0;
    if (!HasDriver())
        return hr = E_FAIL;
    // Unlocking without a lock succeeds, so a client may repeat the call.
    if (!locked_)
        return hr = S_OK;
    // Released before the driver is asked; if the driver refuses, locked_ stays true and the
    // client can try again.
    ReleaseReadSessionMark();
    if (CallDriver(deviceHandle_, LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr)) {
        locked_ = false;
        hr = S_OK;
    }
    return hr;
}

HRESULT CZNRHALScannerBase::RefusedCall(HRESULT answer)
{
    Q480_LOG_ERROR(u"Call refused: another call of this client is in progress");
    return answer;
}

bool CZNRHALScannerBase::OpenScanner()
{
    Q480_LOG_INFO(u"OpenScanner enter");
    if (!opened_ && HasDriver() && !openLeftRunning_) {
        Q480_LOG_INFO(u"OpenScanner - !m_bScannerOpened && m_bUnloadLLDOnDeviceRemove");
        // Held through all attempts and pauses, so one object at a time goes through this loop.
        // Ten failed attempts add ten pauses of 500 ms, 5 s besides the attempts themselves.
        std::lock_guard connect(ProcessState().connectLock);
        // A stop ends the attempt under way (a quit posted to this thread) or the pause after
        // one, and starts no further one.
        HANDLE pause = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        for (int attempt = 0; attempt < kOpenAttempts && !ProcessState().stopping; ++attempt) {
            // The own-object variant opens on a separate thread, so a quit message can end the
            // wait for it.
            opened_ = settings_.ownObject ? OpenOwnDriverObject(deviceHandle_) : OpenDriverObject(deviceHandle_);
            if (opened_ || openLeftRunning_ || ProcessState().stopping)
                break;
            // Nothing signals this event, so the wait is a sleep that a quit message can cut
            // short; without the event it is a plain sleep.
            if (!pause)
                Sleep(kOpenRetryPauseMs);
            else if (WaitWithMessagePumpUntilQuit(pause, kOpenRetryPauseMs) == kWaitEndedByQuit)
                break;
        }
        if (pause)
            CloseHandle(pause);
        if (opened_)
            RefreshLCD();
    }
    Q480_LOG_INFO(u"OpenScanner - exit %d", opened_ ? 1 : 0);
    // Also runs when the scanner was already open on entry, unlike RefreshLCD.
    if (opened_ && settings_.ownObject)
        UpdateCounters(deviceHandle_);
    return opened_;
}

void CZNRHALScannerBase::CloseScanner()
{
    Q480_LOG_INFO(u"CloseScanner enter %d", opened_ ? 1 : 0);
    // Does nothing unless unloadDriverOnDeviceRemove_ is set, as CZNRHALScanner does. The driver's
    // answers are ignored, and the object counts as closed afterwards.
    if (opened_ && unloadDriverOnDeviceRemove_) {
        if (deviceHandle_) {
            // The driver hears of the coming close while the handle is still valid.
            DWORD event = LLD_SESSION_CLOSE_PENDING;
            CallDriver(deviceHandle_, LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &event, sizeof event, nullptr,
                       nullptr);
        }
        CallDriver(deviceHandle_, LLD_CC_CLOSE_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
        opened_ = false;
        deviceHandle_ = nullptr;
        OnScannerClosed();
    }
    Q480_LOG_INFO(u"CloseScanner exit");
}

BOOL CZNRHALScannerBase::ReadLLD(void* deviceHandle, BYTE* buffer, std::size_t* size, BSTR* metadata, DWORD* boundary)
{
    if (!read_)
        return FALSE;
    const BOOL result = read_(deviceHandle, buffer, size, metadata, boundary);
    // Tested even after a failed read, so boundary must not be null and must hold a defined value
    // before the call.
    if (*boundary >= LLD_BOUNDARY_JOB_END)
        UpdateCounters(deviceHandle);
    return result;
}

HRESULT CZNRHALScannerBase::OpenForClient(BSTR* strXMLOut)
{
    if (!HasDriver())
        return E_FAIL;
    {
        // The inner block lets go of the lock before the driver is called, so a slow open does not
        // hold up others who need the mark.
        auto& state = ProcessState();
        std::lock_guard lock(state.readSessionLock);
        if (state.readSessionMarked)
            return kHalBusy;
    }
    // An open object stays as it is: opening again would orphan its driver object and lock.
    if (opened_)
        return S_OK;
    // Abandoned or stopping: not even begun, as the driver's wait for the scanner would end at
    // once (a quit is posted to this thread) or soon.
    if (callsAbandoned_ || ProcessState().stopping)
        return E_FAIL;
    Q480_LOG_INFO(u"Attempting to connect to scanner: %s", settings_.symbolicName.c_str());
    bool inUse = false;
    std::u16string resultXml;
    opened_ = OpenDriverObject(deviceHandle_, &inUse, &resultXml);
    if (opened_)
        return S_OK;
    Q480_LOG_ERROR(u"Failed connecting to scanner: %s", settings_.symbolicName.c_str());
    // Without driver text the caller's string stays as it was; otherwise the old one is freed, so
    // it must be null or a valid BSTR.
    if (resultXml != u"NULL") {
        SysFreeString(*strXMLOut);
        *strXMLOut = platform::AllocBstr(resultXml);
    }
    return inUse ? kHalBusy : E_FAIL;
}

// What the driver refuses stays as it was: a lock the driver keeps stays marked (and the close
// is not tried), an open object the driver keeps stays open with its handle.
HRESULT CZNRHALScannerBase::CloseForClient()
{
    // Each flag changes only after the driver agrees, so a repeated call resumes at the step that
    // was refused.
    if (locked_) {
        if (!SendUnlock())
            return E_FAIL;
        locked_ = false;
        ReleaseReadSessionMark();
    }
    if (opened_) {
        if (!SendClose())
            return E_FAIL;
        opened_ = false;
        deviceHandle_ = nullptr;
    }
    return S_OK;
}

HRESULT CZNRHALScannerBase::DeclaredProcessId(VARIANT* pvBufIn, const char16_t* codeName, LONG& processId)
{
    // Other integer types are refused rather than converted, because ulVal is valid only for
    // VT_UI4.
    if (pvBufIn->vt != VT_UI4) {
        Q480_LOG_ERROR(u"%s Failed: incorrect type for Process Id", codeName);
        return E_FAIL;
    }
    // Set even when the id is then refused, so callers must check the result before using it.
    processId = static_cast<LONG>(pvBufIn->ulVal);
    return IsCallersProcess(processId, codeName) ? S_OK : E_ACCESSDENIED;
}

HRESULT CZNRHALScannerBase::SetClientIdentity(VARIANT* pvBufIn)
{
    LONG processId = 0;
    const HRESULT hr = DeclaredProcessId(pvBufIn, u"ZNRHAL_CC_SET_PROCESS_ID", processId);
    if (hr != S_OK)
        return hr;
    clientProcessId_ = processId;
    // Noted once per call: if the console moves from session 1 to 2, new locks are refused until
    // the client sets its identity again or session 1 returns.
    clientSession_ = WTSGetActiveConsoleSessionId();
    return S_OK;
}

HRESULT CZNRHALScannerBase::RegisterForButtons(VARIANT* pvBufIn)
{
    LONG processId = 0;
    const HRESULT hr = DeclaredProcessId(pvBufIn, u"ZNRHAL_CC_DISABLE_BUTTON_THREAD", processId);
    if (hr != S_OK)
        return hr;
    // The parent learns of the client only after its process id has passed the check.
    parent_->RegisterClient(this, processId);
    return S_OK;
}

CZNRHALScanner::CZNRHALScanner(IHALScannerParent* parent, ScannerSettings settings)
    : CZNRHALScannerBase(parent, std::move(settings))
{
    // Set once the base constructor has finished; it is what lets CloseScanner do its work for
    // this class.
    unloadDriverOnDeviceRemove_ = true;
}

} // namespace halsvc
