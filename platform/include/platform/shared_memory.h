// Shared memory: named and unnamed file mappings backed by memory, and views of them, shared
// between processes of the machine.
//
// Names follow the named objects' rule (sync.h): "Global\name" is machine-wide, "Local\name"
// and a bare name belong to the caller's session; at most MAX_PATH characters; the part after
// the prefix holds no '\' or '/' (ERROR_INVALID_NAME). A mapping, its name included, exists
// while any process holds a handle to it or a view of it, also after holders crashed; the
// memory of a mapping whose last holder was killed is given back at the next open or create of
// a mapping by its user (or root). Only the creating user (and root) may open a mapping, and a
// create that finds a mapping made by another user who is not root refuses it
// (ERROR_ACCESS_DENIED, logged); the security attributes are accepted and ignored. Sizes are
// at most kMaxMappingSize bytes. Handles are never inherited.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/handles.h"
#include "platform/types.h"

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD SEC_COMMIT = 0x08000000;

inline constexpr ACCESS_MASK FILE_MAP_COPY = 0x0001;
inline constexpr ACCESS_MASK FILE_MAP_WRITE = 0x0002;
inline constexpr ACCESS_MASK FILE_MAP_READ = 0x0004;
inline constexpr ACCESS_MASK FILE_MAP_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | 0x001F;

// Creates a mapping of sizeHigh:sizeLow bytes (zero-filled), or, when the name exists, opens it
// with FILE_MAP_ALL_ACCESS, keeping its own size, and sets ERROR_ALREADY_EXISTS (else the last
// error is 0). file must be INVALID_HANDLE_VALUE (memory-backed), else ERROR_NOT_SUPPORTED.
// protect: PAGE_READWRITE or PAGE_READONLY, optionally with SEC_COMMIT. Failures (null):
// ERROR_INVALID_PARAMETER (size 0, other protection), ERROR_NOT_ENOUGH_MEMORY (size above
// the limit or no room), ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND (unknown prefix),
// ERROR_FILENAME_EXCED_RANGE, ERROR_ACCESS_DENIED (another user's mapping).
HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);

// Opens an existing named mapping with FILE_MAP_READ, FILE_MAP_WRITE or FILE_MAP_ALL_ACCESS.
// Null with ERROR_FILE_NOT_FOUND (no such mapping), ERROR_INVALID_PARAMETER (null or empty
// name), ERROR_ACCESS_DENIED (another user's, or write access to a read-only mapping) or the
// name errors above.
HANDLE OpenFileMappingW(ACCESS_MASK desiredAccess, BOOL inheritHandle, LPCWSTR name);

// Maps bytesToMap bytes (0: to the end) from the offset offsetHigh:offsetLow, a multiple of
// kAllocationGranularity (else ERROR_MAPPED_ALIGNMENT). access: FILE_MAP_READ, FILE_MAP_WRITE
// (read and write) or FILE_MAP_ALL_ACCESS, within the handle's rights (else
// ERROR_ACCESS_DENIED). A range beyond the mapping's size: null with ERROR_ACCESS_DENIED. The
// view keeps the mapping alive after its handle is closed.
void* MapViewOfFile(HANDLE mapping, ACCESS_MASK desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                    SIZE_T bytesToMap);

// Unmaps a view by the address MapViewOfFile returned. FALSE with ERROR_INVALID_ADDRESS for any
// other address.
BOOL UnmapViewOfFile(const void* baseAddress);

namespace platform {

inline constexpr std::uint64_t kMaxMappingSize = 1ull << 30;
inline constexpr std::uint64_t kAllocationGranularity = 65536;

// OpenFileMappingW for a mapping the caller names, as a client names its buffers to a server:
// within a call from another process (CurrentCaller), only a mapping the caller's user made,
// checked on the open file before any wait, and never waiting for a lock another process
// holds on it: ERROR_ACCESS_DENIED for anything else at the name, ERROR_FILE_NOT_FOUND for
// nothing or a mapping being removed. Outside such a call, as OpenFileMappingW.
HANDLE OpenCallersFileMapping(ACCESS_MASK desiredAccess, LPCWSTR name);

// The host user id of the user who created the mapping; nullopt (ERROR_INVALID_HANDLE) for a
// handle that is not a mapping.
std::optional<std::uint32_t> MappingOwner(HANDLE mapping);

// The mapping's size in bytes; nullopt (ERROR_INVALID_HANDLE) for a handle that is not a mapping.
std::optional<std::uint64_t> MappingSize(HANDLE mapping);

} // namespace platform
