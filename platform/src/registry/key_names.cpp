// Key paths and names of the registry: splitting, limits, case folding and the 32-bit view's redirection.
#include "key_names.h"

#include <algorithm>
#include <array>

#include "platform/errors.h"

namespace platform::registry {
namespace {

// Turns the key paths callers pass into component lists and moves those lists to where the 32-bit
// view keeps them. AppendKeyPath splits and checks, ApplyView then inserts this node where needed,
// and FoldedName and SameName give the two forms of one case-insensitive comparison: stored bytes
// for lookups, and a direct test. Both fold through UpperAscii, so they must go on sharing it, or
// a path could match here and miss in the tables.
constexpr std::u16string_view kWow64Node = u"WOW6432Node";

// The keys below Software\Classes that the 32-bit view keeps apart; the rest (ProgIDs, AppID,
// TypeLib) is shared by both views.
constexpr std::array<std::u16string_view, 5> kRedirectedClassKeys{
    u"CLSID", u"DirectShow", u"Interface", u"Media Type", u"MediaFoundation"};

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

std::size_t Length(const char16_t* text)
{
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// Redirects a path relative to a Software\Classes key, starting at index `begin`.
void ApplyClassesView(KeyPath& path, std::size_t begin)
{
    // The Classes key itself has no component at begin and is shared by both views.
    if (path.size() <= begin)
        return;
    const auto& first = path[begin];
    bool redirected = std::any_of(kRedirectedClassKeys.begin(), kRedirectedClassKeys.end(),
                                  [&](std::u16string_view key) { return SameName(first, key); });
    // With begin 0, CLSID\{id} becomes WOW6432Node\CLSID\{id}, while TypeLib\{id} stays.
    if (redirected)
        path.insert(path.begin() + static_cast<std::ptrdiff_t>(begin), std::u16string(kWow64Node));
}

bool IsSoftwareClasses(const KeyPath& path, std::size_t softwareIndex)
{
    return path.size() > softwareIndex + 1 && SameName(path[softwareIndex], u"Software") &&
           SameName(path[softwareIndex + 1], u"Classes");
}

} // namespace

DWORD AppendKeyPath(const char16_t* subKey, KeyPath& path)
{
    if (subKey == nullptr || *subKey == 0)
        return ERROR_SUCCESS;
    std::u16string_view rest(subKey, Length(subKey));
    // Only one backslash is dropped, so "A\" gives A, but "A\\" leaves an empty last component and
    // is refused, as is a lone "\".
    if (rest.back() == u'\\')
        rest.remove_suffix(1);
    // Collected apart so that path is unchanged when a later component is refused.
    KeyPath added;
    while (true) {
        std::size_t end = rest.find(u'\\');
        std::u16string_view component = rest.substr(0, end);
        if (component.empty())
            return ERROR_BAD_PATHNAME;
        if (component.size() > kMaxKeyNameLength)
            return ERROR_INVALID_PARAMETER;
        added.emplace_back(component);
        if (end == std::u16string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    path.insert(path.end(), added.begin(), added.end());
    return ERROR_SUCCESS;
}

DWORD CheckValueName(const char16_t* name)
{
    if (name == nullptr)
        return ERROR_SUCCESS;
    std::size_t length = 0;
    while (name[length] != 0)
        if (++length > kMaxValueNameLength)
            return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

std::string FoldedName(std::u16string_view name)
{
    std::string folded;
    folded.reserve(name.size() * 2);
    for (char16_t c : name) {
        char16_t upper = UpperAscii(c);
        // High byte first: "a" is folded to the bytes 00 41.
        folded.push_back(static_cast<char>(upper >> 8));
        folded.push_back(static_cast<char>(upper & 0xFF));
    }
    return folded;
}

bool SameName(std::u16string_view a, std::u16string_view b)
{
    auto same = [](char16_t x, char16_t y) { return UpperAscii(x) == UpperAscii(y); };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

void ApplyView(Hive hive, View view, KeyPath& path)
{
    if (view != View::Wow32)
        return;
    auto namesNode = [&](std::size_t index) { return path.size() > index && SameName(path[index], kWow64Node); };
    switch (hive) {
    case Hive::Classes:
        if (!namesNode(0))
            ApplyClassesView(path, 0);
        return;
    // Index 0 is the account's identifier here, so Software is at 1, Classes at 2 and the class
    // key at 3.
    case Hive::Users:
        // HKEY_USERS\<sid>\Software\Classes\...
        if (IsSoftwareClasses(path, 1) && !namesNode(3))
            ApplyClassesView(path, 3);
        return;
    case Hive::Machine:
        // A path that already names the node must stop here, or the insertion at the end would add
        // it twice.
        if (path.empty() || !SameName(path[0], u"Software") || namesNode(1))
            return;
        // Must come before the general insertion: Software\Classes\TypeLib is shared and stays,
        // where Software\Vendor becomes Software\WOW6432Node\Vendor.
        if (IsSoftwareClasses(path, 0)) {
            if (!namesNode(2))
                ApplyClassesView(path, 2);
            return;
        }
        path.insert(path.begin() + 1, std::u16string(kWow64Node));
        return;
    }
}

} // namespace platform::registry
