// Windows scalar types as they cross the system's interfaces; fixed-width underneath.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORD64 = std::uint64_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using HRESULT = std::int32_t;
using WCHAR = char16_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;

// BOOL is a 32-bit integer, not bool: a condition accepts any non-zero value, but a comparison
// with TRUE matches 1 alone, so test results against FALSE or zero.
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// The largest DWORD, so it cannot double as a real time-out: -1 converted to DWORD, or 0 - 1 in
// unsigned arithmetic, becomes an endless wait.
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
// Counted in characters with the terminator, as on Windows: 259 plus the NUL, 520 bytes as WCHAR.
inline constexpr DWORD MAX_PATH = 260;
