// The registry's entry points that enumerate subkeys and values and describe a key.
#include <algorithm>

#include "api_support.h"

using platform::registry::CopyData;
using platform::registry::CopyName;
using platform::registry::KeyStore;
using platform::registry::LookupWithAccess;
using platform::registry::OpenKey;
using platform::registry::Session;
using platform::registry::Status;
using platform::registry::SubkeyNames;
using platform::registry::kNoKey;

namespace {

void StoreFileTime(std::int64_t time, FILETIME* out)
{
    // The time is made unsigned before it is split, so the shift brings in zero bits.
    // 0x01D0000000000005 becomes low 0x00000005 and high 0x01D00000.
    out->dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time) & 0xFFFFFFFFu);
    out->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(time) >> 32);
}

std::optional<std::u16string> SubkeyAt(KeyStore& store, const OpenKey& key, DWORD index)
{
    // A key of one hive lets the store pick the index directly.
    if (key.hive != platform::registry::Hive::Classes)
        return key.id != kNoKey ? store.ChildAt(key.id, index) : std::nullopt;
    // The classes view has no stored order of its own, so the merged list is rebuilt for each
    // index. With A and B on the user's side and b and C on the machine's, index 1 is B, index 2
    // is C and index 3 is past the end.
    auto names = SubkeyNames(store, key);
    return index < names.size() ? std::optional(names[index]) : std::nullopt;
}

// Keys carry no class: an empty one is reported where a caller asks for it.
DWORD ReportNoClass(LPWSTR keyClass, DWORD* classLength)
{
    // The class is optional; the entry points have already refused a class buffer without a
    // length.
    if (classLength == nullptr)
        return ERROR_SUCCESS;
    if (keyClass != nullptr) {
        // Even an empty class needs room for its terminator, so a capacity of 0 is too small. The
        // length reported on success is 0, without the terminator.
        if (*classLength == 0)
            return ERROR_MORE_DATA;
        keyClass[0] = u'\0';
    }
    *classLength = 0;
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, LPWSTR keyClass,
                      DWORD* classLength, FILETIME* lastWriteTime)
{
    if (name == nullptr || nameLength == nullptr || reserved != nullptr ||
        (keyClass != nullptr && classLength == nullptr))
        return Status(ERROR_INVALID_PARAMETER);
    return Session::Instance().Run(Session::Mode::Read, [&](KeyStore& store) {
        OpenKey opened;
        if (DWORD error = LookupWithAccess(store, key, KEY_ENUMERATE_SUB_KEYS, opened); error != ERROR_SUCCESS)
            return error;
        // The index is a position in the current list, not a cursor: adding or deleting subkeys
        // between calls shifts what later indexes return.
        auto subkey = SubkeyAt(store, opened, index);
        if (!subkey)
            return ERROR_NO_MORE_ITEMS;
        // The name is copied first, so if it does not fit, neither class nor time is written.
        if (DWORD error = CopyName(*subkey, name, nameLength); error != ERROR_SUCCESS)
            return error;
        if (DWORD error = ReportNoClass(keyClass, classLength); error != ERROR_SUCCESS)
            return error;
        if (lastWriteTime) {
            OpenKey child;
            // The name is passed as a single ready component, without path parsing. When a classes
            // subkey exists on both sides, the child's id, and so the time, is the user's.
            platform::registry::FindKey(store, opened, {*subkey}, opened.view, child);
            StoreFileTime(store.LastWriteTime(child.id), lastWriteTime);
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, DWORD* valueNameLength, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* dataSize)
{
    if (valueName == nullptr || valueNameLength == nullptr || reserved != nullptr ||
        (data != nullptr && dataSize == nullptr))
        return Status(ERROR_INVALID_PARAMETER);
    return Session::Instance().Run(Session::Mode::Read, [&](KeyStore& store) {
        OpenKey opened;
        if (DWORD error = LookupWithAccess(store, key, KEY_QUERY_VALUE, opened); error != ERROR_SUCCESS)
            return error;
        // Values come from the one key that id names, even in the classes view. A predefined key
        // that does not exist yet simply has no items.
        auto value = opened.id != kNoKey ? store.ValueAt(opened.id, index) : std::nullopt;
        if (!value)
            return ERROR_NO_MORE_ITEMS;
        // Name, type and data are delivered in that order, so a name buffer that is too small ends
        // the call before type or data is written.
        if (DWORD error = CopyName(value->name, valueName, valueNameLength); error != ERROR_SUCCESS)
            return error;
        if (type)
            *type = value->type;
        return dataSize ? CopyData(value->data, data, dataSize) : ERROR_SUCCESS;
    });
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                         DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                         DWORD* maxValueLength, DWORD* securityDescriptorSize, FILETIME* lastWriteTime)
{
    if (reserved != nullptr || (keyClass != nullptr && classLength == nullptr))
        return Status(ERROR_INVALID_PARAMETER);
    return Session::Instance().Run(Session::Mode::Read, [&](KeyStore& store) {
        OpenKey opened;
        if (DWORD error = LookupWithAccess(store, key, KEY_QUERY_VALUE, opened); error != ERROR_SUCCESS)
            return error;
        if (DWORD error = ReportNoClass(keyClass, classLength); error != ERROR_SUCCESS)
            return error;
        // The count and the longest name come from the same merged list RegEnumKeyExW walks, so
        // they suit a caller sizing its buffers. Lengths are in UTF-16 units without a terminator:
        // for Run and Software, the longest is 8.
        auto names = SubkeyNames(store, opened);
        std::size_t longest = 0;
        for (const auto& name : names)
            longest = std::max(longest, name.size());
        // A missing key is described with zero counts and sizes rather than an error. As with
        // reading, only the side named by id contributes values.
        auto summary = opened.id != kNoKey ? store.SummariseValues(opened.id) : platform::registry::ValueSummary{};
        // Each of these results is optional, and a null pointer skips it.
        auto set = [](DWORD* out, DWORD value) {
            if (out)
                *out = value;
        };
        set(subKeys, static_cast<DWORD>(names.size()));
        set(maxSubKeyLength, static_cast<DWORD>(longest));
        set(maxClassLength, 0);
        set(values, summary.count);
        set(maxValueNameLength, summary.longestName);
        set(maxValueLength, summary.largestData);
        set(securityDescriptorSize, 0);
        if (lastWriteTime)
            StoreFileTime(store.LastWriteTime(opened.id), lastWriteTime);
        return ERROR_SUCCESS;
    });
}
