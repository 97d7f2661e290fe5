// The registry of this process: its connection to the machine root's store and its open handles.
#include "session.h"

#include <new>

#include <sqlite3.h>

#include "../common/told_once.h"
#include "hive_defaults.h"
#include "platform/machine_root.h"

namespace platform::registry {
namespace {

// Handle values step by 4 like Windows' and never come near the predefined keys' values.
constexpr std::uintptr_t kHandleStep = 4;

// One call on the registry's files: ended (what was not committed rolled back) on scope exit.
class CallScope {
public:
    CallScope(RegistryFiles& files, Transaction::Mode mode) : files_(files) { files_.BeginCall(mode); }
    ~CallScope() { files_.EndCall(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    RegistryFiles& files_;
};

DWORD ErrorFromStore(const StoreFailure& failure, Transaction::Mode mode)
{
    switch (failure.code() & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_FULL: return mode == Transaction::Mode::Write ? ERROR_CANTWRITE : ERROR_CANTREAD;
    case SQLITE_READONLY:
        // A file this user may only read: the machine's keys of a root that is another user's.
        if (failure.code() == SQLITE_READONLY)
            return ERROR_ACCESS_DENIED;
        return mode == Transaction::Mode::Write ? ERROR_CANTWRITE : ERROR_CANTREAD;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return ERROR_BADDB;
    default:
        LogLine("platform: registry store failure %d: %s\n", failure.code(), failure.what());
        return ERROR_BADDB;
    }
}

} // namespace

Session& Session::Instance()
{
    static Session session;
    return session;
}

void Session::FollowMachineRoot()
{
    unsigned generation = MachineRootGeneration();
    if (haveGeneration_ && generation == generation_)
        return;
    files_.reset();
    handles_.clear();
    generation_ = generation;
    haveGeneration_ = true;
}

void Session::OpenStore()
{
    auto files = std::make_unique<RegistryFiles>(MachineRoot());
    // Two calls, each on one file, so that no call waits for one file while holding another.
    // The machine's schema is written once, by the first of its owner's processes.
    if (files->MachineSchemaMissing()) {
        CallScope call(*files, Mode::Write);
        files->CreateMachineTables();
        KeyStore(*files).EnsureSchema();
        files->MarkMachineSchemaMade();
        files->CommitCall();
    }
    try {
        CallScope call(*files, Mode::Write);
        KeyStore store(*files);
        bool created = false;
        store.Create(kUsersRoot, {CurrentUserSid()}, created);
        GiveOwnHiveItsDefaults(store);
        files->CommitCall();
    } catch (const HiveRefused&) {
        // Another user took this user's hive name (logged): the user's keys answer access
        // denied, the machine's stay readable.
    }
    files_ = std::move(files);
}

LSTATUS Session::Run(Mode mode, const Body& body)
{
    std::lock_guard lock(mutex_);
    return RunLocked(mode, body);
}

LSTATUS Session::RunOpen(Mode mode, const OpenBody& body, HKEY& result)
{
    std::lock_guard lock(mutex_);
    OpenKey opened;
    LSTATUS status = RunLocked(mode, [&](KeyStore& store) { return body(store, opened); });
    if (status != ERROR_SUCCESS)
        return status;
    try {
        std::uintptr_t value = nextHandle_;
        handles_.emplace(value, std::move(opened));
        nextHandle_ += kHandleStep;
        result = reinterpret_cast<HKEY>(value);
        return ERROR_SUCCESS;
    } catch (const std::bad_alloc&) {
        return static_cast<LSTATUS>(ERROR_OUTOFMEMORY);
    }
}

LSTATUS Session::RunLocked(Mode mode, const Body& body)
{
    try {
        FollowMachineRoot();
        if (!files_)
            OpenStore();
        CallScope call(*files_, mode);
        KeyStore store(*files_);
        DWORD result = body(store);
        if (result == ERROR_SUCCESS)
            files_->CommitCall();
        return static_cast<LSTATUS>(result);
    } catch (const HiveRefused&) {
        return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    } catch (const StoreFailure& failure) {
        return static_cast<LSTATUS>(ErrorFromStore(failure, mode));
    } catch (const std::bad_alloc&) {
        return static_cast<LSTATUS>(ERROR_OUTOFMEMORY);
    } catch (const std::exception& failure) {
        LogLine("platform: registry call failed: %s\n", failure.what());
        return static_cast<LSTATUS>(ERROR_GEN_FAILURE);
    }
}

DWORD Session::Lookup(KeyStore& store, HKEY key, OpenKey& out)
{
    if (ResolvePredefined(store, key, out))
        return ERROR_SUCCESS;
    auto it = handles_.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == handles_.end())
        return ERROR_INVALID_HANDLE;
    out = it->second;
    return store.Exists(out.id) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LSTATUS Session::Close(HKEY key)
{
    std::lock_guard lock(mutex_);
    FollowMachineRoot();
    return handles_.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS
                                                                   : static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
}

} // namespace platform::registry
