// A call of an object that arrives inside the driver's message-pumping wait of another call of
// the same object (the fake driver dispatches the thread's messages in its waits, as the driver
// does) is refused; and what a refused unlock or close leaves.
#include <gtest/gtest.h>

#include "nested_call.h"
#include "scanner_fixture.h"

namespace {

using halsvc_test::NestedCall;

constexpr DWORD kUnlock = 0x80000002;
constexpr DWORD kClose = 0x80000005;
constexpr DWORD kInfo = 0xA0000009;

class NestingTest : public scanner_fixture::ScannerTest {
protected:
    std::unique_ptr<halsvc::CZNRHALScanner> Opened()
    {
        auto scanner = NewScanner();
        VARIANT pid = Ui4(GetCurrentProcessId());
        EXPECT_EQ(Control(*scanner, 35, &pid), S_OK);
        EXPECT_EQ(Control(*scanner, 14), S_OK);
        return scanner;
    }
    HRESULT Lock(halsvc::CZNRHALScanner& scanner, DWORD timeoutMs)
    {
        LONG status = 0;
        return scanner.raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, timeoutMs);
    }
};

TEST_F(NestingTest, ACallOfTheSameObjectInsideItsDriverWaitIsRefusedBeforeTheDriver)
{
    driver_.PumpIn(kInfo);
    auto scanner = Opened();
    HRESULT nestedInfo = E_PENDING;
    HRESULT nestedClose = E_PENDING;
    NestedCall info([&] { nestedInfo = Control(*scanner, 4); });
    NestedCall close([&] { nestedClose = Control(*scanner, 15); });
    driver_.ClearCalls();
    EXPECT_EQ(Control(*scanner, 4), S_OK);
    EXPECT_EQ(nestedInfo, E_FAIL);
    EXPECT_EQ(nestedClose, E_FAIL);
    EXPECT_TRUE(scanner->IsOpen());
    EXPECT_EQ(driver_.Codes(), std::vector<DWORD>{kInfo});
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
