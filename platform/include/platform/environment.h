// The emulated Windows environment block of this process (not the host's environment).
//
// Names are compared without regard to case and keep the spelling they were first set with.
// The block starts from the host variable Q480_WINENV when a parent passed one (see
// SerializedEnvironment), else from the machine's defaults (SystemRoot, windir, ProgramData,
// ProgramFiles, ProgramFiles(x86), CommonProgramFiles, Path, TEMP, USERNAME, COMPUTERNAME, ...).
// Every function is thread-safe and never blocks beyond a short lock.
#pragma once

#include <string>

#include "platform/types.h"

// Copies a variable's value. Returns its length without terminator; when the buffer is too
// small (or null), the size needed including the terminator (buffer untouched). 0 with
// ERROR_ENVVAR_NOT_FOUND when the variable does not exist; 0 with ERROR_SUCCESS when it is empty.
DWORD GetEnvironmentVariableW(const char16_t* name, char16_t* buffer, DWORD size);

// Sets a variable, or deletes it when value is null. FALSE with ERROR_INVALID_PARAMETER for a
// null or empty name or one holding '=' after its first character; deleting a missing
// variable succeeds.
BOOL SetEnvironmentVariableW(const char16_t* name, const char16_t* value);

// Replaces each %NAME% of a defined variable by its value; other text (an undefined
// %NAME%, a lone '%') is copied unchanged. Returns the size of the result including the
// terminator; the result is written only when it fits in `size` characters. 0 with
// ERROR_INVALID_PARAMETER for a null source.
DWORD ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination, DWORD size);

namespace platform {

// The host variable through which a child process inherits the emulated block.
inline constexpr const char* kWindowsEnvironmentVariable = "Q480_WINENV";

// The block as one host-environment value for a child (set it as Q480_WINENV in the child's
// environment): "name=value" entries in UTF-8 separated by line feeds; '%' and control
// characters are written as %XX.
std::string SerializedEnvironment();

} // namespace platform
