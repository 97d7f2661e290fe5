// The service program's module object: instance identity, the two run modes (service and plain
// COM server), the one registered class object, the message loop that serves every COM call,
// server-process locks, and the lists of client scanner objects with the dead-client purge.
//
// Threading: COM calls, the loop, the client objects' session notifications, the purge and
// the destruction of client objects run on the loop thread (the COM thread). The control
// handler (dispatcher thread) tells the own object itself and queues the event for the client
// objects; the button-poll thread asks for a purge; neither ever waits for the loop thread.
// A client object released inside a driver call (nested through the driver's wait) is
// destroyed at once when every call beneath is a scanner wait, else at the top of the loop. Locks, each held only for the few steps named, never
// across a call into a scanner object or the driver: the client-scanner lock (the client
// list), the client-map lock (registrations, console sessions; taken alone), the loop-request
// lock (queued events, objects to destroy), the status lock. The own-object lock is held by the
// handler and service threads around the own object's events (which start and stop its poll
// thread and never wait for the loop thread); the loop thread never takes it.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "instance_identity.h"
#include "platform/com/object.h"
#include "platform/handles.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "scanner.h"
#include "support/log_client.h"

namespace halsvc {

class CZNRHALServiceModuleT : public IHALScannerParent, public platform::ComModule, public LogClient {
    Q480_LOG_CLIENT(u"HAL Service Module")

public:
    CZNRHALServiceModuleT();
    ~CZNRHALServiceModuleT() override;

    // The process entry: configuration, diagnostics, switches, then the chosen mode. The exit code.
    int WinMain();
    // 0 when the program path names an instance digit, -1 otherwise.
    int ConfigureFromModuleName();
    int ConfigureFromPath(std::u16string_view modulePath);
    // True when the program is to run; false when a registration switch was handled (*result).
    bool ParseCommandLine(std::u16string_view commandLine, HRESULT* result);
    int Start();
    HRESULT Run();
    HRESULT PreMessageLoop();
    // Process-wide COM security in service mode; always S_OK.
    HRESULT InitializeSecurity();
    void RunMessageLoop();
    HRESULT PostMessageLoop();

    // Server-process references held by objects and class-factory locks.
    LONG Lock() override;
    LONG Unlock() override;

    void LogEvent(const char16_t* format, ...);

    // Device class-key values (HKLM, the instance's class-key path; opened per call).
    HRESULT GetClassKeyString(const char16_t* name, std::u16string& value);
    HRESULT GetClassKeyDWORD(const char16_t* name, DWORD& value);
    HRESULT SetClassKeyString(const char16_t* name, const char16_t* text);
    HRESULT SetClassKeyDWORD(const char16_t* name, DWORD value);

    // Registration and installation (registration.cpp): the AppID, the instance's class, the
    // service entry and the device key values.
    HRESULT RegisterAppId(bool service);
    HRESULT UnregisterAppId();
    HRESULT RegisterServer();
    HRESULT UnregisterServer();
    HRESULT UpdateRegistryAppId(BOOL registering);
    HRESULT UpdateRegistry(BOOL registering);
    HRESULT SetCLSID();
    BOOL Install();
    BOOL IsInstalled();
    BOOL Uninstall();

    // Client scanner objects (created and destroyed by the COM objects).
    void AddClientScanner(CZNRHALScannerBase* scanner);
    void RemoveClientScanner(CZNRHALScannerBase* scanner);
    // Destroys a released client object now (also inside a scanner wait, which its unlock may
    // end), or at the top of the loop when a driver call that is no wait, or a call of the
    // object itself, is in progress on this thread (its destruction calls the driver).
    void DestroyClientScanner(std::unique_ptr<CZNRHALScannerBase> scanner);

    // IHALScannerParent for the service's own scanner object. The purge runs on the loop
    // thread; called on another thread (the button-poll thread) it asks the loop for one.
    void ReleaseScanner() override {}
    void PurgeDeadClients() override;
    void RegisterClient(CZNRHALScannerBase* scanner, LONG processId) override;
    void UnregisterClient(CZNRHALScannerBase* scanner) override;

    const InstanceIdentity& Identity() const { return identity_; }
    ScannerSettings ClientScannerSettings() const;
    std::size_t ClientScannerCount();
    bool IsServiceMode() const { return serviceMode_; }

    // The service entry and control handler of the service mode (service_main.cpp).
    static void ServiceMain(DWORD argc, LPWSTR* argv);
    static DWORD HandlerEx(DWORD control, DWORD eventType, void* eventData, void* context);
    static BOOL ConsoleHandlerRoutine(DWORD controlType);

    // Every scanner object is told the event: the own object at once, then the client objects
    // in list order, on the loop thread (queued for it when called on another thread).
    void NotifyAllLLDs(DWORD eventType);
    // What other threads queued for the loop thread: client notifications, a purge, objects to
    // destroy. Called by the loop at its top, never inside a driver call.
    void ServeLoopRequests();
    void ForwardDeviceEvent(DWORD eventType, const std::u16string& interfaceName, const CLSID& classId);
    void UpdateButtonPollState();

private:
    void RunService();
    void ReportStatus(DWORD state, DWORD exitCode = 0);
    BOOL RegisterHandlers();
    // False (the last error set) when the device-online event could not be made.
    bool CreateOnlineEvent();
    BOOL IsOnLine();
    bool ButtonPollSwitchedOff();
    void StartOwnScanner(bool online);
    void EndOwnScanner();
    DWORD OnDeviceEvent(DWORD eventType, const void* eventData);
    void OnPowerEvent(DWORD eventType);
    void OnSessionEvent(DWORD eventType);
    void RefreshSerialNumber();
    HRESULT MakeServiceEntry(HKEY appId);
    void ShowMessage(const char16_t* text);
    void StartMonitor();
    void StopMonitor();
    HRESULT RevokeClassObjects();
    static bool IsProcessAlive(LONG processId);
    bool OnLoopThread() const;
    void WakeLoop();
    void NotifyClientScanners(DWORD eventType);
    bool IsClientScanner(CZNRHALScannerBase* scanner);
    void PurgeNow();

    InstanceIdentity identity_;
    std::u16string serviceName_ = u"scanhalsvc";
    std::u16string symbolicName_;
    std::u16string friendlyName_;
    std::u16string deviceInstanceId_;
    std::u16string firmwareUpdater_;
    bool serviceMode_ = true;
    bool comInitialised_ = false;
    bool delayShutdown_ = true;
    DWORD mainThreadId_;
    std::atomic<DWORD> loopThreadId_{0};
    HANDLE stopEvent_ = nullptr;
    HANDLE shutdownEvent_ = nullptr;
    std::thread monitor_;
    DWORD classCookie_ = 0;
    bool classRegistered_ = false;

    SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
    std::mutex statusLock_;
    SERVICE_STATUS status_{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};

    std::mutex clientScannerLock_;
    std::vector<CZNRHALScannerBase*> clientScanners_;
    std::recursive_mutex clientMapLock_;
    std::vector<CZNRHALScannerBase*> registeredClients_;
    std::map<CZNRHALScannerBase*, LONG> clientProcessIds_;
    std::map<CZNRHALScannerBase*, DWORD> clientSessions_;
    HDEVNOTIFY deviceNotification_ = nullptr;
    DWORD registrationError_ = 0; // why RegisterHandlers failed, for the stopped status
    HANDLE deviceOnlineEvent_ = nullptr;
    std::atomic<bool> idlePending_{false};
    // Requests for the loop thread, and the event that wakes it for them.
    HANDLE loopWakeEvent_ = nullptr;
    std::mutex loopRequestLock_;
    std::deque<DWORD> queuedClientEvents_;
    std::vector<std::unique_ptr<CZNRHALScannerBase>> scannersToDestroy_;
    std::atomic<bool> purgeRequested_{false};
    // The service's own scanner object (service mode, unless switched off). The control
    // handler uses it under ownScannerLock_ (taken before the client locks); the service thread
    // reads the pointer and clears it under that lock before destroying the object.
    std::recursive_mutex ownScannerLock_;
    std::atomic<CZNRHALScannerBase*> ownScanner_{nullptr};
};

// The process's module object.
CZNRHALServiceModuleT& Module();

} // namespace halsvc
