// Starting a listener on a device socket: exclusive across processes racing for it, and
// without side effects on the rest of the process (the umask).
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "child_process.h"
#include "platform/devices.h"
#include "platform/sync.h"
#include "platform/usb_device_host.h"
#include "temp_machine_root.h"

namespace {

namespace fs = std::filesystem;

// Races several starters for the socket of one device instance, first across processes, then on a
// thread beside ordinary file work. In the first test the parent creates named events and a
// semaphore, spawns children that open them, releases all children together and counts those whose
// exit code says they served. The second starts and destroys hosts in a loop while the main thread
// makes folders and checks their modes. The device behind each host accepts everything and does
// nothing, so only starting matters.
class QuietDevice : public platform::UsbDeviceBackend {
public:
    platform::UsbReply ControlRequest(const platform::UsbSetupPacket&, std::span<const std::uint8_t>,
                                      std::vector<std::uint8_t>&) override
    {
        return platform::UsbReply::Ack;
    }
    platform::UsbReply BulkOut(std::span<const std::uint8_t>) override { return platform::UsbReply::Ack; }
    void PipeReset(platform::UsbPipe) override {}
    void Disconnected() override {}
    std::vector<std::uint8_t> TestControl(std::span<const std::uint8_t>) override { return {}; }
};

constexpr int kStarters = 6;

class ListenStart : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::InstallDevice({u"0000", u"\\\\?\\usb#vid_1a2b&pid_0507#sn1#{x}",
                                             u"USB\\VID_1A2B&PID_0507\\SN1", u"USB\\VID_1A2B&PID_0507", true}));
    }
};

} // namespace

// Waits for the start signal, tries to serve instance 0000, says it tried, and keeps serving
// until the test is done; exit code 0 when it served.
Q480_TEST_CHILD(racing_starter)
{
    // These calls open but never create, so the parent must hold all three objects before it
    // spawns a child.
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\listen-go");
    HANDLE tried = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, u"Global\\listen-tried");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\listen-done");
    if (!go || !tried || !done || WaitForSingleObject(go, 10000) != WAIT_OBJECT_0)
        return 10;
    QuietDevice device;
    platform::UsbDeviceHost host(u"0000", device);
    const bool served = host.Start();
    // Released whether or not the start succeeded: the parent counts attempts, not winners.
    ReleaseSemaphore(tried, 1, nullptr);
    // The winner must keep serving until all have tried; if it stopped early, a late starter could
    // take the freed socket and also exit with 0.
    WaitForSingleObject(done, 10000);
    host.Stop();
    for (HANDLE h : {go, tried, done})
        CloseHandle(h);
    return served ? 0 : 1;
}

TEST_F(ListenStart, OfStartersRacingForOneSocketExactlyOneServes)
{
    // Manual reset, so one SetEvent lets every starter through and a late waiter still finds it
    // set.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"Global\\listen-go");
    HANDLE tried = CreateSemaphoreW(nullptr, 0, kStarters, u"Global\\listen-tried");
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Global\\listen-done");
    std::vector<std::unique_ptr<testing_support::ChildProcess>> starters;
    for (int i = 0; i < kStarters; ++i)
        starters.push_back(std::make_unique<testing_support::ChildProcess>("racing_starter"));
    SetEvent(go);
    for (int i = 0; i < kStarters; ++i)
        ASSERT_EQ(WaitForSingleObject(tried, 10000), WAIT_OBJECT_0);
    SetEvent(done);
    int serving = 0;
    // Exit codes 1 (not served) and 10 (no start signal) both add nothing.
    for (auto& starter : starters)
        serving += starter->Wait() == 0 ? 1 : 0;
    EXPECT_EQ(serving, 1);
    for (HANDLE h : {go, tried, done})
        CloseHandle(h);
}

TEST_F(ListenStart, FoldersMadeMeanwhileOnOtherThreadsKeepTheirMode)
{
    // The umask belongs to the whole process, so a change made on the starter thread, even a brief
    // one, would show in the folders made here.
    const mode_t mask = ::umask(022);
    std::atomic<bool> stop{false};
    std::thread starter([&] {
        QuietDevice device;
        while (!stop) {
            platform::UsbDeviceHost host(u"0000", device);
            host.Start();
        }
    });
    int wrongModes = 0;
    for (int i = 0; i < 2000; ++i) {
        const fs::path folder = root_.path() / ("made-" + std::to_string(i));
        ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
        struct stat st {};
        ::stat(folder.c_str(), &st);
        // 0777 without the mask's 022 leaves 0755; under a mask of 077 it would be 0700 and count
        // as wrong.
        wrongModes += (st.st_mode & 0777) != 0755 ? 1 : 0;
    }
    stop = true;
    starter.join();
    ::umask(mask);
    EXPECT_EQ(wrongModes, 0);
}
