// The 8-bit text conversions of the settings model.
#include "settings/narrow_text.h"

#include "platform/text.h"

std::string ToNarrowString(std::u16string_view text)
{
    return platform::ToCodePage1252(text.substr(0, text.find(u'\0')));
}

std::u16string FromNarrowString(std::string_view text)
{
    return platform::FromCodePage1252(text.substr(0, text.find('\0')));
}
