// Start-up, the two run modes, the message loop, server-process locks and the client lists.
#include "service_module.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "hal_object.h"
#include "platform/com/registrar.h"
#include "platform/com/remote.h"
#include "platform/event_log.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sessions.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/time.h"
#include "support/diag_sink.h"
#include "support/func_trace.h"
#include "support/utilities.h"
#include "znr/znr_hal_marshal.h"

namespace halsvc {
namespace {

constexpr DWORD kIdlePurgeMs = 2000;
// How often a purge that waits for a dead client's call looks again.
constexpr DWORD kBusyDeadClientPollMs = 20;
constexpr DWORD kReleaseWaitMs = 10000;
// How long the end of the program waits for the client objects' calls to end.
constexpr DWORD kClientDrainMs = 10000;
constexpr DWORD kShutdownPauseMs = 1000;
// How long a plain server stays without a client before it ends: a client that connects in
// the meantime is served by it.
constexpr DWORD kIdleShutdownMs = 3000;
constexpr std::size_t kMaxClassKeyString = 260;

// One part of a token (TokenUser, TokenPrimaryGroup); empty when it cannot be read.
std::vector<BYTE> TokenPart(HANDLE token, TOKEN_INFORMATION_CLASS part)
{
    DWORD needed = 0;
    if (!token || GetTokenInformation(token, part, nullptr, 0, &needed) || needed == 0)
        return {};
    std::vector<BYTE> bytes(needed);
    if (!GetTokenInformation(token, part, bytes.data(), needed, &needed))
        return {};
    return bytes;
}

} // namespace

CZNRHALServiceModuleT& Module()
{
    // Never destroyed: a COM call thread may still be finishing a client object's last release
    // in it while the process exits.
    static auto* module = new CZNRHALServiceModuleT;
    return *module;
}

CZNRHALServiceModuleT::CZNRHALServiceModuleT() : mainThreadId_(GetCurrentThreadId())
{
    CFuncTraceHolder trace(*this, u"CZNRHALServiceModuleT::CTOR");
}

CZNRHALServiceModuleT::~CZNRHALServiceModuleT()
{
    CFuncTraceHolder trace(*this, u"CZNRHALServiceModuleT::~CTOR");
    if (stopEvent_)
        CloseHandle(stopEvent_);
}

int CZNRHALServiceModuleT::ConfigureFromModuleName()
{
    SetModuleInstance(GetModuleHandleW(nullptr));
    AddCommonFilesToPath(u"Corvane2010");
    char16_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return -1;
    return ConfigureFromPath(std::u16string_view(path, length));
}

int CZNRHALServiceModuleT::ConfigureFromPath(std::u16string_view modulePath)
{
    auto identity = IdentityFromModulePath(modulePath);
    if (!identity)
        return -1;
    identity_ = std::move(*identity);
    serviceName_ = identity_.halName.substr(0, 256);
    GetClassKeyString(u"FIRMWARE_UPDATER", firmwareUpdater_);
    GetClassKeyString(u"FriendlyName", friendlyName_);
    GetClassKeyString(u"SymbolicName", symbolicName_);
    GetClassKeyString(u"DeviceInstanceID", deviceInstanceId_);
    loopThreadId_ = 0;
    if (!stopEvent_)
        stopEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return 0;
}

int CZNRHALServiceModuleT::WinMain()
{
    const int configured = ConfigureFromModuleName();
    StartDiagnostics(u"Corvane", u"Q480HAL");
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = -1;
    if (configured == 0) {
        HRESULT switchResult = S_OK;
        result = ParseCommandLine(GetCommandLineW(), &switchResult) ? Start() : static_cast<int>(switchResult);
    }
    if (!clientsDrained_) {
        // A client object's call still runs: no exit handler may destroy what it uses.
        StopDiagnostics();
        std::fflush(nullptr);
        std::quick_exit(result);
    }
    if (!serviceMode_ && comInitialised_)
        CoUninitialize();
    StopDiagnostics();
    CoUninitialize();
    return result;
}

bool CZNRHALServiceModuleT::ParseCommandLine(std::u16string_view commandLine, HRESULT* result)
{
    *result = S_OK;
    const CommandLineAction action = ParseCommandLineSwitches(commandLine);
    if (action == CommandLineAction::None)
        return true;
    if (action == CommandLineAction::UnregServerPerUser || action == CommandLineAction::RegServerPerUser)
        platform::SetPerUserRegistration(true);
    switch (action) {
    case CommandLineAction::UnregServer:
    case CommandLineAction::UnregServerPerUser:
        *result = UnregisterServer();
        if (SUCCEEDED(*result))
            *result = UnregisterAppId();
        break;
    default: // the plain server and the service register alike, with or without the service entry
        *result = RegisterAppId(action == CommandLineAction::Service);
        if (SUCCEEDED(*result))
            *result = RegisterServer();
        break;
    }
    return false;
}

int CZNRHALServiceModuleT::Start()
{
    HKEY appIds = nullptr;
    LSTATUS opened = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID", 0, KEY_READ, &appIds);
    HKEY appId = nullptr;
    if (opened == ERROR_SUCCESS) {
        opened = RegOpenKeyExW(appIds, identity_.appIdText.c_str(), 0, KEY_READ, &appId);
        RegCloseKey(appIds);
    }
    if (opened != ERROR_SUCCESS)
        return static_cast<int>(status_.dwWin32ExitCode = static_cast<DWORD>(opened));
    char16_t localService[kMaxClassKeyString];
    DWORD type = 0;
    DWORD size = sizeof localService;
    const LSTATUS queried =
        RegQueryValueExW(appId, u"LocalService", nullptr, &type, reinterpret_cast<BYTE*>(localService), &size);
    RegCloseKey(appId);
    serviceMode_ = queried == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size >= 2 &&
                   localService[size / 2 - 1] == u'\0';
    if (serviceMode_) {
        SERVICE_TABLE_ENTRYW table[] = {{serviceName_.data(), &ServiceMain}, {nullptr, nullptr}};
        if (!StartServiceCtrlDispatcherW(table))
            return static_cast<int>(GetLastError());
        return static_cast<int>(status_.dwWin32ExitCode);
    }
    const HRESULT entered = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(entered))
        comInitialised_ = true;
    else if (entered != RPC_E_CHANGED_MODE)
        return entered;
    return static_cast<int>(status_.dwWin32ExitCode = static_cast<DWORD>(Run()));
}

HRESULT CZNRHALServiceModuleT::Run()
{
    loopThreadId_ = GetCurrentThreadId();
    const HRESULT prepared = PreMessageLoop();
    if (FAILED(prepared))
        return prepared;
    if (prepared == S_OK)
        RunMessageLoop();
    return PostMessageLoop();
}

HRESULT CZNRHALServiceModuleT::PreMessageLoop()
{
    znr::RegisterHalMarshalling();
    if (serviceMode_)
        InitializeSecurity();
    IClassFactory* factory = ClassFactoryFor(identity_.clsid);
    if (!factory) {
        delayShutdown_ = false;
        return S_FALSE;
    }
    HRESULT hr = CoRegisterClassObject(identity_.clsid, factory, CLSCTX_LOCAL_SERVER,
                                       REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &classCookie_);
    if (FAILED(hr))
        return hr;
    classRegistered_ = true;
    if (delayShutdown_) {
        try {
            StartMonitor();
        } catch (...) {
            RevokeClassObjects();
            return E_FAIL;
        }
        // The copy's own server-process reference: the class stays offered while no client is
        // there, until the monitor gives it up.
        CoAddRefServerProcess();
    }
    hr = CoResumeClassObjects();
    if (FAILED(hr)) {
        StopMonitor();
        RevokeClassObjects();
        return hr;
    }
    // Running only once the class is offered: a copy that cannot offer it has not started.
    if (serviceMode_) {
        std::lock_guard lock(statusLock_);
        if (status_.dwCurrentState == SERVICE_START_PENDING) {
            status_.dwCurrentState = SERVICE_RUNNING;
            SetServiceStatus(statusHandle_, &status_);
            LogEvent(u"Service started/resumed");
        }
    }
    return hr;
}

HRESULT CZNRHALServiceModuleT::InitializeSecurity()
{
    CFuncTraceHolder trace(*this, u"CZNRHALServiceModuleT::InitializeSecurity");
    // Owner and group from the caller's token, no DACL. The descriptor is recorded only: the
    // endpoint stays local and owner-only whatever it says.
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token))
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    std::vector<BYTE> user = TokenPart(token, TokenUser);
    std::vector<BYTE> group = TokenPart(token, TokenPrimaryGroup);
    if (token)
        CloseHandle(token);
    SECURITY_DESCRIPTOR descriptor{};
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    if (!user.empty() && !group.empty()) {
        SetSecurityDescriptorOwner(&descriptor, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, FALSE);
        SetSecurityDescriptorGroup(&descriptor, reinterpret_cast<TOKEN_PRIMARY_GROUP*>(group.data())->PrimaryGroup,
                                   FALSE);
    }
    CoInitializeSecurity(&descriptor, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                         nullptr, EOAC_NONE, nullptr);
    return S_OK;
}

void CZNRHALServiceModuleT::RunMessageLoop()
{
    CFuncTraceHolder trace(*this, u"CZNRHALServiceModuleT::RunMessageLoop");
    loopThreadId_ = GetCurrentThreadId();
    for (bool running = true; running;) {
        if (friendlyName_.empty())
            GetClassKeyString(u"FriendlyName", friendlyName_);
        if (idlePending_) {
            CZNRHALScannerBase* own = ownScanner_;
            idlePending_ = own && own->IdleTick(0) != 0;
        }
        // Every queued message is served in each pass; WM_QUIT ends the loop after those before it.
        MSG message;
        while (running && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT)
                running = false;
            else
                DispatchMessageW(&message);
        }
        if (!running)
            break;
        const DWORD woken = MsgWaitForMultipleObjects(1, &stopEvent_, FALSE, kIdlePurgeMs, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0)
            running = false;
        else if (woken == WAIT_TIMEOUT)
            PurgeDeadClients();
    }
}

HRESULT CZNRHALServiceModuleT::PostMessageLoop()
{
    const HRESULT revoked = RevokeClassObjects();
    StopMonitor();
    clientsDrained_ = DisconnectClients();
    if (delayShutdown_)
        Sleep(kShutdownPauseMs);
    return revoked;
}

HRESULT CZNRHALServiceModuleT::RevokeClassObjects()
{
    if (!classRegistered_)
        return S_OK;
    classRegistered_ = false;
    return CoRevokeClassObject(classCookie_);
}

// The calls in progress are ended before the clients go: a client's release frees the scanner,
// which an open still waiting for it would otherwise take for its talk with the scanner.
bool CZNRHALServiceModuleT::DisconnectClients()
{
    AbandonClientCalls();
    platform::DisconnectAllClients();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientDrainMs);
    while (ClientObject::Alive() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            LogEvent(u"%d client objects did not end", ClientObject::Alive());
            return false;
        }
        Sleep(kBusyDeadClientPollMs);
        AbandonClientCalls();
    }
    return true;
}

// Asked again at each pass of the drain: a quit that another wait of a call took on its way
// does not leave its wait for the scanner running.
void CZNRHALServiceModuleT::AbandonClientCalls()
{
    std::lock_guard lock(clientScannerLock_);
    for (const auto& client : clients_)
        client->AbandonCalls();
    for (const auto& client : releasing_)
        client->EndDriverWait();
}

void CZNRHALServiceModuleT::StartMonitor()
{
    shutdownEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!shutdownEvent_)
        throw std::runtime_error("no shutdown event");
    monitorEnding_ = false;
    monitor_ = std::thread([this] { MonitorShutdown(); });
}

// The plain server's end: from its start, and again once its last client has gone, it waits
// kIdleShutdownMs without a client (each last client's going starts the wait again) and gives
// up its own server-process reference, so the class is offered no more; then it ends, or, when
// a client came in just before, ends once that client has gone too. A copy no client ever
// reaches (one started by hand, or whose activating client died) ends so as well.
void CZNRHALServiceModuleT::MonitorShutdown()
{
    const auto waitForShutdownEvent = [this](DWORD milliseconds) {
        const bool signalled = WaitForSingleObject(shutdownEvent_, milliseconds) == WAIT_OBJECT_0;
        return signalled && !monitorEnding_;
    };
    for (;;) {
        while (WaitForSingleObject(shutdownEvent_, kIdleShutdownMs) == WAIT_OBJECT_0)
            if (monitorEnding_)
                return;
        if (LockCount() == 0)
            break;
        if (!waitForShutdownEvent(INFINITE)) // a client came meanwhile: the wait starts when it has gone
            return;
    }
    CoReleaseServerProcess();
    while (LockCount() != 0)
        if (!waitForShutdownEvent(INFINITE))
            return;
    PostThreadMessageW(mainThreadId_, WM_QUIT, 0, 0);
}

void CZNRHALServiceModuleT::StopMonitor()
{
    if (!monitor_.joinable())
        return;
    monitorEnding_ = true;
    SetEvent(shutdownEvent_); // a monitor still waiting ends; its WM_QUIT meets a finished loop
    monitor_.join();
    CloseHandle(shutdownEvent_);
    shutdownEvent_ = nullptr;
}

LONG CZNRHALServiceModuleT::Lock()
{
    ComModule::Lock();
    return static_cast<LONG>(CoAddRefServerProcess());
}

LONG CZNRHALServiceModuleT::Unlock()
{
    const LONG clientsLeft = ComModule::Unlock();
    if (serviceMode_)
        return clientsLeft; // the service never ends because its last client left
    const ULONG left = CoReleaseServerProcess();
    if (clientsLeft == 0) {
        if (delayShutdown_ && shutdownEvent_)
            SetEvent(shutdownEvent_); // the monitor's wait without a client starts (again)
        else
            PostThreadMessageW(mainThreadId_, WM_QUIT, 0, 0);
    }
    return static_cast<LONG>(left);
}

void CZNRHALServiceModuleT::LogEvent(const char16_t* format, ...)
{
    char16_t text[256];
    va_list args;
    va_start(args, format);
    const std::u16string formatted = FormatStringCV(format, args);
    va_end(args);
    const std::size_t length = std::min<std::size_t>(formatted.size(), 255);
    formatted.copy(text, length);
    text[length] = u'\0';
    if (!serviceMode_)
        std::fprintf(stdout, "%s\n", platform::ToUtf8(text).c_str());
    if (HANDLE source = RegisterEventSourceW(nullptr, serviceName_.c_str())) {
        const char16_t* strings[] = {text};
        ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
    }
}

HRESULT CZNRHALServiceModuleT::GetClassKeyString(const char16_t* name, std::u16string& value)
{
    if (identity_.classKeyPath.empty())
        return E_FAIL; // never HKLM itself
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, identity_.classKeyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return E_FAIL;
    char16_t text[kMaxClassKeyString];
    DWORD type = 0;
    DWORD size = sizeof text;
    const LSTATUS read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size % 2 != 0)
        return E_FAIL;
    if (size == 0) {
        value.clear();
        return S_OK;
    }
    if (text[size / 2 - 1] != u'\0')
        return E_FAIL;
    value.assign(text, size / 2 - 1);
    return S_OK;
}

HRESULT CZNRHALServiceModuleT::GetClassKeyDWORD(const char16_t* name, DWORD& value)
{
    if (identity_.classKeyPath.empty())
        return E_FAIL;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, identity_.classKeyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD type = 0;
    DWORD read = 0;
    DWORD size = sizeof read;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof read)
        return E_FAIL;
    value = read;
    return S_OK;
}

HRESULT CZNRHALServiceModuleT::SetClassKeyString(const char16_t* name, const char16_t* text)
{
    if (identity_.classKeyPath.empty() || !text)
        return E_FAIL;
    return platform::RegistryWriteString(HKEY_LOCAL_MACHINE, identity_.classKeyPath, name, text) == ERROR_SUCCESS ? S_OK
                                                                                                       : E_FAIL;
}

HRESULT CZNRHALServiceModuleT::SetClassKeyDWORD(const char16_t* name, DWORD value)
{
    if (identity_.classKeyPath.empty())
        return E_FAIL;
    return platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, identity_.classKeyPath, name, value) == ERROR_SUCCESS ? S_OK
                                                                                                      : E_FAIL;
}

ScannerSettings CZNRHALServiceModuleT::ClientScannerSettings() const
{
    ScannerSettings settings;
    settings.symbolicName = symbolicName_;
    settings.firmwareUpdater = firmwareUpdater_;
    settings.classKeyPath = identity_.classKeyPath;
    return settings;
}

void CZNRHALServiceModuleT::AddClient(std::shared_ptr<ClientObject> client)
{
    std::lock_guard lock(clientScannerLock_);
    clients_.push_back(std::move(client));
}

void CZNRHALServiceModuleT::ReleaseClient(const std::shared_ptr<ClientObject>& client)
{
    std::lock_guard lock(clientScannerLock_);
    if (auto listed = std::find(clients_.begin(), clients_.end(), client); listed != clients_.end())
        ReleaseListedClient(listed);
}

void CZNRHALServiceModuleT::ReleaseListedClient(std::vector<std::shared_ptr<ClientObject>>::iterator listed)
{
    std::shared_ptr<ClientObject> client = std::move(*listed);
    // A call already on its way to the object (a dead client's open or lock) ends at once, and
    // one that has just begun has its driver wait ended, instead of holding up the release.
    client->AbandonCalls();
    clients_.erase(listed);
    releasing_.push_back(client);
    client->PostRelease([this](CZNRHALScannerBase& scanner) { UnregisterClient(&scanner); },
                        [this, released = client.get()] { EndRelease(released); });
}

// Never the last reference: the COM object keeps its own until the thread has ended.
void CZNRHALServiceModuleT::EndRelease(const ClientObject* client)
{
    {
        std::lock_guard lock(clientScannerLock_);
        std::erase_if(releasing_, [client](const auto& releasing) { return releasing.get() == client; });
    }
    releaseEnded_.notify_all();
}

// The session its user is logged on in; a client of root or of the service's user, when that user
// is logged on in none, stands for its own process's session.
DWORD CZNRHALServiceModuleT::ClientSession(LONG processId)
{
    const std::uint32_t user = ServedUser();
    if (const std::optional<DWORD> session = platform::SessionOfUser(user))
        return *session;
    DWORD session = platform::kNoConsoleSession;
    if (!IsServiceOwner(user) || !ProcessIdToSessionId(static_cast<DWORD>(processId), &session))
        return platform::kNoConsoleSession;
    return session;
}

void CZNRHALServiceModuleT::RegisterClient(CZNRHALScannerBase* scanner, LONG processId)
{
    PurgeDeadClients();
    const DWORD session = ClientSession(processId);
    std::lock_guard lock(clientMapLock_);
    if (std::find(registeredClients_.begin(), registeredClients_.end(), scanner) != registeredClients_.end())
        return;
    registeredClients_.push_back(scanner);
    clientProcessIds_[scanner] = processId;
    clientSessions_[scanner] = session;
    UpdateButtonPollState();
}

void CZNRHALServiceModuleT::UnregisterClient(CZNRHALScannerBase* scanner)
{
    std::lock_guard lock(clientMapLock_);
    auto found = std::find(registeredClients_.begin(), registeredClients_.end(), scanner);
    if (found != registeredClients_.end()) {
        registeredClients_.erase(found);
        clientProcessIds_.erase(scanner);
        clientSessions_.erase(scanner);
    }
    UpdateButtonPollState();
}

void CZNRHALServiceModuleT::UpdateButtonPollState()
{
    CZNRHALScannerBase* own = ownScanner_;
    if (!own)
        return;
    const DWORD console = WTSGetActiveConsoleSessionId();
    std::lock_guard lock(clientMapLock_);
    bool consoleClient = false;
    for (const auto& [scanner, session] : clientSessions_)
        consoleClient = consoleClient || (session == console && console != platform::kNoConsoleSession);
    own->SetButtonPollEnabled(!consoleClient);
}

bool CZNRHALServiceModuleT::IsProcessAlive(LONG processId)
{
    if (processId == 0)
        return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
    if (!process)
        return false;
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

bool CZNRHALServiceModuleT::ReleaseDeadClients(std::vector<LONG>& dead)
{
    std::lock_guard lock(clientScannerLock_);
    bool busy = false;
    for (std::size_t at = 0; at < clients_.size();) {
        CZNRHALScannerBase& scanner = *clients_[at]->Scanner();
        const LONG processId = scanner.GetClientPID();
        if (IsProcessAlive(processId)) {
            ++at;
        } else if (scanner.HasCallInProgress()) {
            // Asked again at each pass, until the call has ended; its release follows then.
            clients_[at]->AbandonCalls();
            busy = true;
            ++at;
        } else {
            dead.push_back(processId);
            ReleaseListedClient(clients_.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    return busy;
}

// The registrations of the dead clients' processes go with them.
void CZNRHALServiceModuleT::UnregisterProcesses(const std::vector<LONG>& processIds)
{
    if (processIds.empty())
        return;
    std::lock_guard map(clientMapLock_);
    std::vector<CZNRHALScannerBase*> registeredByDeadClients;
    for (const auto& [registered, registeredId] : clientProcessIds_)
        if (std::find(processIds.begin(), processIds.end(), registeredId) != processIds.end())
            registeredByDeadClients.push_back(registered);
    for (CZNRHALScannerBase* registered : registeredByDeadClients)
        UnregisterClient(registered);
}

void CZNRHALServiceModuleT::PurgeDeadClients()
{
    std::vector<LONG> dead;
    ReleaseDeadClients(dead);
    UnregisterProcesses(dead);
}

void CZNRHALServiceModuleT::PurgeDeadClientsAndWait(DWORD waitForBusyMs)
{
    const auto busyDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitForBusyMs);
    for (;;) {
        std::vector<LONG> dead;
        const bool busy = ReleaseDeadClients(dead);
        UnregisterProcesses(dead);
        WaitForReleases();
        if (!busy || std::chrono::steady_clock::now() >= busyDeadline)
            return;
        Sleep(kBusyDeadClientPollMs);
    }
}

// Until every release asked so far has ended. A release is an unlock and a close; the bound
// only keeps a driver that stopped answering from holding the caller for ever.
void CZNRHALServiceModuleT::WaitForReleases()
{
    std::unique_lock lock(clientScannerLock_);
    std::vector<const ClientObject*> asked;
    for (const auto& client : releasing_)
        asked.push_back(client.get());
    const bool ended = releaseEnded_.wait_for(lock, std::chrono::milliseconds(kReleaseWaitMs), [&] {
        return std::none_of(releasing_.begin(), releasing_.end(), [&](const auto& client) {
            return std::find(asked.begin(), asked.end(), client.get()) != asked.end();
        });
    });
    if (!ended)
        Q480_LOG_ERROR(u"A released client object did not go within %u ms", kReleaseWaitMs);
}

void CZNRHALServiceModuleT::ReportCurrentStatus()
{
    std::lock_guard lock(statusLock_);
    if (statusHandle_)
        SetServiceStatus(statusHandle_, &status_);
}

void CZNRHALServiceModuleT::ReportStatus(DWORD state, DWORD exitCode)
{
    std::lock_guard lock(statusLock_);
    status_.dwCurrentState = state;
    status_.dwWin32ExitCode = exitCode;
    if (statusHandle_)
        SetServiceStatus(statusHandle_, &status_);
}

} // namespace halsvc
