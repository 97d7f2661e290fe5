// Removal of stale copies by a running service copy: device events of other devices or kinds
// remove nothing; an arrival of this model unregisters and deletes a copy no device key names,
// or, when a copy in use shares its class digit, deletes only its service and AppID name; the
// data sources no key names go with their companions; nothing goes when the class key cannot
// be read.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "installed_copies.h"
#include "platform/devices.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/text.h"
#include "temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using namespace installed_copies;

constexpr char16_t kRunning[] = u"scanhalsvc_0002_2";
constexpr char16_t kStale[] = u"scanhalsvc_0001_1";
constexpr char16_t kClass1[] = u"{437FEF66-1CDD-42F5-9F90-620D1EB35167}";
constexpr char16_t kImagingClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr char16_t kOtherQ480[] = u"\\\\?\\usb#vid_1a2b&pid_0507#4800000000007#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

// The data sources: named by every device key (the first, in another case), and named by none.
const char16_t* const kKeptSources[] = {u"C:\\Windows\\twain_32\\Q480\\Q480.ds", u"C:\\Windows\\twain_64\\Q480\\Q480.ds"};
const char16_t* const kStaleSources[] = {u"C:\\Windows\\twain_32\\Q480\\Q480old.ds", u"C:\\Windows\\twain_32\\Q480\\Q480old.dll",
                                         u"C:\\Windows\\twain_64\\Q480\\Q480old.ds", u"C:\\Windows\\twain_64\\Q480\\Q480old.dll"};

// A device-interface broadcast of an imaging device, as the system sends it.
std::vector<std::uint8_t> Broadcast(const std::u16string& name)
{
    const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
    std::vector<std::uint8_t> data(nameOffset + (name.size() + 1) * 2);
    DEV_BROADCAST_DEVICEINTERFACE_W header{};
    header.dbcc_size = static_cast<DWORD>(data.size());
    header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    header.dbcc_classguid = GUID_DEVINTERFACE_IMAGE;
    std::memcpy(data.data(), &header, nameOffset);
    std::memcpy(data.data() + nameOffset, name.data(), name.size() * 2);
    return data;
}

class StaleCopiesTest : public testing_support::MachineRootTest {
protected:
    // Copies 0001_1 and 0002_2 installed, then the first device uninstalled (its copy stays,
    // stale); the second copy, with its scanner unplugged, is the one a test runs as a service.
    void SetUp() override
    {
        ASSERT_EQ(MachineSetUp("install", "1"), 0);
        ASSERT_EQ(MachineSetUp("install", "2"), 0);
        stale_ = HalPath(u"0001");
        ASSERT_TRUE(platform::RemoveDevice(u"0001"));
        ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(u"0001").c_str()), ERROR_SUCCESS);
        ASSERT_TRUE(platform::SetDevicePresent(u"0002", false));
        // Data sources differ from the key's spelling in case only.
        ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(u"0002"),
                                                u"TWAIN_DS_PATH", u"c:\\windows\\TWAIN_32\\q480\\Q480.DS"),
                  ERROR_SUCCESS);
        for (const char16_t* source : kKeptSources)
            Place(source);
        for (const char16_t* source : kStaleSources)
            Place(source);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Corvane\\Q480", u"ImagingDeviceID",
                                                u"ROOT\\IMAGE\\0009"),
                  ERROR_SUCCESS);
    }

    static void StartRunningCopy()
    {
        ASSERT_EQ(Sc("start", kRunning), 0);
        ASSERT_EQ(StateAfter(kRunning, SERVICE_START_PENDING), static_cast<DWORD>(SERVICE_RUNNING));
    }
    void TearDown() override { StopAndWait(kRunning); }

    static void Place(const std::u16string& windowsPath)
    {
        const fs::path file = HostFile(windowsPath);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "data source";
    }

    // Sends a device event to the running copy; it returns after the clean-up.
    static void Send(DWORD eventType, const std::u16string& deviceName)
    {
        ASSERT_EQ(platform::SendServiceControl(kRunning, SERVICE_CONTROL_DEVICEEVENT, eventType, Broadcast(deviceName)),
                  static_cast<DWORD>(NO_ERROR));
    }

    // The stale copy, its service and its registration, and the unnamed data sources, are all there.
    void ExpectNothingRemoved() const
    {
        EXPECT_TRUE(fs::exists(HostFile(stale_)));
        EXPECT_TRUE(ServiceCommand(kStale));
        EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"AppID\\scanhalsvc_0001_1.EXE"));
        for (const char16_t* source : kStaleSources)
            EXPECT_TRUE(fs::exists(HostFile(source))) << platform::ToUtf8(source);
    }

    // The stale copy's file, service and AppID name are gone, and the unnamed data sources;
    // the running copy and the named data sources stay.
    void ExpectStaleRemoved() const
    {
        EXPECT_FALSE(fs::exists(HostFile(stale_)));
        EXPECT_FALSE(ServiceCommand(kStale));
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"AppID\\scanhalsvc_0001_1.EXE"));
        for (const char16_t* source : kStaleSources)
            EXPECT_FALSE(fs::exists(HostFile(source))) << platform::ToUtf8(source);
        EXPECT_TRUE(fs::exists(HostFile(HalPath(u"0002"))));
        EXPECT_TRUE(ServiceCommand(kRunning));
        for (const char16_t* source : kKeptSources)
            EXPECT_TRUE(fs::exists(HostFile(source))) << platform::ToUtf8(source);
    }

    static bool Class1Registered()
    {
        return platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(kClass1));
    }

    std::u16string stale_;
};

TEST_F(StaleCopiesTest, OtherDevicesAndEventsRemoveNothingAndAnArrivalOfTheModelUnregistersTheStaleCopy)
{
    const struct {
        const char* what;
        DWORD eventType;
        const char16_t* device;
    } ignored[] = {
        {"another vendor's scanner", DBT_DEVICEARRIVAL,
         u"\\\\?\\usb#vid_04b8&pid_0142#5#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"},
        {"another product of the vendor", DBT_DEVICEARRIVAL,
         u"\\\\?\\usb#vid_1a2b&pid_0508#5#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"},
        {"a root device of another id", DBT_DEVICEARRIVAL, u"\\\\?\\ROOT#IMAGE#0008#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"},
        {"the removal of a scanner of the model", DBT_DEVICEREMOVECOMPLETE, kOtherQ480},
        {"another event of a scanner of the model", 0x8003, kOtherQ480},
    };
    StartRunningCopy();
    for (const auto& event : ignored) {
        SCOPED_TRACE(event.what);
        Send(event.eventType, event.device);
        ExpectNothingRemoved();
    }

    Send(DBT_DEVICEARRIVAL, kOtherQ480);
    ExpectStaleRemoved();
    EXPECT_FALSE(Class1Registered()); // its own unregistration ran
}

TEST_F(StaleCopiesTest, CopySharingItsDigitWithACopyInUseKeepsTheClassRegistration)
{
    ASSERT_EQ(MachineSetUp("install", "11"), 0); // scanhalsvc_0011_1, in use, holds digit 1's class
    ASSERT_TRUE(platform::SetDevicePresent(u"0011", false));
    StartRunningCopy();
    Send(DBT_DEVICEARRIVAL, u"\\\\?\\ROOT#IMAGE#0009#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    ExpectStaleRemoved();
    EXPECT_EQ(platform::RegistryReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(kClass1) + u"\\LocalServer32",
                                           u""),
              u"\"" + HalPath(u"0011") + u"\"");
    EXPECT_TRUE(fs::exists(HostFile(HalPath(u"0011"))));
    EXPECT_TRUE(ServiceCommand(u"scanhalsvc_0011_1"));
}

TEST_F(StaleCopiesTest, NothingIsRemovedWhenTheDeviceKeysCannotBeRead)
{
    StartRunningCopy();
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kImagingClassKey), ERROR_SUCCESS);
    Send(DBT_DEVICEARRIVAL, kOtherQ480);
    ExpectNothingRemoved();
    EXPECT_TRUE(fs::exists(HostFile(u"C:\\Program Files\\Corvane\\Q480\\scanhalsvc_0002_2.exe")));
    EXPECT_TRUE(Class1Registered());
}

} // namespace
