// A short hexadecimal dump of a byte block for trace lines.
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"

// The first ten bytes at most, "0x01,0x02,0x03"; when more bytes follow, the last one shown is
// followed by " (...)". Empty for no bytes (or a null pointer).
std::u16string HexDumpBytes(const BYTE* bytes, std::size_t count);
