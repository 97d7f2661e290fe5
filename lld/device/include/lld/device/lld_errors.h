// The driver's own result codes. They share one 32-bit code space with the scanner codes below
// 256 (scanner_errors.h), so a result is either a scanner code or one of these.
#pragma once

#include "platform/types.h"

inline constexpr DWORD LLD_ERR_CANNOT_CONNECT = 0x8000;
inline constexpr DWORD LLD_ERR_TIMEOUT = 0x8001;
inline constexpr DWORD LLD_ERR_CRASHED = 0x8002;
inline constexpr DWORD LLD_ERR_INVALID_HANDLE = 0x8003;
inline constexpr DWORD LLD_ERR_INVALID_XML = 0x8004;
inline constexpr DWORD LLD_ERR_INVALID_PARAMETER = 0x8005;
inline constexpr DWORD LLD_ERR_INVALID_XML_VALUE = 0x8006;
inline constexpr DWORD LLD_ERR_WRONG_SEQUENCE = 0x8007;
inline constexpr DWORD LLD_ERR_IN_USE = 0x8008;
inline constexpr DWORD LLD_ERR_OUT_OF_MEMORY = 0x8009;
inline constexpr DWORD LLD_ERR_NOT_IMPLEMENTED = 0x800A;
inline constexpr DWORD LLD_ERR_LAMP_WARMING_UP = 0x800B;
inline constexpr DWORD LLD_ERR_VALUE_ADJUSTED = 0x800C;
