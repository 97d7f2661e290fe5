// Reading settings found anywhere below the store's current node.
#pragma once

#include <optional>
#include <string>

#include "platform/text.h"
#include "settings/scanner_settings_base.h"

namespace settings_paths {

// The absolute path of the current node, two slashes, then what: what is searched anywhere below
// every node of that path. Where the current node is the only one, the path starts from it instead,
// which selects the same from it without searching the document for the path.
inline std::u16string Below(MSXML6StoreBSTR& store, std::u16string_view what)
{
    std::u16string path = IsAloneOnItsPath(store) ? u"." : std::u16string(GetCurrentNodeXPath(store).View());
    path += u"//";
    path += what;
    return path;
}

inline std::optional<std::u16string> TextAt(MSXML6StoreBSTR& store, const std::u16string& path)
{
    CComBSTR text;
    if (!store.GetValue(path.c_str(), text)) return std::nullopt;
    return std::u16string(text.View());
}

// The text of what, below the current node.
inline std::optional<std::u16string> TextBelow(MSXML6StoreBSTR& store, std::u16string_view what)
{
    return TextAt(store, Below(store, what));
}

// The current value of an enumerated setting below the current node.
inline std::optional<std::u16string> CurrentValue(MSXML6StoreBSTR& store, std::u16string_view setting)
{
    std::u16string what(setting);
    what += u"/Enum/Value[@IsCurrent=\"true\"]";
    return TextBelow(store, what);
}

// The current value of an enumerated setting equals word.
inline bool CurrentValueIs(MSXML6StoreBSTR& store, std::u16string_view setting, std::u16string_view word)
{
    const auto value = CurrentValue(store, setting);
    return value && *value == word;
}

// The value of a ranged setting below the current node; fallback when it is missing.
inline int RangeValue(MSXML6StoreBSTR& store, std::u16string_view setting, int fallback = -1)
{
    std::u16string what(setting);
    what += u"/Range/Value";
    return store.GetValueInt(Below(store, what).c_str(), fallback);
}

// An integer text, or fallback when it does not start with a number.
inline int IntOr(std::u16string_view text, int fallback)
{
    const std::size_t at = text.find_first_not_of(u" \t");
    if (at == std::u16string_view::npos) return fallback;
    const std::size_t digit = (text[at] == u'+' || text[at] == u'-') ? at + 1 : at;
    if (digit >= text.size() || text[digit] < u'0' || text[digit] > u'9') return fallback;
    return platform::ParseIntW(text);
}

} // namespace settings_paths
