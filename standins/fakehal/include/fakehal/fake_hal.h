// A scripted IZNRHAL: answers each control code with the text and result set for it, keeps a
// log of every call, and, unless told otherwise, makes a written settings document (code 8) the
// answer of later reads (codes 6 and 7), as the service does. Single-threaded: one test or host
// thread calls it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/unknown.h"
#include "znr/znr_hal.h"

class FakeHal final : public IZNRHAL {
public:
    struct Call {
        std::string method;   // "LockScanner", "UnlockScanner", "Control" or "Read"
        LONG code = 0;        // Control's code; LockScanner's time-out
        std::u16string xmlIn; // Control's input text
        VARTYPE inType = VT_EMPTY;
        ULONG inValue = 0;    // the input VARIANT's value when it is VT_UI4
    };

    // A new object with one reference, owned by the returned pointer.
    static CComPtr<FakeHal> Create();

    // What code answers: the output text and the result (S_OK unless set).
    void SetAnswer(LONG code, std::u16string xml, HRESULT result = S_OK);
    void SetResult(LONG code, HRESULT result);
    void SetLockResult(HRESULT result) { lockResult_ = result; }
    void SetUnlockResult(HRESULT result) { unlockResult_ = result; }
    // Whether a successful code 8 replaces the answers of codes 6 and 7 (default true).
    void SetWritesKept(bool kept) { writesKept_ = kept; }

    const std::vector<Call>& Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }
    int CountOf(const std::string& method, LONG code = -1) const;
    // The input text of the last Control call with that code (empty when none).
    std::u16string LastInput(LONG code) const;
    ULONG References() const { return references_; }

    // The text of a UTF-16LE file with or without its byte-order mark (empty when unreadable).
    static std::u16string ReadUtf16File(const std::string& hostPath);
    // A scanner-information document (root ZNRScanner) with every element the plug-in shows.
    static std::u16string SampleScannerInfo();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError) override;
    HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override;
    HRESULT raw_UnlockScanner(LONG* lpStatus) override;
    HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override;
    HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override;

private:
    FakeHal() = default;
    ~FakeHal() = default;

    struct Answer {
        std::u16string xml;
        HRESULT result = S_OK;
    };
    std::map<LONG, Answer> answers_;
    std::vector<Call> calls_;
    HRESULT lockResult_ = S_OK;
    HRESULT unlockResult_ = S_OK;
    bool writesKept_ = true;
    ULONG references_ = 1;
};

// A class object that hands out one scripted HAL, as the in-process HAL's class would; it counts
// the objects asked of it. Owned by its creator (reference counting only reports).
class FakeHalFactory final : public IClassFactory {
public:
    explicit FakeHalFactory(FakeHal* hal) : hal_(hal) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override { return --references_; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL) override { return S_OK; }
    int Created() const { return created_; }

private:
    CComPtr<FakeHal> hal_;
    ULONG references_ = 1;
    int created_ = 0;
};
