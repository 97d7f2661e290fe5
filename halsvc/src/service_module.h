// The service program's module object: instance identity, the two run modes (service and plain
// COM server), the one registered class object, the message loop that serves every COM call,
// server-process locks, and the lists of client scanner objects with the dead-client purge.
//
// Threading: the service's COM thread runs the loop (the stop, the idle purge) and is in the
// MTA, so COM calls are served on the platform's call threads; each client object hands its
// calls, session notifications and release to a thread of its own (client_object.h, which
// writes down its life), so a call waiting in the driver holds up no other client's. The
// control handler (dispatcher thread) tells the own object itself and posts the event to each
// client object's thread; the purge runs on whichever thread asks for it (a call's, the loop's,
// the button-poll thread's) and hands each dead client's object to its thread for release.
// Only the purge before a lock or an open waits for those releases (and for a dead client's
// call to end); nothing else waits for a client object's thread. Locks, each held only for the
// few steps named, never across a call into a scanner object or the driver: the client-scanner
// lock (the client list and the releasing set; a listed object's scanner object is alive, so
// jobs are handed to it under this lock), the client-map lock (registrations, console
// sessions; taken after the client-scanner lock, never with it), the status lock, and the
// own-object lock, held to reach the service's own scanner object and its thread (and across
// the removal of stale copies, which calls no driver).
//
// The own object's events (its open, the panel's refresh, its poll thread's start and stop) run
// in order on a thread of its own: the control handler and the service thread only post them
// there, so every control is answered at once, even while the own object's open waits for a
// scanner another program holds. Only the removal of stale copies at an arrival runs on the
// handler's thread, which answers once it is done. A stop or a shutdown ends the open's wait as
// it ends a client's: the stopping mark and a quit posted to the own object's thread.
//
// The scanner's own arrivals and removals (the serial number's read, the device-online event,
// the scanner objects told) run in order on the device-event thread, posted by the handler, so
// a stop is answered at once while an arrival's read waits for a scanner that answers nothing;
// the stop posts a quit there too, which ends that read. The device-event lock is held only to
// post to that thread or take it away.
//
// The process's life: a plain server ends a few seconds after the objects and class-factory
// locks that hold it have gone, unless a client comes meanwhile (MonitorShutdown); a service
// when stopped. Before the program leaves its main
// function every client is disconnected and every client object has gone (DisconnectClients).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_object.h"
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

    // Client objects (client_object.h): listed by their COM object once made; released once,
    // by the purge or by ReleaseClient from their COM object, whichever comes first.
    void AddClient(std::shared_ptr<ClientObject> client);
    void ReleaseClient(const std::shared_ptr<ClientObject>& client);
    // The purge before a lock (waitForBusyMs 0) or an open: dead clients' objects are released
    // and waited for, and a dead client's call in progress is asked to end (its wait in the
    // driver, an open's for a holder too, ends at once) and waited for up to waitForBusyMs, so
    // the dead client's lock and marks are gone when the call goes on.
    void PurgeDeadClientsAndWait(DWORD waitForBusyMs);

    // IHALScannerParent for the service's own scanner object, which is told its events directly.
    // The purge of dead clients' objects runs on the calling thread and waits for nothing.
    void ReleaseScanner() override {}
    void PurgeDeadClients() override;
    void RegisterClient(CZNRHALScannerBase* scanner, LONG processId) override;
    void UnregisterClient(CZNRHALScannerBase* scanner) override;

    const InstanceIdentity& Identity() const { return identity_; }
    ScannerSettings ClientScannerSettings() const;
    bool IsServiceMode() const { return serviceMode_; }

    // The service entry and control handler of the service mode (service_main.cpp).
    static void ServiceMain(DWORD argc, LPWSTR* argv);
    static DWORD HandlerEx(DWORD control, DWORD eventType, void* eventData, void* context);
    static BOOL ConsoleHandlerRoutine(DWORD controlType);

    // Every scanner object is told the event, each on its own thread, between its calls: the
    // own object's is posted first, then each client object's.
    void NotifyAllLLDs(DWORD eventType);
    void ForwardDeviceEvent(DWORD eventType, const std::u16string& interfaceName, const CLSID& classId);
    void UpdateButtonPollState();

private:
    void RunService();
    void ReportStatus(DWORD state, DWORD exitCode = 0);
    // The status as it stands (an interrogation).
    void ReportCurrentStatus();
    BOOL RegisterHandlers();
    // False (the last error set) when the device-online event could not be made.
    bool CreateOnlineEvent();
    BOOL IsOnLine();
    bool ButtonPollSwitchedOff();
    void StartOwnScanner(bool online);
    // Tells the own object's thread its last event (0), ends the thread and destroys the object.
    void EndOwnScanner();
    // Posts job for the own object's thread, when there is an own object.
    void TellOwnScanner(std::function<void(CZNRHALScannerBase&)> job);
    // At a stop or a shutdown (after the stopping mark): the own object's driver wait in progress
    // ends now.
    void EndOwnScannerWait();
    DWORD OnDeviceEvent(DWORD eventType, const void* eventData);
    // What an event of the scanner itself does beyond telling the own object: the serial
    // number's read at an arrival, the device-online event, the scanner objects told.
    void OnOwnDeviceEvent(DWORD eventType);
    // Posts job for the device-event thread, while it runs.
    void PostDeviceJob(std::function<void()> job);
    // At a stop or a shutdown: the device-event thread's read of the scanner ends now.
    void EndDeviceEventWait();
    // Ends the device-event thread after the events posted before.
    void EndDeviceEvents();
    void OnPowerEvent(DWORD eventType);
    void OnSessionEvent(DWORD eventType);
    void RefreshSerialNumber();
    HRESULT MakeServiceEntry(HKEY appId);
    void ShowMessage(const char16_t* text);
    void StartMonitor();
    void MonitorShutdown();
    void StopMonitor();
    HRESULT RevokeClassObjects();
    // Disconnects every client and waits (bounded) until every client object has gone; false
    // when one is still there (a call that does not end).
    bool DisconnectClients();
    // Each listed client object's calls are abandoned, and a released one's driver wait ended.
    void AbandonClientCalls();
    static bool IsProcessAlive(LONG processId);
    // One pass of the purge under the client-scanner lock: each dead client's idle object is
    // released (its process id added to dead), a busy one's calls are abandoned. Whether a dead
    // client's call is still in progress.
    bool ReleaseDeadClients(std::vector<LONG>& dead);
    // Step 3 of a listed client object's life, under the client-scanner lock.
    void ReleaseListedClient(std::vector<std::shared_ptr<ClientObject>>::iterator listed);
    // Step 4's end, on the client object's thread.
    void EndRelease(const ClientObject* client);
    void WaitForReleases();
    void UnregisterProcesses(const std::vector<LONG>& processIds);
    // The session a registering client (of the call being served) stands for.
    static DWORD ClientSession(LONG processId);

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
    std::atomic<bool> monitorEnding_{false};
    DWORD classCookie_ = 0;
    bool classRegistered_ = false;

    SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
    std::mutex statusLock_;
    SERVICE_STATUS status_{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};

    std::mutex clientScannerLock_;
    std::vector<std::shared_ptr<ClientObject>> clients_;   // listed
    std::vector<std::shared_ptr<ClientObject>> releasing_; // released, their scanner objects still there
    std::condition_variable releaseEnded_;                 // with clientScannerLock_
    bool clientsDrained_ = true; // false when a client object outlived DisconnectClients
    bool ownThreadsLeftRunning_ = false; // the own object's poll thread or open still runs after the stop
    std::recursive_mutex clientMapLock_;
    std::vector<CZNRHALScannerBase*> registeredClients_;
    std::map<CZNRHALScannerBase*, LONG> clientProcessIds_;
    std::map<CZNRHALScannerBase*, DWORD> clientSessions_; // the session each client's user is logged on in
    HDEVNOTIFY deviceNotification_ = nullptr;
    DWORD registrationError_ = 0; // why RegisterHandlers failed, for the stopped status
    HANDLE deviceOnlineEvent_ = nullptr;
    std::atomic<bool> idlePending_{false};
    // The service's own scanner object (service mode, unless switched off) and the thread its
    // events run on. Jobs are posted to the thread, and the stale copies removed, under
    // ownScannerLock_ (never held with another lock); the service thread clears both under it
    // before ending the thread and destroying the object.
    std::mutex ownScannerLock_;
    std::atomic<CZNRHALScannerBase*> ownScanner_{nullptr};
    std::unique_ptr<ObjectThread> ownThread_;
    // The thread the scanner's own device events run on in order, off the control handler's
    // thread: an arrival's read of a scanner that answers nothing holds up no stop. Posted to
    // under deviceThreadLock_ (never held with another lock); the service thread makes it before
    // the handlers are registered and ends it once they are gone.
    std::mutex deviceThreadLock_;
    std::unique_ptr<ObjectThread> deviceThread_;
};

// The process's module object.
CZNRHALServiceModuleT& Module();

} // namespace halsvc
