// Test device for the transport and the transaction: a USB back end that records what arrives
// and answers each command with scripted bulk-in units, served on a device of the machine root.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/devices.h"
#include "platform/handles.h"
#include "lld/device/engine_interface.h"
#include "platform/usb_device_host.h"
#include "temp_machine_root.h"

namespace device_testing {

using Bytes = std::vector<std::uint8_t>;

// The New set's status unit for GOOD.
inline const Bytes kGood{0, 0, 0};

inline std::u16string ScannerPath(const std::u16string& serial, const std::u16string& productId = u"0507")
{
    return u"\\\\?\\usb#vid_1a2b&pid_" + productId + u"#" + serial + u"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
}

inline void InstallTestDevice(const std::u16string& instance, const std::u16string& path, bool present = true)
{
    ASSERT_TRUE(platform::InstallDevice(
        {instance, path, u"USB\\VID_1A2B&PID_0507\\" + instance, u"USB\\VID_1A2B&PID_0507", present}));
}

// Records every arrival; a command (a control request or a bulk-out unit) is answered by the
// units `answer` returns for it.
class ScriptedScanner : public platform::UsbDeviceBackend {
public:
    using Answer = std::function<std::vector<Bytes>(const Bytes& arrived)>;

    platform::UsbReply ControlRequest(const platform::UsbSetupPacket&, std::span<const std::uint8_t> dataOut,
                                      std::vector<std::uint8_t>&) override
    {
        return Arrive(controlRequests_, Bytes(dataOut.begin(), dataOut.end()), controlReply_);
    }
    platform::UsbReply BulkOut(std::span<const std::uint8_t> unit) override
    {
        return Arrive(bulkOutUnits_, Bytes(unit.begin(), unit.end()), bulkOutReply_);
    }
    void PipeReset(platform::UsbPipe) override {}
    void Disconnected() override {}
    std::vector<std::uint8_t> TestControl(std::span<const std::uint8_t>) override { return {}; }

    void Serve(platform::UsbDeviceHost& host) { host_ = &host; }
    void SetAnswer(Answer answer)
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    void StallControlRequests()
    {
        std::lock_guard lock(mutex_);
        controlReply_ = platform::UsbReply::Stall;
    }
    void StallBulkOut()
    {
        std::lock_guard lock(mutex_);
        bulkOutReply_ = platform::UsbReply::Stall;
    }
    std::vector<Bytes> ControlRequests()
    {
        std::lock_guard lock(mutex_);
        return controlRequests_;
    }
    std::vector<Bytes> BulkOutUnits()
    {
        std::lock_guard lock(mutex_);
        return bulkOutUnits_;
    }

private:
    platform::UsbReply Arrive(std::vector<Bytes>& record, Bytes arrived, platform::UsbReply reply)
    {
        std::vector<Bytes> units;
        {
            std::lock_guard lock(mutex_);
            record.push_back(arrived);
            if (reply == platform::UsbReply::Ack && answer_)
                units = answer_(arrived);
        }
        for (auto& unit : units)
            host_->PostBulkIn(std::move(unit));
        return reply;
    }

    std::mutex mutex_;
    platform::UsbDeviceHost* host_ = nullptr;
    Answer answer_;
    platform::UsbReply controlReply_ = platform::UsbReply::Ack;
    platform::UsbReply bulkOutReply_ = platform::UsbReply::Ack;
    std::vector<Bytes> controlRequests_;
    std::vector<Bytes> bulkOutUnits_;
};

// A fresh machine root with a scripted device installed as instance 0000 and served; teardown
// fails on handles left open.
class ScriptedDeviceTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        handlesAtStart_ = platform::OpenHandleCount();
        InstallTestDevice(u"0000", path_);
        scanner_.Serve(host_);
        ASSERT_TRUE(host_.Start());
    }
    void TearDown() override
    {
        host_.Stop();
        EXPECT_EQ(platform::OpenHandleCount(), handlesAtStart_) << "a handle was left open";
    }

    unsigned Resets(platform::UsbPipe pipe) { return host_.Counters().pipeResets[static_cast<int>(pipe)]; }
    unsigned Cancels(platform::UsbPipe pipe) { return host_.Counters().pipeCancels[static_cast<int>(pipe)]; }

    const std::u16string path_ = ScannerPath(u"sn0");
    ScriptedScanner scanner_;
    platform::UsbDeviceHost host_{u"0000", scanner_};
    std::size_t handlesAtStart_ = 0;
};

// A New-set command layer bound to the scripted device.
class ScriptedTransaction : public ScriptedDeviceTest {
protected:
    void SetUp() override
    {
        ScriptedDeviceTest::SetUp();
        device_.SetUniqueName(path_);
        ASSERT_TRUE(device_.Open());
        engine_.m_bNewCommandSet = true;
        ASSERT_TRUE(engine_.CScannerBase::SetDevice(&device_, 0));
    }
    void TearDown() override
    {
        device_.Close();
        ScriptedDeviceTest::TearDown();
    }

    // Every command gets these units back.
    void AnswerEveryCommand(std::vector<Bytes> units)
    {
        scanner_.SetAnswer([units](const Bytes&) { return units; });
    }

    BOOL ReadCommand(Bytes& buffer)
    {
        const BYTE block[12] = {0xA8};
        return engine_.DoSCSICommand(block, 12, buffer.data(), static_cast<DWORD>(buffer.size()), kDataIn);
    }

    CUSBDevice device_;
    CEngineInterface engine_;
};

} // namespace device_testing
