// The XML store of the driver, whose results are BSTRs (they cross COM as BSTRs).
#pragma once

#include "platform/com/bstr_holders.h"
#include "support/xml/msxml6_store.h"

// Same operations as MSXML6StoreSTL; results are CComBSTRs, which the store fills with a fresh copy
// of the text (freeing the BSTR they held). A failed allocation throws platform::ComError(E_OUTOFMEMORY).
class MSXML6StoreBSTR : public MSXML6StoreTmpl<CComBSTR, char16_t>, public MSXML6StoreBase {
    Q480_LOG_CLIENT(u"MSXML6StoreBSTR")

public:
    MSXML6StoreBSTR() = default;

protected:
    // Integer texts are written into BSTRs of 32 characters.
    void IntToString(BSTR& buffer, unsigned value) override;
    void FreeString(BSTR& buffer) override;
    void FromText(CComBSTR& out, const std::u16string& text) override;
    const char16_t* CStr(const CComBSTR& text) override;
};

extern template class MSXML6StoreTmpl<CComBSTR, char16_t>;
