// The service program's module object: instance identity, the two run modes (service and plain
// COM server), the one registered class object, the message loop that serves every COM call,
// server-process locks, and the lists of client scanner objects with the dead-client purge.
//
// Threading: the service's COM thread runs the loop (the stop, the idle purge) and is in the
// MTA, so COM calls are served on the platform's call threads; each client object hands its
// calls, session notifications and destruction to a thread of its own (object_thread.h), so a
// call waiting in the driver holds up no other client's. The control handler (dispatcher
// thread) tells the own object itself and posts the event to each client object's thread; the
// purge runs on whichever thread asks for it (a call's, the loop's, the button-poll thread's)
// and hands each dead client's object to its thread for release; none of them waits for an
// object's thread. Locks, each held only for the few steps named, never across a call into a
// scanner object or the driver: the client-scanner lock (the client list; a listed object is
// alive, so jobs are handed to it under this lock), the client-map lock (registrations, console
// sessions), the status lock. The own-object lock is held by the handler and service threads
// around the own object's events (which start and stop its poll thread and never wait for a
// client object's thread).
#pragma once

#include <atomic>
#include <functional>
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

    // Client scanner objects (created and destroyed by the COM objects, on their threads).
    void AddClientScanner(CZNRHALScannerBase* scanner);
    void RemoveClientScanner(CZNRHALScannerBase* scanner);

    // IHALScannerParent for the service's own scanner object, which is told its events directly.
    // The purge of dead clients' objects runs on the calling thread.
    void ReleaseScanner() override {}
    void PostToScanner(std::function<void(CZNRHALScannerBase&)>) override {}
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

    // Every scanner object is told the event: the own object at once, then each client object
    // on its own thread, between its calls.
    void NotifyAllLLDs(DWORD eventType);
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
    // The service's own scanner object (service mode, unless switched off). The control
    // handler uses it under ownScannerLock_ (taken before the client locks); the service thread
    // reads the pointer and clears it under that lock before destroying the object.
    std::recursive_mutex ownScannerLock_;
    std::atomic<CZNRHALScannerBase*> ownScanner_{nullptr};
};

// The process's module object.
CZNRHALServiceModuleT& Module();

} // namespace halsvc
