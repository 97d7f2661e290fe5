// A fake HAL service for the in-process HAL: one object behind a class object registered in
// this process as a local server, with scripted answers and a log of the calls it got.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/object.h"
#include "platform/com/remote.h"
#include "platform/text.h"
#include "znr/znr_hal.h"

// One call as the service saw it.
struct ServiceCall {
    std::string method;     // "Lock", "Unlock", "Control", "Read"
    LONG number = 0;        // Lock: the pid; Control: the control word; Read: the boundary
    std::u16string text;    // Control: strXMLIn ("(null)" for none); Read: "raster|meta"
    VARTYPE inType = VT_EMPTY;
    ULONG inValue = 0;      // Control: pvBufIn's 4 value bytes
};

class FakeService : public platform::ComObjectRoot, public platform::DispatchWithoutTypeInfo<IZNRHAL> {
public:
    using Interfaces = platform::InterfaceMap<IZNRHAL, platform::Through<IDispatch, IZNRHAL>>;

    // Answers by control code (low byte); S_OK for the others.
    std::map<LONG, HRESULT> controlAnswers;
    HRESULT lockAnswer = S_OK;
    HRESULT unlockAnswer = S_OK;
    // The read's work and answer; S_OK without one.
    std::function<HRESULT(BSTR raster, BSTR meta, LONG boundary)> onRead;
    std::vector<ServiceCall> calls;

    HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD) override
    {
        calls.push_back({"Lock", lPID, {}, VT_EMPTY, 0});
        *lpStatus = 2;
        return lockAnswer;
    }
    HRESULT raw_UnlockScanner(LONG* lpStatus) override
    {
        calls.push_back({"Unlock", 0, {}, VT_EMPTY, 0});
        *lpStatus = 1;
        return unlockAnswer;
    }
    HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT*) override
    {
        calls.push_back({"Control", lCC, strXMLIn ? std::u16string(platform::BstrView(strXMLIn)) : u"(null)",
                         pvBufIn->vt, pvBufIn->ulVal});
        *strXMLOut = platform::AllocBstr(u"<Answer/>");
        const auto answer = controlAnswers.find(lCC & 0xFF);
        return answer == controlAnswers.end() ? S_OK : answer->second;
    }
    HRESULT raw_Read(BSTR raster, BSTR meta, LONG boundary) override
    {
        calls.push_back({"Read", boundary,
                         std::u16string(platform::BstrView(raster)) + u"|" + std::u16string(platform::BstrView(meta))});
        return onRead ? onRead(raster, meta, boundary) : S_OK;
    }

    // The calls of one method, in order.
    std::vector<ServiceCall> CallsOf(const std::string& method) const
    {
        std::vector<ServiceCall> found;
        for (const auto& call : calls)
            if (call.method == method)
                found.push_back(call);
        return found;
    }
};

// The class object: hands out the one fake (creation can be scripted to fail) and counts.
class FakeServiceClass : public platform::ComObjectRoot, public IClassFactory {
public:
    using Interfaces = platform::InterfaceMap<IClassFactory>;

    HRESULT createAnswer = S_OK;
    int created = 0;
    CComPtr<platform::ComObject<FakeService>> service;

    FakeServiceClass() { service.Attach(platform::ComObject<FakeService>::New(nullptr)); }

    HRESULT CreateInstance(IUnknown*, REFIID iid, void** object) override
    {
        *object = nullptr;
        if (FAILED(createAnswer))
            return createAnswer;
        ++created;
        return service->QueryInterface(iid, object);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

// Registers a FakeServiceClass for clsid in this process for its lifetime.
class RegisteredFakeService {
public:
    explicit RegisteredFakeService(REFCLSID clsid)
    {
        classObject_.Attach(platform::ComObject<FakeServiceClass>::New(nullptr));
        CoRegisterClassObject(clsid, static_cast<IClassFactory*>(classObject_.Get()), CLSCTX_LOCAL_SERVER,
                              REGCLS_MULTIPLEUSE, &cookie_);
    }
    ~RegisteredFakeService() { CoRevokeClassObject(cookie_); }
    RegisteredFakeService(const RegisteredFakeService&) = delete;
    RegisteredFakeService& operator=(const RegisteredFakeService&) = delete;

    FakeServiceClass& Class() { return *classObject_; }
    FakeService& Service() { return *classObject_->service; }

private:
    CComPtr<platform::ComObject<FakeServiceClass>> classObject_;
    DWORD cookie_ = 0;
};
