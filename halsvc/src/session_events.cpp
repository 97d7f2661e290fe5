// Session, power, device and stop events of the scanner objects, and the own object's
// poll-thread life cycle: started when the device arrives or the machine resumes, stopped on
// removal, suspend and stop. Also the session launcher's starts and the firmware test.
#include "scanner.h"

#include "platform/com/bstr_holders.h"
#include "platform/com/runtime.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "support/func_trace.h"
#include "support/service_helpers.h"
#include "support/utilities.h"
#include "support/xml/msxml6_store.h"
#include "znr/znr_session.h"

namespace halsvc {
namespace {

constexpr DWORD kServiceStop = 0;
constexpr DWORD kConsoleConnect = 1;
constexpr DWORD kLogon = 5;
constexpr DWORD kSuspend = 0x4004;
constexpr DWORD kResumeCritical = 0x4006;
constexpr DWORD kResumeAutomatic = 0x4012;
constexpr DWORD kArrival = 0x8000;
constexpr DWORD kRemoveComplete = 0x8004;
constexpr DWORD kPollIntervalMs = 500;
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
    if (!GetCommonFilesX86Folder(folder))
        return {};
    return folder + u"Corvane\\";
}

// A program path in double quotes followed by its arguments: a path with blanks stays one.
std::u16string CommandLine(const std::u16string& program, const std::u16string& arguments)
{
    return u"\"" + program + u"\" " + arguments;
}

HANDLE NewAutoResetEvent() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

void CloseAndClear(HANDLE& handle)
{
    if (handle)
        CloseHandle(handle);
    handle = nullptr;
}

bool ThreadStillRuns(HANDLE thread)
{
    DWORD exitCode = 0;
    return GetExitCodeThread(thread, &exitCode) && exitCode == STILL_ACTIVE;
}

} // namespace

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

HRESULT CZNRHALScannerBase::NotifyDriver(DWORD eventType)
{
    if (!HasDriver())
        return S_OK;
    std::lock_guard lock(objectLock_);
    if (!deviceHandle_)
        return S_OK;
    DWORD input = eventType;
    std::u16string result;
    if (CallDriver(deviceHandle_, LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &input, sizeof input, nullptr,
                   nullptr, nullptr, &result))
        return S_OK;
    Q480_LOG_ERROR(u"ccSessionStateChanged Failed: \"%s\"", result.c_str());
    return kHalDriverFailed;
}

void CZNRHALScannerBase::OwnObjectEvent(DWORD eventType)
{
    // The service thread (start and end) and the control handler both deliver events.
    std::lock_guard lock(ownEventsLock_);
    if (IsOneOf(eventType, kConsoleConnect, kLogon, kArrival))
        RunLaunchChecks();
    if (IsOneOf(eventType, kServiceStop, kRemoveComplete) && updaterProcessId_ != 0)
        EndFirmwareUpdater();
    if (IsOneOf(eventType, kResumeCritical, kResumeAutomatic, kArrival) && !pollThread_ && !pollThreadAbandoned_)
        StartPollThread(pollThreadAbandoned_);
    if (IsOneOf(eventType, kServiceStop, kSuspend, kRemoveComplete) && pollThread_)
        StopPollThread();
    if (IsOneOf(eventType, kResumeCritical, kResumeAutomatic) && deviceHandle_) {
        DWORD resume = LLD_SESSION_RESUME;
        CallDriver(deviceHandle_, LLD_CC_SESSION_STATE_CHANGED, nullptr, nullptr, &resume, sizeof resume, nullptr,
                   nullptr);
    }
}

void CZNRHALScannerBase::RunLaunchChecks()
{
    const std::u16string folder = MakerProgramFolder();
    if (IsFirmwareForUpdate()) {
        CComPtr<IZNRSessionLauncher> launcher;
        if (SUCCEEDED(::CreateInstanceInConsoleSession(CLSID_ZNRSessionLauncher, IID_IZNRSessionLauncher,
                                                       reinterpret_cast<void**>(&launcher)))) {
            CComBSTR command(CommandLine(folder + settings_.firmwareUpdater, settings_.symbolicName + u" 1"));
            LONG status = 0;
            LONG processId = 0;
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
void CZNRHALScannerBase::StartPollThread(bool& abandoned)
{
    stopEvent_ = NewAutoResetEvent();
    if (stopEvent_)
        readyEvent_ = NewAutoResetEvent();
    bool running = false;
    if (stopEvent_ && readyEvent_ && OpenScanner()) {
        ResetEvent(stopEvent_);
        ResetEvent(readyEvent_);
        threadInitialised_ = true;
        pollThread_ = CreateThread(nullptr, 0, &PollThreadStart, this, 0, nullptr);
        bool ended = true;
        if (pollThread_) {
            const DWORD ready = WaitWithMessagePump(readyEvent_, pollThreadWaitMs_);
            if (ready == WAIT_TIMEOUT && ThreadStillRuns(pollThread_)) {
                Q480_LOG_ERROR(u"The poll thread did not start within %u ms; it is left running", pollThreadWaitMs_);
                ended = false;
            } else if (threadInitialised_) {
                running = true;
            } else {
                ended = WaitWithMessagePump(pollThread_, pollThreadWaitMs_) == WAIT_OBJECT_0 ||
                        !ThreadStillRuns(pollThread_);
            }
        }
        if (!running) {
            CloseAndClear(pollThread_);
            if (!ended) {
                abandoned = true;
                return;
            }
            CloseScanner();
            FreeDriver(); // from now on this object has no driver
        }
    }
    if (!running) {
        CloseAndClear(stopEvent_);
        CloseAndClear(readyEvent_);
    }
}

void CZNRHALScannerBase::StopPollThread()
{
    SetEvent(stopEvent_);
    const bool ended =
        WaitWithMessagePump(pollThread_, pollThreadWaitMs_) == WAIT_OBJECT_0 || !ThreadStillRuns(pollThread_);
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

// The body of a scanner object that polls nothing: holds a second driver object open until stopped.
DWORD CZNRHALScannerBase::PollThreadProc()
{
    threadInitialised_ = false;
    parent_->PurgeDeadClients();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    void* device = nullptr;
    bool opened = false;
    {
        std::lock_guard connect(ProcessState().connectLock);
        std::size_t size = sizeof device;
        CComBSTR name(settings_.symbolicName);
        opened = CallDriver(nullptr, LLD_CC_OPEN_SCANNER, name, nullptr, nullptr, 0, &device, &size);
    }
    threadInitialised_ = true;
    SetEvent(readyEvent_);
    while (WaitWithMessagePump(stopEvent_, kPollIntervalMs) == WAIT_TIMEOUT) {
    }
    if (opened && device &&
        !CallDriver(device, LLD_CC_CLOSE_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr))
        Q480_LOG_ERROR(u"Failed to disconnect scanner");
    SetEvent(readyEvent_);
    CoUninitialize();
    return 0;
}

bool CZNRHALScannerBase::IsFirmwareForUpdate()
{
    void* device = nullptr;
    bool temporary = false;
    {
        std::lock_guard connect(ProcessState().connectLock);
        if (opened_) {
            device = deviceHandle_;
        } else {
            std::size_t size = sizeof device;
            CComBSTR name(settings_.symbolicName);
            if (!CallDriver(nullptr, LLD_CC_OPEN_SCANNER, name, nullptr, nullptr, 0, &device, &size))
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
                if (auto a = firmwareVersion.find(u'a'); a != std::u16string::npos)
                    firmwareVersion[a] = u'.';
                if (auto t = firmwareVersion.find(u'T'); t != std::u16string::npos)
                    firmwareVersion[t] = u'0';
            }
            if (!defaultVersion.empty()) {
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

DWORD CZNRHALScannerBase::GetDisableButtons(const char16_t* modelWord)
{
    return platform::RegistryReadDword(HKEY_LOCAL_MACHINE, std::u16string(u"Software\\Corvane\\") + modelWord,
                                       u"DisableButtons", KEY_WOW64_32KEY)
        .value_or(0);
}

} // namespace halsvc
