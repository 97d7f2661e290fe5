// Arrival and removal notifications: a watcher thread that follows the device list's folder (kept
// up to date for real scanners by libusb's hot-plug).
#include <atomic>
#include <map>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "../usb/frame_socket.h"
#include "../usb/real_usb.h"
#include "device_folder.h"
#include "platform/devices.h"

namespace platform {
namespace {

// Re-read the list at least this often, in case a change slipped past the folder watch.
constexpr int kRescanMs = 1000;

struct Presence {
    std::u16string path;
    std::uint32_t changes;
    bool operator==(const Presence&) const = default;
};
using Snapshot = std::map<std::u16string, Presence>; // present instance -> what was seen of it

Snapshot PresentDevices()
{
    Snapshot snapshot;
    for (auto& entry : ListDevices(true))
        snapshot.emplace(entry.instance, Presence{entry.interfacePath, entry.presenceChanges});
    return snapshot;
}

class FolderWatchSubscription : public DeviceEventSubscription {
public:
    FolderWatchSubscription(DeviceEventCallback callback, usbwire::UniqueFd watch,
                            std::unique_ptr<realusb::HotplugWatch> hotplug)
        : callback_(std::move(callback)), watch_(std::move(watch)), hotplug_(std::move(hotplug)),
          known_(PresentDevices())
    {
        thread_ = std::thread([this] { Run(); });
    }

    ~FolderWatchSubscription() override
    {
        hotplug_.reset();
        stop_ = true;
        wakeup_.Signal();
        thread_.join();
    }

private:
    void Run()
    {
        while (!stop_) {
            usbwire::WaitReadable({wakeup_.fd(), watch_.get()}, kRescanMs);
            if (stop_)
                return;
            DrainWatch();
            Deliver(PresentDevices());
        }
    }

    void DrainWatch()
    {
        alignas(inotify_event) char events[4096];
        while (::read(watch_.get(), events, sizeof events) > 0) {
        }
    }

    // Removals first, then arrivals, each in instance order. A device that went and came back
    // between two looks has a new change count: it is reported as removed and arrived.
    void Deliver(const Snapshot& now)
    {
        for (const auto& [instance, seen] : known_)
            if (auto it = now.find(instance); it == now.end() || it->second != seen)
                callback_(DBT_DEVICEREMOVECOMPLETE, seen.path);
        for (const auto& [instance, seen] : now)
            if (auto it = known_.find(instance); it == known_.end() || it->second != seen)
                callback_(DBT_DEVICEARRIVAL, seen.path);
        known_ = now;
    }

    DeviceEventCallback callback_;
    usbwire::UniqueFd watch_;
    std::unique_ptr<realusb::HotplugWatch> hotplug_; // real scanners' arrivals and removals change the list
    usbwire::Wakeup wakeup_;
    std::atomic<bool> stop_{false};
    Snapshot known_; // touched by the watcher thread only, after construction
    std::thread thread_;
};

} // namespace

std::unique_ptr<DeviceEventSubscription> SubscribeDeviceEvents(DeviceEventCallback callback)
{
    if (!callback)
        return nullptr;
    usbwire::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!watch.valid())
        return nullptr;
    const auto folder = devicestore::ListFolder();
    if (::inotify_add_watch(watch.get(), folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0)
        return nullptr;
    SyncRealDevices(); // real scanners already there are no arrivals
    return std::make_unique<FolderWatchSubscription>(std::move(callback), std::move(watch), realusb::WatchHotplug());
}

} // namespace platform
