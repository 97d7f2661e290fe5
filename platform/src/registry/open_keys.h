// Keys as the entry points see them: what a handle refers to, and how paths below a handle
// are found and created in each hive (including the merged classes view).
//
// All functions run inside the caller's transaction; not thread-safe on their own.
#pragma once

#include <string>
#include <vector>

#include "key_names.h"
#include "key_store.h"
#include "platform/registry.h"

namespace platform::registry {

inline constexpr REGSAM kViewFlags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

// What a handle refers to.
struct OpenKey {
    Hive hive = Hive::Machine;
    KeyPath path;                // below the hive's root; for Users it starts with the SID
    View view = View::Native64;  // view used for paths below this key when a call names none
    REGSAM access = 0;
    bool predefined = false;
    KeyId id = kNoKey;           // the key; for Classes the user's side when present, else the machine's
    KeyId userSide = kNoKey;     // Classes only
    KeyId machineSide = kNoKey;  // Classes only
};

// The view of this process when a call names none.
View DefaultView();

// The view asked for by KEY_WOW64_32KEY / KEY_WOW64_64KEY, else `inherited`.
View RequestedView(REGSAM desired, View inherited);

// The access a handle opened with `desired` has (generic rights mapped, view flags removed).
REGSAM GrantedAccess(REGSAM desired);

// The predefined key of `key`, resolved in the store; false when `key` is not one.
bool ResolvePredefined(KeyStore& store, HKEY key, OpenKey& out);

// Finds parent\components in `view`; ERROR_FILE_NOT_FOUND when missing.
DWORD FindKey(KeyStore& store, const OpenKey& parent, const KeyPath& components, View view, OpenKey& out);

// Finds or creates parent\components; needs KEY_CREATE_SUB_KEY on parent to create.
// Through the classes view a new key goes beside its nearest existing ancestor (the machine's
// when both have it).
DWORD CreateKey(KeyStore& store, const OpenKey& parent, const KeyPath& components, View view, OpenKey& out,
                bool& created);

// The key a write through `key` lands on, making a predefined root's key when it is missing.
KeyId WritableKey(KeyStore& store, OpenKey& key);

// Subkey names below `key` in enumeration order (merged for the classes view).
std::vector<std::u16string> SubkeyNames(KeyStore& store, const OpenKey& key);

// True for keys that cannot be deleted: hive roots, loaded user hives, the classes roots.
bool IsRootKey(const OpenKey& key);

} // namespace platform::registry
