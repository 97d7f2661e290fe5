// The process-wide handle table: handle values to shared kernel objects and granted rights.
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

#include "platform/errors.h"
#include "platform/handles.h"

namespace {

struct HandleEntry {
    std::shared_ptr<platform::KernelObject> object;
    ACCESS_MASK granted;
};

// Values step by 4 like Windows handles and are never reused, so a stale handle can never
// name a newer object.
class HandleTable {
public:
    HANDLE Add(std::shared_ptr<platform::KernelObject> object, ACCESS_MASK granted)
    {
        std::unique_lock lock(mutex_);
        nextValue_ += 4;
        entries_.emplace(nextValue_, HandleEntry{std::move(object), granted});
        return reinterpret_cast<HANDLE>(nextValue_);
    }

    bool Find(HANDLE handle, HandleEntry& out) const
    {
        std::shared_lock lock(mutex_);
        auto it = entries_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == entries_.end())
            return false;
        out = it->second;
        return true;
    }

    // Takes the entry out; the object is released by the caller, outside the lock (its
    // destructor may do I/O, e.g. a named object giving up its name).
    bool Remove(HANDLE handle, HandleEntry& out)
    {
        std::unique_lock lock(mutex_);
        auto it = entries_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == entries_.end())
            return false;
        out = std::move(it->second);
        entries_.erase(it);
        return true;
    }

    std::size_t Count() const
    {
        std::shared_lock lock(mutex_);
        return entries_.size();
    }

private:
    mutable std::shared_mutex mutex_;
    std::uintptr_t nextValue_ = 0x100;
    std::unordered_map<std::uintptr_t, HandleEntry> entries_;
};

// Never destroyed: threads left running detached may still close handles at process exit.
HandleTable& Table()
{
    static HandleTable* table = new HandleTable();
    return *table;
}

} // namespace

namespace platform {

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object, ACCESS_MASK grantedAccess)
{
    try {
        return Table().Add(std::move(object), grantedAccess);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle, ACCESS_MASK neededAccess)
{
    HandleEntry entry;
    if (!Table().Find(handle, entry)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((entry.granted & neededAccess) != neededAccess) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return entry.object;
}

std::size_t OpenHandleCount() { return Table().Count(); }

} // namespace platform

BOOL CloseHandle(HANDLE handle)
{
    HandleEntry entry;
    if (!Table().Remove(handle, entry)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2)); }

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, HANDLE* targetHandle,
                     ACCESS_MASK desiredAccess, BOOL /*inheritHandle: never inherited*/, DWORD options)
{
    if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!targetHandle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HandleEntry source;
    bool found = (options & DUPLICATE_CLOSE_SOURCE) ? Table().Remove(sourceHandle, source)
                                                    : Table().Find(sourceHandle, source);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ACCESS_MASK access = (options & DUPLICATE_SAME_ACCESS) ? source.granted : desiredAccess;
    if ((source.granted & access) != access) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    HANDLE duplicate = platform::RegisterHandle(std::move(source.object), access);
    if (!duplicate)
        return FALSE;
    *targetHandle = duplicate;
    return TRUE;
}
