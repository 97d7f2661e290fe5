// What the machine is: its processor architecture and its system locale's region.
#pragma once

#include "platform/types.h"

inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

// The part of SYSTEM_INFO callers read.
struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    DWORD dwNumberOfProcessors;
};

// The machine's own architecture (not the process's: a 32-bit process on x86-64 sees AMD64).
void GetNativeSystemInfo(SYSTEM_INFO* info);

using LCID = DWORD;
using LCTYPE = DWORD;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCTYPE LOCALE_IGEOID = 0x0000005B;
inline constexpr LCTYPE LOCALE_RETURN_NUMBER = 0x20000000;

// LOCALE_IGEOID only: the system's geographical location, the value "Nation" of HKEY_USERS
// ".DEFAULT\Control Panel\International\Geo" (244, the United States, when not set). As text:
// the characters written with the terminator; size 0 asks for that count. With
// LOCALE_RETURN_NUMBER a DWORD is written into data (size at least 2). 0 with
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER (another locale or null data) or
// ERROR_INVALID_FLAGS (another type).
int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);
