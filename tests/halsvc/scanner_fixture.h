// The scanner object's test fixture: a fresh scanner object over the test double of the driver.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fake_driver.h"
#include "platform/com/bstr_holders.h"
#include "platform/process_identity.h"
#include "scanner.h"
#include "temp_machine_root.h"

namespace scanner_fixture {

using halsvc::CZNRHALScanner;
using halsvc_test::DriverPath;
using halsvc_test::FakeDriver;
using halsvc_test::RecordingParent;

// Gives each test one driver double, one recording parent and scanner objects bound to both, on
// top of MachineRootTest. Control fills in the arguments a test leaves out and keeps the output
// text in lastText_, so a test sees only the HRESULT. IdentifyAndOpen comes before Lock, because
// the lock is refused while the client's session is unknown. Scanners are built on a pointer to
// parent_, so they must not outlive the fixture.
class ScannerTest : public testing_support::MachineRootTest {
protected:
    std::unique_ptr<CZNRHALScanner> NewScanner(const char* driverFolder = FAKE_LLD_FOLDER)
    {
        halsvc::ScannerSettings settings;
        settings.symbolicName = u"\\\\?\\usb#vid_1a2b&pid_0507#0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
        settings.driverFile = DriverPath(driverFolder);
        return std::make_unique<CZNRHALScanner>(&parent_, settings);
    }

    HRESULT Control(CZNRHALScanner& scanner, LONG code, VARIANT* in = nullptr, VARIANT* out = nullptr,
                    BSTR textIn = nullptr)
    {
        // Two separate empty VARIANTs, since raw_Control answers a null one with E_FAIL.
        VARIANT emptyIn, emptyOut;
        VariantInit(&emptyIn);
        VariantInit(&emptyOut);
        CComBSTR textOut;
        const HRESULT hr = scanner.raw_Control(code, textIn, &textOut, in ? in : &emptyIn, out ? out : &emptyOut);
        lastText_ = std::u16string(textOut.View());
        return hr;
    }
    static VARIANT Ui4(DWORD value)
    {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UI4;
        v.ulVal = value;
        return v;
    }
    // Code 35 with this process's id, as a client announces itself, then the open of code 14.
    void IdentifyAndOpen(CZNRHALScanner& scanner)
    {
        VARIANT pid = Ui4(GetCurrentProcessId());
        // A failed ASSERT leaves only this helper; the test that called it runs on.
        ASSERT_EQ(Control(scanner, 35, &pid), S_OK);
        ASSERT_EQ(Control(scanner, 14), S_OK);
    }

    void Lock(CZNRHALScanner& scanner)
    {
        LONG status = 0;
        ASSERT_EQ(scanner.raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 100), S_OK);
    }

    FakeDriver driver_;
    RecordingParent parent_;
    std::u16string lastText_;
};

} // namespace scanner_fixture
