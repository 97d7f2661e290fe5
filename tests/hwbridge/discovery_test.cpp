// Device discovery and friendly names: matching the model's started device, the retries with
// their sleeps, the list of all units and the profile copies of numbered units.
#include <fstream>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "scanner_fixture.h"

namespace {

using namespace hwbridge;
using bridge_testing::InstallTestDevice;
using bridge_testing::TestDevice;

// Drives the scanner object directly, without COM, against test devices and registry values that
// each test sets up. Installed runs the search for a started unit, while Command sends the
// commands that list the units or choose one by number. Both work on the same friendly name inside
// the scanner: a command sets it and the next search matches devices against it. The fixture's
// clock counts the sleeps, which shows how often a failed read was retried.
class DiscoveryTest : public bridge_testing::BridgeTest {
protected:
    std::u16string FriendlyName() { return std::u16string(platform::BstrView(scanner_.FriendlyNameText())); }
    LONG Installed()
    {
        // The start value is neither 0 nor 1, so a search that leaves the status unwritten is
        // noticed. The helper also demands S_OK, so the test of a failing search calls the scanner
        // itself.
        LONG status = -1;
        EXPECT_EQ(scanner_.FindInstalledDevice(&status), S_OK);
        return status;
    }
    KPSTATUS Command(KPSCANCOMMAND command, KPSCANINFO* info)
    {
        KPSTATUS status = 99;
        EXPECT_EQ(scanner_.DispatchScanCommand(command, info, &status), S_OK);
        return status;
    }
    std::u16string ProfileFile(const std::u16string& name)
    {
        // Builds a Windows path and puts the name in unchanged; callers pass it through HostPath
        // before using it with the standard file functions.
        char16_t folder[MAX_PATH] = {};
        SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder);
        return std::u16string(folder) + u"\\Corvane\\Pushlet 4.0\\Profiles\\" + name + u".kp";
    }

    bridge_testing::TestScanner scanner_;
};

TEST_F(DiscoveryTest, StartedDeviceOfTheModelIsFoundWithItsDataSource)
{
    // Finding no device is a normal result: the call succeeds and reports status 0.
    EXPECT_EQ(Installed(), 0);
    InstallTestDevice({});
    EXPECT_EQ(Installed(), 1);
    EXPECT_EQ(scanner_.DataSourcePath(), bridge_testing::DataSourcePath());
    // Registry paths ignore case, so the key is compared that way.
    EXPECT_TRUE(platform::EqualsNoCase(scanner_.ClassKeyPath(), platform::DeviceClassKeyPath(u"0000")));
    // All values were there at the first read, so nothing had to wait.
    EXPECT_EQ(clock_.slept, 0u);
    KPSCANINFO info{};
    Command(KPSCAN_GET_SCANNER_TYPE, &info);
    EXPECT_EQ(info.Value, 1);
}

TEST_F(DiscoveryTest, DevicesThatDoNotCount)
{
    struct Case {
        const char* what;
        TestDevice device;
    };
    // Each row departs from a matching device in one respect: its started state, its hardware id
    // or its name. Fields left out keep the defaults of TestDevice.
    const Case cases[] = {
        {"not started", {u"0000", u"Norvy Q480 Scanner", false}},
        {"another model", {u"0000", u"Norvy Q480 Scanner", true, u"USB\\VID_1A2B&PID_0999"}},
        {"another unit's name", {u"0000", u"Norvy Q480 Scanner #2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallTestDevice(c.device);
        EXPECT_EQ(Installed(), 0);
        // The rows share one instance number, so the device is removed before the next row
        // installs its own.
        platform::RemoveDevice(u"0000");
    }
}

TEST_F(DiscoveryTest, MissingValuesAreRetriedAndLeaveEmptyTexts)
{
    InstallTestDevice({u"0000", u"Norvy Q480 Scanner", true, u"USB\\VID_1A2B&PID_0507", false});
    // The unit still counts as installed although its data source cannot be read; just the path
    // stays empty.
    EXPECT_EQ(Installed(), 1);
    EXPECT_TRUE(scanner_.DataSourcePath().empty());
    EXPECT_EQ(clock_.sleeps, 6); // six reads, a sleep after each failed one
    // Six sleeps of 500 ms make 3000.
    EXPECT_EQ(clock_.slept, 3000u);

    // A name that cannot be read is retried too, for devices of the imaging class.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(u"0000").c_str(), 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    RegDeleteValueW(key, u"FriendlyName");
    RegCloseKey(key);
    // Only the number of sleeps is reset, as the check below does not use the total time.
    clock_.sleeps = 0;
    EXPECT_EQ(Installed(), 0);
    EXPECT_EQ(clock_.sleeps, 6);
}

TEST_F(DiscoveryTest, MalformedNamesCountAsMissing)
{
    InstallTestDevice({});
    const std::u16string key = platform::DeviceClassKeyPath(u"0000");
    HKEY handle = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &handle), ERROR_SUCCESS);
    const char16_t unterminated[] = u"Norvy Q480 Scanner";
    // The size leaves out the final two bytes, the terminating null: 36 bytes are stored for 18
    // characters. The text would otherwise match, so the missing terminator alone makes the name
    // unusable.
    RegSetValueExW(handle, u"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated),
                   sizeof(unterminated) - 2);
    EXPECT_EQ(Installed(), 0);
    const std::u16string tooLong(300, u'x');
    // This value does carry its terminator, (300 + 1) * 2 = 602 bytes, so here the length is what
    // is tested.
    RegSetValueExW(handle, u"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(tooLong.c_str()),
                   static_cast<DWORD>((tooLong.size() + 1) * 2));
    EXPECT_EQ(Installed(), 0);
    const DWORD number = 1;
    // The last case has the wrong registry type: a number where a string is expected.
    RegSetValueExW(handle, u"FriendlyName", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    EXPECT_EQ(Installed(), 0);
    RegCloseKey(handle);
}

TEST_F(DiscoveryTest, UnitsAreListedAndNumberedProfilesCopied)
{
    InstallTestDevice({u"0000", u"Norvy Q480 Scanner"});
    InstallTestDevice({u"0001", u"Norvy Q480 Scanner #2", false}); // listed though not started
    const std::u16string base = ProfileFile(u"Norvy Q480 Scanner");
    // The folder is the path up to its last backslash. The base profile has to exist, because it
    // is the source from which the numbered unit's copy is made.
    ASSERT_TRUE(std::filesystem::create_directories(*platform::HostPath(base.substr(0, base.find_last_of(u'\\')))));
    std::ofstream(*platform::HostPath(base)) << "profile";

    ASSERT_EQ(Command(KPSCAN_PUT_LIST_IN_FRIENDLY_NAME, nullptr), 0u);
    // Listing replaces the friendly name with all names joined by colons, which is why the search
    // below finds nothing until a number is set.
    EXPECT_EQ(FriendlyName(), u"Norvy Q480 Scanner:Norvy Q480 Scanner #2");
    EXPECT_TRUE(PathFileExistsW(ProfileFile(u"Norvy Q480 Scanner #2").c_str()));
    EXPECT_EQ(Installed(), 0); // the list is no unit's name

    KPSCANINFO info{};
    // The number selects the name: 2 gives the ending "#2", and 0, used at the end, gives the
    // plain name.
    info.Value = 2;
    ASSERT_EQ(Command(KPSCAN_SET_FRIENDLY_NUMBER, &info), 0u);
    EXPECT_EQ(FriendlyName(), u"Norvy Q480 Scanner #2");
    EXPECT_EQ(Installed(), 0); // unit 2 is not started
    // Marking the device as present is enough: the next search finds it, and the class key moves
    // to instance 0001.
    platform::SetDevicePresent(u"0001", true);
    EXPECT_EQ(Installed(), 1);
    EXPECT_TRUE(platform::EqualsNoCase(scanner_.ClassKeyPath(), platform::DeviceClassKeyPath(u"0001")));
    info.Value = 0;
    Command(KPSCAN_SET_FRIENDLY_NUMBER, &info);
    EXPECT_EQ(FriendlyName(), u"Norvy Q480 Scanner");
}

TEST_F(DiscoveryTest, ListSkipsAUnitWithoutClassKeyAtOnceAndRetriesOneWithoutName)
{
    InstallTestDevice({u"0000", u"Norvy Q480 Scanner"});
    InstallTestDevice({u"0001", u"Norvy Q480 Scanner #2"});
    const std::u16string second = platform::DeviceClassKeyPath(u"0001");
    // The device itself stays installed and loses just its class key. With no key to read there is
    // nothing to retry, so no sleep follows.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, second.c_str()), ERROR_SUCCESS);
    Command(KPSCAN_PUT_LIST_IN_FRIENDLY_NAME, nullptr);
    EXPECT_EQ(FriendlyName(), u"Norvy Q480 Scanner");
    EXPECT_EQ(clock_.sleeps, 0);

    // A key without the name is read six times, a sleep after each failed read.
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, second, u"Uninstalled", 0), ERROR_SUCCESS);
    // Writing the Uninstalled value has created the key again, now without a name. The unit is
    // still left out of the list, but after the full set of retries.
    Command(KPSCAN_PUT_LIST_IN_FRIENDLY_NAME, nullptr);
    EXPECT_EQ(FriendlyName(), u"Norvy Q480 Scanner");
    EXPECT_EQ(clock_.sleeps, 6);
}

TEST_F(DiscoveryTest, UninstalledUnitsAndUnsafeNamesGetNoProfileCopy)
{
    // The number in the name is 3 although the instance is 0000: the two are independent.
    InstallTestDevice({u"0000", u"Norvy Q480 Scanner #3"});
    InstallTestDevice({u"0001", u"Norvy Q480 Scanner #4\\..\\..\\x"});
    platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(u"0000"), u"Uninstalled", 1);
    const std::u16string base = ProfileFile(u"Norvy Q480 Scanner");
    ASSERT_TRUE(std::filesystem::create_directories(*platform::HostPath(base.substr(0, base.find_last_of(u'\\')))));
    std::ofstream(*platform::HostPath(base)) << "profile";
    Command(KPSCAN_PUT_LIST_IN_FRIENDLY_NAME, nullptr);
    // The list shows both names unchanged; neither the Uninstalled mark nor backslashes keep a
    // unit out of it.
    EXPECT_EQ(FriendlyName(), u"Norvy Q480 Scanner #3:Norvy Q480 Scanner #4\\..\\..\\x");
    EXPECT_FALSE(PathFileExistsW(ProfileFile(u"Norvy Q480 Scanner #3").c_str()));
    EXPECT_FALSE(PathFileExistsW(ProfileFile(u"x").c_str()));
}

TEST_F(DiscoveryTest, ListWithoutUnitsIsNull)
{
    Command(KPSCAN_PUT_LIST_IN_FRIENDLY_NAME, nullptr);
    // With no units the text is a null pointer, not an empty string.
    EXPECT_EQ(scanner_.FriendlyNameText(), nullptr);
    // The start value 5 shows that the failing search still writes the status, as 0.
    LONG status = 5;
    EXPECT_EQ(scanner_.FindInstalledDevice(&status), E_FAIL); // multi-scanner matching needs a name
    EXPECT_EQ(status, 0);
}

} // namespace
