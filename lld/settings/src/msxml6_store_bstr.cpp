// The XML store of BSTR results.
#include "settings/msxml6_store_bstr.h"

#include "platform/com/com_ptr.h"
#include "support/xml/msxml6_store_impl.h"

// Instantiates the XML store template for BSTR results and supplies the string operations for that
// type. A failed allocation is thrown as a ComError.
template class MSXML6StoreTmpl<CComBSTR, char16_t>;

namespace {
constexpr UINT kIntTextCharacters = 32;
} // namespace

void MSXML6StoreBSTR::IntToString(BSTR& buffer, unsigned value)
{
    // A buffer passed in is reused, so it must have room for 32 characters.
    if (!buffer) buffer = SysAllocStringLen(nullptr, kIntTextCharacters);
    if (!buffer) throw platform::ComError(E_OUTOFMEMORY);
    // The BSTR keeps its length of 32; its text ends at the NUL.
    support::xml_detail::WriteIntText(buffer, kIntTextCharacters, value);
}

void MSXML6StoreBSTR::FreeString(BSTR& buffer)
{
    SysFreeString(buffer);
    // Cleared so that IntToString allocates afresh.
    buffer = nullptr;
}

void MSXML6StoreBSTR::FromText(CComBSTR& out, const std::u16string& text)
{
    // Text with an embedded NUL is cut there.
    std::u16string_view characters(text.c_str(), platform::WideLength(text.c_str()));
    BSTR copy = platform::AllocBstr(characters);
    if (!copy) throw platform::ComError(E_OUTOFMEMORY);
    out.Attach(copy);
}

// The pointer is borrowed from the string and lives no longer than its buffer.
const char16_t* MSXML6StoreBSTR::CStr(const CComBSTR& text)
{
    return text.m_str;
}
