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

struct RegisteredResource {
    HMODULE module;
    const platform::EmbeddedResource* resource;
};

class ResourceTable {
public:
    void Add(const platform::EmbeddedResource& resource)
    {
        HMODULE module = platform::ModuleOfAddress(resource.data);
        std::lock_guard lock(mutex_);
        entries_.push_back({module, &resource});
    }

    void Remove(const platform::EmbeddedResource& resource)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const RegisteredResource& entry) { return entry.resource == &resource; });
    }

    // The resource, or null with the reason in lastError.
    HRSRC Find(HMODULE module, LPCWSTR name, LPCWSTR type, DWORD& lastError) const;

private:
    mutable std::mutex mutex_;
    std::vector<RegisteredResource> entries_;
};

ResourceTable& Table()
{
    static ResourceTable table;
    return table;
}

// An integer identifier: MAKEINTRESOURCEW(id) or a string "#id"; nothing for other strings.
std::optional<UINT> IntegerId(LPCWSTR name)
{
    if (IS_INTRESOURCE(name)) return static_cast<UINT>(reinterpret_cast<UINT_PTR>(name));
    std::u16string_view text(name);
    if (text.size() < 2 || text.front() != u'#') return std::nullopt;
    text.remove_prefix(1);
    if (!std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) return std::nullopt;
    return static_cast<UINT>(platform::ParseULongW(text));
}

bool SameName(LPCWSTR a, LPCWSTR b)
{
    std::optional<UINT> idA = IntegerId(a);
    std::optional<UINT> idB = IntegerId(b);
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
    if (!module) module = GetModuleHandleW(nullptr);
    DWORD lastError = ERROR_SUCCESS;
    HRSRC found = Table().Find(module, name, type, lastError);
    if (!found) SetLastError(lastError);
    return found;
}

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
