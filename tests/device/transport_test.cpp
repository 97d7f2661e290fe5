// The USB transport: completion at once and later, time-out with cancel, reopen after the device
// was lost, one pipe reset after a stall, the open drain, and path changes.
#include "lld/device/usb_device.h"

#include <chrono>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/messages.h"
#include "scripted_scanner.h"

using device_testing::Bytes;
using device_testing::ScannerPath;
using platform::UsbPipe;

namespace {

class Transport : public device_testing::ScriptedDeviceTest {
protected:
    void SetUp() override
    {
        ScriptedDeviceTest::SetUp();
        device_.SetUniqueName(path_);
        ASSERT_TRUE(device_.Open());
    }
    void TearDown() override
    {
        device_.Close();
        ScriptedDeviceTest::TearDown();
    }

    BOOL SendControl(Bytes block, DWORD* returned)
    {
        IO_BLOCK_EX request{0, static_cast<ULONG>(block.size()), block.data(), 0, 4, 0x40, 0, 0};
        return device_.DeviceIoControl(IOCTL_SEND_USB_REQUEST, &request, sizeof request, block.data(),
                                       static_cast<DWORD>(block.size()), returned, FALSE);
    }

    CUSBDevice device_;
};

TEST_F(Transport, TransfersCompleteAtOnceOrLater)
{
    scanner_.SetAnswer([](const Bytes& arrived) { return std::vector<Bytes>{{arrived.rbegin(), arrived.rend()}}; });
    DWORD returned = 0;
    EXPECT_TRUE(SendControl({1, 2, 3}, &returned));
    EXPECT_EQ(returned, 3u);
    Bytes echo(8);
    EXPECT_EQ(device_.Read(echo.data(), 8, FALSE), 3u);
    EXPECT_EQ(Bytes(echo.begin(), echo.begin() + 3), (Bytes{3, 2, 1}));

    host_.SetCompletionDelay(std::chrono::milliseconds(100)); // now every transfer pends first
    returned = 0;
    EXPECT_TRUE(SendControl({4, 5}, &returned));
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(device_.Write("\x07\x08\x09", 3, FALSE), 3u);
    EXPECT_EQ(device_.m_ulLastWin32Error, 0u);
    EXPECT_EQ(scanner_.ControlRequests().size(), 2u);
    EXPECT_EQ(scanner_.BulkOutUnits().back(), (Bytes{7, 8, 9}));
}

TEST_F(Transport, TransferPendingPastTheTimeOutIsCancelled)
{
    host_.SetSilent(true);
    device_.m_ulTimeout = 200;
    EXPECT_EQ(device_.Write("\x01\x02", 2, TRUE), 0u);
    EXPECT_EQ(device_.m_ulLastWin32Error, WAIT_TIMEOUT);
    Bytes buffer(4);
    EXPECT_EQ(device_.Read(buffer.data(), 4, FALSE), 0u);
    EXPECT_EQ(device_.m_ulLastWin32Error, WAIT_TIMEOUT);

    // The cancelled transfers are over: they never reach the device once it talks again.
    host_.SetSilent(false);
    EXPECT_EQ(device_.Write("\x03", 1, FALSE), 1u);
    EXPECT_EQ(scanner_.BulkOutUnits(), (std::vector<Bytes>{{3}}));
    EXPECT_TRUE(device_.IsOpen());
}

// A quit posted to the thread (its owner ends it) ends the wait of a transfer that the device
// never completes: the transfer is cancelled and told aborted, even with the retry flag, and the
// quit stays for the thread's own loop, so the next transfer ends at once too.
TEST_F(Transport, QuitEndsTheTransferWaitAndStaysForTheThreadsLoop)
{
    host_.SetSilent(true);
    device_.m_ulTimeout = 2000;
    PostQuitMessage(3);
    EXPECT_EQ(device_.Write("\x01", 1, TRUE), 0u);
    EXPECT_EQ(device_.m_ulLastWin32Error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    Bytes buffer(4);
    EXPECT_EQ(device_.Read(buffer.data(), 4, TRUE), 0u);
    EXPECT_EQ(device_.m_ulLastWin32Error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 3u);

    // The quit does not wait for the host to take the cancels: a pipe's cancel, which a silent
    // host answers too, comes back only once it has taken the frames sent before it.
    device_.CancelPipeIo(2);
    // Once the loop has taken the quit, transfers wait as before; the cancelled ones are over.
    host_.SetSilent(false);
    EXPECT_EQ(device_.Write("\x02", 1, FALSE), 1u);
    EXPECT_EQ(scanner_.BulkOutUnits(), (std::vector<Bytes>{{2}}));
}

TEST_F(Transport, LostDeviceIsReopenedOnceWhenRetryIsAllowed)
{
    const unsigned opensBefore = host_.Counters().opens;
    host_.Reenumerate(); // the old handle is gone for good; a new open works
    EXPECT_EQ(device_.Write("\x01", 1, TRUE), 1u);
    EXPECT_EQ(host_.Counters().opens, opensBefore + 1);
    EXPECT_EQ(scanner_.BulkOutUnits().size(), 1u);

    host_.Reenumerate();
    EXPECT_EQ(device_.Write("\x02", 1, FALSE), 0u) << "no recovery without the retry flag";
    EXPECT_EQ(device_.m_ulLastWin32Error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(device_.IsOpen());

    device_.Close();
    ASSERT_TRUE(device_.Open());
    host_.SetPlugged(false); // gone, and the reopen fails: nothing is repeated
    EXPECT_EQ(device_.Write("\x03", 1, TRUE), 0u);
    EXPECT_FALSE(device_.IsOpen());
    EXPECT_NE(device_.m_ulLastWin32Error, 0u);
    EXPECT_EQ(scanner_.BulkOutUnits().size(), 1u);
}

TEST_F(Transport, StalledPipeIsResetOnceAndTheTransferRepeated)
{
    host_.StallPipe(UsbPipe::BulkOut);
    EXPECT_EQ(device_.Write("\x01", 1, TRUE), 1u);
    EXPECT_EQ(Resets(UsbPipe::BulkOut), 1u);
    EXPECT_EQ(Resets(UsbPipe::BulkIn), 0u);

    // A read resets the bulk-in pipe; the repeat then waits in vain here.
    host_.StallPipe(UsbPipe::BulkIn);
    device_.m_ulTimeout = 100;
    Bytes buffer(4);
    EXPECT_EQ(device_.Read(buffer.data(), 4, TRUE), 0u);
    EXPECT_EQ(device_.m_ulLastWin32Error, WAIT_TIMEOUT);
    EXPECT_EQ(Resets(UsbPipe::BulkIn), 1u);
    EXPECT_EQ(Resets(UsbPipe::BulkOut), 1u);

    // A device that stalls again after the reset gets no second repeat.
    scanner_.StallBulkOut();
    EXPECT_EQ(device_.Write("\x02", 1, TRUE), 0u);
    EXPECT_EQ(device_.m_ulLastWin32Error, ERROR_GEN_FAILURE);
    EXPECT_EQ(scanner_.BulkOutUnits().size(), 3u);
    EXPECT_EQ(Resets(UsbPipe::BulkOut), 2u);
}

TEST_F(Transport, OpenWithFlushDrainsStaleData)
{
    device_.Close();
    host_.PostBulkIn({1, 2, 3});
    host_.PostBulkIn(Bytes(3000, 0xAA));
    ASSERT_TRUE(device_.Open(TRUE));
    EXPECT_EQ(Resets(UsbPipe::BulkIn), 2u);
    EXPECT_EQ(Resets(UsbPipe::BulkOut), 2u);
    EXPECT_EQ(device_.m_ulTimeout, CDevice::kDefaultTimeout);

    // Nothing stale is left: the next read sees only what the device sends now.
    host_.PostBulkIn({9});
    Bytes buffer(4);
    EXPECT_EQ(device_.Read(buffer.data(), 4, FALSE), 1u);
    EXPECT_EQ(buffer[0], 9);
}

TEST_F(Transport, OpenWithFlushGivesUpOnADeviceThatNeverStopsSending)
{
    device_.Close();
    CUSBDevice chatty(/*maximumDrainReads=*/500);
    chatty.SetUniqueName(path_);
    host_.SetEndlessBulkIn(true);
    EXPECT_FALSE(chatty.Open(TRUE));
    EXPECT_FALSE(chatty.IsOpen());
    EXPECT_EQ(chatty.m_ulTimeout, CDevice::kDefaultTimeout);
    EXPECT_EQ(Resets(UsbPipe::BulkIn), 2u);
    EXPECT_EQ(Resets(UsbPipe::BulkOut), 2u);
}

TEST_F(Transport, PathChangesReopenOnlyAnOpenDevice)
{
    const std::u16string otherPath = ScannerPath(u"sn1", u"0508");
    device_testing::ScriptedScanner otherScanner;
    platform::UsbDeviceHost otherHost(u"0001", otherScanner);
    device_testing::InstallTestDevice(u"0001", otherPath);
    ASSERT_TRUE(otherHost.Start());

    device_.SetUniqueName(path_); // the same path: nothing happens
    EXPECT_EQ(host_.Counters().opens, 1u);

    device_.SetUniqueName(otherPath); // open: closed here, opened there
    EXPECT_TRUE(device_.IsOpen());
    EXPECT_EQ(otherHost.Counters().opens, 1u);
    EXPECT_EQ(device_.m_ulProductId, 0x0508u);
    EXPECT_EQ(device_.m_ulVendorId, 0x1A2Bu);
    EXPECT_EQ(device_.GetUniqueName(), otherPath);

    device_.Close();
    device_.SetUniqueName(path_); // closed: only stored
    EXPECT_FALSE(device_.IsOpen());
    EXPECT_EQ(host_.Counters().opens, 1u);
    EXPECT_EQ(device_.m_ulProductId, 0x0507u);

    device_.SetUniqueName(u"\\\\?\\usb#vid_9999#no-product"); // no "pid_": the product id stays
    EXPECT_EQ(device_.m_ulProductId, 0x0507u);
    EXPECT_EQ(device_.m_ulVendorId, 0x1A2Bu);
    EXPECT_FALSE(device_.Open());
    EXPECT_EQ(device_.m_ulLastWin32Error, ERROR_FILE_NOT_FOUND);
    otherHost.Stop();
}

} // namespace
