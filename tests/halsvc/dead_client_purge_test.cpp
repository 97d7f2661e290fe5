// The service module's purge of a dead client's object, in this process against the driver
// double: a call of the dead client that the object's thread has already taken when the purge
// releases the object ends before the driver, whatever it would wait for there.
#include <algorithm>
#include <functional>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "child_process.h"
#include "client_object.h"
#include "fake_driver.h"
#include "platform/com/bstr_holders.h"
#include "platform/process_identity.h"
#include "platform/sync.h"
#include "scanner.h"
#include "service_module.h"
#include "temp_machine_root.h"

namespace {

using halsvc::CZNRHALScannerBase;
using namespace halsvc_test;

constexpr DWORD kOpen = 0x48000004;
constexpr DWORD kLock = 0x90000001;
// What a lock behind the holder would wait for it in the driver.
constexpr DWORD kLockTimeoutMs = 2000;
constexpr DWORD kWaitMs = 60000;

// The client's process, which the test kills.
Q480_TEST_CHILD(client_process)
{
    Sleep(INFINITE);
    return 0;
}

halsvc::ScannerSettings Settings()
{
    halsvc::ScannerSettings settings;
    settings.symbolicName = u"\\\\?\\usb#vid_1a2b&pid_0507#0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    settings.driverFile = DriverPath(FAKE_LLD_FOLDER);
    return settings;
}

HRESULT Control(CZNRHALScannerBase& scanner, LONG code, DWORD value = 0)
{
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    if (code == 35) {
        in.vt = VT_UI4;
        in.ulVal = value;
    }
    CComBSTR text;
    return scanner.raw_Control(code, nullptr, &text, &in, &out);
}

HRESULT Lock(CZNRHALScannerBase& scanner, LONG processId, DWORD timeoutMs)
{
    LONG status = 0;
    return scanner.raw_LockScanner(processId, &status, timeoutMs);
}

class DeadClientPurgeTest : public testing_support::MachineRootTest {
protected:
    FakeDriver driver_;
    RecordingParent parent_;
};

// The purge finds no call in progress (the object's thread has taken the call, and is held by
// the test, as a thread the scheduler stops there would be, before the scanner object has it):
// it releases the object at once. The call then goes on, and meets its abandoned object.
TEST_F(DeadClientPurgeTest, ACallOfADeadClientTakenBeforeThePurgeReleasedItsObjectEndsBeforeTheDriver)
{
    halsvc::CZNRHALScanner holder(&parent_, Settings());
    ASSERT_EQ(Control(holder, 35, GetCurrentProcessId()), S_OK);
    ASSERT_EQ(Control(holder, 14), S_OK);
    ASSERT_EQ(Lock(holder, static_cast<LONG>(GetCurrentProcessId()), 0), S_OK);
    struct Case {
        const char* call;
        bool opened; // the object opened before the call
        DWORD driverCode;
        std::function<HRESULT(CZNRHALScannerBase&, LONG processId)> run;
    };
    const Case cases[] = {
        {"a lock behind the holder", true, kLock,
         [](CZNRHALScannerBase& scanner, LONG processId) { return Lock(scanner, processId, kLockTimeoutMs); }},
        {"an open", false, kOpen, [](CZNRHALScannerBase& scanner, LONG) { return Control(scanner, 14); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        testing_support::ChildProcess process("client_process");
        const LONG processId = process.pid();
        auto client = std::make_shared<halsvc::ClientObject>();
        ASSERT_EQ(client->MakeScanner(&parent_, Settings()), S_OK);
        halsvc::Module().AddClient(client);
        ASSERT_EQ(client->Call([&](CZNRHALScannerBase& scanner) { return Control(scanner, 35, processId); }), S_OK);
        if (c.opened) {
            ASSERT_EQ(client->Call([](CZNRHALScannerBase& scanner) { return Control(scanner, 14); }), S_OK);
        }

        HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE goOn = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        auto call = std::async(std::launch::async, [&] {
            return client->Call([&](CZNRHALScannerBase& scanner) {
                SetEvent(taken);
                WaitForSingleObject(goOn, kWaitMs);
                return c.run(scanner, processId);
            });
        });
        const bool wasTaken = WaitForSingleObject(taken, kWaitMs) == WAIT_OBJECT_0;
        process.Kill();
        process.Wait();
        driver_.ClearCalls();
        halsvc::Module().PurgeDeadClients();
        SetEvent(goOn);
        const HRESULT answered = call.get();
        CloseHandle(taken);
        CloseHandle(goOn);
        ASSERT_TRUE(wasTaken);

        EXPECT_EQ(answered, E_FAIL);
        const auto codes = driver_.Codes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), c.driverCode), 0) << "the call reached the driver";
        client->EndThread(); // after the release the purge posted
        EXPECT_EQ(client->Scanner(), nullptr) << "the purge did not release the object";
    }
    LONG status = 0;
    EXPECT_EQ(holder.raw_UnlockScanner(&status), S_OK);
}

} // namespace
