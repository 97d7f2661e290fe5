// Global memory blocks: a process-wide table from handle to block.
#include "platform/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/errors.h"

namespace {

// Hands out global memory blocks and finds them again by handle, through one table shared by the
// whole process. A fixed block's handle is its data address, while a movable block gets a number
// that GlobalLock must turn into a pointer. The table's mutex guards the map, the lock counts and
// the next handle number, but not the contents of the blocks.
struct Block {
    void* data = nullptr;
    SIZE_T size = 0;
    DWORD locks = 0;
    bool movable = false;
};

struct BlockTable {
    std::mutex lock;
    std::map<std::uintptr_t, Block> blocks;
    std::uintptr_t nextHandle = kFirstHandle;

    // Movable handles are small multiples of 4, never addresses, and stay within 32 bits.
    static constexpr std::uintptr_t kFirstHandle = 0x1000;
    static constexpr std::uintptr_t kLastHandle = 0x7FFFFFFC;

    // The caller must hold the table's lock. Numbers are handed out in rising order, so a freed
    // one is not reused until the counter wraps from 0x7FFFFFFC to 0x1000; from then on the lookup
    // skips those still in use.
    std::uintptr_t NewMovableHandle()
    {
        for (;;) {
            std::uintptr_t handle = nextHandle;
            nextHandle = nextHandle >= kLastHandle ? kFirstHandle : nextHandle + 4;
            if (!blocks.contains(handle))
                return handle;
        }
    }
};

BlockTable& Table()
{
    static BlockTable* table = new BlockTable; // lives as long as the process: freed blocks may outlive statics
    return *table;
}

// Runs f on the live block behind handle under the table's lock; `failure` with
// ERROR_INVALID_HANDLE when there is none.
template <class Result, class F>
Result WithBlock(HGLOBAL handle, Result failure, F&& f)
{
    // The mutex is not recursive and stays held while f runs, so f must not call back into
    // functions that take it.
    BlockTable& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.blocks.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return failure;
    }
    return f(it->second);
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    if ((flags & ~(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A request for 0 bytes allocates 1, so a null result always means failure; the table still
    // records the size as 0.
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    BlockTable& table = Table();
    std::lock_guard guard(table.lock);
    const bool movable = (flags & GMEM_MOVEABLE) != 0;
    const std::uintptr_t handle = movable ? table.NewMovableHandle() : reinterpret_cast<std::uintptr_t>(data);
    table.blocks[handle] = Block{data, bytes, 0, movable};
    return reinterpret_cast<HGLOBAL>(handle);
}

LPVOID GlobalLock(HGLOBAL handle)
{
    return WithBlock(handle, static_cast<LPVOID>(nullptr), [](Block& block) {
        // Fixed blocks are not counted, so unlocking one reports ERROR_NOT_LOCKED.
        if (block.movable)
            ++block.locks;
        return block.data;
    });
}

BOOL GlobalUnlock(HGLOBAL handle)
{
    return WithBlock(handle, FALSE, [](Block& block) {
        if (block.locks == 0) {
            SetLastError(ERROR_NOT_LOCKED);
            return FALSE;
        }
        // After two locks, the first unlock returns TRUE, the second FALSE with NO_ERROR, and a
        // third FALSE with ERROR_NOT_LOCKED. Callers need the last error to tell release from
        // failure.
        if (--block.locks > 0)
            return TRUE;
        SetLastError(NO_ERROR);
        return FALSE;
    });
}

SIZE_T GlobalSize(HGLOBAL handle)
{
    // A size of 0 can also mean a bad handle; only then is the last error set here.
    return WithBlock(handle, SIZE_T{0}, [](Block& block) { return block.size; });
}

// Success returns null and failure returns the handle itself. Freeing null succeeds without
// touching the table.
HGLOBAL GlobalFree(HGLOBAL handle)
{
    if (!handle)
        return nullptr;
    BlockTable& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.blocks.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return handle;
    }
    std::free(it->second.data);
    table.blocks.erase(it);
    return nullptr;
}

SIZE_T platform::GlobalBlockCount()
{
    BlockTable& table = Table();
    std::lock_guard guard(table.lock);
    return table.blocks.size();
}
