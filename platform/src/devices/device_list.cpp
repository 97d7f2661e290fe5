// The device list in the machine root: one small text file per installed device, in a folder of
// its own beside the devices' sockets.
#include <algorithm>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../common/file_locks.h"
#include "../common/random_names.h"
#include "device_folder.h"
#include "../root_folders.h"
#include "platform/devices.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr std::size_t kMaxPathLength = 1024;

bool IsCleanText(std::u16string_view text)
{
    return !text.empty() && text.size() <= kMaxPathLength &&
           std::none_of(text.begin(), text.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

std::string Serialise(const DeviceEntry& entry)
{
    return "path=" + ToUtf8(entry.interfacePath) + "\ninstanceId=" + ToUtf8(entry.deviceInstanceId) +
           "\nhardwareId=" + ToUtf8(entry.hardwareId) + "\npresent=" + (entry.present ? "1" : "0") + "\nchanges=" + std::to_string(entry.presenceChanges) +
           "\nlocation=" + ToUtf8(entry.usbLocation) + "\n";
}

std::optional<DeviceEntry> ReadEntry(std::u16string_view instance)
{
    std::ifstream file(devicestore::EntryPath(instance));
    if (!file)
        return std::nullopt;
    DeviceEntry entry;
    entry.instance = std::u16string(instance);
    std::string line;
    while (std::getline(file, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::u16string value = FromUtf8(line.substr(equals + 1));
        if (key == "path")
            entry.interfacePath = value;
        else if (key == "instanceId")
            entry.deviceInstanceId = value;
        else if (key == "hardwareId")
            entry.hardwareId = value;
        else if (key == "present")
            entry.present = value == u"1";
        else if (key == "changes")
            entry.presenceChanges = static_cast<std::uint32_t>(ParseULongW(value));
        else if (key == "location")
            entry.usbLocation = value;
    }
    if (!IsCleanText(entry.interfacePath))
        return std::nullopt;
    return entry;
}

// Writes through a temporary file and a rename, so readers in other processes see either the
// old entry or the new one.
bool WriteEntry(const DeviceEntry& entry)
{
    const auto target = devicestore::EntryPath(entry.instance);
    auto temporary = target;
    temporary += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << Serialise(entry);
        if (!file.flush())
            return false;
    }
    std::error_code error;
    // Read-only to the other users whatever the umask: their clients take the presence from it.
    std::filesystem::permissions(temporary, std::filesystem::perms(0644), error);
    if (!error)
        std::filesystem::rename(temporary, target, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

} // namespace

namespace devicestore {

std::filesystem::path DeviceFolder()
{
    // Owner-only: the device sockets in it reach the devices. A refused folder gives a path
    // under a file, on which every later step fails (ENOTDIR).
    return RootFolder("devices", 0700).value_or("/dev/null/devices");
}

std::filesystem::path ListFolder()
{
    // Readable by every user who may enter the root, writable by its owner only: the clients of
    // other users that a service copy serves take the devices' presence from it.
    return RootFolder("device-list", 0755).value_or("/dev/null/device-list");
}

std::filesystem::path SocketPath(std::u16string_view instance) { return DeviceFolder() / (ToUtf8(instance) + ".sock"); }

std::filesystem::path EntryPath(std::u16string_view instance) { return ListFolder() / (ToUtf8(instance) + ".device"); }

namespace {

std::filesystem::path HostMarkPath(std::u16string_view instance) { return ListFolder() / (ToUtf8(instance) + ".host"); }

} // namespace

UniqueFd HoldHostMark(std::u16string_view instance)
{
    // A new file, locked before it takes the mark's name: a lock that a reader holds on an
    // earlier host's mark (any user may lock what it may read) is on another file then.
    const std::filesystem::path folder = ListFolder();
    UniqueFd list(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd mark(list.valid() ? ::openat(list.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644) : -1);
    const std::string made = UnguessableName(".host-");
    // Readable by all whatever the umask: every user's clients take the presence from it.
    if (!mark.valid() || ::fchmod(mark.get(), 0644) != 0 || !LockWholeFile(mark.get(), F_WRLCK, false) ||
        !LinkUnnamedFile(mark.get(), list.get(), made))
        return UniqueFd();
    if (::renameat(list.get(), made.c_str(), list.get(), HostMarkPath(instance).filename().c_str()) != 0) {
        ::unlinkat(list.get(), made.c_str(), 0);
        return UniqueFd();
    }
    return mark;
}

void ReleaseHostMark(std::u16string_view instance, UniqueFd& mark)
{
    if (!mark.valid())
        return;
    ::unlink(HostMarkPath(instance).c_str());
    mark.Reset();
}

} // namespace devicestore

namespace {

// Whether the host that marked the device as served has ended without removing its mark: the
// mark is there and its host's write lock on it is not. A read lock is no host's: any user who
// may read the mark may take one. No mark, or one that cannot be read, leaves the entry's word.
bool HostGone(std::u16string_view instance)
{
    UniqueFd mark(::open(devicestore::HostMarkPath(instance).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return mark.valid() && ::fcntl(mark.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_WRLCK;
}

// The entry as the list tells it: an emulated device whose host has gone is not present.
std::optional<DeviceEntry> ListedEntry(std::u16string_view instance)
{
    auto entry = ReadEntry(instance);
    if (entry && entry->present && entry->usbLocation.empty() && HostGone(instance))
        entry->present = false;
    return entry;
}

} // namespace

bool IsValidDeviceInstance(std::u16string_view instance)
{
    return instance.size() == 4 && std::all_of(instance.begin(), instance.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

std::u16string DeviceClassKeyPath(std::u16string_view instance)
{
    return u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\" + std::u16string(instance);
}

bool InstallDevice(const DeviceEntry& entry)
{
    if (!IsValidDeviceInstance(entry.instance) || !IsCleanText(entry.interfacePath) ||
        (!entry.deviceInstanceId.empty() && !IsCleanText(entry.deviceInstanceId)) ||
        (!entry.hardwareId.empty() && !IsCleanText(entry.hardwareId)) ||
        (!entry.usbLocation.empty() && !IsCleanText(entry.usbLocation)))
        return false;
    DeviceEntry stored = entry;
    const auto previous = ReadEntry(entry.instance);
    stored.presenceChanges = previous ? previous->presenceChanges + (previous->present != entry.present) : 0;
    return WriteEntry(stored);
}

bool RemoveDevice(std::u16string_view instance)
{
    if (!IsValidDeviceInstance(instance))
        return false;
    if (auto entry = ReadEntry(instance); entry && entry->present) {
        entry->present = false;
        ++entry->presenceChanges;
        WriteEntry(*entry);
    }
    std::error_code error;
    return std::filesystem::remove(devicestore::EntryPath(instance), error);
}

bool SetDevicePresent(std::u16string_view instance, bool present)
{
    if (!IsValidDeviceInstance(instance))
        return false;
    auto entry = ReadEntry(instance);
    if (!entry)
        return false;
    if (entry->present == present)
        return true;
    entry->present = present;
    ++entry->presenceChanges;
    return WriteEntry(*entry);
}

std::vector<DeviceEntry> ListDevices(bool presentOnly)
{
    std::vector<DeviceEntry> devices;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(devicestore::ListFolder(), error)) {
        if (item.path().extension() != ".device")
            continue;
        const std::u16string instance = FromUtf8(item.path().stem().string());
        if (!IsValidDeviceInstance(instance))
            continue;
        if (auto entry = ListedEntry(instance); entry && (entry->present || !presentOnly))
            devices.push_back(std::move(*entry));
    }
    std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) { return a.instance < b.instance; });
    return devices;
}

std::optional<DeviceEntry> FindDeviceByPath(std::u16string_view interfacePath)
{
    for (auto& entry : ListDevices(false))
        if (EqualsNoCase(entry.interfacePath, interfacePath))
            return std::move(entry);
    return std::nullopt;
}

} // namespace platform
