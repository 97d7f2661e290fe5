// File version information (Version.dll): the version block of a module file and its values.
//
// A module carries its block as the ELF section ".q480.version" (the build's q480_file_version
// writes it); the block is read from the file without loading it. Values the block offers:
//   "\VarFileInfo\Translation"             language and code page, two 16-bit values
//   "\StringFileInfo\040904b0\<name>"      each named string (FileVersion, ProductVersion, ...)
// Sub-block names are compared without regard to case. No fixed-file-info root ("\") is kept.
// Threading: any thread; the functions block while the file is read.
#pragma once

#include "platform/types.h"

// The bytes the version block of the file needs; 0 with ERROR_FILE_NOT_FOUND (no such file),
// ERROR_RESOURCE_TYPE_NOT_FOUND (no block: not a module or none written) or ERROR_INVALID_DATA
// (a damaged file). A bare file name is looked for as LoadLibraryW looks for one. handle may be
// null; it is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle);
// Copies the block into data (length bytes, at least the size asked for, else
// ERROR_INSUFFICIENT_BUFFER). handle is ignored.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, void* data);
// Points *buffer into block at the named value: a string's length in characters with its
// terminator, the translation's in bytes. FALSE (ERROR_RESOURCE_TYPE_NOT_FOUND) for a name the
// block does not hold or a block that is no version block.
BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** buffer, UINT* length);
