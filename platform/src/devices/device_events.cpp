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

// The list is re-read when the folder watch reports a change. While the folder cannot be
// watched (it went and could not be watched again yet), it is re-read this often instead.
constexpr int kRescanMs = 1000;
constexpr std::uint32_t kWatchedChanges = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
                                          IN_MOVE_SELF;

// A watch on the device list's folder (made first when it is missing); -1 when it cannot be.
int WatchListFolder(int watch) { return ::inotify_add_watch(watch, devicestore::ListFolder().c_str(), kWatchedChanges); }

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
    FolderWatchSubscription(DeviceEventCallback callback, usbwire::UniqueFd watch, int folderWatch,
                            std::unique_ptr<realusb::HotplugWatch> hotplug)
        : callback_(std::move(callback)), watch_(std::move(watch)), folderWatch_(folderWatch),
          hotplug_(std::move(hotplug)), known_(PresentDevices())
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
            usbwire::WaitReadable({wakeup_.fd(), watch_.get()}, folderWatch_ < 0 ? kRescanMs : -1);
            if (stop_)
                return;
            if (DrainWatch() || folderWatch_ < 0)
                Rewatch();
            Deliver(PresentDevices());
        }
    }

    // True when the folder itself went or moved (its watch is over or follows it elsewhere).
    bool DrainWatch()
    {
        bool folderGone = false;
        alignas(inotify_event) char events[4096];
        ssize_t got = 0;
        while ((got = ::read(watch_.get(), events, sizeof events)) > 0) {
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                folderGone |= event->wd == folderWatch_ &&
                              (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return folderGone;
    }

    // The folder now at the list's path, watched anew.
    void Rewatch()
    {
        if (folderWatch_ >= 0)
            ::inotify_rm_watch(watch_.get(), folderWatch_);
        folderWatch_ = WatchListFolder(watch_.get());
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
    int folderWatch_; // the folder's watch descriptor, -1 while it has none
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
    const int folderWatch = WatchListFolder(watch.get());
    if (folderWatch < 0)
        return nullptr;
    SyncRealDevices(); // real scanners already there are no arrivals
    return std::make_unique<FolderWatchSubscription>(std::move(callback), std::move(watch), folderWatch,
                                                     realusb::WatchHotplug());
}

} // namespace platform
