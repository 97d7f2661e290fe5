// Session, power, device and stop events of the scanner objects, and the own object's
// poll-thread life cycle: started when the device arrives or the machine resumes, stopped on
// removal, suspend and stop. Also the session launcher's starts and the firmware test.
#include "scanner.h"

#include <atomic>
#include <chrono>

#include "panel_display.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/runtime.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "support/func_trace.h"
#include "support/service_helpers.h"
#include "support/utilities.h"
#include "support/xml/msxml6_store.h"
#include "znr/znr_session.h"

namespace halsvc {
namespace {

// Each event enters through SessionStateChanged. Client objects pass it straight on to the driver,
// while the own object acts on it itself: it starts or ends helper programs in the console session
// and opens or closes the scanner around its poll thread. The launching side and the poll thread
// share two events, the initialised flag and the thread id, so the events must exist before the
// thread starts and outlive it. Once a thread has been abandoned, the flag for that blocks every
// later start. The helpers at the end read registry settings and work with named events, and keep
// no thread of their own.
constexpr DWORD kServiceStop = 0;
constexpr DWORD kConsoleConnect = 1;
constexpr DWORD kConsoleDisconnect = 2;
constexpr DWORD kLogon = 5;
constexpr DWORD kLogoff = 6;
constexpr DWORD kSuspend = 0x4004;
constexpr DWORD kResumeCritical = 0x4006;
constexpr DWORD kResumeAutomatic = 0x4012;
constexpr DWORD kArrival = 0x8000;
constexpr DWORD kRemoveComplete = 0x8004;
constexpr DWORD kPollIntervalMs = 500;
constexpr DWORD kPollQuitEveryMs = 20;
constexpr char16_t kCalibratorProgram[] = u"ZNRScannerCalibratorQT57.exe";

template <class... Types>
bool IsOneOf(DWORD eventType, Types... types)
{
    return ((eventType == types) || ...);
}

// The maker's folder under the 32-bit common program files, with its backslash.
std::u16string MakerProgramFolder()
{
    std::u16string folder;
    return GetCommonFilesX86Folder(folder) ? folder : std::u16string();
}

// A program path in double quotes followed by its arguments: a path with blanks stays one.
std::u16string CommandLine(const std::u16string& program, const std::u16string& arguments)
{
    return u"\"" + program + u"\" " + arguments;
}

// Auto-reset and initially unsignalled: one successful wait takes the signal. Null when the event
// cannot be made, which the callers check before any thread is started.
HANDLE NewAutoResetEvent() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

void CloseAndClear(HANDLE& handle)
{
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
}

// Settles the case where a wait timed out just as the thread ended. A failed query counts as
// ended, and so does every exit code but STILL_ACTIVE, so a poll thread must not return that value
// (259) itself.
bool ThreadStillRuns(HANDLE thread)
{
    DWORD exitCode = 0;
    return GetExitCodeThread(thread, &exitCode) && exitCode == STILL_ACTIVE;
}

} // namespace

// The trace holds the address of hr, so the result has to be assigned to hr before the return for
// the trace to report it. The own object's branch answers S_OK whatever its steps achieve.
HRESULT CZNRHALScannerBase::SessionStateChanged(DWORD eventType)
{
    HRESULT hr = S_OK;
    CFuncTraceHolder trace(*this, u"CZNRHALScannerBase::SessionStateChanged");
    trace.ReturnHRESULT(&hr, u"dwEventType = 0x%X", eventType);
    if (settings_.ownObject) {
        OwnObjectEvent(eventType);
        return hr;
    }
    return hr = NotifyDriver(eventType);
}

// An object without a driver or an open device has nothing to tell, which counts as success.
// Otherwise the driver gets the bare event number as a 4-byte input, and a refusal is logged with
// the driver's own result text.
HRESULT CZNRHALScannerBase::NotifyDriver(DWORD eventType)
{
    if (!HasDriver() || !deviceHandle_)
        return S_OK;
    DWORD input = eventType;
    std::u16string result;
    if (CallDriver(deviceHandle_, LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &input, sizeof input, nullptr,
                   nullptr, nullptr, &result))
        return S_OK;
    Q480_LOG_ERROR(u"ccSessionStateChanged Failed: \"%s\"", result.c_str());
    return kHalDriverFailed;
}

// The order of the steps matters: launch checks come before the poll thread opens the scanner, the
// updater is ended before the poll thread, and the resume message goes last because it needs the
// device handle that the open provides. An event may match several steps; an arrival, for one,
// runs the launch checks and then starts the thread.
void CZNRHALScannerBase::OwnObjectEvent(DWORD eventType)
{
    const bool resume = IsOneOf(eventType, kResumeCritical, kResumeAutomatic);
    // The moment is fixed here, before an open that may take long. A time already noted in
    // resumedAt_ is preferred to the present tick count and is used for one resume only, as it is
    // cleared next.
    const ULONGLONG resumedAt = resume ? (resumedAt_ ? resumedAt_ : GetTickCount64()) : 0;
    if (resume)
        resumedAt_ = 0;
    if (IsOneOf(eventType, kConsoleConnect, kLogon, kArrival))
        RunLaunchChecks();
    if (IsOneOf(eventType, kConsoleConnect, kConsoleDisconnect, kLogon, kLogoff))
        LookUpUserAtNextUpdate(); // another user may sit at the console now
    if (IsOneOf(eventType, kServiceStop, kRemoveComplete) && updaterProcessId_ != 0)
        EndFirmwareUpdater();
    // A thread that already runs is kept, so a second resume event starts no other. An abandoned
    // one has lost its handle but still uses the events and the device, hence the separate mark.
    if (IsOneOf(eventType, kResumeCritical, kResumeAutomatic, kArrival) && !pollThread_ && !pollThreadAbandoned_)
        StartPollThreadForEvent();
    if (IsOneOf(eventType, kServiceStop, kSuspend, kRemoveComplete) && pollThread_)
        EndPollThread(&WaitWithMessagePump);
    // Sent once the open is through, which waits while another program holds the scanner.
    if (resume && deviceHandle_)
        SendResume(resumedAt);
}

// Uses the same driver command as NotifyDriver but a larger input, which carries the resume time
// in GetTickCount64 milliseconds. The result is not looked at.
void CZNRHALScannerBase::SendResume(ULONGLONG resumedAt)
{
    LLD_RESUME_INPUT input{LLD_SESSION_RESUME, 0, resumedAt};
    CallDriver(deviceHandle_, LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &input, sizeof input, nullptr, nullptr);
}

// Both programs are started through the session launcher, created in the console session, so that
// they run where the user sits. The updater's process id is kept for EndFirmwareUpdater; the
// calibrator's is dropped, so no later event ends that program.
void CZNRHALScannerBase::RunLaunchChecks()
{
    const std::u16string folder = MakerProgramFolder();
    if (IsFirmwareForUpdate()) {
        CComPtr<IZNRSessionLauncher> launcher;
        if (SUCCEEDED(::CreateInstanceInConsoleSession(CLSID_ZNRSessionLauncher, IID_IZNRSessionLauncher,
                                                       reinterpret_cast<void**>(&launcher)))) {
            // With the symbolic name X the command reads: the quoted updater path, then X 1. If
            // the common folder could not be found, the quotes hold the bare program name.
            CComBSTR command(CommandLine(folder + settings_.firmwareUpdater, settings_.symbolicName + u" 1"));
            LONG status = 0;
            LONG processId = 0;
            // Cleared first, so that a failed start leaves 0 and a later stop or removal does not
            // try to end an earlier process.
            updaterProcessId_ = 0;
            if (SUCCEEDED(launcher->raw_StartProgram(command, 0, &status, &processId)))
                updaterProcessId_ = static_cast<DWORD>(processId);
        }
    }
    if (IsCalibrationNeeded()) {
        CComPtr<IZNRSessionLauncher> launcher;
        if (SUCCEEDED(::CreateInstanceInConsoleSession(CLSID_ZNRSessionLauncher, IID_IZNRSessionLauncher,
                                                       reinterpret_cast<void**>(&launcher)))) {
            CComBSTR command(CommandLine(folder + kCalibratorProgram, settings_.symbolicName));
            LONG status = 0;
            LONG processId = 0;
            launcher->raw_StartProgram(command, 0, &status, &processId);
        }
    }
}

// The id is forgotten even when the launcher cannot be created or the program does not end, so the
// attempt is made once for each started updater.
void CZNRHALScannerBase::EndFirmwareUpdater()
{
    CComPtr<IZNRSessionLauncher> launcher;
    if (SUCCEEDED(::CreateInstanceInConsoleSession(CLSID_ZNRSessionLauncher, IID_IZNRSessionLauncher,
                                                   reinterpret_cast<void**>(&launcher)))) {
        CComBSTR program(settings_.firmwareUpdater);
        launcher->raw_EndProgram(program, 0, static_cast<LONG>(updaterProcessId_));
    }
    updaterProcessId_ = 0;
}

DWORD CZNRHALScannerBase::PollThreadStart(void* scanner)
{
    return static_cast<CZNRHALScannerBase*>(scanner)->PollThreadProc();
}

// A thread that neither answers nor ends in time is left running (there is no killing a
// thread here): it keeps its events, the device and the driver, and no other thread starts.
CZNRHALScannerBase::PollThreadLaunch CZNRHALScannerBase::LaunchPollThread(DWORD (*wait)(HANDLE, DWORD))
{
    // Signals left from an earlier run are removed first; a stale stop would end the new thread at
    // once, and a stale ready would end the wait below too early.
    ResetEvent(stopEvent_);
    ResetEvent(readyEvent_);
    // Set before the thread exists, since PollThreadProc clears it on entry and sets it again once
    // its open has been tried. Setting it after CreateThread could overwrite what the thread
    // reports.
    threadInitialised_ = true;
    pollThread_ = CreateThread(nullptr, 0, &PollThreadStart, this, 0, &pollThreadId_);
    if (!pollThread_)
        return PollThreadLaunch::Failed;
    // A time-out alone does not mean abandonment: a thread that has ended meanwhile goes on to the
    // flag check below.
    if (wait(readyEvent_, pollThreadWaitMs_) == WAIT_TIMEOUT && ThreadStillRuns(pollThread_)) {
        Q480_LOG_ERROR(u"The poll thread did not start within %u ms; it is left running", pollThreadWaitMs_);
        CloseAndClear(pollThread_);
        pollThreadAbandoned_ = true;
        return PollThreadLaunch::Abandoned;
    }
    if (threadInitialised_)
        return PollThreadLaunch::Running;
    // The flag is still false, so the thread gave up its start. Its end is awaited before Failed
    // is returned, because the callers then close the scanner and free the driver, which a running
    // thread could still be using.
    const bool ended = wait(pollThread_, pollThreadWaitMs_) == WAIT_OBJECT_0 || !ThreadStillRuns(pollThread_);
    CloseAndClear(pollThread_);
    if (ended)
        return PollThreadLaunch::Failed;
    pollThreadAbandoned_ = true;
    return PollThreadLaunch::Abandoned;
}

// Makes new events, opens the scanner and launches the thread, in that order. If the open fails,
// only the events are closed and the driver stays, so the next arrival or resume can try again; if
// the launch fails, the driver is freed as well.
void CZNRHALScannerBase::StartPollThreadForEvent()
{
    stopEvent_ = NewAutoResetEvent();
    if (stopEvent_)
        readyEvent_ = NewAutoResetEvent();
    PollThreadLaunch launched = PollThreadLaunch::Failed;
    if (stopEvent_ && readyEvent_ && OpenScanner()) {
        launched = LaunchPollThread(&WaitWithMessagePump);
        // Returns without any cleaning up, since the thread left running still waits on these
        // events and uses the device.
        if (launched == PollThreadLaunch::Abandoned)
            return;
        if (launched == PollThreadLaunch::Failed) {
            CloseScanner();
            FreeDriver(); // from now on this object has no driver
        }
    }
    if (launched != PollThreadLaunch::Running) {
        CloseAndClear(stopEvent_);
        CloseAndClear(readyEvent_);
    }
}

// Differs from StartPollThreadForEvent in three ways: events left from an earlier attempt are
// reused, the thread is launched whatever OpenScanner answers, and the wait pumps no messages.
void CZNRHALScannerBase::StartPollThread()
{
    if (pollThread_ || pollThreadAbandoned_)
        return;
    if (!stopEvent_)
        stopEvent_ = NewAutoResetEvent();
    if (!readyEvent_)
        readyEvent_ = NewAutoResetEvent();
    if (!stopEvent_ || !readyEvent_)
        return;
    OpenScanner();
    if (LaunchPollThread(&WaitForSingleObject) == PollThreadLaunch::Failed) {
        CloseScanner();
        FreeDriver();
    }
}

// The caller makes sure that pollThread_ is set and chooses whether the wait pumps messages.
// Events and scanner are closed only once the thread has ended; closing the handle beforehand does
// not affect the thread itself.
void CZNRHALScannerBase::EndPollThread(DWORD (*wait)(HANDLE, DWORD))
{
    SetEvent(stopEvent_);
    const bool ended = PollThreadEnded(wait);
    CloseAndClear(pollThread_);
    if (!ended) {
        Q480_LOG_ERROR(u"The poll thread did not stop within %u ms; it is left running", pollThreadWaitMs_);
        pollThreadAbandoned_ = true;
        return;
    }
    ResetEvent(stopEvent_);
    CloseAndClear(stopEvent_);
    CloseAndClear(readyEvent_);
    CloseScanner();
}

// The stop event ends the thread between its passes; a quit posted to it ends the driver wait of
// a pass under way (a panel update of a scanner gone silent waits each screen's time-out). The
// quit is posted again until the thread has ended, as a message-pumping wait of the pass may
// take one on its way.
bool CZNRHALScannerBase::PollThreadEnded(DWORD (*wait)(HANDLE, DWORD))
{
    // The deadline is checked after each wait, so at least one quit is posted even with a limit of
    // 0. With a limit of 1000 ms and rounds of 20 ms, about 50 quits go out at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pollThreadWaitMs_);
    for (;;) {
        PostThreadMessageW(pollThreadId_, WM_QUIT, 0, 0);
        if (wait(pollThread_, kPollQuitEveryMs) == WAIT_OBJECT_0 || !ThreadStillRuns(pollThread_))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

void CZNRHALScannerBase::StopPollThread()
{
    if (pollThread_)
        EndPollThread(&WaitForSingleObject);
}

// The body of a scanner object that polls nothing: holds a second driver object open until stopped.
DWORD CZNRHALScannerBase::PollThreadProc()
{
    threadInitialised_ = false;
    parent_->PurgeDeadClients();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    void* device = nullptr;
    bool opened = false;
    {
        // The lock covers the open alone; holding it through the loop below would block every
        // other open that takes it until this thread stops.
        std::lock_guard connect(ProcessState().connectLock);
        opened = OpenDriverObject(device);
    }
    // Set whether or not the open succeeded, so a scanner that cannot be opened does not count as
    // a failed launch. It must precede the ready event, as the launching thread reads the flag
    // once that is signalled.
    threadInitialised_ = true;
    SetEvent(readyEvent_);
    // A time-out just starts another round; any other result of the wait, the stop event's above
    // all, leaves the loop.
    while (WaitWithMessagePump(stopEvent_, kPollIntervalMs) == WAIT_TIMEOUT) {
    }
    if (opened && device &&
        !CallDriver(device, LLD_CC_CLOSE_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr))
        Q480_LOG_ERROR(u"Failed to disconnect scanner");
    SetEvent(readyEvent_);
    CoUninitialize();
    return 0;
}

// Asks the driver for its capabilities as XML and compares the two versions named there. An open
// scanner is asked through its own handle; otherwise a driver object is opened for this question
// and closed again at the end. Every failure on the way answers false.
bool CZNRHALScannerBase::IsFirmwareForUpdate()
{
    void* device = nullptr;
    bool temporary = false;
    {
        std::lock_guard connect(ProcessState().connectLock);
        if (opened_) {
            device = deviceHandle_;
        } else {
            if (!OpenDriverObject(device))
                return false;
            temporary = true;
        }
    }
    bool update = false;
    CComBSTR supported;
    if (CallDriver(device, LLD_CC_GET_SUPPORTED, nullptr, &supported, nullptr, 0, nullptr, nullptr)) {
        MSXML6StoreSTL store;
        if (store.LoadXML(std::u16string(supported.View()).c_str()) && store.SelectRoot() &&
            store.GetValueInt(u"/.//HardwareSettings/CanUpdateFirmware", 0) != 0) {
            std::u16string defaultVersion;
            std::u16string firmwareVersion;
            store.GetValue(u"/.//HardwareSettings/DefaultFirmwareVersion", defaultVersion);
            store.GetValue(u"/.//HardwareSettings/FirmwareVersion", firmwareVersion);
            if (!firmwareVersion.empty()) {
                // Brings the firmware's spelling into the form of the default version: the first a
                // becomes a dot and the first T a zero, so 1.02aT5 turns into 1.02.05.
                if (auto a = firmwareVersion.find(u'a'); a != std::u16string::npos)
                    firmwareVersion[a] = u'.';
                if (auto t = firmwareVersion.find(u'T'); t != std::u16string::npos)
                    firmwareVersion[t] = u'0';
            }
            if (!defaultVersion.empty()) {
                // The strings are compared character by character: 1.02.05 is below 1.02.06, so an
                // update is due. Equal versions give false.
                update = firmwareVersion < defaultVersion;
                Q480_LOG_INFO(u"IsFirmwareForUpdate strBinVersion %s, strFWVersion %s, bRet %d", defaultVersion.c_str(),
                              firmwareVersion.c_str(), update ? 1 : 0);
            }
        }
    }
    if (temporary)
        CallDriver(device, LLD_CC_CLOSE_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
    return update;
}

// Read from the 32-bit registry view, whatever the program's own width. A missing value counts as
// 0.
DWORD CZNRHALScannerBase::GetDisableButtons(const char16_t* modelWord)
{
    return platform::RegistryReadDword(HKEY_LOCAL_MACHINE, std::u16string(u"Software\\Corvane\\") + modelWord,
                                       u"DisableButtons", KEY_WOW64_32KEY)
        .value_or(0);
}

// The extended time counts only when Min and Max are both present and equal. With Min and Max 15
// and ExtendedSleepTime 240, extended is 240 and the answer true; with Min 5 it is 0 and false,
// yet maximum is still set to 15. Without Max, maximum keeps the caller's value.
bool CZNRHALScannerBase::GetSleepTime(const char16_t* modelWord, DWORD& extended, DWORD& maximum)
{
    extended = 0;
    const std::u16string key = std::u16string(u"Software\\Corvane\\") + modelWord + u"\\SleepTime";
    const auto read = [&](const char16_t* name) {
        return platform::RegistryReadDword(HKEY_LOCAL_MACHINE, key, name, KEY_WOW64_32KEY);
    };
    const auto extendedTime = read(u"ExtendedSleepTime");
    const auto max = read(u"Max");
    const auto min = read(u"Min");
    if (max)
        maximum = *max;
    if (extendedTime && max && min && *min == *max)
        extended = *extendedTime;
    return extended != 0;
}

namespace {

// The times of CheckTimedEvent, shared by every object: the start of the period and the last due answer.
std::atomic<std::uint64_t> g_timedStartMs{0};
std::atomic<std::uint64_t> g_timedLastMs{0};

std::uint64_t UtcMilliseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

} // namespace

// Answers true on the first call that finds the event, then at intervals until the time window has
// passed. A signalled event restarts the window and answers false for that call. Zero minutes, or
// fewer than the period, are refused at once, which also keeps the subtraction below from
// wrapping.
bool CZNRHALScannerBase::CheckTimedEvent(const char16_t* eventName, DWORD minutes, DWORD periodMinutes)
{
    if (minutes == 0 || minutes < periodMinutes)
        return false;
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, eventName);
    if (!event)
        return false;
    const std::uint64_t now = UtcMilliseconds();
    // A start time of 0 means that no period has begun yet. The event is then not waited on, so a
    // signal already there stays for the next call.
    const bool first = g_timedStartMs == 0;
    const bool signalled = !first && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    if (first || signalled) {
        g_timedStartMs = now;
        g_timedLastMs = now;
        return first;
    }
    constexpr std::uint64_t kMinuteMs = 60000;
    // A period of 0 minutes has no remainder: half of it (0) is taken instead.
    std::uint64_t period = periodMinutes == 0 ? 0 : (minutes % periodMinutes) * kMinuteMs;
    // For 30 minutes and a period of 10 the remainder is 0, so the interval becomes 5 minutes, and
    // answers can fall due until 2.5 + 20 = 22.5 minutes after the start. For 25 and 10 the
    // remainder of 5 gives the same interval, with the window ending at 17.5 minutes.
    if (period == 0)
        period = periodMinutes * kMinuteMs / 2;
    const bool due = now - g_timedLastMs > period &&
                     now - g_timedStartMs < period / 2 + static_cast<std::uint64_t>(minutes - periodMinutes) * kMinuteMs;
    if (due)
        g_timedLastMs = now;
    return due;
}

// A wait of 0 ms takes the signal of an auto-reset event, so SYNCHRONIZE access is enough to clear
// it. The answer is 1 even when no such event exists.
int CZNRHALScannerBase::ClearNamedEvent(const char16_t* eventName)
{
    if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, eventName)) {
        WaitForSingleObject(event, 0);
        CloseHandle(event);
    }
    return 1;
}

// Opens an existing event and never creates one: without a holder of that name nothing is
// signalled, and the answer is still 1.
int CZNRHALScannerBase::SignalNamedEvent(const char16_t* eventName)
{
    if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName)) {
        SetEvent(event);
        CloseHandle(event);
    }
    return 1;
}

} // namespace halsvc
