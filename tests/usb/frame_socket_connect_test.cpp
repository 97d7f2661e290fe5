// Connecting to a server that takes no connections (a stopped process whose queue is full): the
// connect ends within its limit, and a starter's probe of the path does not wait at all.
#include <chrono>
#include <cstring>
#include <future>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "temp_machine_root.h"
#include "usb/frame_socket.h"

namespace {

namespace usbwire = platform::usbwire;
using namespace std::chrono_literals;

// Far more than any limit below: past it the watchdog closes the listener, which ends a connect
// that would otherwise wait for ever, so that a hang fails the test instead of hanging it.
constexpr auto kWatchdog = 20s;

class FrozenServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = root_.path() / "frozen.sock";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        listener_ = usbwire::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener_.get(), 0), 0);
        // Fills the queue: nobody ever accepts these.
        for (;;) {
            usbwire::UniqueFd waiting(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(waiting.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
                ASSERT_EQ(errno, EAGAIN);
                break;
            }
            queued_.push_back(std::move(waiting));
        }
    }

    // Runs call on another thread; whether it ended before the watchdog.
    template <typename Call>
    bool EndsInTime(Call call)
    {
        auto ended = std::async(std::launch::async, call);
        const bool inTime = ended.wait_for(kWatchdog) == std::future_status::ready;
        if (!inTime)
            listener_ = usbwire::UniqueFd();
        ended.wait();
        return inTime;
    }

    testing_support::TempMachineRoot root_;
    std::filesystem::path path_;
    usbwire::UniqueFd listener_;
    std::vector<usbwire::UniqueFd> queued_;
};

} // namespace

TEST_F(FrozenServer, ConnectEndsUnconnectedWhenTheQueueStaysFullForItsLimit)
{
    std::optional<usbwire::UniqueFd> connected;
    ASSERT_TRUE(EndsInTime([&] { connected = usbwire::ConnectTo(path_, 200ms); }));
    EXPECT_FALSE(connected.has_value());
}

TEST_F(FrozenServer, ConnectGetsInOnceTheServerTakesAWaitingConnection)
{
    std::optional<usbwire::UniqueFd> connected;
    ASSERT_TRUE(EndsInTime([&] {
        std::thread taker([&] {
            std::this_thread::sleep_for(100ms);
            usbwire::UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        });
        connected = usbwire::ConnectTo(path_, kWatchdog / 2);
        taker.join();
    }));
    EXPECT_TRUE(connected.has_value());
}

TEST_F(FrozenServer, ListeningAtItsPathFailsWithoutWaitingForRoomInItsQueue)
{
    std::optional<usbwire::UniqueFd> listening;
    ASSERT_TRUE(EndsInTime([&] { listening = usbwire::ListenAt(path_); }));
    EXPECT_FALSE(listening.has_value()) << "a live server's path was taken over";
}
