// The driver's result texts and the result XML that Control and Read hand back.
#pragma once

#include <optional>
#include <string>

#include "platform/types.h"

// The driver's own text for a code (its LLDError codes and the two scanner codes it words
// itself); nullopt for every other code, which the command layer's table describes.
std::optional<std::u16string> DriverResultText(DWORD code);

// "<Result><ErrorCode>code</ErrorCode><Description>text</Description></Result>", the code in
// signed decimal, the text as it stands.
std::u16string ResultXml(DWORD code, const std::u16string& text);
