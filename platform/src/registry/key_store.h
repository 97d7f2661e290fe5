// The registry's tables: keys (a tree of ids) and their values, addressed by key id, across
// the registry's files (the machine's and the account hives').
//
// Every call runs inside the caller's call on the files; not thread-safe (see Database).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "key_names.h"
#include "registry_files.h"

namespace platform::registry {

// Key ids are never reused, so a handle whose key was deleted can tell. An id names the file
// (its slot in RegistryFiles, in the high bits) and the key's row in it.
using KeyId = std::int64_t;
inline constexpr KeyId kNoKey = 0;
inline constexpr KeyId kMachineRoot = 1;
inline constexpr KeyId kUsersRoot = 2;

// Now as 100-ns intervals since 1601 (FILETIME).
std::int64_t NowAsFileTime();

struct StoredValue {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct ValueSummary {
    DWORD count = 0;
    DWORD longestName = 0; // characters
    DWORD largestData = 0; // bytes
};

class KeyStore {
public:
    explicit KeyStore(RegistryFiles& files) : files_(files) {}

    // Creates the machine's fixed keys when missing (in a writing call).
    void EnsureSchema();

    bool Exists(KeyId key);
    KeyId FindChild(KeyId parent, std::u16string_view name);
    // Follows path from `from`; kNoKey when a component is missing.
    KeyId Find(KeyId from, const KeyPath& path);
    // Follows path, creating what is missing; `created` tells whether the last key was new.
    KeyId Create(KeyId from, const KeyPath& path, bool& created);

    // Subkey names in enumeration order (ASCII case-insensitive, by code unit).
    std::vector<std::u16string> ChildNames(KeyId parent);
    std::optional<std::u16string> ChildAt(KeyId parent, DWORD index);
    bool HasChildren(KeyId parent);

    // Removes the key with everything below it.
    void DeleteKey(KeyId key);
    // Removes everything below the key and its values, keeping the key.
    void Clear(KeyId key);

    std::optional<StoredValue> ReadValue(KeyId key, std::u16string_view name);
    // Values enumerate in the order they were first set.
    std::optional<StoredValue> ValueAt(KeyId key, DWORD index);
    void WriteValue(KeyId key, std::u16string_view name, DWORD type, std::span<const BYTE> data);
    bool DeleteValue(KeyId key, std::u16string_view name);
    ValueSummary SummariseValues(KeyId key);

    // Last write time as 100-ns intervals since 1601 (FILETIME).
    std::int64_t LastWriteTime(KeyId key);

private:
    KeyId CreateChild(KeyId parent, std::u16string_view name);
    void Touch(KeyId key);
    // The file of a key's slot, within the call.
    Database& FileOf(KeyId key);
    // Account hives are children of HKEY_USERS kept in files of their own.
    static bool IsHiveOfUsers(KeyId parent, std::u16string_view name);
    std::vector<std::u16string> UsersChildNames();

    RegistryFiles& files_;
};

} // namespace platform::registry
