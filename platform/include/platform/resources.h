// Resources embedded in a module: found by type and name, read in place.
//
// A resource is a byte array compiled into a module (the build's q480_embed_resource generates the
// source) and registered at static initialisation under the module that holds it, so each module
// sees only its own resources. Names and types are either integers (MAKEINTRESOURCEW) or strings,
// compared without regard to ASCII case; a string "#123" names the integer 123.
// Threading: all entry points may be called from any thread.
#pragma once

#include "platform/modules.h"
#include "platform/types.h"

namespace platform {

// One embedded resource; the generated source owns it (static storage) and registers it.
struct EmbeddedResource {
    const char16_t* type; // string type, or MAKEINTRESOURCEW(id)
    const char16_t* name; // string name, or MAKEINTRESOURCEW(id)
    const BYTE* data;
    DWORD size;
};

// Registers a resource for the lifetime of the object, under the module that holds its data.
class ResourceRegistration {
public:
    explicit ResourceRegistration(const EmbeddedResource& resource);
    ~ResourceRegistration();
    ResourceRegistration(const ResourceRegistration&) = delete;
    ResourceRegistration& operator=(const ResourceRegistration&) = delete;

private:
    const EmbeddedResource& resource_;
};

} // namespace platform

using HRSRC = const platform::EmbeddedResource*;
using HGLOBAL = void*;

inline LPCWSTR MAKEINTRESOURCEW(UINT_PTR id)
{
    return reinterpret_cast<LPCWSTR>(static_cast<UINT_PTR>(static_cast<WORD>(id)));
}
#define MAKEINTRESOURCE(id) MAKEINTRESOURCEW(id)
inline bool IS_INTRESOURCE(LPCWSTR name) { return (reinterpret_cast<UINT_PTR>(name) >> 16) == 0; }

#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_STRING MAKEINTRESOURCEW(6)

// The resource of that type and name in the module (null module: the program). Not found: null
// with ERROR_RESOURCE_TYPE_NOT_FOUND (no resource of the type) or ERROR_RESOURCE_NAME_NOT_FOUND;
// ERROR_INVALID_PARAMETER for a null type or name.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
// The resource's data, valid while its module stays loaded (never freed by the caller); null with
// ERROR_INVALID_HANDLE for a null resource.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// The first byte of the loaded data (the data itself: resources are never moved).
LPVOID LockResource(HGLOBAL data);
// Size in bytes; 0 with ERROR_INVALID_HANDLE for a null resource.
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Obsolete, as on Windows: does nothing and returns FALSE.
BOOL FreeResource(HGLOBAL data);

// String tables. A module's string table is its RT_STRING resource 1: UTF-8 text, one string a
// line as "id=text" (the text runs to the line's end; no escapes). LoadStringW copies string id
// into buffer, cut to bufferMax - 1 characters, always terminated, and answers the characters
// copied; 0 with ERROR_RESOURCE_TYPE_NOT_FOUND (no table) or ERROR_RESOURCE_NAME_NOT_FOUND (no
// such string), ERROR_INVALID_PARAMETER for a null buffer or bufferMax below 1 (the read-only
// pointer form is not offered).
int LoadStringW(HMODULE module, UINT id, LPWSTR buffer, int bufferMax);
