// The metadata block the service writes at the start of the metadata buffer on every Read:
// five little-endian 64-bit fields (text offset, text length, data offset, data length, side
// code), the UTF-16LE "Operation" document with its NUL, then the background data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/types.h"

inline constexpr std::uint64_t kMetaBlockHeaderSize = 40;

// Side codes of the block's data.
enum MetaSideCode : std::uint64_t { kMetaFrontOnly = 0, kMetaBackOnly = 1, kMetaBothSides = 2 };

struct MetaBlock {
    std::u16string text;           // the document, up to its NUL
    const BYTE* data = nullptr;    // inside the mapping
    std::uint64_t dataLength = 0;
    std::uint64_t sideCode = 0;
};

// Reads the block of a mapping of `size` bytes. The writer is another process, so every
// offset and length is checked against the mapping: nullopt when the header does not fit,
// the text's NUL lies outside it, or the data reaches past its end. The text length field is
// not needed and not read.
std::optional<MetaBlock> ReadMetaBlock(const BYTE* mapping, std::uint64_t size);
