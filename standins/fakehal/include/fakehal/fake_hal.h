// A scripted IZNRHAL: answers each control code with the text and result set for it, keeps a
// log of every call (and, when asked, writes it to a file as the calls come), and, unless told
// otherwise, keeps what a successful call set, as the service does: a written settings document
// (code 8) becomes the answer of later reads (codes 6 and 7), and its time-outs, a counter reset
// (code 19) and a tray height (code 40) show in the scanner information (code 4). Single-threaded:
// one test or host thread calls it.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/object.h"
#include "znr/znr_hal.h"

class FakeHal : public platform::ComObjectRoot, public platform::DispatchWithoutTypeInfo<IZNRHAL> {
public:
    using Interfaces = platform::InterfaceMap<IZNRHAL, platform::Through<IDispatch, IZNRHAL>>;

    struct Call {
        std::string method;   // "LockScanner", "UnlockScanner", "Control" or "Read"
        LONG code = 0;        // Control's code; LockScanner's time-out
        std::u16string xmlIn; // Control's input text
        VARTYPE inType = VT_EMPTY;
        ULONG inValue = 0;    // the input VARIANT's value when it is VT_UI4
    };

    // A new object with one reference, owned by the returned pointer.
    static CComPtr<FakeHal> Create();
    // A new object serving a supported-settings file (UTF-16LE) for codes 6 and 7 and the sample
    // scanner information for code 4, as the hosts run it; null when the file holds no text.
    static CComPtr<FakeHal> ServingSettingsFile(const std::string& hostPath);

    // What code answers: the output text and the result (S_OK unless set).
    void SetAnswer(LONG code, std::u16string xml, HRESULT result = S_OK);
    void SetResult(LONG code, HRESULT result);
    void SetLockResult(HRESULT result) { lockResult_ = result; }
    void SetUnlockResult(HRESULT result) { unlockResult_ = result; }
    // Whether what a successful call set is kept in later answers (default true).
    void SetWritesKept(bool kept) { writesKept_ = kept; }

    // Writes each later call to the file (replaced): the method, its arguments and result, then
    // the input and output text of a Control call, each on a line of its own. False when the
    // file cannot be made.
    bool SetLogFile(const std::string& hostPath);

    const std::vector<Call>& Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }
    int CountOf(const std::string& method, LONG code = -1) const;
    // The input text of the last Control call with that code (empty when none).
    std::u16string LastInput(LONG code) const;
    // The references held on the object, for tests of who keeps it.
    ULONG References();

    // The text of a UTF-16LE file with or without its byte-order mark (empty when unreadable).
    static std::u16string ReadUtf16File(const std::string& hostPath);
    // A scanner-information document (root ZNRScanner) with every element the plug-in shows.
    static std::u16string SampleScannerInfo();

    HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override;
    HRESULT raw_UnlockScanner(LONG* lpStatus) override;
    HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override;
    HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override;

protected:
    FakeHal() = default;

private:
    void KeepWhatWasSet(const Call& call);
    // The call's line (and its texts) in the log file, when there is one.
    void LogCall(const std::string& line, const std::u16string* xmlIn = nullptr, const std::u16string* xmlOut = nullptr);

    struct Answer {
        std::u16string xml;
        HRESULT result = S_OK;
    };
    std::map<LONG, Answer> answers_;
    std::vector<Call> calls_;
    HRESULT lockResult_ = S_OK;
    HRESULT unlockResult_ = S_OK;
    bool writesKept_ = true;
    std::ofstream log_;
};

// A class object that hands out the one scripted HAL it was given, as the in-process HAL's class
// would, and counts the objects asked of it. Make it as platform::ComObjectGlobal<FakeHalFactory>.
class FakeHalFactory : public platform::ComObjectRoot, public IClassFactory {
public:
    using Interfaces = platform::InterfaceMap<IClassFactory>;
    explicit FakeHalFactory(FakeHal* hal) : hal_(hal) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer(BOOL) override { return S_OK; }
    int Created() const { return created_; }

private:
    CComPtr<FakeHal> hal_;
    int created_ = 0;
};
