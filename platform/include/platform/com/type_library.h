// Type-library registration from a module's TYPELIB resource.
//
// There is no type-library compiler here: a module's TYPELIB resource is a text description,
// one "key=value" per line: name, libid (braced), version ("1.0"), lcid (hexadecimal),
// helpstring, then any number of lines that describe its contents ("importlib=", "coclass=",
// "interface=", "record=" name and size, "enum=": kept for readers, not registered).
// Registration writes what RegisterTypeLib writes for a library:
//     TypeLib\{libid}\<version> = helpstring
//     TypeLib\{libid}\<version>\<lcid>\win32 = the module's path (win64 in a 64-bit process)
//     TypeLib\{libid}\<version>\FLAGS = "0", HELPDIR = the module's folder
// under HKCR, or under HKCU\Software\Classes while per-user registration is on (registrar.h).
#pragma once

#include "platform/modules.h"
#include "platform/types.h"

namespace platform {

// Registers (or unregisters: the version key, then the library key when it holds no other
// version) the TYPELIB resource `index` of the module. S_OK; TYPE_E_CANTLOADLIBRARY when the
// resource is missing or lacks a libid or version; the registry's error as an HRESULT.
HRESULT RegisterTypeLibraryResource(HMODULE module, UINT index, bool registering);

} // namespace platform
