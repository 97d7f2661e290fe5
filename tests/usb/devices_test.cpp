// The device list: SetupAPI enumeration, class keys, installation of the emulated scanner, and
// arrival and removal notifications across processes.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "emulator/installation.h"
#include "platform/devices.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "temp_machine_root.h"

namespace {

using Devices = testing_support::MachineRootTest;

// Exercises the emulated SetupAPI device list from installation to removal. Tests install scanners
// under a temporary machine root, then check what enumeration, the class key and the event
// subscriptions report. Records passed to the SetupAPI calls come from Sized, because those calls
// check cbSize before anything else is of use. Events are handed from the subscription's callback
// to the test through EventLog, which waits for a total count and not for the next event. A child
// process toggles a device to show that notices cross process boundaries.
template <class T>
T Sized()
{
    T record{};
    record.cbSize = sizeof(T);
    return record;
}

// The interface paths that a DIGCF_DEVICEINTERFACE list of the imaging class yields, the way
// the driver's enumeration walks it: a fresh list per index, size probe, then the detail.
std::vector<std::u16string> EnumeratePaths(DWORD flags)
{
    std::vector<std::u16string> paths;
    // The index alone carries the walk from one list to the next. The loop ends only when an
    // enumeration fails, which must be with ERROR_NO_MORE_ITEMS; with two devices, index 2 ends
    // it.
    for (DWORD index = 0;; ++index) {
        HDEVINFO list = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, flags);
        EXPECT_NE(list, INVALID_DEVINFO_HANDLE);
        auto data = Sized<SP_DEVICE_INTERFACE_DATA>();
        if (!SetupDiEnumDeviceInterfaces(list, nullptr, &GUID_DEVINTERFACE_IMAGE, index, &data)) {
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
            SetupDiDestroyDeviceInfoList(list);
            return paths;
        }
        DWORD needed = 0;
        // The size probe is meant to fail: with no buffer it reports the bytes needed for the
        // header and the path.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(list, &data, nullptr, 0, &needed, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<std::uint8_t> buffer(needed);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize is the size of the fixed structure, not of the buffer: a 4-byte DWORD and one
        // 2-byte character, padded to 8.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        EXPECT_EQ(detail->cbSize, 8u);
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(list, &data, detail, needed, nullptr, nullptr));
        // Copies the path out, as the buffer ends with this round.
        paths.emplace_back(detail->DevicePath);
        SetupDiDestroyDeviceInfoList(list);
    }
}

TEST_F(Devices, EnumerationListsInstalledDevicesAndOnlyPresentOnesOnRequest)
{
    EXPECT_TRUE(EnumeratePaths(DIGCF_DEVICEINTERFACE | DIGCF_PRESENT).empty());

    const auto first = emulator::IdentityFor(0), second = emulator::IdentityFor(1);
    // Installed in reverse, so the expected order cannot come from the order of installation.
    ASSERT_TRUE(emulator::InstallScanner(second));
    ASSERT_TRUE(emulator::InstallScanner(first));
    EXPECT_EQ(EnumeratePaths(DIGCF_DEVICEINTERFACE | DIGCF_PRESENT),
              (std::vector<std::u16string>{first.interfacePath, second.interfacePath}))
        << "listed in class-key instance order";

    // An absent device stays installed: it drops out of the DIGCF_PRESENT list but still counts in
    // the full one, hence 1 and then 2 paths.
    ASSERT_TRUE(platform::SetDevicePresent(first.instance, false));
    EXPECT_EQ(EnumeratePaths(DIGCF_DEVICEINTERFACE | DIGCF_PRESENT), (std::vector<std::u16string>{second.interfacePath}));
    EXPECT_EQ(EnumeratePaths(DIGCF_DEVICEINTERFACE).size(), 2u);

    GUID other = GUID_DEVINTERFACE_IMAGE;
    // One flipped bit is enough to make a different interface class.
    other.Data1 ^= 1;
    HDEVINFO list = SetupDiGetClassDevsW(&other, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    auto data = Sized<SP_DEVICE_INTERFACE_DATA>();
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &other, 0, &data)) << "another class has no devices";
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
}

TEST_F(Devices, SetupCallsRefuseBadHandlesAndBuffers)
{
    ASSERT_TRUE(emulator::InstallScanner(emulator::IdentityFor(0)));
    HDEVINFO list = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
    auto data = Sized<SP_DEVICE_INTERFACE_DATA>();
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &GUID_DEVINTERFACE_IMAGE, 0, &data));

    // The buffer is ample, so the refusal can only come from the wrong cbSize: 6 is the
    // structure's size without its padding.
    std::vector<std::uint8_t> buffer(1024);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = 6;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(list, &data, detail, 1024, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);

    auto wrongSize = Sized<SP_DEVICE_INTERFACE_DATA>();
    wrongSize.cbSize = 4;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &GUID_DEVINTERFACE_IMAGE, 0, &wrongSize));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // DIGCF_PRESENT without DIGCF_DEVICEINTERFACE is refused for this class, and the failure value
    // is INVALID_DEVINFO_HANDLE, not null.
    EXPECT_EQ(SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_PRESENT), INVALID_DEVINFO_HANDLE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);

    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    // The handle is used on purpose after its list is gone: both destroying and enumerating must
    // fail with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &GUID_DEVINTERFACE_IMAGE, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Reads a text value, or gives a marker when it is absent, too long for the buffer or not REG_SZ,
// so that a comparison fails with a readable difference.
std::u16string ReadString(HKEY key, const char16_t* name)
{
    // Zeroed, so a shorter value ends properly even if it was stored without a terminator. The
    // size passed is in bytes, 2048 for 1024 characters.
    char16_t text[1024] = {};
    DWORD size = sizeof text, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS || type != REG_SZ)
        return u"<missing>";
    return text;
}

TEST_F(Devices, InstallationWritesTheClassKeyTheSystemReads)
{
    // Identity 1 is the second scanner: its friendly name ends in #2, while its class-key instance
    // is 0001.
    const auto identity = emulator::IdentityFor(1);
    ASSERT_TRUE(emulator::InstallScanner(identity));
    EXPECT_EQ(identity.interfacePath, u"\\\\?\\usb#vid_1a2b&pid_0507#4800000000001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");

    HDEVINFO list = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    auto device = Sized<SP_DEVINFO_DATA>();
    ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 0, &device));
    HKEY key = SetupDiOpenDevRegKey(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    // A failed open gives the invalid handle value, not null, so a null check would miss it.
    ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_DEVINFO_HANDLE));
    const std::pair<const char16_t*, std::u16string> expected[] = {
        {u"FriendlyName", u"Norvy Q480 Scanner #2"},
        {u"SymbolicName", identity.interfacePath},
        {u"DeviceInstanceID", u"USB\\VID_1A2B&PID_0507\\4800000000001"},
        {u"HAL_MODEL", u"Q480"},
        {u"HAL_PATH", u"C:\\Program Files\\Corvane\\Q480\\scanhalsvc_0001_1.exe"},
        {u"TWAIN_DS_PATH", u"C:\\Windows\\twain_32\\Q480\\Q480.ds"},
        {u"TWAIN_64_PATH", u"C:\\Windows\\twain_64\\Q480\\Q480.ds"},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(ReadString(key, name), value);
    RegCloseKey(key);

    char16_t driver[128] = {};
    DWORD type = 0, needed = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(list, &device, SPDRP_DRIVER, &type, reinterpret_cast<BYTE*>(driver),
                                                  sizeof driver, &needed));
    // The driver property is the class GUID and the instance, which together name the class key
    // that was read above.
    EXPECT_EQ(std::u16string(driver), u"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0001");
    // Even when the buffer is too small, the property's type must be reported along with the
    // error.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(list, &device, SPDRP_HARDWAREID, &type, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(type, REG_MULTI_SZ);
    SetupDiDestroyDeviceInfoList(list);

    EXPECT_TRUE(emulator::UninstallScanner(identity.instance));
    EXPECT_FALSE(platform::RegistryReadString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(u"0001"), u"SymbolicName"));
    EXPECT_TRUE(platform::ListDevices(false).empty());
    // The first removal took the class key and the list entry, so a second one finds nothing and
    // says so.
    EXPECT_FALSE(emulator::UninstallScanner(identity.instance));
}

// Collects the events of one subscription for the test thread.
class EventLog {
public:
    void Add(DWORD type, const std::u16string& path)
    {
        std::lock_guard lock(mutex_);
        events_.emplace_back(type, path);
        changed_.notify_all();
    }
    // Waits up to 10 seconds for the total since the log was made and returns a copy. After a
    // timeout the copy holds fewer events, so callers check its size before indexing. A count of 0
    // returns at once.
    std::vector<std::pair<DWORD, std::u16string>> WaitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        // The predicate is tested before waiting and after each wake-up, so events added earlier
        // and spurious wake-ups are both handled.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
        return events_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<DWORD, std::u16string>> events_;
};

Q480_TEST_CHILD(devices_toggle)
{
    // The exit code is 0 only if the removal and then the arrival were both recorded.
    const auto instance = emulator::IdentityFor(0).instance;
    return platform::SetDevicePresent(instance, false) && platform::SetDevicePresent(instance, true) ? 0 : 1;
}

TEST_F(Devices, ArrivalAndRemovalReachSubscribersFromAnyProcess)
{
    const auto identity = emulator::IdentityFor(0);
    // Declared before the subscription, whose callback refers to it, so it is destroyed after it.
    EventLog log;
    auto subscription = platform::SubscribeDeviceEvents([&](DWORD type, const std::u16string& path) { log.Add(type, path); });
    ASSERT_TRUE(subscription);

    ASSERT_TRUE(emulator::InstallScanner(identity));
    auto events = log.WaitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(DBT_DEVICEARRIVAL, identity.interfacePath));

    testing_support::ChildProcess child("devices_toggle");
    ASSERT_EQ(child.Wait(), 0);
    // Three in all: the installation's arrival, then the child's removal and arrival.
    events = log.WaitFor(3);
    ASSERT_GE(events.size(), 3u) << "a quick unplug and replug is still a removal and an arrival";
    EXPECT_EQ(events[1].first, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(events[2].first, DBT_DEVICEARRIVAL);

    // Unsubscribed before the uninstallation, whose removal would otherwise come as a fourth
    // event.
    subscription.reset();
    ASSERT_TRUE(emulator::UninstallScanner(identity.instance));
    // Leaves time for a stray event to arrive, as its absence cannot be waited for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.WaitFor(0).size(), 3u) << "nothing is delivered after unsubscribing";
}

// The list's folder removed under a subscription and made again: arrivals in the new folder
// still reach the subscriber.
TEST_F(Devices, ArrivalInTheListsFolderMadeAgainReachesTheSubscriber)
{
    const auto identity = emulator::IdentityFor(0);
    EventLog log;
    auto subscription = platform::SubscribeDeviceEvents([&](DWORD type, const std::u16string& path) { log.Add(type, path); });
    ASSERT_TRUE(subscription);
    std::error_code error;
    // Taken away while the subscription is live; the installation below makes the folder again,
    // and a subscriber still tied to the removed one would miss the arrival.
    std::filesystem::remove_all(platform::MachineRoot() / "device-list", error);
    ASSERT_FALSE(error);

    ASSERT_TRUE(emulator::InstallScanner(identity));
    const auto events = log.WaitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(DBT_DEVICEARRIVAL, identity.interfacePath));
    ASSERT_TRUE(emulator::UninstallScanner(identity.instance));
}

} // namespace
