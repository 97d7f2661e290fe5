// Modules (shared objects and the program) by Windows name: load, bind, free, name.
//
// A module handle is the module's load address, as on Windows, so the handle a library gets
// for itself (ModuleOfAddress) equals the one LoadLibraryW returned for it.
#pragma once

#include "platform/types.h"

using HMODULE = void*;
using HINSTANCE = void*;
// A generic function pointer that callers cast to the export's real type (void(*)() so the
// cast draws no function-type warning).
using FARPROC = void (*)();

// Loads a module and returns its handle (a reference the caller frees with FreeLibrary).
// A bare file name "name.dll" (or "name" without extension) is looked for, without regard to
// case, as "libname.so", "name.so" or the name itself: first beside the calling module, then
// beside the program, then in each folder of the emulated environment's Path. A name with a
// folder is mapped through platform::HostPath and tried as given and with the same
// substitutions. nullptr with ERROR_MOD_NOT_FOUND when no file is found or it cannot be
// loaded (the loader's reason goes to standard error); ERROR_INVALID_PARAMETER for null.
HMODULE LoadLibraryW(const char16_t* fileName);

// The address of an exported function or variable; nullptr with ERROR_PROC_NOT_FOUND
// (also for names given as ordinals), ERROR_MOD_NOT_FOUND for an unknown module.
FARPROC GetProcAddress(HMODULE module, const char* name);

// Releases one LoadLibraryW reference; the module is unloaded when none is left.
// FALSE with ERROR_INVALID_HANDLE for a handle LoadLibraryW did not return (or returned and
// has been freed as often).
BOOL FreeLibrary(HMODULE module);

// The handle of the program (null name) or of a loaded module named as LoadLibraryW takes it,
// without adding a reference. nullptr with ERROR_MOD_NOT_FOUND when it is not loaded.
HMODULE GetModuleHandleW(const char16_t* moduleName);

// The Windows path of a module's file (platform::WindowsPath); null module = the program.
// Returns the length copied without terminator; when it does not fit, size - 1 characters and
// a terminator are copied, the result is `size` and the last error ERROR_INSUFFICIENT_BUFFER.
// 0 with ERROR_MOD_NOT_FOUND for an unknown module.
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size);

namespace platform {

// The module that holds an address (code or data), e.g. a library's own module when given
// the address of one of its functions; nullptr with ERROR_MOD_NOT_FOUND.
HMODULE ModuleOfAddress(const void* address);

} // namespace platform
