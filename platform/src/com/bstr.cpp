// BSTR allocation: one heap block of a 4-byte byte length, the text and a NUL character.
#include "platform/com/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <string>

namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);
constexpr std::size_t kTerminatorBytes = sizeof(OLECHAR);
// Keeps prefix + text + terminator within the 32-bit length the prefix can hold.
constexpr std::size_t kMaxByteLength = std::numeric_limits<std::uint32_t>::max() - 16;

char* BlockOf(BSTR text) { return reinterpret_cast<char*>(text) - kPrefixBytes; }

std::uint32_t ByteLengthOf(BSTR text)
{
    std::uint32_t length;
    std::memcpy(&length, BlockOf(text), sizeof length);
    return length;
}

// A block for byteLength bytes of text, prefix set, text and terminator zeroed.
BSTR AllocateBytes(std::size_t byteLength)
{
    if (byteLength > kMaxByteLength)
        return nullptr;
    // One extra byte so an odd byte length still gets a whole NUL character after it.
    const std::size_t total = kPrefixBytes + byteLength + kTerminatorBytes + (byteLength & 1);
    auto* block = static_cast<char*>(std::calloc(1, total));
    if (!block)
        return nullptr;
    const auto prefix = static_cast<std::uint32_t>(byteLength);
    std::memcpy(block, &prefix, sizeof prefix);
    return reinterpret_cast<BSTR>(block + kPrefixBytes);
}

} // namespace

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength)
{
    BSTR text = AllocateBytes(byteLength);
    if (text && bytes)
        std::memcpy(text, bytes, byteLength);
    return text;
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    BSTR result = AllocateBytes(std::size_t{length} * sizeof(OLECHAR));
    if (result && text)
        std::memcpy(result, text, std::size_t{length} * sizeof(OLECHAR));
    return result;
}

BSTR SysAllocString(const OLECHAR* text)
{
    if (!text)
        return nullptr;
    const std::size_t length = std::char_traits<OLECHAR>::length(text);
    if (length > kMaxByteLength / sizeof(OLECHAR))
        return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(BlockOf(text));
}

UINT SysStringByteLen(BSTR text) { return text ? ByteLengthOf(text) : 0; }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length)
{
    if (!target)
        return FALSE;
    // Allocate before freeing: text may point into the old BSTR.
    BSTR replacement = SysAllocStringLen(text, length);
    if (!replacement)
        return FALSE;
    SysFreeString(*target);
    *target = replacement;
    return TRUE;
}

INT SysReAllocString(BSTR* target, const OLECHAR* text)
{
    const std::size_t length = text ? std::char_traits<OLECHAR>::length(text) : 0;
    if (length > kMaxByteLength / sizeof(OLECHAR))
        return FALSE;
    return SysReAllocStringLen(target, text, static_cast<UINT>(length));
}

namespace platform {

BSTR AllocBstr(std::u16string_view text)
{
    if (text.size() > kMaxByteLength / sizeof(OLECHAR))
        return nullptr;
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

} // namespace platform
