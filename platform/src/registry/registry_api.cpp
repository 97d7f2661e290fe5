// The registry's Windows entry points: argument checks and buffers around the store.
#include <functional>
#include <span>

#include "api_support.h"

using platform::registry::AppendKeyPath;
using platform::registry::CheckValueName;
using platform::registry::CopyData;
using platform::registry::KeyPath;
using platform::registry::KeyStore;
using platform::registry::LookupWithAccess;
using platform::registry::OpenKey;
using platform::registry::Session;
using platform::registry::Status;
using platform::registry::ValueName;
using platform::registry::View;
using platform::registry::kNoKey;
using platform::registry::kViewFlags;

namespace {

// Finds (or makes) the key below a parent: FindKey or CreateKey.
using KeyStep = std::function<DWORD(KeyStore&, const OpenKey& parent, const KeyPath&, View, OpenKey& out)>;

// Opens a handle for subKey below key through `step`, in one transaction of `mode`.
LSTATUS OpenBelow(Session::Mode mode, HKEY key, LPCWSTR subKey, REGSAM desired, const KeyStep& step, HKEY& result)
{
    // Everything from parsing the path to finding the key happens in the callback, so parent and
    // child are seen in the same transaction. An error from any step ends the callback before
    // access is set.
    auto& session = Session::Instance();
    return session.RunOpen(
        mode,
        [&](KeyStore& store, OpenKey& opened) {
            KeyPath components;
            if (DWORD error = AppendKeyPath(subKey, components); error != ERROR_SUCCESS)
                return error;
            OpenKey parent;
            if (DWORD error = session.Lookup(store, key, parent); error != ERROR_SUCCESS)
                return error;
            // A view flag in this call wins; otherwise the parent's view carries on, so keys
            // opened below a 32-bit view stay in it.
            auto view = platform::registry::RequestedView(desired, parent.view);
            if (DWORD error = step(store, parent, components, view, opened); error != ERROR_SUCCESS)
                return error;
            // This has to follow the step, since FindKey and CreateKey overwrite the whole OpenKey
            // and leave its access at 0.
            opened.access = platform::registry::GrantedAccess(desired);
            return ERROR_SUCCESS;
        },
        result);
}

} // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result)
{
    if (result == nullptr)
        return Status(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    // The result is already null by now, so a refused call leaves no stale handle behind. Asking
    // for both views at once is contradictory and refused. A null subKey is not refused here,
    // unlike in RegCreateKeyExW.
    if (options != 0 || (desired & kViewFlags) == kViewFlags)
        return Status(ERROR_INVALID_PARAMETER);
    return OpenBelow(Session::Mode::Read, key, subKey, desired, platform::registry::FindKey, *result);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR /*keyClass*/, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES* /*security*/, PHKEY result, DWORD* disposition)
{
    if (result == nullptr)
        return Status(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    // Only non-volatile keys can be made; other options are refused rather than ignored. The class
    // and security arguments, by contrast, are accepted and have no effect.
    if (subKey == nullptr || reserved != 0 || options != REG_OPTION_NON_VOLATILE ||
        (desired & kViewFlags) == kViewFlags)
        return Status(ERROR_INVALID_PARAMETER);
    bool created = false;
    // KeyStep has no place for the `created` flag, so the lambda carries it out by reference.
    auto create = [&](KeyStore& store, const OpenKey& parent, const KeyPath& components, View view, OpenKey& out) {
        return platform::registry::CreateKey(store, parent, components, view, out, created);
    };
    // The transaction is a writing one even if the key turns out to exist, because that is known
    // only once the lookup has run inside it.
    LSTATUS status = OpenBelow(Session::Mode::Write, key, subKey, desired, create, *result);
    // The disposition is written only on success; after a failure the caller's variable is
    // untouched.
    if (status == ERROR_SUCCESS && disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return status;
}

LSTATUS RegCloseKey(HKEY key)
{
    // Predefined keys are constants rather than handles the session gave out, so closing one does
    // nothing and succeeds.
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS)
        return Status(ERROR_SUCCESS);
    return Session::Instance().Close(key);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize)
{
    // A data buffer without a size would leave its capacity unknown.
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr))
        return Status(ERROR_INVALID_PARAMETER);
    if (DWORD error = CheckValueName(valueName); error != ERROR_SUCCESS)
        return Status(error);
    return Session::Instance().Run(Session::Mode::Read, [&](KeyStore& store) {
        OpenKey opened;
        if (DWORD error = LookupWithAccess(store, key, KEY_QUERY_VALUE, opened); error != ERROR_SUCCESS)
            return error;
        // A predefined key may not exist in the store yet; it then reads as a key without values.
        // In the classes view only the side named by id is asked, so values are not merged as
        // subkeys are.
        auto value = opened.id != kNoKey ? store.ReadValue(opened.id, ValueName(valueName))
                                                              : std::nullopt;
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        // The type is stored before the data is copied, so the caller gets it even when CopyData
        // reports an error.
        if (type)
            *type = value->type;
        // Without dataSize the call only tells whether the value exists and what type it has.
        return dataSize ? CopyData(value->data, data, dataSize) : ERROR_SUCCESS;
    });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize)
{
    // Null data is fine with a size of 0 and stores an empty value.
    if (reserved != 0 || (data == nullptr && dataSize != 0))
        return Status(ERROR_INVALID_PARAMETER);
    if (DWORD error = CheckValueName(valueName); error != ERROR_SUCCESS)
        return Status(error);
    return Session::Instance().Run(Session::Mode::Write, [&](KeyStore& store) {
        OpenKey opened;
        if (DWORD error = LookupWithAccess(store, key, KEY_SET_VALUE, opened); error != ERROR_SUCCESS)
            return error;
        // The first write through a predefined key may have to create that key, hence WritableKey
        // rather than opened.id.
        auto target = platform::registry::WritableKey(store, opened);
        // The bytes are passed on as given; nothing here checks that they fit the type.
        store.WriteValue(target, ValueName(valueName), type, std::span(data, dataSize));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    if (DWORD error = CheckValueName(valueName); error != ERROR_SUCCESS)
        return Status(error);
    return Session::Instance().Run(Session::Mode::Write, [&](KeyStore& store) {
        OpenKey opened;
        if (DWORD error = LookupWithAccess(store, key, KEY_SET_VALUE, opened); error != ERROR_SUCCESS)
            return error;
        // WritableKey is not used here: a missing key has no value to delete, and making it first
        // would only leave an empty key behind.
        bool deleted = opened.id != kNoKey && store.DeleteValue(opened.id, ValueName(valueName));
        return deleted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}
