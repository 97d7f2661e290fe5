// Reading the metadata block, every offset and length checked against the mapping.
#include "meta_block.h"

namespace {

std::uint64_t ReadLittleEndian64(const BYTE* bytes)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

std::optional<MetaBlock> ReadMetaBlock(const BYTE* mapping, std::uint64_t size)
{
    if (!mapping || size < kMetaBlockHeaderSize)
        return std::nullopt;
    const std::uint64_t textOffset = ReadLittleEndian64(mapping);
    const std::uint64_t dataOffset = ReadLittleEndian64(mapping + 16);
    MetaBlock block;
    block.dataLength = ReadLittleEndian64(mapping + 24);
    block.sideCode = ReadLittleEndian64(mapping + 32);
    if (dataOffset > size || block.dataLength > size - dataOffset || textOffset > size)
        return std::nullopt;
    // The text runs to its NUL, which must lie inside the mapping; found first, so that the text
    // is made at its size at once.
    std::uint64_t end = textOffset;
    for (;; end += 2) {
        if (size - end < 2)
            return std::nullopt;
        if (mapping[end] == 0 && mapping[end + 1] == 0)
            break;
    }
    block.text.resize(static_cast<std::size_t>((end - textOffset) / 2));
    const BYTE* at = mapping + textOffset;
    for (char16_t& unit : block.text) {
        unit = static_cast<char16_t>(at[0] | at[1] << 8);
        at += 2;
    }
    block.data = mapping + dataOffset;
    return block;
}
