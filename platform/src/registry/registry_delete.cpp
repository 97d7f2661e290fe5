// The registry's entry points that delete keys and trees.
#include "api_support.h"

using platform::registry::AppendKeyPath;
using platform::registry::FindKey;
using platform::registry::KeyPath;
using platform::registry::KeyStore;
using platform::registry::OpenKey;
using platform::registry::Session;
using platform::registry::Status;
using platform::registry::kViewFlags;

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM view, DWORD reserved)
{
    // Of `view` only the two view flags count; other bits are ignored.
    if (subKey == nullptr || reserved != 0 || (view & kViewFlags) == kViewFlags)
        return Status(ERROR_INVALID_PARAMETER);
    return Session::Instance().Run(Session::Mode::Write, [&](KeyStore& store) {
        KeyPath components;
        if (DWORD error = AppendKeyPath(subKey, components); error != ERROR_SUCCESS)
            return error;
        OpenKey parent, target;
        if (DWORD error = Session::Instance().Lookup(store, key, parent); error != ERROR_SUCCESS)
            return error;
        auto targetView = platform::registry::RequestedView(view, parent.view);
        if (DWORD error = FindKey(store, parent, components, targetView, target); error != ERROR_SUCCESS)
            return error;
        // Unlike RegDeleteTreeW, this refuses a key that still has subkeys. For a classes key
        // present on both sides, id is the user's: only that side is tested and deleted, and the
        // machine's key shows through afterwards.
        if (IsRootKey(target) || store.HasChildren(target.id))
            return ERROR_ACCESS_DENIED;
        store.DeleteKey(target.id);
        return ERROR_SUCCESS;
    });
}

// No view flag is passed, so the parent handle's view applies.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return RegDeleteKeyExW(key, subKey, 0, 0); }

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey)
{
    return Session::Instance().Run(Session::Mode::Write, [&](KeyStore& store) {
        KeyPath components;
        if (DWORD error = AppendKeyPath(subKey, components); error != ERROR_SUCCESS)
            return error;
        OpenKey parent, target;
        if (DWORD error = Session::Instance().Lookup(store, key, parent); error != ERROR_SUCCESS)
            return error;
        // Without a subkey the handle's own key is emptied but kept. HKEY_CURRENT_USER has the SID
        // as its path, so it passes the test below; the machine, users and classes roots have
        // empty paths and are refused.
        if (components.empty()) {
            // Emptying a whole hive is refused; a key's own contents may go.
            if (parent.path.empty())
                return ERROR_ACCESS_DENIED;
            store.Clear(parent.id);
            return ERROR_SUCCESS;
        }
        // This call takes no view argument, so the parent's view is used.
        if (DWORD error = FindKey(store, parent, components, parent.view, target); error != ERROR_SUCCESS)
            return error;
        if (IsRootKey(target))
            return ERROR_ACCESS_DENIED;
        // No test for children is needed, because DeleteKey removes everything below the key as
        // well.
        store.DeleteKey(target.id);
        return ERROR_SUCCESS;
    });
}
