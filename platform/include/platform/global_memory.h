// Global memory blocks (GlobalAlloc and its lock, size and free calls): movable blocks named by
// handles that any module of the process may lock and free, as TWAIN containers and private
// data blocks cross between an application, the manager and a data source.
//
// A movable block's handle is not its address: GlobalLock gives the address (the block never
// actually moves) and counts a lock. A fixed block (GMEM_FIXED) is named by its address.
// Handle values fit in 32 bits in a 32-bit process, as the callers store them in 32-bit fields.
// Threading: every entry point may be called from any thread.
#pragma once

#include "platform/resources.h"
#include "platform/types.h"

inline constexpr DWORD ERROR_NOT_LOCKED = 158;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// A new block of `bytes` bytes (zeroed with GMEM_ZEROINIT); a size of 0 still gives a block.
// Null with ERROR_NOT_ENOUGH_MEMORY, or ERROR_INVALID_PARAMETER for other flags.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's address, one lock counted for a movable block. Null with ERROR_INVALID_HANDLE
// for a handle that is not a live block.
LPVOID GlobalLock(HGLOBAL block);
// Drops one lock: TRUE while locks remain, FALSE (last error NO_ERROR) when none is left;
// FALSE with ERROR_NOT_LOCKED when it was not locked, ERROR_INVALID_HANDLE for a bad handle.
BOOL GlobalUnlock(HGLOBAL block);
// The block's size in bytes; 0 with ERROR_INVALID_HANDLE for a bad handle.
SIZE_T GlobalSize(HGLOBAL block);
// Frees the block (locked or not): null on success; the handle with ERROR_INVALID_HANDLE for a
// bad one. Null is ignored (null result).
HGLOBAL GlobalFree(HGLOBAL block);

namespace platform {
// Live blocks of the process, for tests that check nothing leaks.
SIZE_T GlobalBlockCount();
} // namespace platform
