// CComBSTR and bstr_t members that allocate.
#include "platform/com/bstr_holders.h"

#include <string>
#include <memory>
#include <utility>

// Gives CComBSTR sole ownership of one BSTR and bstr_t a shared one. CComBSTR's assignments and
// Append build or take the new string first, then pass it to Attach, which frees the old one.
// bstr_t holds its string through a shared Owned.
CComBSTR& CComBSTR::operator=(const CComBSTR& other)
{
    if (this != std::addressof(other))
        Attach(other.Copy());
    return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& other) noexcept
{
    if (this != std::addressof(other))
        Attach(other.Detach());
    return *this;
}

CComBSTR& CComBSTR::operator=(const OLECHAR* text)
{
    // Copying the holder's own pointer would cut its string at the first embedded NUL.
    if (text != m_str)
        Attach(SysAllocString(text));
    return *this;
}

// Copies by byte length, so embedded NULs survive.
BSTR CComBSTR::Copy() const { return m_str ? SysAllocStringByteLen(reinterpret_cast<const char*>(m_str), ByteLength()) : nullptr; }

HRESULT CComBSTR::CopyTo(BSTR* target) const
{
    if (!target)
        return E_POINTER;
    *target = Copy();
    // A null copy is a failure only if there was a string to copy.
    return (*target || !m_str) ? S_OK : E_OUTOFMEMORY;
}

void CComBSTR::Attach(BSTR text)
{
    // Freeing here would leave m_str pointing at freed memory.
    if (text == m_str)
        return;
    SysFreeString(m_str);
    m_str = text;
}

BSTR CComBSTR::Detach() { return std::exchange(m_str, nullptr); }

void CComBSTR::Empty() { SysFreeString(std::exchange(m_str, nullptr)); }

HRESULT CComBSTR::Append(std::u16string_view text)
{
    // text may point into m_str: joined is complete before Attach frees the old string.
    std::u16string joined(View());
    joined += text;
    BSTR result = platform::AllocBstr(joined);
    if (!result)
        return E_OUTOFMEMORY;
    Attach(result);
    return S_OK;
}

HRESULT CComBSTR::Append(const OLECHAR* text) { return Append(std::u16string_view(text ? text : u"")); }

bstr_t::bstr_t(const OLECHAR* text)
{
    if (text)
        shared_ = std::make_shared<Owned>(SysAllocString(text));
}

bstr_t::bstr_t(std::u16string_view text) : shared_(std::make_shared<Owned>(platform::AllocBstr(text))) {}

bstr_t::bstr_t(BSTR text, bool copy)
    : shared_(std::make_shared<Owned>(copy ? platform::AllocBstr(platform::BstrView(text)) : text))
{
}

bstr_t& bstr_t::operator+=(const bstr_t& other)
{
    std::u16string joined(View());
    joined += other.View();
    // A new Owned, so other holders of the old one keep their text.
    shared_ = std::make_shared<Owned>(platform::AllocBstr(joined));
    return *this;
}
