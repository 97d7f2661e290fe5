// The driver's own documents (supported settings, scanner information) in an XML store, as the
// maintenance, button and indicator codes select their target in them.
#pragma once

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/bstr_holders.h"
#include "settings/msxml6_store_bstr.h"

enum class DocumentLoad { Loaded, Missing, Unparsable };

// Loads the text (null: Missing) into the store.
inline DocumentLoad LoadDocument(const CComBSTR& text, MSXML6StoreBSTR& store)
{
    if (!text) return DocumentLoad::Missing;
    return store.LoadXML(text) ? DocumentLoad::Loaded : DocumentLoad::Unparsable;
}

// An attribute of the current node; nullopt when it is missing.
inline std::optional<std::u16string> Attribute(MSXML6StoreBSTR& store, const char16_t* name)
{
    CComBSTR value;
    if (!store.GetAttribute(name, value)) return std::nullopt;
    return std::u16string(value.View());
}

// A number as "%d" scans it at the start of the text (blanks, an optional sign, at least one
// digit); the text is advanced past it. Values beyond the int range saturate.
inline std::optional<int> ScanInt(std::u16string_view& text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
    const bool negative = at < text.size() && text[at] == u'-';
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+')) ++at;
    const std::size_t digits = at;
    long long value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        value = std::min<long long>(value * 10 + (text[at] - u'0'), 1LL << 32);
    if (at == digits) return std::nullopt;
    text.remove_prefix(at);
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// A wide text for a log line: "(null)" for none.
inline const char16_t* Printable(const char16_t* text) { return text ? text : u"(null)"; }
