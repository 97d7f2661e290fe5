// The XML store of wide standard strings.
#include <memory>

#include "support/xml/msxml6_store_impl.h"

// Instantiates the store template for std::u16string and supplies its string handling.
template class MSXML6StoreTmpl<std::u16string, char16_t>;

namespace {
constexpr std::size_t kIntTextCharacters = 32;
} // namespace

void MSXML6StoreSTL::IntToString(char16_t*& buffer, unsigned value)
{
    // A null buffer gets 32 characters, to be released with FreeString; a buffer passed in must
    // hold as many.
    if (!buffer) buffer = std::make_unique<char16_t[]>(kIntTextCharacters).release();
    support::xml_detail::WriteIntText(buffer, kIntTextCharacters, value);
}

void MSXML6StoreSTL::FreeString(char16_t*& buffer)
{
    std::unique_ptr<char16_t[]> owned(buffer);
    buffer = nullptr;
}

void MSXML6StoreSTL::FromText(std::u16string& out, const std::u16string& text)
{
    // Copies up to the first null character and drops what follows.
    out.assign(text.c_str(), platform::WideLength(text.c_str()));
}

const char16_t* MSXML6StoreSTL::CStr(const std::u16string& text)
{
    return text.c_str();
}
