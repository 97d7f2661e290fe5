// Calls that arrive inside the driver's message-pumping wait of another call (the driver double
// dispatches the thread's messages in its waits, as the driver does): what they may do, and
// what a refused unlock or close leaves.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "nested_call.h"
#include "scanner_fixture.h"

namespace {

using halsvc::kHalBusy;
using halsvc::kHalDriverFailed;
using halsvc_test::NestedCall;

constexpr DWORD kLock = 0x90000001;
constexpr DWORD kUnlock = 0x80000002;
constexpr DWORD kOpen = 0x48000004;
constexpr DWORD kClose = 0x80000005;
constexpr DWORD kInfo = 0xA0000009;

class NestingTest : public scanner_fixture::ScannerTest {
protected:
    std::unique_ptr<halsvc::CZNRHALScanner> Identified()
    {
        auto scanner = NewScanner();
        VARIANT pid = Ui4(GetCurrentProcessId());
        EXPECT_EQ(Control(*scanner, 35, &pid), S_OK);
        return scanner;
    }
    std::unique_ptr<halsvc::CZNRHALScanner> Opened()
    {
        auto scanner = Identified();
        EXPECT_EQ(Control(*scanner, 14), S_OK);
        return scanner;
    }
    HRESULT Lock(halsvc::CZNRHALScanner& scanner, DWORD timeoutMs)
    {
        LONG status = 0;
        return scanner.raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, timeoutMs);
    }
    // The time-outs the driver was given for each device's lock calls, added up (a lock waits in
    // a series of calls), the devices in the order of their first lock call.
    std::vector<DWORD> LockWaits() const
    {
        std::vector<std::uintptr_t> devices;
        std::vector<DWORD> waits;
        for (const auto& call : driver_.Calls())
            if (call.code == kLock) {
                DWORD timeout = 0;
                std::memcpy(&timeout, call.firstBytesIn, sizeof timeout);
                const auto found = std::find(devices.begin(), devices.end(), call.device);
                if (found == devices.end()) {
                    devices.push_back(call.device);
                    waits.push_back(timeout);
                } else {
                    waits[found - devices.begin()] += timeout;
                }
            }
        return waits;
    }
};

TEST_F(NestingTest, AnOpenInsideAnotherOpenIsAnsweredInUseAndOpensAfterIt)
{
    driver_.PumpIn(kOpen);
    auto first = Identified();
    auto second = Identified();
    HRESULT nested = E_PENDING;
    NestedCall open([&] { nested = Control(*second, 14); });
    EXPECT_EQ(Control(*first, 14), S_OK);
    ASSERT_TRUE(open.Ran());
    EXPECT_EQ(nested, kHalBusy);
    EXPECT_FALSE(second->IsOpen());
    EXPECT_EQ(Control(*second, 14), S_OK); // its turn, once the first open has ended
}

TEST_F(NestingTest, TheHoldersUnlockRunsInsideAWaitingLockWhichThenGetsTheScanner)
{
    auto holder = Opened();
    auto waiter = Opened();
    ASSERT_EQ(Lock(*holder, 0), S_OK);
    HRESULT unlocked = E_PENDING;
    LONG status = 0;
    NestedCall unlock([&] { unlocked = holder->raw_UnlockScanner(&status); });
    EXPECT_EQ(Lock(*waiter, 60000), S_OK);
    EXPECT_EQ(unlocked, S_OK);
    EXPECT_TRUE(waiter->IsLocked());
}

TEST_F(NestingTest, ALockInsideAnotherLockWaitsNoLongerThanTheOuterHasLeft)
{
    auto holder = Opened();
    auto outer = Opened();
    auto inner = Opened();
    ASSERT_EQ(Lock(*holder, 0), S_OK);
    driver_.ClearCalls();
    HRESULT nested = E_PENDING;
    NestedCall lock([&] { nested = Lock(*inner, 60000); });
    EXPECT_EQ(Lock(*outer, 300), kHalBusy);
    EXPECT_EQ(nested, kHalBusy);
    const std::vector<DWORD> waits = LockWaits();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_LE(waits[0], 300u + 50u); // its slices round up to whole milliseconds
    EXPECT_LE(waits[1], 300u) << "the nested lock may not outwait the one it runs in";
}

TEST_F(NestingTest, NoDriverCallStartsInsideACallThatIsNotWaitingForTheScanner)
{
    driver_.PumpIn(kInfo);
    auto first = Opened();
    auto second = Identified();
    HRESULT nestedInfo = E_PENDING;
    HRESULT nestedOpen = E_PENDING;
    HRESULT nestedIdentity = E_PENDING;
    NestedCall info([&] { nestedInfo = Control(*first, 4); }); // the same object: one call at a time
    NestedCall open([&] { nestedOpen = Control(*second, 14); });
    NestedCall identity([&] {
        VARIANT pid = Ui4(GetCurrentProcessId());
        nestedIdentity = Control(*second, 35, &pid); // needs no driver
    });
    driver_.ClearCalls();
    EXPECT_EQ(Control(*first, 4), S_OK);
    EXPECT_EQ(nestedInfo, E_FAIL);
    EXPECT_EQ(nestedOpen, kHalBusy);
    EXPECT_EQ(nestedIdentity, S_OK);
    EXPECT_EQ(driver_.Codes(), std::vector<DWORD>{kInfo});

    // A driver code of another object inside it fails as the driver's "in use" does.
    auto other = Opened();
    HRESULT nestedOther = E_PENDING;
    NestedCall otherInfo([&] { nestedOther = Control(*other, 4); });
    EXPECT_EQ(Control(*first, 4), S_OK);
    EXPECT_EQ(nestedOther, kHalDriverFailed);
}

TEST_F(NestingTest, AnUnlockOrCloseTheDriverRefusesLeavesTheObjectAsItWas)
{
    auto scanner = Opened();
    ASSERT_EQ(Lock(*scanner, 0), S_OK);
    driver_.Fail(kUnlock, 0x8008);
    EXPECT_EQ(Control(*scanner, 15), E_FAIL);
    EXPECT_TRUE(scanner->IsLocked());
    EXPECT_TRUE(scanner->IsOpen());
    driver_.Script(kUnlock, fake_lld::Answer{});
    driver_.Fail(kClose, 0x8008);
    EXPECT_EQ(Control(*scanner, 15), E_FAIL);
    EXPECT_FALSE(scanner->IsLocked());
    EXPECT_TRUE(scanner->IsOpen());
    driver_.Script(kClose, fake_lld::Answer{});
    driver_.ClearCalls();
    EXPECT_EQ(Control(*scanner, 15), S_OK);
    EXPECT_FALSE(scanner->IsOpen());
    EXPECT_EQ(driver_.Codes(), std::vector<DWORD>{kClose});
}

} // namespace
