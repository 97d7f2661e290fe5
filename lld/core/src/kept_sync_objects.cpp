// The kept handles of the scanners' named objects.
#include "kept_sync_objects.h"

#include <map>
#include <mutex>

#include "platform/handles.h"

namespace kept_sync_objects {
namespace {

// The mutex guards both the map and the count. The map owns its handles: each one is a duplicate
// made for it and is closed by whoever removes or replaces it.
struct Kept {
    std::mutex lock;
    std::map<std::u16string, HANDLE> handles;
    unsigned openObjects = 0;
};

Kept& State()
{
    static Kept* kept = new Kept; // the library is never unmapped; the last close empties it
    return *kept;
}

void CloseAll(Kept& kept)
{
    for (const auto& [name, handle] : kept.handles)
        CloseHandle(handle);
    kept.handles.clear();
}

HANDLE Duplicate(HANDLE handle)
{
    HANDLE copy = nullptr;
    // The copy has the same access rights and is not inherited by child processes. Closing it
    // leaves the source handle open, so the caller's and the kept one can end in either order.
    return DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)
               ? copy
               : nullptr;
}

} // namespace

HANDLE Open(const std::u16string& name, const std::function<HANDLE()>& create)
{
    Kept& kept = State();
    std::lock_guard guard(kept.lock);
    // If duplicating the kept handle fails, control falls through to create, and the stale entry
    // is replaced below.
    if (auto found = kept.handles.find(name); found != kept.handles.end())
        if (HANDLE copy = Duplicate(found->second))
            return copy;
    // This runs with the lock held, so two threads cannot both create the same name. The callback
    // must not call back into this namespace, because std::mutex is not recursive.
    HANDLE handle = create();
    if (!handle)
        return nullptr;
    if (HANDLE keep = Duplicate(handle)) {
        // try_emplace leaves an existing entry alone, so the old handle has to be closed here
        // before it is overwritten, or it would leak.
        auto [at, added] = kept.handles.try_emplace(name, keep);
        if (!added) {
            CloseHandle(at->second);
            at->second = keep;
        }
    }
    return handle;
}

void ForgetAll()
{
    Kept& kept = State();
    std::lock_guard guard(kept.lock);
    CloseAll(kept);
}

void NoteObjectOpened()
{
    Kept& kept = State();
    std::lock_guard guard(kept.lock);
    ++kept.openObjects;
}

void NoteObjectClosed()
{
    Kept& kept = State();
    std::lock_guard guard(kept.lock);
    // Testing for zero first keeps an unmatched close from wrapping the unsigned count.
    if (kept.openObjects > 0 && --kept.openObjects == 0)
        CloseAll(kept);
}

void ForgetAllUnlessObjectsOpen()
{
    Kept& kept = State();
    std::lock_guard guard(kept.lock);
    if (kept.openObjects == 0)
        CloseAll(kept);
}

} // namespace kept_sync_objects
