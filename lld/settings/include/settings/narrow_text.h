// The settings model's 8-bit text conversions, built on their own for modules that need only them.
#pragma once

#include <string>
#include <string_view>

// Text in the thread's 8-bit code page (Windows-1252 here), up to the first NUL; characters the
// code page lacks become '?'. FromNarrowString is the way back.
std::string ToNarrowString(std::u16string_view text);
std::u16string FromNarrowString(std::string_view text);
