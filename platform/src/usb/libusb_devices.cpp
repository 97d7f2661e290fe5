// Real scanners in the device list: finding them on the bus through libusb, installing them as
// the machine set-up installs an emulated one, and following their arrival and removal.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "../common/told_once.h"
#include "../devices/device_folder.h"
#include "frame_socket.h"
#include "libusb_support.h"
#include "platform/processes.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "real_usb.h"

namespace platform {
namespace realusb {
namespace {

constexpr std::size_t kMaxSerialLength = 64;
constexpr unsigned kInstanceCount = 10000;

// A scanner seen on the bus.
struct BusScanner {
    std::u16string location;
    std::u16string serial; // its serial number, or an id made from its location
};

// Says once per place on the bus why a device with the scanner's ids is left out.
void ReportUnusable(const std::string& location, const std::string& problem)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    if (reported.insert(location + problem).second)
        LogLine("The USB device at %s has the scanner's ids but is left out: %s.\n", location.c_str(),
                     problem.c_str());
}

bool IsUsableSerial(const std::string& serial)
{
    return !serial.empty() && serial.size() <= kMaxSerialLength &&
           std::all_of(serial.begin(), serial.end(), [](unsigned char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
           });
}

// The device's serial number string; where it has none (or one unfit for a device path, or
// this user may not open the device), an id made from its place on the bus, as Windows does.
std::u16string SerialOf(libusb_device* device, const libusb_device_descriptor& descriptor, const std::string& location)
{
    std::string serial;
    libusb_device_handle* handle = nullptr;
    if (descriptor.iSerialNumber != 0 && libusb_open(device, &handle) == 0) {
        unsigned char text[kMaxSerialLength + 1] = {};
        const int length = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, text, sizeof text);
        if (length > 0)
            serial.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
        libusb_close(handle);
    }
    if (IsUsableSerial(serial))
        return FromUtf8(serial);
    std::string id = "0&" + location;
    std::replace_if(id.begin(), id.end(), [](char c) { return c == '-' || c == '.'; }, '&');
    return FromUtf8(id);
}

// The scanners on the bus whose descriptors are usable. `known` are the places of scanners
// already listed present, whose serial numbers need not be read again.
std::vector<BusScanner> ScannersOnBus(libusb_context* context, const std::set<std::u16string>& known,
                                      std::set<std::u16string>& stillThere)
{
    std::vector<BusScanner> found;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        std::uint8_t ports[8];
        const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
        if (depth < 0 || libusb_get_device_descriptor(list[i], &descriptor) != 0 ||
            descriptor.idVendor != kScannerUsbVendorId || descriptor.idProduct != kScannerUsbProductId)
            continue;
        const std::string location =
            LocationName(libusb_get_bus_number(list[i]), std::span(ports, static_cast<std::size_t>(depth)));
        libusb_config_descriptor* config = nullptr;
        std::string problem = "its configuration descriptor cannot be read";
        bool usable = libusb_get_active_config_descriptor(list[i], &config) == 0;
        if (usable) {
            usable = FindScannerInterface(*config, problem).has_value();
            libusb_free_config_descriptor(config);
        }
        if (!usable) {
            ReportUnusable(location, problem);
            continue;
        }
        const std::u16string place = FromUtf8(location);
        if (known.contains(place))
            stillThere.insert(place);
        else
            found.push_back({place, SerialOf(list[i], descriptor, location)});
    }
    if (count >= 0)
        libusb_free_device_list(list, 1);
    return found;
}

// Holds the machine root's lock on the real-device part of the list, so that processes
// syncing at once do not hand one instance to two devices.
class ListLock {
public:
    ListLock() : fd_(::open((devicestore::DeviceFolder() / ".real-devices.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_.valid())
            ::flock(fd_.get(), LOCK_EX);
    }

private:
    usbwire::UniqueFd fd_; // closing it releases the lock
};

std::u16string LowestFreeInstance(const std::vector<DeviceEntry>& entries)
{
    for (unsigned index = 0; index < kInstanceCount; ++index) {
        char name[8];
        std::snprintf(name, sizeof name, "%04u", index);
        const std::u16string instance = FromUtf8(name);
        if (std::none_of(entries.begin(), entries.end(), [&](const DeviceEntry& e) { return e.instance == instance; }))
            return instance;
    }
    return {};
}

// Lists the scanner as present; returns its instance when it is installed for the first time.
std::optional<std::u16string> Install(const BusScanner& scanner, std::vector<DeviceEntry>& entries)
{
    const DeviceEntry sample = ScannerDeviceEntry(u"", scanner.serial);
    auto earlier = std::find_if(entries.begin(), entries.end(), [&](const DeviceEntry& e) {
        return !e.usbLocation.empty() && e.deviceInstanceId == sample.deviceInstanceId;
    });
    const std::u16string instance = earlier != entries.end() ? earlier->instance : LowestFreeInstance(entries);
    if (instance.empty())
        return std::nullopt;
    DeviceEntry entry = ScannerDeviceEntry(instance, scanner.serial);
    entry.usbLocation = scanner.location;
    if (earlier != entries.end()) {
        InstallDevice(entry); // its class key stays as installed
        *earlier = entry;
        return std::nullopt;
    }
    if (!InstallScannerDevice(entry, ScannerFriendlyName(static_cast<unsigned>(ParseIntW(instance)))))
        return std::nullopt;
    entries.push_back(entry);
    return instance;
}

// Completes the installation of newly installed scanners with the registered installer. Runs
// without the list's lock: the installer enumerates the devices too.
void RunInstaller(const std::vector<std::u16string>& instances)
{
    constexpr DWORD kInstallerWaitMs = 60000;
    const auto program = instances.empty() ? std::nullopt : ScannerInstaller();
    if (!program)
        return;
    for (const std::u16string& instance : instances) {
        HANDLE installer = SpawnProcess(*program, {u"install-device", instance});
        if (!installer) {
            LogLine("The scanner installer %s cannot be started for instance %s.\n", program->c_str(),
                         ToUtf8(instance).c_str());
            continue;
        }
        WaitForSingleObject(installer, kInstallerWaitMs);
        CloseHandle(installer);
    }
}

// Calls SyncRealDevices whenever libusb reports a scanner arriving or leaving.
class LibusbHotplugWatch : public HotplugWatch {
public:
    explicit LibusbHotplugWatch(libusb_context* context) : context_(context) { thread_ = std::thread([this] { Run(); }); }

    bool Register()
    {
        return libusb_hotplug_register_callback(
                   context_,
                   static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                   LIBUSB_HOTPLUG_NO_FLAGS, kScannerUsbVendorId, kScannerUsbProductId, LIBUSB_HOTPLUG_MATCH_ANY,
                   &LibusbHotplugWatch::OnEvent, this, &callback_) == LIBUSB_SUCCESS;
    }

    ~LibusbHotplugWatch() override
    {
        if (callback_)
            libusb_hotplug_deregister_callback(context_, callback_);
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    // On libusb's event thread, where no other libusb call may be made: hand over to Run.
    static int LIBUSB_CALL OnEvent(libusb_context*, libusb_device*, libusb_hotplug_event, void* self)
    {
        auto* watch = static_cast<LibusbHotplugWatch*>(self);
        {
            std::lock_guard lock(watch->mutex_);
            watch->pending_ = true;
        }
        watch->changed_.notify_all();
        return 0;
    }

    void Run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return pending_ || stop_; });
            if (stop_)
                return;
            pending_ = false;
            lock.unlock();
            SyncRealDevices();
            lock.lock();
        }
    }

    libusb_context* const context_;
    libusb_hotplug_callback_handle callback_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace

std::unique_ptr<HotplugWatch> WatchHotplug()
{
    libusb_context* context = Context();
    if (!context || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return nullptr;
    auto watch = std::make_unique<LibusbHotplugWatch>(context);
    if (!watch->Register())
        return nullptr;
    return watch;
}

} // namespace realusb

void SyncRealDevices()
{
    libusb_context* context = realusb::Context();
    if (!context)
        return;
    std::vector<std::u16string> installed;
    {
        realusb::ListLock lock;
        std::vector<DeviceEntry> entries = ListDevices(false);
        std::set<std::u16string> known;
        for (const DeviceEntry& entry : entries)
            if (!entry.usbLocation.empty() && entry.present)
                known.insert(entry.usbLocation);
        std::set<std::u16string> stillThere;
        const auto arrived = realusb::ScannersOnBus(context, known, stillThere);
        for (const DeviceEntry& entry : entries)
            if (!entry.usbLocation.empty() && entry.present && !stillThere.contains(entry.usbLocation))
                SetDevicePresent(entry.instance, false);
        for (const auto& scanner : arrived)
            if (auto instance = realusb::Install(scanner, entries))
                installed.push_back(std::move(*instance));
    }
    realusb::RunInstaller(installed);
}

} // namespace platform
