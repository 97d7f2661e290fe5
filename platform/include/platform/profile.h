// Private-profile (INI) files: [section] headers and key=value lines, read and written by
// Windows path.
//
// A file that starts with the bytes FF FE is UTF-16LE; any other is 8-bit (Windows-1252).
// A write keeps the file's encoding; a file the write has to create is 8-bit. Sections and
// keys are found without regard to case (the first of several wins); lines starting with ';'
// are comments. A file name without a folder (or with a relative one) lies in C:\Windows.
// Writes are safe with several processes writing the same file: each is one locked
// read-modify-write that replaces the file atomically (temporary file + rename), so readers
// see the old or the new content, never a mix. The file is never opened through a link.
// Every function is thread-safe; a write waits at most 10 seconds for another writer's lock.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/types.h"

// Reads a value, or lists names:
// - section and key given: the key's value (blanks around it and one pair of matching quotes
//   removed), else the default (null = "", trailing blanks removed); when it does not fit,
//   size - 1 characters and a terminator; returns the characters copied.
// - key null: the section's key names; section null: the file's section names. Each name is
//   terminated and the list ends with a second terminator; when it does not fit, the list is
//   cut and ends with two terminators, and the result is size - 2.
// Returns 0 for a null buffer or size 0. The last error is ERROR_FILE_NOT_FOUND when the file,
// section or key is missing, ERROR_MORE_DATA when the text was cut, else ERROR_SUCCESS.
DWORD GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                               char16_t* buffer, DWORD size, const char16_t* fileName);

// A key's value as a number: optional blanks and sign, then decimal digits or "0x" and hex
// digits (stopping at the first other character). The default when the file, section or key
// is missing, the value is empty, or it does not start with a number.
UINT GetPrivateProfileIntW(const char16_t* section, const char16_t* key, INT defaultValue, const char16_t* fileName);

// The "key=value" lines of a section (each terminated, the list ending with a second
// terminator), cut as the name lists of GetPrivateProfileStringW are.
DWORD GetPrivateProfileSectionW(const char16_t* section, char16_t* buffer, DWORD size, const char16_t* fileName);

// Sets a key (creating the section and the file as needed); a null value deletes the key, a
// null key deletes the whole section. Deleting what does not exist succeeds and leaves the file
// as it was. All three null: nothing to flush, TRUE. FALSE with ERROR_INVALID_PARAMETER for a
// null section or file name, or for text that would change the file's structure (a line
// break anywhere, '=' in the key, ']' in the section, a key or section starting with '[' or
// ';'); ERROR_PATH_NOT_FOUND when the folder is missing; ERROR_ACCESS_DENIED for a link or
// without permission; ERROR_SHARING_VIOLATION when another writer holds the file too long.
BOOL WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* fileName);

namespace platform {

// Sets several keys of one section as WritePrivateProfileStringW sets one, in one locked update:
// every key is written or none is (FALSE, with the error WritePrivateProfileStringW would give),
// and a writer holding the file costs one wait, not one per key.
BOOL WritePrivateProfileKeysW(const char16_t* section,
                              const std::vector<std::pair<std::u16string, std::u16string>>& keys,
                              const char16_t* fileName);

} // namespace platform
