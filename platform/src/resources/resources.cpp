// The per-module table of embedded resources and the Windows-named look-ups over it.
#include "platform/resources.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"

namespace {

// Holds a pointer to the registrant's record, not a copy, so the record must outlive its entry
// here.
struct RegisteredResource {
    HMODULE module;
    const platform::EmbeddedResource* resource;
};

class ResourceTable {
public:
    void Add(const platform::EmbeddedResource& resource)
    {
        // The owning module is worked out from where the data bytes lie, so a registration need
        // not name it.
        HMODULE module = platform::ModuleOfAddress(resource.data);
        std::lock_guard lock(mutex_);
        entries_.push_back({module, &resource});
    }

    void Remove(const platform::EmbeddedResource& resource)
    {
        std::lock_guard lock(mutex_);
        // Matches by address, not by name: another record with the same name and type stays, and
        // removing an unregistered one does nothing.
        std::erase_if(entries_, [&](const RegisteredResource& entry) { return entry.resource == &resource; });
    }

    // The resource, or null with the reason in lastError.
    HRSRC Find(HMODULE module, LPCWSTR name, LPCWSTR type, DWORD& lastError) const;

private:
    mutable std::mutex mutex_;
    std::vector<RegisteredResource> entries_;
};

// Built on first use, so registrations made by static constructors in other source files work in
// whatever order those run.
ResourceTable& Table()
{
    static ResourceTable table;
    return table;
}

// An integer identifier: MAKEINTRESOURCEW(id) or a string "#id"; nothing for other strings.
std::optional<UINT> IntegerId(LPCWSTR name)
{
    // Such a pointer is the number itself and must not be dereferenced, so this test comes before
    // the string is read.
    if (IS_INTRESOURCE(name)) return static_cast<UINT>(reinterpret_cast<UINT_PTR>(name));
    std::u16string_view text(name);
    if (text.size() < 2 || text.front() != u'#') return std::nullopt;
    text.remove_prefix(1);
    // "#12" gives 12, while "#" alone or "#1a" stays an ordinary string name.
    if (!std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) return std::nullopt;
    return static_cast<UINT>(platform::ParseULongW(text));
}

bool SameName(LPCWSTR a, LPCWSTR b)
{
    std::optional<UINT> idA = IntegerId(a);
    std::optional<UINT> idB = IntegerId(b);
    // An integer equals only the same integer: 5 matches "#5" but not "five", whose optional is
    // empty. Returning here also keeps an integer from reaching the text comparison as a pointer.
    if (idA || idB) return idA == idB;
    return platform::EqualsNoCase(a, b);
}

HRSRC ResourceTable::Find(HMODULE module, LPCWSTR name, LPCWSTR type, DWORD& lastError) const
{
    std::lock_guard lock(mutex_);
    bool typeSeen = false;
    for (const RegisteredResource& entry : entries_) {
        if (entry.module != module || !SameName(entry.resource->type, type)) continue;
        typeSeen = true;
        // With duplicates the earliest registration wins. The pointer is used after the lock is
        // released, so it holds good only while that record exists.
        if (SameName(entry.resource->name, name)) return entry.resource;
    }
    lastError = typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
    return nullptr;
}

} // namespace

namespace platform {

ResourceRegistration::ResourceRegistration(const EmbeddedResource& resource) : resource_(resource)
{
    Table().Add(resource_);
}

ResourceRegistration::~ResourceRegistration() { Table().Remove(resource_); }

} // namespace platform

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A null module stands for the program's main module.
    if (!module) module = GetModuleHandleW(nullptr);
    DWORD lastError = ERROR_SUCCESS;
    HRSRC found = Table().Find(module, name, type, lastError);
    if (!found) SetLastError(lastError);
    return found;
}

// The handle is the address of the embedded bytes, with nothing allocated; hence LockResource
// returns it unchanged and FreeResource has nothing to release.
HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Windows hands out writable pointers to resource data; writing through them is the caller's fault.
    return const_cast<BYTE*>(resource->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return resource->size;
}

BOOL FreeResource(HGLOBAL) { return FALSE; }

namespace {

// The text of string id in a table's bytes, if it has one.
std::optional<std::u16string> FindTableString(std::string_view table, UINT id)
{
    while (!table.empty()) {
        // A last line without a newline ends at the table's end; the min below likewise keeps the
        // prefix in range.
        const std::size_t end = std::min(table.find('\n'), table.size());
        std::string_view line = table.substr(0, end);
        table.remove_prefix(std::min(end + 1, table.size()));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t equals = line.find('=');
        const std::string_view number = line.substr(0, equals);
        // Lines not of the form digits=text are skipped. The five-digit limit also keeps
        // std::stoul from overflowing and throwing.
        if (equals == std::string_view::npos || number.empty() || number.size() > 5 ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (std::stoul(std::string(number)) == id)
            return platform::FromUtf8(line.substr(equals + 1));
    }
    return std::nullopt;
}

} // namespace

int LoadStringW(HMODULE module, UINT id, LPWSTR buffer, int bufferMax)
{
    if (!buffer || bufferMax < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Done before the look-ups, so a failure below leaves an empty string in the buffer.
    buffer[0] = u'\0';
    HRSRC table = FindResourceW(module, MAKEINTRESOURCEW(1), RT_STRING);
    if (!table)
        return 0; // the reason is set
    std::optional<std::u16string> text =
        FindTableString(std::string_view(reinterpret_cast<const char*>(table->data), table->size), id);
    if (!text) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // One unit is kept for the terminator: "Hello" with bufferMax 4 copies "Hel" and returns 3.
    // Truncation sets no error.
    const std::size_t copied = std::min(text->size(), static_cast<std::size_t>(bufferMax - 1));
    std::copy_n(text->data(), copied, buffer);
    buffer[copied] = u'\0';
    return static_cast<int>(copied);
}
