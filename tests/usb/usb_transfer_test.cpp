// The USB still-image stand-in against a scripted device: units, pending and completion,
// cancel, stalls, unplugging, silent/endless/slow devices, several handles and processes.
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "child_process.h"
#include "platform/machine_root.h"
#include "platform/messages.h"
#include "platform/process_identity.h"
#include "raw_peer.h"
#include "platform/devices.h"
#include "platform/text.h"
#include "platform/usb_device_host.h"
#include "temp_machine_root.h"
#include "usb_port.h"

using platform::UsbPipe;
using usb_testing::UsbPort;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The fixture installs this path as instance 0000, and the usb_peer child opens it from its own
// process, so both sides must keep using this one constant.
const std::u16string kPath = u"\\\\?\\usb#vid_1a2b&pid_0507#sn1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// Records what arrives and answers control-in requests with a fixed text.
class ScriptedDevice : public platform::UsbDeviceBackend {
public:
    // Stores the setup packet and its outgoing bytes together, so setups[i] and controlData[i]
    // describe the same request. A request without outgoing data still adds an empty entry, which
    // keeps the two lists in step.
    platform::UsbReply ControlRequest(const platform::UsbSetupPacket& setup, std::span<const std::uint8_t> dataOut,
                                      std::vector<std::uint8_t>& dataIn) override
    {
        std::lock_guard lock(mutex_);
        setups.push_back(setup);
        controlData.emplace_back(dataOut.begin(), dataOut.end());
        // Bit 7 of the request type marks a device-to-host request. 0xC0 & 0x80 is nonzero and
        // gets the four bytes of "info", while 0x40 & 0x80 is 0 and leaves dataIn as it came.
        if (setup.requestType & 0x80)
            dataIn = {'i', 'n', 'f', 'o'};
        return platform::UsbReply::Ack;
    }
    platform::UsbReply BulkOut(std::span<const std::uint8_t> unit) override
    {
        std::lock_guard lock(mutex_);
        bulkOut.emplace_back(unit.begin(), unit.end());
        return platform::UsbReply::Ack;
    }
    // Resets are kept in order of arrival because the stall test compares the whole list, and an
    // extra or swapped reset would fail it.
    void PipeReset(UsbPipe pipe) override
    {
        std::lock_guard lock(mutex_);
        resets.push_back(pipe);
    }
    void Disconnected() override {}
    // Gives the request back in reverse order, so {1, 2, 3} becomes {3, 2, 1}. The braces pick the
    // vector's iterator-range constructor here, not a two-element list.
    std::vector<std::uint8_t> TestControl(std::span<const std::uint8_t> request) override
    {
        return {request.rbegin(), request.rend()};
    }

    // Returns a copy made under the lock, so a test can poll it while transfers are still
    // arriving. Don't call it with mutex_ already held: std::mutex is not recursive.
    std::vector<Bytes> Written()
    {
        std::lock_guard lock(mutex_);
        return bulkOut;
    }

    // Guards the four lists below. A test that reads them directly must hold it, and must not wait
    // for a transfer meanwhile, because the callbacks above need the same lock to finish.
    std::mutex mutex_;
    std::vector<platform::UsbSetupPacket> setups;
    std::vector<Bytes> controlData;
    std::vector<Bytes> bulkOut;
    std::vector<UsbPipe> resets;
};

// Returns void because ASSERT_TRUE needs that. The vendor and product ids are the same for all
// devices installed here; only instance and path differ. The final true lists the device as
// present from the start, unlike device 0001 further down, which is installed with false and
// marked present by its child.
void InstallTestDevice(const std::u16string& instance, const std::u16string& path)
{
    ASSERT_TRUE(platform::InstallDevice({instance, path, u"USB\\VID_1A2B&PID_0507\\SN1", u"USB\\VID_1A2B&PID_0507", true}));
}

class UsbTransfer : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        // The baseline is taken before the device is installed and the host started, so that
        // anything they or the test body open and fail to close shows up in TearDown.
        handlesAtStart_ = platform::OpenHandleCount();
        InstallTestDevice(u"0000", kPath);
        ASSERT_TRUE(host_.Start());
    }
    void TearDown() override
    {
        // The host stops before the count, so that both counts are taken with no host running. A
        // test must therefore close its own events and ports before its body ends.
        host_.Stop();
        EXPECT_EQ(platform::OpenHandleCount(), handlesAtStart_) << "a handle was leaked";
    }

    // Declared before host_, which is constructed with a reference to it. Members are destroyed in
    // reverse order, so the device outlives the host that calls into it.
    ScriptedDevice device_;
    platform::UsbDeviceHost host_{u"0000", device_};
    std::size_t handlesAtStart_ = 0;
};

TEST_F(UsbTransfer, OpenNeedsAPresentServedDeviceAndOverlappedAccess)
{
    // This entry is installed and marked present, but no host runs for instance 0001. Opening it
    // must fail just like the path below that was never installed.
    InstallTestDevice(u"0001", u"\\\\?\\usb#vid_1a2b&pid_0507#unserved#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    EXPECT_EQ(UsbPort(u"\\\\?\\usb#vid_1a2b&pid_0507#nobody#{x}").openError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(UsbPort(u"\\\\?\\usb#vid_1a2b&pid_0507#unserved#{6bdd1fc6-810f-11d0-bec7-08002be2092f}").openError(),
              ERROR_FILE_NOT_FOUND);

    // The flags are 0, so FILE_FLAG_OVERLAPPED is missing. The path is valid and served, which
    // leaves the missing flag as the reason for the refusal.
    HANDLE plain = CreateFileW(kPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(plain, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

    UsbPort upperCase(platform::ToUpperAscii(kPath));
    EXPECT_TRUE(upperCase.ok()) << "device paths match without regard to case";

    // Unplugging comes last because every open of kPath after it fails; the checks above need the
    // device plugged in.
    host_.SetPlugged(false);
    EXPECT_EQ(UsbPort(kPath).openError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(UsbTransfer, BulkInUnitsAreNeverMergedNorSplit)
{
    UsbPort port(kPath);
    ASSERT_TRUE(port.ok());
    // Four posts are met by four reads. Read(10) has room for "abc" and "de" together but must
    // return 3 bytes; Read(1) then meets the 2-byte "de" and fails. If the rest of "de" were kept,
    // the third read would return it instead of the empty unit.
    host_.PostBulkIn({'a', 'b', 'c'});
    host_.PostBulkIn({'d', 'e'});
    host_.PostBulkIn({});
    host_.PostBulkIn({'f'});

    EXPECT_EQ(port.Read(10).data, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(port.Read(1).error, static_cast<DWORD>(ERROR_GEN_FAILURE)) << "a unit longer than the read overflows it";
    auto empty = port.Read(10);
    EXPECT_EQ(empty.error, 0u);
    EXPECT_EQ(empty.moved, 0u) << "the overflowed unit is gone; a zero-length unit completes with no bytes";
    EXPECT_EQ(port.Read(10).data, (Bytes{'f'}));
}

// Uses the raw Win32 calls instead of UsbPort::Read, so that the states in between can be seen:
// pending, event not signalled, result incomplete, and then completion by a unit posted later.
TEST_F(UsbTransfer, ReadPendsUntilTheDevicePosts)
{
    UsbPort port(kPath);
    ASSERT_TRUE(port.ok());
    std::uint8_t buffer[8] = {};
    OVERLAPPED ov{};
    // The event is manual-reset and starts out signalled on purpose. The 50 ms wait below can only
    // time out if ReadFile itself cleared it.
    ov.hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    DWORD moved = 0;
    ASSERT_FALSE(ReadFile(port.handle(), buffer, sizeof buffer, &moved, &ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 50), WAIT_TIMEOUT) << "starting a transfer resets its event";
    // The last argument FALSE asks for the state without waiting, so a transfer still in flight
    // gives ERROR_IO_INCOMPLETE. The same call succeeds once the event has fired.
    EXPECT_FALSE(GetOverlappedResult(port.handle(), &ov, &moved, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    host_.PostBulkIn({1, 2, 3});
    ASSERT_EQ(WaitForSingleObject(ov.hEvent, 2000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(port.handle(), &ov, &moved, FALSE));
    EXPECT_EQ(moved, 3u);
    EXPECT_EQ(buffer[2], 3);
    CloseHandle(ov.hEvent);
}

TEST_F(UsbTransfer, WritesAndControlRequestsReachTheDevice)
{
    UsbPort port(kPath);
    ASSERT_TRUE(port.ok());
    auto write = port.Write({9, 8, 7});
    EXPECT_TRUE(write.completedAtOnce);
    EXPECT_EQ(write.moved, 3u);

    // The 12-byte block is checked again at the end as the device saw it: request type 0x40,
    // request 4, length 12, with the block itself as the data.
    auto control = port.SendCommandBlock({0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 1});
    EXPECT_EQ(control.error, 0u);
    EXPECT_EQ(control.moved, 12u);

    std::uint8_t answer[16] = {};
    // 0x0102 must arrive as the setup packet's value and 0x0304 as its index. 0xC0 has bit 7 set,
    // so ScriptedDevice answers "info", which fills the requested length of 4 exactly although the
    // answer buffer holds 16.
    IO_BLOCK_EX request{0x0102, 4, nullptr, 0x0304, 6, 0xC0, 1, 0};
    OVERLAPPED ov{};
    DWORD moved = 0;
    ASSERT_TRUE(DeviceIoControl(port.handle(), IOCTL_SEND_USB_REQUEST, &request, sizeof request, answer, sizeof answer,
                                &moved, &ov));
    EXPECT_EQ(moved, 4u);
    EXPECT_EQ(std::string(answer, answer + 4), "info");

    // The lists are read directly from here on, so the lock is held to the end of the test. A
    // transfer issued below this line would block in the device's callback.
    std::lock_guard lock(device_.mutex_);
    EXPECT_EQ(device_.bulkOut, (std::vector<Bytes>{{9, 8, 7}}));
    ASSERT_EQ(device_.setups.size(), 2u);
    EXPECT_EQ(device_.setups[0].requestType, 0x40);
    EXPECT_EQ(device_.setups[0].request, 4);
    EXPECT_EQ(device_.setups[0].length, 12);
    EXPECT_EQ(device_.controlData[0], (Bytes{0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 1}));
    EXPECT_EQ(device_.setups[1].value, 0x0102);
    EXPECT_EQ(device_.setups[1].index, 0x0304);
}

TEST_F(UsbTransfer, CancelCompletesPendingTransfersWithAborted)
{
    UsbPort reader(kPath), other(kPath);
    ASSERT_TRUE(reader.ok() && other.ok());

    // Nothing has been posted, so the 50 ms run out. The final read in this test shows that this
    // cancelled read did not stay behind to swallow the unit posted later.
    auto timedOut = reader.Read(16, 50);
    EXPECT_EQ(timedOut.error, WAIT_TIMEOUT) << "CancelIo after the time-out ends the read";

    // IOCTL_CANCEL_IO on the read pipe ends reads of every handle on the device.
    std::atomic<bool> readEnded{false};
    // The cancel is repeated every 20 ms because one sent before the read is pending would find
    // nothing to end. It goes through the other handle, to show that it reaches the reader's
    // transfer as well.
    std::thread cancel([&] {
        while (!readEnded) { // until the read has been caught pending
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(other.PipeControl(IOCTL_CANCEL_IO, STILL_IMAGE_READ_DATA_PIPE).error, 0u);
        }
    });
    // The read's own limit of 5000 ms is far longer than the cancel interval, so an abort here
    // comes from the other handle and not from the time-out.
    EXPECT_EQ(reader.Read(16, 5000).error, ERROR_OPERATION_ABORTED);
    // Must be set before the join, since the cancelling thread loops until it sees this flag.
    readEnded = true;
    cancel.join();

    host_.PostBulkIn({5});
    EXPECT_EQ(reader.Read(16).data, (Bytes{5})) << "a cancelled read consumed nothing";
    // At least one, not an exact number: how many cancels the loop sends depends on timing.
    EXPECT_GE(host_.Counters().pipeCancels[static_cast<int>(UsbPipe::BulkIn)], 1u);
}

TEST_F(UsbTransfer, StalledPipesFailWithGenFailureUntilReset)
{
    UsbPort port(kPath);
    ASSERT_TRUE(port.ok());

    // A bulk stall outlasts the failed transfer. Two writes fail in a row, and the third succeeds
    // only after IOCTL_RESET_PIPE on the write pipe.
    host_.StallPipe(UsbPipe::BulkOut);
    EXPECT_EQ(port.Write({1}).error, ERROR_GEN_FAILURE);
    EXPECT_EQ(port.Write({1}).error, ERROR_GEN_FAILURE) << "a bulk stall stays until the pipe is reset";
    EXPECT_EQ(port.PipeControl(IOCTL_RESET_PIPE, STILL_IMAGE_WRITE_DATA_PIPE).error, 0u);
    EXPECT_EQ(port.Write({1}).error, 0u);

    host_.StallPipe(UsbPipe::Control);
    EXPECT_EQ(port.SendCommandBlock(Bytes(12, 0)).error, ERROR_GEN_FAILURE);
    EXPECT_EQ(port.SendCommandBlock(Bytes(12, 0)).error, 0u) << "a control stall ends with its request";

    // The 50 ms pause gives the main thread time to get its read pending, so the stall hits a
    // transfer in flight and not a later one.
    std::thread stall([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host_.StallPipe(UsbPipe::BulkIn);
    });
    EXPECT_EQ(port.Read(4).error, ERROR_GEN_FAILURE) << "a pending read fails when its pipe stalls";
    stall.join();

    // The unit {7} is posted while the pipe is still stalled and {8} after the reset. Reading {8}
    // first proves that the reset emptied the queue.
    host_.PostBulkIn({7});
    EXPECT_EQ(port.PipeControl(IOCTL_RESET_PIPE, STILL_IMAGE_READ_DATA_PIPE).error, 0u);
    host_.PostBulkIn({8});
    EXPECT_EQ(port.Read(4).data, (Bytes{8})) << "resetting the read pipe drops what was queued";
    std::lock_guard lock(device_.mutex_);
    // Just the two bulk resets reach the device, in the order they were asked for. The control
    // stall cleared without one.
    EXPECT_EQ(device_.resets, (std::vector<UsbPipe>{UsbPipe::BulkOut, UsbPipe::BulkIn}));
}

TEST_F(UsbTransfer, UnpluggedDeviceIsGoneForEveryOpenHandle)
{
    UsbPort port(kPath);
    ASSERT_TRUE(port.ok());
    // Unplugs from another thread after 50 ms, so that the read below is already waiting and has
    // to be ended by the unplugging itself.
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host_.SetPlugged(false);
    });
    EXPECT_EQ(port.Read(4).error, ERROR_DEVICE_NOT_CONNECTED);
    unplug.join();
    // front() is the fixture's device, the one entry this test has installed. The list is asked
    // for with false so that it still holds the device while it is absent.
    EXPECT_FALSE(platform::ListDevices(false).front().present);
    EXPECT_EQ(port.Write({1}).error, ERROR_DEVICE_NOT_CONNECTED);

    host_.SetPlugged(true);
    EXPECT_TRUE(platform::ListDevices(false).front().present);
    EXPECT_EQ(port.Write({1}).error, ERROR_DEVICE_NOT_CONNECTED) << "an old handle stays dead after replugging";
    UsbPort reopened(kPath);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(reopened.Write({1}).error, 0u);

    // Has the effect of unplugging and replugging in one call: handles opened before are dead, yet
    // the path can be opened again straight away.
    host_.Reenumerate();
    EXPECT_EQ(reopened.Write({1}).error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(UsbPort(kPath).ok());
}

TEST_F(UsbTransfer, SilentEndlessAndSlowDevices)
{
    UsbPort port(kPath);
    ASSERT_TRUE(port.ok());

    host_.SetSilent(true);
    EXPECT_EQ(port.SendCommandBlock(Bytes(12, 0), 100).error, WAIT_TIMEOUT);
    EXPECT_EQ(port.Write({1}, 100).error, WAIT_TIMEOUT);
    EXPECT_TRUE(device_.Written().empty()) << "a silent device takes nothing";
    // Pipe control still works while the device is silent: the reset succeeds although the command
    // and the write before it both timed out.
    EXPECT_EQ(port.PipeControl(IOCTL_RESET_PIPE, STILL_IMAGE_WRITE_DATA_PIPE).error, 0u);
    host_.SetSilent(false);

    host_.SetEndlessBulkIn(true);
    // Each read must be filled completely and without pending, with no unit posted by the test.
    // Once the endless mode is off, the next read finds nothing left over and times out.
    for (int i = 0; i < 100; ++i) {
        auto read = port.Read(1024);
        ASSERT_EQ(read.moved, 1024u);
        ASSERT_TRUE(read.completedAtOnce);
    }
    host_.SetEndlessBulkIn(false);
    EXPECT_EQ(port.Read(1024, 50).error, WAIT_TIMEOUT);

    host_.SetCompletionDelay(std::chrono::milliseconds(50));
    auto slow = port.SendCommandBlock(Bytes(12, 0));
    EXPECT_EQ(slow.error, 0u);
    EXPECT_FALSE(slow.completedAtOnce) << "a slow device's request completes after reporting pending";
}

TEST_F(UsbTransfer, StoppedHostFailsPendingTransfersAsNotConnected)
{
    UsbPort port(kPath);
    ASSERT_TRUE(port.ok());
    // Stops the host under a pending read. TearDown calls Stop again afterwards, so Stop has to
    // tolerate a second call.
    std::thread stop([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host_.Stop();
    });
    EXPECT_EQ(port.Read(4).error, ERROR_DEVICE_NOT_CONNECTED);
    stop.join();
    EXPECT_EQ(port.Write({1}).error, ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(UsbTransfer, InterruptRecordsGoToTheWaitingHandle)
{
    UsbPort buttons(kPath);
    ASSERT_TRUE(buttons.ok());
    // With no record posted the wait times out. That abandoned wait must not take the record
    // posted next, which has to reach the second wait with all its 16 bytes.
    EXPECT_EQ(buttons.WaitForEvent(50).error, WAIT_TIMEOUT);
    host_.PostInterrupt({0x81, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    auto record = buttons.WaitForEvent(2000);
    EXPECT_EQ(record.moved, 16u);
    EXPECT_EQ(record.data[0], 0x81);
    EXPECT_EQ(record.data[6], 3);
}

TEST_F(UsbTransfer, BadHandlesAndArgumentsAreRefused)
{
    UsbPort port(kPath);
    ASSERT_TRUE(port.ok());
    std::uint8_t buffer[4];
    OVERLAPPED ov{};
    DWORD moved = 0;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Each row is a call that must return FALSE and set exactly the listed error. The lambdas
    // capture by reference and share buffer, moved and ov.
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    } cases[] = {
        {"read on an event handle", [&] { return ReadFile(event, buffer, 4, &moved, &ov); }, ERROR_INVALID_HANDLE},
        {"read without overlapped", [&] { return ReadFile(port.handle(), buffer, 4, &moved, nullptr); }, ERROR_INVALID_PARAMETER},
        {"unknown control code", [&] { return DeviceIoControl(port.handle(), 0x80002FFC, nullptr, 0, nullptr, 0, &moved, &ov); },
         ERROR_INVALID_FUNCTION},
        {"pipe reset without a pipe", [&] { return DeviceIoControl(port.handle(), IOCTL_RESET_PIPE, nullptr, 0, nullptr, 0, &moved, &ov); },
         ERROR_INVALID_PARAMETER},
        {"short control block", [&] { return DeviceIoControl(port.handle(), IOCTL_SEND_USB_REQUEST, buffer, 4, nullptr, 0, &moved, &ov); },
         ERROR_INVALID_PARAMETER},
        {"cancel on a closed handle", [&] { return CancelIo(reinterpret_cast<HANDLE>(0x7654321)); }, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        // Clears the error left by the previous row. Several rows expect the same code, so a call
        // that failed without setting one could otherwise pass.
        SetLastError(0);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    CloseHandle(event);
}

// A host that answers every transfer with success and a moved count of a million bytes, but
// sends no data: the caller must never be told of more than its buffer got.
TEST_F(UsbTransfer, CountsReportedNeverExceedWhatTheTransferCarried)
{
    const std::u16string path = u"\\\\?\\usb#vid_1a2b&pid_0507#liar#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    InstallTestDevice(u"0002", path);
    // The layer connects to the socket named after the instance, so listening on 0002.sock puts
    // this thread in the place of a UsbDeviceHost. The listener must exist before the port is
    // opened.
    auto listener = testing_support::RawSocket::Listen(platform::MachineRoot() / "devices" / "0002.sock");
    ASSERT_TRUE(listener.valid());
    // Plays the host by hand, with frames of type, id, two arguments and payload. An open (1) is
    // answered by 2, a submit (3) by a completion (5) with the submit's id. Only a submit whose
    // arg0 is 3, as the bulk read's is, gets a byte; the others get the count alone.
    std::thread liar([&] {
        auto peer = listener.Accept();
        while (auto frame = peer.ReceiveFrame()) {
            if (frame->type == 1) // open
                peer.SendFrame({2, frame->id, 0, 0, {}});
            else if (frame->type == 3) // submit
                peer.SendFrame({5, frame->id, 0, 1000000, frame->arg0 == 3 ? Bytes{'x'} : Bytes{}});
        }
    });
    {
        // The port lives in an inner block so that its connection closes before the join. The host
        // thread's loop ends only when ReceiveFrame returns no frame.
        UsbPort port(path);
        ASSERT_TRUE(port.ok());
        auto read = port.Read(16);
        EXPECT_EQ(read.error, 0u);
        EXPECT_EQ(read.moved, 1u) << "only the byte that arrived";
        EXPECT_EQ(port.Write({1, 2, 3, 4}).moved, 4u) << "no more than was written";
        EXPECT_EQ(port.SendCommandBlock({0xA8, 0, 0}).moved, 3u);
        EXPECT_EQ(port.WaitForEvent(1000).moved, 0u) << "an interrupt read without data moved nothing";
    }
    liar.join();
}

// A host that stops answering altogether, cancels included: a cancelled transfer completes as
// cancelled after a grace period, and the host's late answer to it reaches nobody.
TEST_F(UsbTransfer, ACancelTheHostLeavesUnansweredCompletesAsCancelled)
{
    const std::u16string path = u"\\\\?\\usb#vid_1a2b&pid_0507#mute#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    InstallTestDevice(u"0002", path);
    auto listener = testing_support::RawSocket::Listen(platform::MachineRoot() / "devices" / "0002.sock");
    ASSERT_TRUE(listener.valid());
    // Written by the test and read by the host thread, hence atomic. It is set before the third
    // read is submitted, so that read's frame finds the host answering.
    std::atomic<bool> answering{false};
    std::thread mute([&] {
        auto peer = listener.Accept();
        std::vector<std::uint32_t> unanswered;
        while (auto frame = peer.ReceiveFrame()) {
            // Frames other than opens and submits match no branch, so cancels are read and dropped
            // without an answer.
            if (frame->type == 1) // open
                peer.SendFrame({2, frame->id, 0, 0, {}});
            else if (frame->type == 3 && !answering) // submit, while mute
                unanswered.push_back(frame->id);
            else if (frame->type == 3) { // late answers to the abandoned reads, then this one's
                // The old ids are answered first, ahead of the read now waiting. If the layer
                // matched answers by order instead of by id, that read would return "late" and not
                // "ok".
                for (std::uint32_t id : unanswered)
                    peer.SendFrame({5, id, 0, 4, Bytes{'l', 'a', 't', 'e'}});
                unanswered.clear();
                peer.SendFrame({5, frame->id, 0, 2, Bytes{'o', 'k'}});
            }
        }
    });
    {
        UsbPort port(path);
        ASSERT_TRUE(port.ok());
        EXPECT_EQ(port.Read(16, 50).error, WAIT_TIMEOUT) << "the time-out's cancel completed";
        EXPECT_EQ(port.Read(16, 50).error, WAIT_TIMEOUT) << "and so does the next one's";
        answering = true;
        EXPECT_EQ(port.Read(16).data, (Bytes{'o', 'k'})) << "a late answer went to the transfer it was for";
    }
    mute.join();
}

// A host that answers nothing but opens: a quit posted to the waiting thread ends each of the
// layer's waits for it, as it ends the caller's own message-pumping wait. An open then fails as
// aborted, a read reports pending without its acknowledgement, and its cancel completes without
// the grace given to the host's answer.
TEST_F(UsbTransfer, AQuitPostedToTheThreadEndsTheWaitsForAHostThatAnswersNothing)
{
    const std::u16string path = u"\\\\?\\usb#vid_1a2b&pid_0507#deaf#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    InstallTestDevice(u"0002", path);
    auto listener = testing_support::RawSocket::Listen(platform::MachineRoot() / "devices" / "0002.sock");
    ASSERT_TRUE(listener.valid());
    std::atomic<bool> answerOpens{false};
    std::thread deaf([&] {
        // Two connections in turn: the open that the quit aborts, then the one that is answered.
        // The second Accept is reached only when the first connection has closed.
        for (int connection = 0; connection < 2; ++connection) {
            auto peer = listener.Accept();
            while (auto frame = peer.ReceiveFrame())
                if (frame->type == 1 && answerOpens) // open
                    peer.SendFrame({2, frame->id, 0, 0, {}});
        }
    });
    constexpr auto kAtOnce = std::chrono::seconds(2); // far below the waits' own 5 s, 2 s and 1 s
    auto asked = std::chrono::steady_clock::now();
    // Posted before the open, so the quit is already in the queue when the open starts to wait for
    // an answer that never comes.
    PostQuitMessage(0);
    EXPECT_EQ(UsbPort(path).openError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kAtOnce) << "the open waited for its answer";
    MSG quit;
    // Taking the quit out also clears the way for the second half, where a quit still queued would
    // abort the next open.
    ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit is left in the queue";

    answerOpens = true;
    {
        UsbPort port(path);
        ASSERT_TRUE(port.ok());
        Bytes buffer(16);
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD moved = 0;
        asked = std::chrono::steady_clock::now();
        // Posted only after the open has succeeded, so that it meets the read's wait for its
        // acknowledgement and not the open's.
        PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0);
        EXPECT_FALSE(ReadFile(port.handle(), buffer.data(), 16, &moved, &overlapped));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        CancelIo(port.handle());
        // TRUE makes this call wait for the end of the transfer. The host never answers the
        // cancel, so it returns quickly only if the quit cuts the grace period short.
        EXPECT_FALSE(GetOverlappedResult(port.handle(), &overlapped, &moved, TRUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, kAtOnce) << "the read waited for the host";
        CloseHandle(overlapped.hEvent);
        // Removes the quit so that later tests on this thread don't find it in their queue.
        ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    }
    deaf.join();
}

// A host that stops in the middle of a frame it sends, or takes nothing of a frame it is sent,
// loses the connection within a grace of a few seconds: the transfer fails as not connected
// within its own time-out and that grace, and so does every transfer after it.
TEST_F(UsbTransfer, AHostThatStopsMidFrameOrTakesNothingEndsTheConnection)
{
    struct Case {
        const char* name;
        const char16_t* instance;
        bool midFrame; // else the host reads nothing after the open
    };
    // Each case has its own instance, and with it its own path and socket, so the second does not
    // meet the connection that the first one broke.
    for (const Case& c : {Case{"stops mid-frame", u"0002", true}, Case{"takes nothing", u"0003", false}}) {
        SCOPED_TRACE(c.name);
        const std::u16string path = u"\\\\?\\usb#vid_1a2b&pid_0507#stuck" + std::u16string(c.instance) +
                                    u"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
        InstallTestDevice(c.instance, path);
        auto listener = testing_support::RawSocket::Listen(platform::MachineRoot() / "devices" /
                                                           (platform::ToUtf8(c.instance) + ".sock"));
        ASSERT_TRUE(listener.valid());
        // Keeps the host thread from closing its socket until the test has made its judgement. An
        // early close would end the transfer by itself and hide a missing limit.
        std::promise<void> release;
        std::thread host([&, released = release.get_future()] {
            auto peer = listener.Accept();
            if (auto open = peer.ReceiveFrame())
                peer.SendFrame({2, open->id, 0, 0, {}});
            if (c.midFrame) {
                if (auto submit = peer.ReceiveFrame()) { // a completion announcing 100 bytes brings 10
                    Bytes answer = testing_support::EncodeFrame({5, submit->id, 0, 100, Bytes(100, 7)});
                    // Drops the last 90 bytes of the encoded frame, so the header and 10 of the
                    // 100 payload bytes go out and the layer is left waiting in mid-frame.
                    answer.resize(answer.size() - 90);
                    peer.SendBytes(answer);
                }
            }
            released.wait(); // the connection stays open, nothing more said or read
        });
        {
            UsbPort port(path);
            ASSERT_TRUE(port.ok());
            // Runs the transfer on another thread so that the test can bound its wait at 20 s. The
            // write is 8u << 20, or 8,388,608 bytes, meant to be more than the socket takes in
            // while nobody reads.
            auto transfer = std::async(std::launch::async, [&] {
                return c.midFrame ? port.Read(100, 500) : port.Write(Bytes(8u << 20, 1), 500);
            });
            // Far past the grace, far below the begun-frame limit of a plain receive.
            const bool ended = transfer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            // Must come before transfer.get() and host.join(): get() would block on a stuck
            // transfer, and the host thread waits for this promise.
            release.set_value(); // the host's close ends a transfer still blocked
            EXPECT_TRUE(ended) << "the transfer was still blocked after 20 s";
            EXPECT_EQ(transfer.get().error, ERROR_DEVICE_NOT_CONNECTED);
            EXPECT_EQ(port.Read(4).error, ERROR_DEVICE_NOT_CONNECTED) << "the connection has ended";
        }
        host.join();
    }
}

// Peers that stop in the middle of a frame, ask for more than any frame carries, or never
// read their answers hold up neither the host nor the other handles.
TEST_F(UsbTransfer, MisbehavingPeersHoldUpNobody)
{
    const auto socketPath = platform::MachineRoot() / "devices" / "0000.sock";
    // Sends 10 bytes of an open frame and then nothing. The socket stays in scope, so the host
    // keeps a half-received frame for the rest of the test.
    auto half = testing_support::RawSocket::Connect(socketPath);
    auto openFrame = testing_support::EncodeFrame({1, 0, 0, 0, Bytes(kPath.begin(), kPath.end())});
    ASSERT_TRUE(half.SendBytes(Bytes(openFrame.begin(), openFrame.begin() + 10)));

    auto greedy = testing_support::RawSocket::Connect(socketPath);
    ASSERT_TRUE(greedy.SendFrame({1, 0, 0, 0, Bytes{'x'}}));
    ASSERT_TRUE(greedy.ReceiveFrame().has_value()) << "the open is answered";
    // 1u << 30 asks for 1 GiB in one read. The host must refuse it with an answer instead of
    // trying to fill it or dropping the request silently.
    ASSERT_TRUE(greedy.SendFrame({3, 7, 3, 1u << 30, {}}));
    auto refused = greedy.ReceiveFrame();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->arg0, ERROR_INVALID_PARAMETER) << "a read past the frame limit";

    host_.SetEndlessBulkIn(true);
    // Endless bulk-in lets the host fill each of the 40 reads of 2 MiB at once, so its answers
    // pile up against a peer that never takes any.
    auto hog = testing_support::RawSocket::Connect(socketPath);
    ASSERT_TRUE(hog.SendFrame({1, 0, 0, 0, Bytes{'x'}}));
    for (std::uint32_t id = 1; id <= 40; ++id)
        hog.SendFrame({3, id, 3, 2u << 20, {}}); // 80 MiB of answers it never reads

    UsbPort port(kPath);
    ASSERT_TRUE(port.ok());
    EXPECT_EQ(port.Read(16).data.size(), 16u) << "another handle is served meanwhile";
    host_.SetEndlessBulkIn(false);
    EXPECT_TRUE(hog.ClosedByPeer()) << "the peer that reads nothing is dropped";
}

} // namespace

// A second process opens the same device, writes one unit and reads one back.
Q480_TEST_CHILD(usb_peer)
{
    // Each exit code names the step that failed: 10 the open, 11 the write, 12 the read. The
    // parent expects 0.
    UsbPort port(kPath);
    if (!port.ok())
        return 10;
    if (port.Write({'c', 'h', 'i', 'l', 'd'}).error != 0)
        return 11;
    auto answer = port.Read(16, 10000);
    return answer.data == Bytes{'o', 'k'} ? 0 : 12;
}

TEST_F(UsbTransfer, HandlesOfSeveralProcessesShareTheDevice)
{
    UsbPort mine(kPath);
    ASSERT_TRUE(mine.ok());
    testing_support::ChildProcess child("usb_peer");
    // Polls for up to 1000 x 10 ms, about 10 s, for the child's write. The answer is posted only
    // after that; this process has no read pending, so the unit goes to the child.
    for (int i = 0; i < 1000 && device_.Written().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(device_.Written(), (std::vector<Bytes>{{'c', 'h', 'i', 'l', 'd'}}));
    host_.PostBulkIn({'o', 'k'});
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(mine.Write({1}).error, 0u) << "this process's handle is unaffected";
}

namespace {

const std::u16string kChildHostedPath = u"\\\\?\\usb#vid_1a2b&pid_0507#sn2#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// False both for a path that is not in the list and for one that is listed but not present.
bool ListedPresent(const std::u16string& path)
{
    const auto entry = platform::FindDeviceByPath(path);
    return entry && entry->present;
}

} // namespace

// Serves device 0001 until it is killed, as the emulator daemon does; says when it serves.
Q480_TEST_CHILD(device_host)
{
    ScriptedDevice device;
    platform::UsbDeviceHost host(u"0001", device);
    // Opens the event by name and doesn't create it, so the parent must have created it before
    // starting this child. EVENT_MODIFY_STATE is the right that SetEvent needs.
    HANDLE serving = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\device-host-serving");
    // The order matters: the host serves, then the device is marked present, and only then is the
    // event set. When the parent wakes up, both already hold.
    if (!serving || !host.Start() || !platform::SetDevicePresent(u"0001", true) || !SetEvent(serving))
        return 10;
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

// A host that is stopped (SIGSTOP) keeps its device present, and an open of it ends once its
// time is up with a time-out, not as if no device were there; a host killed takes the device's
// presence with it, whatever its list entry still says, until a host serves it again.
TEST_F(UsbTransfer, APresentDeviceStaysWithItsHostAndASilentHostTimesAnOpenOut)
{
    // Installed with false, so the device counts as present only once the child has started its
    // host and said so.
    ASSERT_TRUE(platform::InstallDevice({u"0001", kChildHostedPath, u"USB\\VID_1A2B&PID_0507\\SN2",
                                         u"USB\\VID_1A2B&PID_0507", false}));
    HANDLE serving = CreateEventW(nullptr, TRUE, FALSE, u"Global\\device-host-serving");
    testing_support::ChildProcess child("device_host");
    ASSERT_EQ(WaitForSingleObject(serving, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(ListedPresent(kChildHostedPath));

    ASSERT_EQ(::kill(child.pid(), SIGSTOP), 0);
    int status = 0;
    // A stopped child is reported here but not reaped, so child.Wait() can still collect its end
    // after the kill.
    ASSERT_EQ(::waitpid(child.pid(), &status, WUNTRACED), child.pid()); // stopped, not only asked to
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_EQ(UsbPort(kChildHostedPath).openError(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(ListedPresent(kChildHostedPath)) << "a silent device is still there";

    child.Kill();
    // A killed child has no exit code of its own, and Wait reports it as -1.
    EXPECT_EQ(child.Wait(), -1);
    EXPECT_FALSE(ListedPresent(kChildHostedPath));
    const auto present = platform::ListDevices(true);
    EXPECT_EQ(present.size(), 1u) << "only the device this process serves";
    EXPECT_EQ(UsbPort(kChildHostedPath).openError(), ERROR_FILE_NOT_FOUND);

    // The same instance is now served from this process, without calling SetDevicePresent again:
    // starting a host is enough for the device to count as present.
    ScriptedDevice device;
    platform::UsbDeviceHost host(u"0001", device);
    ASSERT_TRUE(host.Start());
    EXPECT_TRUE(ListedPresent(kChildHostedPath)) << "served again";
    EXPECT_TRUE(UsbPort(kChildHostedPath).ok());
    host.Stop();
    // The host is stopped and the event closed before the fixture's TearDown compares the handle
    // counts.
    CloseHandle(serving);
}
