// q480-sessionhost: the driver platform's session class as a local server. Started by COM
// (-Embedding) for the console session, it starts and ends programs and tells who is logged on;
// each object belongs to the session the console was attached to when the object was made, as
// an object made in a session does (one server serves every session here). It ends a few
// seconds after its last object is gone, at once when every process that made one has ended.
//   q480-sessionhost -RegServer | -UnregServer   writes (removes) the class's LocalServer32
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <map>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "platform/com/remote.h"
#include "platform/com/runtime.h"
#include "platform/errors.h"
#include "platform/com/guid.h"
#include "platform/modules.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/sessions.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "znr/znr_session.h"

namespace {

// Counts live objects and server locks, and keeps a handle of each process that made one (its
// callers); tells the main thread when the last one goes.
class ServerModule : public platform::ComModule {
public:
    ~ServerModule() override
    {
        for (const auto& [processId, caller] : callers_)
            CloseHandle(caller);
    }
    LONG Lock() override
    {
        const LONG held = ComModule::Lock();
        std::lock_guard lock(mutex_);
        used_ = true;
        KeepCaller(platform::CurrentCallerProcessId());
        idle_.notify_all();
        return held;
    }
    LONG Unlock() override
    {
        const LONG left = ComModule::Unlock();
        if (left == 0) {
            std::lock_guard lock(mutex_);
            idle_.notify_all();
        }
        return left;
    }
    // Waits until no object or lock has been left for `stay` once one was made (an object made
    // and released between two looks counts), or the time runs out with none ever made. The
    // stay ends early once every process that made one has ended: nobody is left to come back.
    void WaitUntilDone(std::chrono::milliseconds firstUseWithin, std::chrono::milliseconds stay)
    {
        std::unique_lock lock(mutex_);
        idle_.wait_for(lock, firstUseWithin, [this] { return used_; });
        for (;;) {
            idle_.wait(lock, [this] { return LockCount() == 0; });
            const auto end = std::chrono::steady_clock::now() + stay;
            while (LockCount() == 0 && std::chrono::steady_clock::now() < end && AnyCallerRuns())
                idle_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + kCallerLookInterval));
            if (LockCount() == 0)
                return;
        }
    }
    // Waits until no object or lock is left (those made as the class object went).
    void WaitUntilUnused()
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return LockCount() == 0; });
    }

private:
    static constexpr std::chrono::milliseconds kCallerLookInterval{100};

    static bool Runs(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

    // Callers that ended are let go. One whose process cannot be opened counts as running for
    // the whole stay.
    void KeepCaller(DWORD processId)
    {
        std::erase_if(callers_, [](const auto& caller) {
            if (Runs(caller.second))
                return false;
            CloseHandle(caller.second);
            return true;
        });
        if (processId == 0 || callers_.contains(processId))
            return;
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId))
            callers_.emplace(processId, process);
        else
            unknownCaller_ = true;
    }
    bool AnyCallerRuns() const
    {
        return unknownCaller_ || callers_.empty() ||
               std::any_of(callers_.begin(), callers_.end(), [](const auto& caller) { return Runs(caller.second); });
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    bool used_ = false; // an object or lock was made
    std::map<DWORD, HANDLE> callers_; // by process id
    bool unknownCaller_ = false;
};

ServerModule g_module;

// Time COM gives the activation that started this process to reach the class object.
constexpr std::chrono::seconds kFirstUseWithin{10};
// How long the server stays after its last object, as COM's local servers do: a caller that asks
// again soon (the HAL service's launch checks, its panel's lookup after the console moved)
// reaches the same process.
constexpr std::chrono::seconds kStayAfterLastObject{3};

// Whether the process processId runs the executable named programName (file name, any case).
bool RunsProgram(DWORD processId, std::u16string_view programName)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool runs = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !runs; more = Process32NextW(snapshot, &entry))
        runs = entry.th32ProcessID == processId && platform::EqualsNoCase(entry.szExeFile, programName);
    CloseHandle(snapshot);
    return runs;
}

class SessionObject : public platform::ComObjectRoot,
                      public platform::DispatchWithoutTypeInfo<IZNRSessionLauncher>,
                      public platform::DispatchWithoutTypeInfo<IZNRSessionInfo> {
public:
    using Interfaces = platform::InterfaceMap<IZNRSessionLauncher, IZNRSessionInfo,
                                              platform::Through<IDispatch, IZNRSessionLauncher>>;
    static platform::ComModule& Module() { return g_module; }
    static constexpr bool kAggregatable = false;

    HRESULT raw_StartProgram(BSTR commandLine, LONG, LONG* status, LONG* processId) override
    {
        if (!status || !processId)
            return E_POINTER;
        *processId = 0;
        std::u16string line(platform::BstrView(commandLine));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
            *status = static_cast<LONG>(GetLastError());
            return S_OK;
        }
        *status = 0;
        *processId = static_cast<LONG>(started.dwProcessId);
        if (started.hThread != started.hProcess)
            CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        return S_OK;
    }

    HRESULT raw_EndProgram(BSTR programName, LONG, LONG processId) override
    {
        const auto id = static_cast<DWORD>(processId);
        if (id == 0 || !RunsProgram(id, platform::BstrView(programName)))
            return S_FALSE; // not that program (any more): nothing is ended
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
        if (!process)
            return HRESULT_FROM_WIN32(GetLastError());
        const BOOL ended = TerminateProcess(process, 1);
        CloseHandle(process);
        return ended ? S_OK : HRESULT_FROM_WIN32(GetLastError());
    }

    HRESULT raw_GetValue(BSTR name, BSTR* value) override
    {
        if (!value)
            return E_INVALIDARG;
        *value = nullptr;
        if (platform::BstrView(name) != u"UserSID")
            return E_INVALIDARG;
        const auto sid = platform::UserSidOfSession(session_);
        if (!sid)
            return S_FALSE;
        *value = platform::AllocBstr(*sid);
        return *value ? S_OK : E_OUTOFMEMORY;
    }

private:
    const DWORD session_ = WTSGetActiveConsoleSessionId();
};

std::u16string ClassKey() { return u"CLSID\\" + platform::GuidToString(CLSID_ZNRSessionLauncher); }

int Register()
{
    char16_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    std::u16string command(1, u'"');
    command.append(path, length);
    command += u'"';
    const bool written =
        platform::RegistryWriteString(HKEY_CLASSES_ROOT, ClassKey(), u"", u"ZNR Session Launcher") == ERROR_SUCCESS &&
        platform::RegistryWriteString(HKEY_CLASSES_ROOT, ClassKey() + u"\\LocalServer32", u"", command) ==
            ERROR_SUCCESS;
    return written ? 0 : 1;
}

int Unregister()
{
    const LSTATUS deleted = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND ? 0 : 1;
}

int Serve()
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    znr::RegisterSessionMarshalling();
    platform::ComObjectGlobal<platform::ComClassFactory<SessionObject>> factory;
    DWORD cookie = 0;
    int result = 1;
    if (SUCCEEDED(CoRegisterClassObject(CLSID_ZNRSessionLauncher, static_cast<IClassFactory*>(&factory),
                                        CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie)) &&
        SUCCEEDED(CoResumeClassObjects())) {
        g_module.WaitUntilDone(kFirstUseWithin, kStayAfterLastObject);
        // An activation that reached the class object just before it went may still have made
        // an object: it is served to its end (later ones meet the revoked class object, and COM
        // starts them a new server).
        CoRevokeClassObject(cookie);
        g_module.WaitUntilUnused();
        result = 0;
    }
    CoUninitialize();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    std::string option = argc > 1 ? argv[1] : "";
    for (char& c : option)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (option == "-regserver" || option == "/regserver")
        return Register();
    if (option == "-unregserver" || option == "/unregserver")
        return Unregister();
    if (option == "-embedding" || option == "/embedding")
        return Serve();
    std::fputs("usage: q480-sessionhost -RegServer|-UnregServer (COM starts it with -Embedding)\n", stderr);
    return 64;
}
