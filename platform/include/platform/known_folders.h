// The emulated machine's known folders: the shell's CSIDL folders and the Windows directories.
//
// The machine is 64-bit Windows installed on drive C:. A 32-bit process sees the 32-bit
// Program Files and system folders where Windows redirects it.
#pragma once

#include "platform/types.h"

// CSIDL numbers, as Windows numbers them.
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_SYSTEMX86 = 0x0029;
inline constexpr int CSIDL_PROGRAM_FILESX86 = 0x002A;
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002B;
inline constexpr int CSIDL_PROGRAM_FILES_COMMONX86 = 0x002C;
inline constexpr int CSIDL_FLAG_DONT_VERIFY = 0x4000;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr int CSIDL_FLAG_MASK = 0xFF00;

inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;
inline constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// The Windows path of a known folder into `path` (MAX_PATH characters), without a trailing
// backslash. The window and token are ignored (the per-user folders are the process user's).
// With CSIDL_FLAG_CREATE the folder and its parents are created (owner-only write).
// S_OK; E_INVALIDARG for an unknown CSIDL or a null path; HRESULT_FROM_WIN32 of the error
// when the creation fails. Does not block beyond the file-system calls.
HRESULT SHGetFolderPathW(void* window, int csidl, void* token, DWORD flags, char16_t* path);

// C:\Windows, C:\Windows\system32 and C:\Windows\SysWOW64. Each returns the length without
// terminator, or the size needed including the terminator when the buffer is too small
// (buffer untouched). They never fail.
UINT GetWindowsDirectoryW(char16_t* buffer, UINT size);
UINT GetSystemDirectoryW(char16_t* buffer, UINT size);
UINT GetSystemWow64DirectoryW(char16_t* buffer, UINT size);
