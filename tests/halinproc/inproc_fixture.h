// A machine root with the in-process HAL and the memory manager registered, a fake service
// behind service class 0, and the in-process HAL object under test.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "fake_service.h"
#include "inproc_ids.h"
#include "platform/com/runtime.h"
#include "registered_servers.h"
#include "temp_machine_root.h"
#include "znr/znr_hal_codes.h"
#include "znr/znr_module.h"

// Sets up a complete COM environment for each test: both libraries are registered, a fake service
// waits behind service class 0, and a HAL object is activated but not yet bound. Tests drive the
// object through the short helpers, normally Bind, then Lock, then Read, and inspect what arrived
// through Service(). Bind makes the HAL activate the same fake object that Service() returns, so
// answers can be scripted before or after binding.
class InProcTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(testing_support::RegisterServerBeside("scanhalinproc.so"), S_OK);
        ASSERT_EQ(testing_support::RegisterServerBeside("libznrmemmgr.so"), S_OK);
        fake_ = std::make_unique<RegisteredFakeService>(kServiceClasses[0]);
        // Activation relies on the registrations just made, so this comes last.
        ASSERT_EQ(CoCreateInstance(CLSID_ZNRHALQ480InProc, nullptr, CLSCTX_INPROC_SERVER, IID_IZNRHAL,
                                   reinterpret_cast<void**>(&hal_)),
                  S_OK);
    }
    void TearDown() override
    {
        // Interface pointers must be gone before CoUninitialize, and the HAL lets go of the
        // service before its class object is revoked.
        hal_.Release();
        fake_.reset();
        CoFreeUnusedLibraries(); // lets the library stop its diagnostics worker
        CoUninitialize();
    }

    FakeService& Service() { return fake_->Service(); }

    // Control with fresh out-arguments; the answer text in *answer when asked for.
    HRESULT Control(LONG lCC, const char16_t* xml = nullptr, std::u16string* answer = nullptr)
    {
        // A null xml stays a null BSTR, which is different from an empty request.
        CComBSTR in(xml);
        CComBSTR out;
        VARIANT bufIn;
        VARIANT bufOut;
        VariantInit(&bufIn);
        VariantInit(&bufOut);
        const HRESULT hr = hal_->raw_Control(lCC, in, &out, &bufIn, &bufOut);
        if (answer)
            *answer = out.View();
        return hr;
    }
    static std::u16string BindRequest(REFCLSID clsid)
    {
        // The line breaks and the tab make the HAL find the class id among white space.
        return u"<HAL_CLSID>\r\n\t" + platform::GuidToString(clsid) + u"\r\n</HAL_CLSID>";
    }
    HRESULT Bind() { return Control(ZNRHAL_CC_OPEN_SCANNER, BindRequest(kServiceClasses[0]).c_str()); }
    HRESULT Lock(LONG pid = 1234)
    {
        LONG status = -1;
        return hal_->raw_LockScanner(pid, &status, 500);
    }
    HRESULT Unlock()
    {
        LONG status = -1;
        return hal_->raw_UnlockScanner(&status);
    }
    HRESULT Read(LONG boundary = 3) { return hal_->raw_Read(CComBSTR(u"Raster"), CComBSTR(u"None"), boundary); }

    template <class Interface>
    CComPtr<Interface> HalAs()
    {
        CComPtr<Interface> result;
        // EXPECT is used because ASSERT cannot return from a function that has a result; after a
        // failure the caller gets a null pointer.
        EXPECT_EQ(hal_->QueryInterface(IidOf<Interface>(), reinterpret_cast<void**>(&result)), S_OK);
        return result;
    }

    std::unique_ptr<RegisteredFakeService> fake_;
    CComPtr<IZNRHAL> hal_;
};
