// A driver object opened and locked on the emulated scanner, and what the periphery's tests ask
// of it and of the scanner.
#pragma once

#include <chrono>
#include <thread>

#include "driver_fixture.h"

namespace driver_testing {

// What a code with a DWORD answer gave back.
struct ValueResult {
    int code = -1;
    DWORD value = 0xFFFFFFFF;
    std::size_t size = 0;
    CComBSTR out;
};

class LockedDriverTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (HasFatalFailure()) return;
        device_ = Open();
        ASSERT_NE(device_, nullptr);
        ASSERT_TRUE(Lock(device_));
    }

    static int Code(const ControlResult& result) { return ResultCode(result.error); }

    ValueResult ValueCall(DWORD code, const char16_t* in, std::size_t capacity = sizeof(DWORD),
                          const void* buffer = nullptr, std::size_t bufferSize = 0)
    {
        DWORD value = 0xFFFFFFFF;
        ControlResult result = Call(device_, code, in, buffer, bufferSize, &value, capacity);
        return {Code(result), value, result.size, std::move(result.out)};
    }

    // The New-set SEND blocks of a data type the scanner received since its log was cleared.
    std::size_t SendsOf(std::uint16_t dataType) const
    {
        std::size_t count = 0;
        for (const emulator::LoggedCommand& command : scanner_->model().CommandLog())
            if (command.cdb.size() > 4 && command.cdb[0] == 0xAA && (command.cdb[3] << 8 | command.cdb[4]) == dataType)
                ++count;
        return count;
    }

    void* device_ = nullptr;
};

// Checks the condition every 10 ms for up to five seconds.
template <class Condition>
bool Eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace driver_testing
