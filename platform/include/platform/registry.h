// The registry: keys and typed values kept in the machine root, shared by every process.
//
// Entry points carry Windows' names, values and error numbers. Keys live in SQLite files: the
// machine's (<root>/registry.db: HKLM and the keys of HKEY_USERS that are no account's hive,
// such as .DEFAULT), the root's owner's alone; the other users of a shared root read a copy the
// owner publishes after each change (their writes there fail with ERROR_ACCESS_DENIED, and
// nothing they do holds up the owner's calls); and one per account hive, HKEY_USERS\<SID>
// (<root>/hives/<SID>/hive.db, in a folder only its user and root may use; root making a hive
// of this system's SID form gives it to that SID's user, a user who is not root makes only its
// own). Another user's hive answers ERROR_ACCESS_DENIED. Each call is one transaction on each
// file it uses, so processes and threads may read and write at once. Calls block only while
// another of the owner's writers holds the file (at most 30 s, then ERROR_CANTWRITE /
// ERROR_CANTREAD). Names compare ASCII case-insensitively and keep their case.
// Handles belong to the process; a handle whose key was deleted (by anyone) answers
// ERROR_KEY_DELETED. All entry points are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/time.h"
#include "platform/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

namespace platform {
// The predefined root keys are the sign-extended 32-bit values Windows gives them.
inline HKEY PredefinedKey(std::uint32_t value)
{
    return reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(value)));
}
} // namespace platform

// The merged classes view: the user's Software\Classes over the machine's.
#define HKEY_CLASSES_ROOT (::platform::PredefinedKey(0x80000000u))
// HKEY_USERS\<the current user's SID> (platform::CurrentUserSid).
#define HKEY_CURRENT_USER (::platform::PredefinedKey(0x80000001u))
#define HKEY_LOCAL_MACHINE (::platform::PredefinedKey(0x80000002u))
#define HKEY_USERS (::platform::PredefinedKey(0x80000003u))

// Access rights. A handle can do what it was opened for: query and enumerate values need
// KEY_QUERY_VALUE, setting and deleting values KEY_SET_VALUE, making subkeys
// KEY_CREATE_SUB_KEY, listing subkeys KEY_ENUMERATE_SUB_KEYS; otherwise ERROR_ACCESS_DENIED.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
// Views of HKLM\Software (and of the class-identifier keys under Software\Classes). Without
// either flag a call uses the view of the handle it starts from, else this process's own
// (64-bit in a 64-bit build). The 32-bit view keeps its keys under WOW6432Node.
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;

// Value types. Data is stored and returned exactly as set: no terminator is added or checked.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Key paths: components separated by '\', at most 255 characters each, one trailing '\'
// allowed; a leading or doubled '\' gives ERROR_BAD_PATHNAME, a longer component
// ERROR_INVALID_PARAMETER. Value names: at most 16383 characters; null or "" is the default value.
// Common results: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (key or value missing), ERROR_INVALID_HANDLE,
// ERROR_KEY_DELETED, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER, ERROR_OUTOFMEMORY.

// Opens an existing subkey (null or "" opens a new handle to `key` itself). options must be 0.
// *result is the new handle, or null on failure. Close with RegCloseKey.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);

// Opens the subkey, creating it and any missing key above it. disposition (optional) receives
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. options must be REG_OPTION_NON_VOLATILE;
// keyClass and security are ignored (keys carry no access lists). Through HKEY_CLASSES_ROOT
// an existing key is opened where it is (the user's first); a new one is made with the
// machine's classes unless its nearest existing ancestor is the user's alone.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, DWORD* disposition);

// Closes a handle. Predefined keys may be "closed" (nothing happens); an unknown handle
// answers ERROR_INVALID_HANDLE.
LSTATUS RegCloseKey(HKEY key);

// Reads a value. type (optional) receives its type. With data null, *dataSize receives the
// size in bytes; with data, *dataSize is the buffer's size on entry and the value's size on
// return; a buffer too small answers ERROR_MORE_DATA with the needed size (data untouched).
// data without dataSize is ERROR_INVALID_PARAMETER; reserved must be null.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);

// Sets (creates or replaces) a value with the given type and raw bytes. reserved must be 0.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some, or when it is a
// hive's root); "" deletes the key `key` refers to. view is 0, KEY_WOW64_32KEY or
// KEY_WOW64_64KEY; reserved must be 0.
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM view, DWORD reserved);
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);

// Deletes the subkey with everything below it; with subKey null or "", deletes everything
// below `key` and its values but keeps `key`.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);

// The index-th subkey name, in ASCII case-insensitive order (merged for HKEY_CLASSES_ROOT).
// *nameLength: the buffer's size in characters on entry, the name's length without its NUL on
// return; ERROR_MORE_DATA when the name and its NUL do not fit, ERROR_NO_MORE_ITEMS past the
// end. Keys have no class: keyClass (optional) receives "". lastWriteTime is optional.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, LPWSTR keyClass,
                      DWORD* classLength, FILETIME* lastWriteTime);

// The index-th value, in the order values were first set: name as RegEnumKeyExW, type and
// data as RegQueryValueExW (ERROR_MORE_DATA with the needed *dataSize when data is short).
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, DWORD* valueNameLength, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize);

// Counts and sizes of a key, each output optional: subkeys, the longest subkey name
// (characters, no NUL), values, the longest value name (characters), the largest value
// (bytes), the last write time. Class and security-descriptor sizes are 0.
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                         DWORD* maxValueLength, DWORD* securityDescriptorSize, FILETIME* lastWriteTime);

namespace platform {

// The security identifier of the user this process runs for: Q480_USER_SID when set, else
// "S-1-5-21-1000-1000-1000-" followed by the uid. HKEY_CURRENT_USER is HKEY_USERS\<this>.
std::u16string CurrentUserSid();

// Conveniences for tools and tests, built on the entry points above (view: 0,
// KEY_WOW64_32KEY or KEY_WOW64_64KEY).
// Whether the key exists (and can be opened for reading).
bool RegistryKeyExists(HKEY root, const std::u16string& subKey, REGSAM view = 0);
// A REG_SZ or REG_EXPAND_SZ value as text, without its terminating NUL; nullopt when the key
// or value is missing or has another type.
std::optional<std::u16string> RegistryReadString(HKEY root, const std::u16string& subKey,
                                                 const std::u16string& valueName, REGSAM view = 0);
// A REG_DWORD value of 4 bytes; nullopt otherwise.
std::optional<DWORD> RegistryReadDword(HKEY root, const std::u16string& subKey, const std::u16string& valueName,
                                       REGSAM view = 0);
// Creates the key when missing and stores the text with its terminating NUL.
LSTATUS RegistryWriteString(HKEY root, const std::u16string& subKey, const std::u16string& valueName,
                            std::u16string_view text, DWORD type = REG_SZ, REGSAM view = 0);
LSTATUS RegistryWriteDword(HKEY root, const std::u16string& subKey, const std::u16string& valueName, DWORD value,
                           REGSAM view = 0);

} // namespace platform
