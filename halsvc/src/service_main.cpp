// The service mode: the service main function (handlers, device-online event, the own scanner
// object, the loop) and the control handler that turns stop, shutdown, device, power and
// session events into the online event's state and notifications to every scanner object.
#include <cstring>

#include "device_ids.h"
#include "interactive_user.h"
#include "platform/com/runtime.h"
#include "platform/console.h"
#include "platform/devices.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "platform/time.h"
#include "service_module.h"
#include "support/func_trace.h"
#include "usb_serial.h"

namespace halsvc {
namespace {

constexpr DWORD kControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN |
                                    SERVICE_ACCEPT_HARDWAREPROFILECHANGE | SERVICE_ACCEPT_POWEREVENT |
                                    SERVICE_ACCEPT_SESSIONCHANGE;
constexpr DWORD kButtonPollOff = 30964;
constexpr DWORD kStopEvent = 0;
constexpr DWORD kPowerEventBase = 0x4000;
constexpr DWORD kQueryRemoveFailed = 0x8002;
constexpr std::size_t kMaxSymbolicNameChars = 1024;
// How often the end of the service asks the own object's thread again to end a driver wait.
constexpr DWORD kOwnStopQuitEveryMs = 20;

// The session changes the scanner objects are told of, and the event-log text of each.
struct SessionEventText {
    DWORD type;
    bool notify;
    const char16_t* text;
};
constexpr SessionEventText kSessionEvents[] = {
    {WTS_CONSOLE_CONNECT, true, u"WTS_CONSOLE_CONNECT"},    {WTS_CONSOLE_DISCONNECT, true, u"WTS_CONSOLE_DISCONNECT"},
    {WTS_REMOTE_CONNECT, false, u"WTS_REMOTE_CONNECT"},     {WTS_REMOTE_DISCONNECT, false, u"WTS_REMOTE_DISCONNECT"},
    {WTS_SESSION_LOGON, true, u"WTS_SESSION_LOGON"},        {WTS_SESSION_LOGOFF, true, u"WTS_SESSION_LOGOFF"},
    {WTS_SESSION_LOCK, true, u"WTS_SESSION_LOCK"},          {WTS_SESSION_UNLOCK, true, u"WTS_SESSION_UNLOCK"},
};

// The interface name of a device broadcast: empty unless it is an imaging-device interface.
std::u16string InterfaceNameOf(const void* eventData)
{
    if (!eventData)
        return {};
    DEV_BROADCAST_DEVICEINTERFACE_W header{};
    std::memcpy(&header, eventData, sizeof(DEV_BROADCAST_HDR));
    if (header.dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE || header.dbcc_size < sizeof header)
        return {};
    std::memcpy(&header, eventData, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name));
    if (header.dbcc_classguid != GUID_DEVINTERFACE_IMAGE)
        return {};
    // The dispatcher hands over only broadcasts whose name ends inside dbcc_size.
    const auto* bytes = static_cast<const BYTE*>(eventData);
    std::u16string name;
    for (std::size_t at = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name); at + 1 < header.dbcc_size; at += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
        if (unit == u'\0')
            break;
        name.push_back(unit);
    }
    return name;
}

} // namespace

void CZNRHALServiceModuleT::ServiceMain(DWORD argc, LPWSTR* argv)
{
    CZNRHALServiceModuleT& module = Module();
    CFuncTraceHolder trace(module, u"CZNRHALScannerServiceModule::ServiceMain");
    trace.TraceMessage(u"DWORD dwArgc = 0x%08X, LPTSTR* lpszArgv = %s", argc, argc > 0 && argv ? argv[0] : u"");
    module.RunService();
}

void CZNRHALServiceModuleT::RunService()
{
    loopThreadId_ = GetCurrentThreadId(); // this thread runs the loop
    ProcessState().stopping = false;
    try {
        std::lock_guard lock(deviceThreadLock_);
        deviceThread_ = std::make_unique<ObjectThread>();
    } catch (...) {
        LogEvent(u"The device-event thread cannot be started");
        return;
    }
    if (!RegisterHandlers()) {
        EndDeviceEvents();
        // A start that failed still ends as a stopped service, so nobody waits for it.
        if (statusHandle_)
            ReportStatus(SERVICE_STOPPED, registrationError_);
        return;
    }
    ReportStatus(SERVICE_START_PENDING);
    const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(entered)) {
        comInitialised_ = true;
    } else if (entered != RPC_E_CHANGED_MODE || !GetModuleHandleW(u"Mscoree.dll")) {
        UnregisterDeviceNotification(deviceNotification_);
        deviceNotification_ = nullptr;
        EndDeviceEvents();
        ReportStatus(SERVICE_STOPPED, static_cast<DWORD>(entered));
        return;
    }
    delayShutdown_ = false;
    const bool buttonPollOff = ButtonPollSwitchedOff();
    if (!CreateOnlineEvent()) {
        // Clients could never learn that the scanner is on line: the start failed.
        const DWORD error = GetLastError();
        LogEvent(u"The device-online event cannot be created");
        if (comInitialised_)
            CoUninitialize();
        comInitialised_ = false;
        UnregisterDeviceNotification(deviceNotification_);
        deviceNotification_ = nullptr;
        EndDeviceEvents();
        ReportStatus(SERVICE_STOPPED, error);
        return;
    }
    const bool online = IsOnLine();
    if (online && deviceOnlineEvent_)
        SetEvent(deviceOnlineEvent_);
    if (!buttonPollOff)
        StartOwnScanner(online);

    const HRESULT prepared = PreMessageLoop();
    if (prepared == S_OK)
        RunMessageLoop();
    if (SUCCEEDED(prepared))
        PostMessageLoop();
    if (comInitialised_)
        CoUninitialize();
    if (deviceNotification_)
        UnregisterDeviceNotification(deviceNotification_);
    deviceNotification_ = nullptr;
    EndDeviceEvents();
    EndOwnScanner();
    if (deviceOnlineEvent_)
        CloseHandle(deviceOnlineEvent_);
    deviceOnlineEvent_ = nullptr;
    ReportStatus(SERVICE_STOPPED, SUCCEEDED(prepared) ? NO_ERROR : static_cast<DWORD>(prepared));
}

BOOL CZNRHALServiceModuleT::RegisterHandlers()
{
    CFuncTraceHolder trace(*this, u"CZNRHALServiceModuleT::RegisterHandlers");
    deviceNotification_ = nullptr;
    {
        std::lock_guard lock(statusLock_);
        status_.dwControlsAccepted = kControlsAccepted;
    }
    statusHandle_ = RegisterServiceCtrlHandlerExW(serviceName_.c_str(), &HandlerEx, nullptr);
    if (!statusHandle_) {
        LogEvent(u"HandlerEx is not installed");
        return FALSE;
    }
    if (!SetConsoleCtrlHandler(&ConsoleHandlerRoutine, TRUE)) {
        registrationError_ = GetLastError();
        LogEvent(u"ConsoleCtrlHandler is not installed");
        return FALSE;
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_IMAGE;
    deviceNotification_ = RegisterDeviceNotificationW(statusHandle_, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
    if (!deviceNotification_) {
        registrationError_ = GetLastError();
        LogEvent(u"DeviceNotificationHandler is not installed");
        return FALSE;
    }
    return TRUE;
}

bool CZNRHALServiceModuleT::ButtonPollSwitchedOff()
{
    return platform::RegistryReadDword(HKEY_LOCAL_MACHINE, u"software\\corvane\\ZNR", u"NoButtonPoll") ==
           kButtonPollOff;
}

bool CZNRHALServiceModuleT::CreateOnlineEvent()
{
    const std::u16string name = DeviceOnlineEventName(symbolicName_);
    if (name.empty())
        return true;
    // Manual reset, clear; an existing event is opened with its state. Other users may only
    // wait on it (the platform's rule for named objects); the handle is not inherited.
    deviceOnlineEvent_ = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    return deviceOnlineEvent_ != nullptr;
}

BOOL CZNRHALServiceModuleT::IsOnLine()
{
    CFuncTraceHolder trace(*this, u"CZNRHALScannerServiceModuleT::IsOnLine");
    HDEVINFO devices =
        SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (devices == INVALID_DEVINFO_HANDLE) {
        Q480_LOG_ERROR(u"SetupDiGetClassDevs FAILED with error %08X", GetLastError());
        return FALSE;
    }
    BOOL found = FALSE;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; !found && SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
        if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
            Q480_LOG_ERROR(u"SetupDiOpenDevRegKey FAILED with error %08X dwIndex = %i", GetLastError(), index + 1);
            continue;
        }
        char16_t name[kMaxSymbolicNameChars] = {};
        DWORD type = 0;
        DWORD size = sizeof name - sizeof(char16_t);
        const LSTATUS read = RegQueryValueExW(key, u"SymbolicName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
        RegCloseKey(key);
        if (read != ERROR_SUCCESS || type != REG_SZ) {
            Q480_LOG_ERROR(u"RegQueryValueEx FAILED with error %08X dwIndex = %i", read, index + 1);
            continue;
        }
        Q480_LOG_INFO(u"IsOnLine compare '%s' vs '%s' dwIndex = %i", name, symbolicName_.c_str(), index + 1);
        if (name[0] != u'\0' && platform::EqualsNoCase(name, symbolicName_)) {
            Q480_LOG_INFO(u"IsOnLine found our device '%s' dwIndex = %i", name, index + 1);
            found = TRUE;
        }
    }
    SetupDiDestroyDeviceInfoList(devices);
    return found;
}

void CZNRHALServiceModuleT::StartOwnScanner(bool online)
{
    ScannerSettings settings = ClientScannerSettings();
    settings.ownObject = true;
    std::unique_ptr<ObjectThread> thread;
    std::unique_ptr<CZNRHALScannerBase> own;
    try {
        thread = std::make_unique<ObjectThread>();
        own = std::make_unique<CZNRHALScanner>(this, std::move(settings));
    } catch (...) {
        return; // the service runs without it
    }
    {
        std::lock_guard lock(ownScannerLock_);
        ownThread_ = std::move(thread);
        ownScanner_ = own.release();
    }
    if (!online)
        return; // it opens the device at the next arrival or resume
    TellOwnScanner([this](CZNRHALScannerBase& scanner) {
        scanner.SessionStateChanged(DBT_DEVICEARRIVAL);
        if (scanner.IdleTick(1) != 0)
            idlePending_ = true;
    });
}

void CZNRHALServiceModuleT::TellOwnScanner(std::function<void(CZNRHALScannerBase&)> job)
{
    std::lock_guard lock(ownScannerLock_);
    if (CZNRHALScannerBase* own = ownScanner_)
        ownThread_->Post([own, job = std::move(job)] { job(*own); });
}

void CZNRHALServiceModuleT::EndOwnScannerWait()
{
    std::lock_guard lock(ownScannerLock_);
    if (ownThread_)
        ownThread_->PostQuit();
}

void CZNRHALServiceModuleT::EndOwnScanner()
{
    CZNRHALScannerBase* own = nullptr;
    std::unique_ptr<ObjectThread> thread;
    {
        std::lock_guard lock(ownScannerLock_);
        own = ownScanner_.exchange(nullptr);
        thread = std::move(ownThread_);
    }
    if (!own)
        return;
    HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread->Post([own, stopped] {
        own->SessionStateChanged(kStopEvent);
        SetEvent(stopped);
    });
    // The quit is asked again until the stop has run: a message-pumping wait of the event before
    // it may have taken the one the stop posted, leaving an open's wait for the scanner running.
    while (stopped && WaitForSingleObject(stopped, kOwnStopQuitEveryMs) == WAIT_TIMEOUT)
        thread->PostQuit();
    if (stopped)
        CloseHandle(stopped);
    thread->End();
    // Its poll thread, its open that the stop ended, or a client object's late release job
    // (UpdateButtonPollState, after the drain gave up), may still use it: then it stays until the
    // process ends, and with a thread of its own still running the process ends at once.
    ownThreadsLeftRunning_ = own->PollThreadAbandoned() || own->OpenLeftRunning();
    if (ownThreadsLeftRunning_ || !clientsDrained_)
        return;
    delete own;
}

DWORD CZNRHALServiceModuleT::HandlerEx(DWORD control, DWORD eventType, void* eventData, void*)
{
    CZNRHALServiceModuleT& module = Module();
    DWORD rc = NO_ERROR;
    CFuncTraceHolder trace(module, u"CZNRHALServiceModuleT::HandlerEx");
    trace.ReturnDWORD(&rc,
                      u"DWORD dwOpcode = 0x%08X,  DWORD dwEventType = 0x%08X, LPVOID lpEventData = 0x%08X, LPVOID "
                      u"lpContext = 0x%08X",
                      control, eventType, eventData, nullptr);
    switch (control) {
    case SERVICE_CONTROL_STOP:
        // No activation reaches a stopping copy: one that finds the class no more waits for
        // this copy to stop and starts the next. Stop pending before any waiting call is ended:
        // a client answered E_FAIL by the stop finds the service stopping when it asks.
        CoSuspendClassObjects();
        module.ReportStatus(SERVICE_STOP_PENDING);
        ProcessState().stopping = true; // a lock waiting in the driver ends at its next slice
        module.EndOwnScannerWait();
        module.EndDeviceEventWait();
        module.NotifyAllLLDs(kStopEvent);
        if (const DWORD loop = module.loopThreadId_)
            PostThreadMessageW(loop, WM_QUIT, 0, 0);
        SetEvent(module.stopEvent_);
        break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        break;
    case SERVICE_CONTROL_INTERROGATE:
        module.ReportCurrentStatus();
        break;
    case SERVICE_CONTROL_SHUTDOWN:
        ProcessState().stopping = true;
        module.EndOwnScannerWait();
        module.EndDeviceEventWait();
        SetEvent(module.stopEvent_);
        break;
    case SERVICE_CONTROL_PARAMCHANGE:
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE:
        rc = ERROR_CALL_NOT_IMPLEMENTED;
        break;
    case SERVICE_CONTROL_DEVICEEVENT:
        rc = module.OnDeviceEvent(eventType, eventData);
        break;
    case SERVICE_CONTROL_POWEREVENT:
        module.OnPowerEvent(eventType);
        break;
    case SERVICE_CONTROL_SESSIONCHANGE:
        module.OnSessionEvent(eventType);
        break;
    default:
        module.LogEvent(u"Bad service request");
        rc = ERROR_CALL_NOT_IMPLEMENTED;
        break;
    }
    return rc;
}

DWORD CZNRHALServiceModuleT::OnDeviceEvent(DWORD eventType, const void* eventData)
{
    const std::u16string name = InterfaceNameOf(eventData);
    const bool ours = !name.empty() &&
                      (((name.find(u"USB") != std::u16string::npos || name.find(u"usb") != std::u16string::npos) &&
                        platform::EqualsNoCase(name, symbolicName_)) ||
                       (!deviceInstanceId_.empty() && platform::EqualsNoCase(name, deviceInstanceId_)));
    ForwardDeviceEvent(eventType, name, identity_.clsid);
    if (eventType == DBT_DEVICEARRIVAL) {
        const bool onlineEventSet = deviceOnlineEvent_ && WaitForSingleObject(deviceOnlineEvent_, 0) == WAIT_OBJECT_0;
        if (ours || onlineEventSet)
            TellOwnScanner([](CZNRHALScannerBase& own) { own.IdleTick(0); });
    }
    if (ours)
        PostDeviceJob([this, eventType] { OnOwnDeviceEvent(eventType); });
    return NO_ERROR;
}

void CZNRHALServiceModuleT::OnOwnDeviceEvent(DWORD eventType)
{
    if (eventType == DBT_DEVICEARRIVAL) {
        RefreshSerialNumber();
        if (deviceOnlineEvent_)
            SetEvent(deviceOnlineEvent_);
        NotifyAllLLDs(eventType);
    } else if (eventType == kQueryRemoveFailed || eventType == DBT_DEVICEREMOVECOMPLETE) {
        if (deviceOnlineEvent_)
            ResetEvent(deviceOnlineEvent_);
        NotifyAllLLDs(eventType);
    }
}

void CZNRHALServiceModuleT::PostDeviceJob(std::function<void()> job)
{
    std::lock_guard lock(deviceThreadLock_);
    if (deviceThread_)
        deviceThread_->Post(std::move(job));
}

void CZNRHALServiceModuleT::EndDeviceEventWait()
{
    std::lock_guard lock(deviceThreadLock_);
    if (deviceThread_)
        deviceThread_->PostQuit();
}

void CZNRHALServiceModuleT::EndDeviceEvents()
{
    std::unique_ptr<ObjectThread> thread;
    {
        std::lock_guard lock(deviceThreadLock_);
        thread = std::move(deviceThread_);
    }
    if (thread)
        thread->End();
}

// SerialNumber and Remote of the class key: Remote is 1 exactly when no local host controller
// has the device; a serial number found replaces one that differs (stored in lower case).
void CZNRHALServiceModuleT::RefreshSerialNumber()
{
    if (platform::ToLowerAscii(symbolicName_).find(u"vid_") == std::u16string::npos)
        return;
    const UsbIds ids = ReadUsbIds(symbolicName_);
    std::u16string serial;
    if (const auto brace = identity_.classKeyPath.find(u'{'); brace != std::u16string::npos)
        serial = GetUSBSerialNumber(ids.vendor, ids.product, std::u16string_view(identity_.classKeyPath).substr(brace));
    MSG quit;
    if (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE))
        return; // the stop ended the read: what it found says nothing of the scanner
    std::u16string recorded;
    GetClassKeyString(u"SerialNumber", recorded);
    if (!serial.empty() && !platform::EqualsNoCase(serial, recorded))
        SetClassKeyString(u"SerialNumber", platform::ToLowerAscii(serial).c_str());
    DWORD remote = 2;
    if (FAILED(GetClassKeyDWORD(u"Remote", remote)))
        remote = 2;
    if (!serial.empty() && remote != 0)
        SetClassKeyDWORD(u"Remote", 0);
    if (serial.empty() && remote != 1)
        SetClassKeyDWORD(u"Remote", 1);
}

void CZNRHALServiceModuleT::OnPowerEvent(DWORD eventType)
{
    if (eventType == PBT_APMRESUMECRITICAL || eventType == PBT_APMRESUMEAUTOMATIC) {
        const ULONGLONG resumedAt = GetTickCount64(); // the presses made from now on are kept
        TellOwnScanner([resumedAt](CZNRHALScannerBase& own) {
            own.IdleTick(0);
            own.NoteResumeTime(resumedAt);
        });
    }
    if (eventType == PBT_APMSUSPEND || eventType == PBT_APMRESUMECRITICAL || eventType == PBT_APMRESUMEAUTOMATIC)
        NotifyAllLLDs(kPowerEventBase + eventType);
}

void CZNRHALServiceModuleT::OnSessionEvent(DWORD eventType)
{
    // At once, whatever the own object's thread is doing: the panel's next lookup of the user asks
    // the console's session as it is now.
    if (eventType == WTS_CONSOLE_CONNECT || eventType == WTS_CONSOLE_DISCONNECT)
        ForgetConsoleSessionObject();
    for (const SessionEventText& event : kSessionEvents) {
        if (event.type != eventType)
            continue;
        if (event.notify)
            NotifyAllLLDs(eventType);
        LogEvent(event.text);
    }
}

void CZNRHALServiceModuleT::NotifyAllLLDs(DWORD eventType)
{
    CFuncTraceHolder trace(*this, u"CZNRHALScannerServiceModule::NotifyAllLLDs");
    trace.TraceMessage(u"dwEventType = 0x%X", eventType);
    TellOwnScanner([this, eventType](CZNRHALScannerBase& own) {
        own.SessionStateChanged(eventType);
        if (eventType == WTS_CONSOLE_CONNECT)
            UpdateButtonPollState();
    });
    std::lock_guard lock(clientScannerLock_);
    for (const auto& client : clients_)
        client->Post([eventType](CZNRHALScannerBase& scanner) { scanner.SessionStateChanged(eventType); });
}

void CZNRHALServiceModuleT::ForwardDeviceEvent(DWORD eventType, const std::u16string& interfaceName, const CLSID& classId)
{
    // On this thread, the handler answering once the stale copies are gone; the removal reads
    // only the object's settings, whatever its own thread does meanwhile.
    std::lock_guard lock(ownScannerLock_);
    if (CZNRHALScannerBase* own = ownScanner_)
        own->DeviceEvent(eventType, interfaceName, classId);
}

BOOL CZNRHALServiceModuleT::ConsoleHandlerRoutine(DWORD controlType)
{
    CZNRHALServiceModuleT& module = Module();
    BOOL rc = FALSE;
    CFuncTraceHolder trace(module, u"CZNRHALServiceModuleT::ConsoleHandlerRoutine");
    trace.ReturnInt(&rc, u"DWORD dwCtrlType = 0x%08X", controlType);
    module.LogEvent(u"ConsoleHandlerRoutine dwCtrlType:%08X", controlType);
    if (controlType == CTRL_LOGOFF_EVENT) {
        module.LogEvent(u"CTRL_LOGOFF_EVENT");
        rc = TRUE; // a user's logoff does not end the service
    }
    return rc;
}

} // namespace halsvc
