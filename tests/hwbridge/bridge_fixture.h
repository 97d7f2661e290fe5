// Test support for the bridge: a fresh machine root, the stand-in data source loaded and reset,
// and a clock whose sleeps only move time on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "hwbridge/hardware_interface.h"
#include "platform/com/runtime.h"
#include "platform/messages.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "temp_machine_root.h"
#include "twain_wrap.h"
#include "twainds/control.h"

namespace bridge_testing {

// Time that passes only when the bridge sleeps.
class FakeClock final : public hwbridge::BridgeClock {
public:
    FakeClock() { hwbridge::SetClockForTesting(this); }
    ~FakeClock() override { hwbridge::SetClockForTesting(nullptr); }
    std::uint64_t NowMs() override { return now; }
    void Sleep(std::uint32_t ms) override
    {
        std::this_thread::yield(); // lets a source's own thread run while time moves on
        now += ms;
        slept += ms;
        ++sleeps;
    }
    std::uint64_t now = 1000;
    std::uint64_t slept = 0;
    int sleeps = 0;
};

// The stand-in source's file as the Windows path a device key names.
inline std::u16string DataSourcePath() { return platform::WindowsPath(Q480_TWAINDS_FILE); }

class BridgeTest : public testing_support::MachineRootTest {
protected:
    BridgeTest()
    {
        module_ = LoadLibraryW(DataSourcePath().c_str());
        if (module_) {
            auto entry = reinterpret_cast<twainds::ControlEntry>(GetProcAddress(module_, twainds::kControlEntryName));
            ds_ = entry ? entry() : nullptr;
        }
        if (ds_)
            ds_->Reset();
    }
    ~BridgeTest() override
    {
        if (module_)
            FreeLibrary(module_);
    }
    void SetUp() override
    {
        ASSERT_NE(ds_, nullptr) << "stand-in data source not loaded";
        MSG message{};
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE); // the application's thread has a queue
    }

    twainds::Control& Ds() { return *ds_; }
    // Entries of the log that match the message (and capability, when given).
    std::vector<twainds::LogEntry> Logged(std::uint16_t dat, std::uint16_t msg, std::uint16_t capability = 0)
    {
        std::vector<twainds::LogEntry> found;
        for (const twainds::LogEntry& entry : ds_->Log())
            if (entry.dat == dat && entry.msg == msg && (capability == 0 || entry.capability == capability))
                found.push_back(entry);
        return found;
    }

    FakeClock clock_;

private:
    HMODULE module_ = nullptr;
    twainds::Control* ds_ = nullptr;
};

// Enters a single-threaded apartment (the caller leaves it), loads and registers the bridge, and
// creates its hardware-interface class through COM from that registration, as the button
// application does.
inline void CreateComClass(HMODULE& bridge, hwbridge::IHardwareInterface*& scanner)
{
    using RegisterServer = HRESULT (*)();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    bridge = LoadLibraryW(platform::WindowsPath(Q480_BRIDGE_FILE).c_str());
    ASSERT_NE(bridge, nullptr);
    ASSERT_EQ(reinterpret_cast<RegisterServer>(GetProcAddress(bridge, "DllRegisterServer"))(), S_OK);
    ASSERT_EQ(CoCreateInstance(hwbridge::CLSID_Scanner_Q480, nullptr, CLSCTX_INPROC_SERVER,
                               IidOf<hwbridge::IHardwareInterface>(), reinterpret_cast<void**>(&scanner)),
              S_OK);
}

constexpr std::int64_t Fixed(double value) { return static_cast<std::int64_t>(value * 65536.0); }

} // namespace bridge_testing
