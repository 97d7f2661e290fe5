// BSTR owners: CComBSTR (one owned BSTR, deep copies) and bstr_t (a shared, immutable BSTR).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/errors.h"

// Owns one BSTR (m_str, null = empty). Copies are deep. Not thread-safe.
class CComBSTR {
public:
    CComBSTR() = default;
    CComBSTR(std::nullptr_t) {}
    CComBSTR(const OLECHAR* text) : m_str(SysAllocString(text)) {}
    // `length` characters copied from text, or zeroed when text is null.
    CComBSTR(UINT length, const OLECHAR* text) : m_str(SysAllocStringLen(text, length)) {}
    explicit CComBSTR(std::u16string_view text) : m_str(platform::AllocBstr(text)) {}
    CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
    CComBSTR(CComBSTR&& other) noexcept : m_str(other.Detach()) {}
    ~CComBSTR() { Empty(); }

    CComBSTR& operator=(const CComBSTR& other);
    CComBSTR& operator=(CComBSTR&& other) noexcept;
    CComBSTR& operator=(const OLECHAR* text);

    operator BSTR() const { return m_str; }
    bool operator!() const { return m_str == nullptr; }
    // Address for an out-parameter; the text held so far is freed first.
    BSTR* operator&()
    {
        Empty();
        return &m_str;
    }

    UINT Length() const { return SysStringLen(m_str); }
    UINT ByteLength() const { return SysStringByteLen(m_str); }
    std::u16string_view View() const { return platform::BstrView(m_str); }
    // A new BSTR with a copy of the text, owned by the caller (null for an empty holder).
    BSTR Copy() const;
    // Hands the caller a copy; E_POINTER for a null target, E_OUTOFMEMORY when it fails.
    HRESULT CopyTo(BSTR* target) const;
    // Takes over text; the BSTR held so far is freed.
    void Attach(BSTR text);
    BSTR Detach();
    void Empty();
    // Appends text; E_OUTOFMEMORY leaves the held text unchanged.
    HRESULT Append(std::u16string_view text);
    HRESULT Append(const OLECHAR* text);
    CComBSTR& operator+=(std::u16string_view text)
    {
        Append(text);
        return *this;
    }

    // Compares the texts (a null BSTR equals the empty text).
    friend bool operator==(const CComBSTR& a, const CComBSTR& b) { return a.View() == b.View(); }
    friend bool operator==(const CComBSTR& a, const OLECHAR* b)
    {
        return a.View() == std::u16string_view(b ? b : u"");
    }

    BSTR m_str = nullptr;
};

// A shared, immutable text in a BSTR: copies share one BSTR, freed with the last copy.
// Thread-safe to copy from several threads (the sharing count is atomic).
class bstr_t {
public:
    bstr_t() = default;
    bstr_t(const OLECHAR* text);
    explicit bstr_t(std::u16string_view text);
    // Takes the BSTR over (copy false) or copies it (copy true).
    bstr_t(BSTR text, bool copy);

    // The text, or null for an empty-constructed value.
    operator const OLECHAR*() const { return shared_ ? shared_->text : nullptr; }
    // The BSTR for an in-parameter; it stays owned by this value.
    BSTR GetBSTR() const { return shared_ ? shared_->text : nullptr; }
    UINT length() const { return SysStringLen(GetBSTR()); }
    std::u16string_view View() const { return platform::BstrView(GetBSTR()); }
    // A new BSTR copy owned by the caller.
    BSTR copy() const { return platform::AllocBstr(View()); }

    bstr_t& operator+=(const bstr_t& other);
    friend bstr_t operator+(const bstr_t& a, const bstr_t& b)
    {
        bstr_t result(a.View());
        return result += b;
    }
    friend bool operator==(const bstr_t& a, const bstr_t& b) { return a.View() == b.View(); }

private:
    struct Owned {
        explicit Owned(BSTR t) : text(t) {}
        ~Owned() { SysFreeString(text); }
        Owned(const Owned&) = delete;
        Owned& operator=(const Owned&) = delete;
        BSTR text;
    };
    std::shared_ptr<Owned> shared_;
};
