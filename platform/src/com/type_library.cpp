// Type-library registration from a module's text TYPELIB resource.
#include "platform/com/type_library.h"

#include <map>
#include <tuple>
#include <string>

#include "platform/com/registrar.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace {

constexpr HRESULT kCannotLoadLibrary = static_cast<HRESULT>(0x80029C4A); // TYPE_E_CANTLOADLIBRARY

// Turns the resource's lines of the form key=value into a map. A missing resource gives an empty
// map, which the caller's check for required fields turns into an error.
std::map<std::string, std::string> ReadDescription(HMODULE module, UINT index)
{
    std::map<std::string, std::string> fields;
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(index), u"TYPELIB");
    if (!resource)
        return fields;
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    // Resource data need not end in a zero, so the length comes from SizeofResource.
    const std::string text(data, SizeofResource(module, resource));
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the text.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Splits at the first equals sign, so "helpstring=A=B" gives the value "A=B". emplace
        // keeps the first of two equal keys, and lines without the sign are skipped.
        if (const std::size_t equals = line.find('='); equals != std::string::npos)
            fields.emplace(line.substr(0, equals), line.substr(equals + 1));
        start = end + 1;
    }
    return fields;
}

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status)); }

} // namespace

HRESULT platform::RegisterTypeLibraryResource(HMODULE module, UINT index, bool registering)
{
    const std::map<std::string, std::string> fields = ReadDescription(module, index);
    if (!fields.contains("libid") || !fields.contains("version"))
        return kCannotLoadLibrary;
    // Per-user registration needs the Software\Classes prefix under the user's own root;
    // HKEY_CLASSES_ROOT is that level already.
    const HKEY root = PerUserRegistration() ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT;
    const std::u16string classes = PerUserRegistration() ? u"Software\\Classes\\" : u"";
    const std::u16string library = classes + u"TypeLib\\" + FromUtf8(fields.at("libid"));
    const std::u16string version = library + u"\\" + FromUtf8(fields.at("version"));
    if (!registering) {
        // Removes only this version's subtree, since other versions of the library may be
        // registered under the same libid.
        const LSTATUS deleted = RegDeleteTreeW(root, version.c_str());
        // A key that is already gone counts as success, so unregistering twice works.
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
            return FromStatus(deleted);
        DWORD subKeys = 0;
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, library.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
            RegCloseKey(key);
            // The libid key goes only when no version is left below it.
            if (subKeys == 0)
                RegDeleteKeyW(root, library.c_str());
        }
        return S_OK;
    }
    char16_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // A length of MAX_PATH means that the path was cut off, and a cut path must not be registered.
    if (length == 0 || length >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    const std::u16string file(path, length);
    // Keeps the trailing backslash. Without any backslash npos + 1 wraps to 0 and the folder is
    // empty.
    const std::u16string folder = file.substr(0, file.find_last_of(u'\\') + 1);
    const std::u16string lcid = FromUtf8(fields.contains("lcid") ? fields.at("lcid") : "0");
    // Follows the pointer size of this build, so 32-bit and 64-bit modules register side by side
    // under one version.
    const char16_t* platformName = sizeof(void*) == 8 ? u"win64" : u"win32";
    const std::u16string help = FromUtf8(fields.contains("helpstring") ? fields.at("helpstring") : "");
    // For version 1.0 and lcid 0 in a 64-bit build the module path lands under 1.0\0\win64. The
    // first failing write ends the loop, and values written before it stay.
    for (auto [key, name, value] : {std::tuple{version, u"", help}, {version + u"\\" + lcid + u"\\" + platformName, u"", file},
                                    {version + u"\\FLAGS", u"", std::u16string(u"0")},
                                    {version + u"\\HELPDIR", u"", folder}}) {
        if (const LSTATUS status = RegistryWriteString(root, key, name, value); status != ERROR_SUCCESS)
            return FromStatus(status);
    }
    return S_OK;
}
