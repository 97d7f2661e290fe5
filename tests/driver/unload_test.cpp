// The device list's unload beside a call in progress on a scanner that no longer completes a
// transfer: the call is ended and has returned before its object is closed, and every call
// that arrives once the unload has begun is refused as one on an unknown handle.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "device_list.h"
#include "driver_fixture.h"
#include "driver_objects.h"

namespace {

// Longer than any time-out of the driver: a transfer under way never completes by itself.
constexpr auto kSlowCompletion = std::chrono::minutes(10);
constexpr int kHoldPolls = 20000;

class UnloadTest : public driver_testing::OnlineScannerTest {
protected:
    // Opens and locks the scanner as Control does: the handle, or null.
    void* OpenLocked()
    {
        void* handle = nullptr;
        std::size_t size = 0;
        CScannerLLD* lld = nullptr;
        if (OpenScannerClass(identity_.interfacePath.c_str(), &size, lld, &handle) != 0) return nullptr;
        const DWORD timeout = 0;
        const DWORD locked = lld->LockScanner(&timeout, sizeof timeout);
        UnlockScannerClass(lld, false);
        return locked == 0 ? handle : nullptr;
    }
};

TEST_F(UnloadTest, EndsTheReadInProgressBeforeClosingItsObjectAndRefusesLaterCalls)
{
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    void* handle = OpenLocked();
    ASSERT_NE(handle, nullptr);
    scanner_->host().SetCompletionDelay(kSlowCompletion);

    std::atomic<bool> readReturned{false};
    DWORD readResult = 0;
    std::thread reader([&] {
        // Refused as in use while a poll below holds the object: asked again.
        CScannerLLD* lld = nullptr;
        DWORD locked = LLD_ERR_IN_USE;
        for (int tries = 0; tries < kHoldPolls && locked == LLD_ERR_IN_USE; ++tries)
            locked = LockScannerClass(handle, lld, false);
        ASSERT_EQ(locked, 0u);
        std::vector<BYTE> buffer(8 * 1024);
        std::size_t size = buffer.size();
        CComBSTR meta;
        DWORD boundary = 0;
        readResult = lld->Read(buffer.data(), &size, &meta, &boundary);
        readReturned = true;
        UnlockScannerClass(lld, false);
    });
    // The read holds the object once another exclusive call is refused as in use.
    CScannerLLD* probe = nullptr;
    DWORD held = 0;
    for (int poll = 0; poll < kHoldPolls && (held = LockScannerClass(handle, probe, false)) == 0; ++poll) {
        UnlockScannerClass(probe, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(held, LLD_ERR_IN_USE) << "the read never held the object";

    DestroyDeviceList();
    EXPECT_TRUE(readReturned) << "the unload returned before the read it ended";
    reader.join();
    EXPECT_NE(readResult, 0u) << "the ended read answered success";

    struct LaterCall {
        const char* name;
        DWORD result;
    };
    void* opened = nullptr;
    std::size_t size = 0;
    const LaterCall later[] = {
        {"an exclusive call", LockScannerClass(handle, probe, false)},
        {"a shared call", LockScannerClass(handle, probe, true)},
        {"an open", OpenScannerClass(identity_.interfacePath.c_str(), &size, probe, &opened)},
    };
    for (const LaterCall& call : later)
        EXPECT_EQ(call.result, LLD_ERR_INVALID_HANDLE) << call.name << " after the unload";
}

} // namespace
