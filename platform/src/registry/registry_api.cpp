// The registry's Windows entry points: argument checks and buffers around the store.
#include <algorithm>
#include <span>

#include "api_support.h"

using platform::registry::AppendKeyPath;
using platform::registry::CreateKey;
using platform::registry::FindKey;
using platform::registry::KeyPath;
using platform::registry::KeyStore;
using platform::registry::OpenKey;
using platform::registry::Session;

using platform::registry::CheckValueName;
using platform::registry::LookupWithAccess;
using platform::registry::Status;
using platform::registry::ValueName;
using platform::registry::kViewFlags;

namespace platform::registry {

DWORD CopyName(std::u16string_view name, LPWSTR buffer, DWORD* capacity)
{
    if (*capacity <= name.size())
        return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = u'\0';
    *capacity = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

DWORD CopyData(const std::vector<BYTE>& bytes, BYTE* data, DWORD* dataSize)
{
    auto size = static_cast<DWORD>(bytes.size());
    bool fits = data == nullptr || *dataSize >= size;
    if (fits && data != nullptr)
        std::copy(bytes.begin(), bytes.end(), data);
    *dataSize = size;
    return fits ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

} // namespace platform::registry

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result)
{
    if (result == nullptr)
        return Status(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    if (options != 0 || (desired & kViewFlags) == kViewFlags)
        return Status(ERROR_INVALID_PARAMETER);
    auto& session = Session::Instance();
    return session.RunOpen(
        Session::Mode::Read,
        [&](KeyStore& store, OpenKey& opened) {
            KeyPath components;
            if (DWORD error = AppendKeyPath(subKey, components); error != ERROR_SUCCESS)
                return error;
            OpenKey parent;
            if (DWORD error = session.Lookup(store, key, parent); error != ERROR_SUCCESS)
                return error;
            auto view = platform::registry::RequestedView(desired, parent.view);
            if (DWORD error = FindKey(store, parent, components, view, opened); error != ERROR_SUCCESS)
                return error;
            opened.access = platform::registry::GrantedAccess(desired);
            return ERROR_SUCCESS;
        },
        *result);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR /*keyClass*/, DWORD options, REGSAM desired,
                        const SECURITY_ATTRIBUTES* /*security*/, PHKEY result, DWORD* disposition)
{
    if (result == nullptr)
        return Status(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    if (subKey == nullptr || reserved != 0 || options != REG_OPTION_NON_VOLATILE ||
        (desired & kViewFlags) == kViewFlags)
        return Status(ERROR_INVALID_PARAMETER);
    bool created = false;
    auto& session = Session::Instance();
    LSTATUS status = session.RunOpen(
        Session::Mode::Write,
        [&](KeyStore& store, OpenKey& opened) {
            KeyPath components;
            if (DWORD error = AppendKeyPath(subKey, components); error != ERROR_SUCCESS)
                return error;
            OpenKey parent;
            if (DWORD error = session.Lookup(store, key, parent); error != ERROR_SUCCESS)
                return error;
            auto view = platform::registry::RequestedView(desired, parent.view);
            if (DWORD error = CreateKey(store, parent, components, view, opened, created); error != ERROR_SUCCESS)
                return error;
            opened.access = platform::registry::GrantedAccess(desired);
            return ERROR_SUCCESS;
        },
        *result);
    if (status == ERROR_SUCCESS && disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return status;
}

LSTATUS RegCloseKey(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS)
        return Status(ERROR_SUCCESS);
    return Session::Instance().Close(key);
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize)
{
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr))
        return Status(ERROR_INVALID_PARAMETER);
    if (DWORD error = CheckValueName(valueName); error != ERROR_SUCCESS)
        return Status(error);
    return Session::Instance().Run(Session::Mode::Read, [&](KeyStore& store) {
        OpenKey opened;
        if (DWORD error = LookupWithAccess(store, key, KEY_QUERY_VALUE, opened); error != ERROR_SUCCESS)
            return error;
        auto value = opened.id != platform::registry::kNoKey ? store.ReadValue(opened.id, ValueName(valueName))
                                                              : std::nullopt;
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        if (type)
            *type = value->type;
        return dataSize ? platform::registry::CopyData(value->data, data, dataSize) : ERROR_SUCCESS;
    });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize)
{
    if (reserved != 0 || (data == nullptr && dataSize != 0))
        return Status(ERROR_INVALID_PARAMETER);
    if (DWORD error = CheckValueName(valueName); error != ERROR_SUCCESS)
        return Status(error);
    return Session::Instance().Run(Session::Mode::Write, [&](KeyStore& store) {
        OpenKey opened;
        if (DWORD error = LookupWithAccess(store, key, KEY_SET_VALUE, opened); error != ERROR_SUCCESS)
            return error;
        auto target = platform::registry::WritableKey(store, opened);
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
        bool deleted = opened.id != platform::registry::kNoKey && store.DeleteValue(opened.id, ValueName(valueName));
        return deleted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}
