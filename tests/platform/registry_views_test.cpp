// Registry views: the 32-bit view of Software, and the classes root merged from user and machine.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "registry_fixture.h"

namespace {

using registry_testing::RegistryTest;
using registry_testing::SubkeyNames;
using Names = std::vector<std::u16string>;
using platform::RegistryReadDword;
using platform::RegistryReadString;
using platform::RegistryWriteDword;
using platform::RegistryWriteString;

TEST_F(RegistryTest, TheThirtyTwoBitViewKeepsSoftwareUnderWow6432Node)
{
    // The same path and value name are written once per view with different numbers, 0x8000 in the
    // 32-bit view and 1 in the default one. Each read below then shows by its number which view it
    // reached, and the second write must not overwrite the first.
    ASSERT_EQ(RegistryWriteDword(HKEY_LOCAL_MACHINE, u"Software\\Corvane\\Q480", u"DisableButtons", 0x8000,
                                 KEY_WOW64_32KEY),
              ERROR_SUCCESS);
    ASSERT_EQ(RegistryWriteDword(HKEY_LOCAL_MACHINE, u"Software\\Corvane\\Q480", u"DisableButtons", 1), ERROR_SUCCESS);

    // Naming the WOW6432Node key outright reaches the 32-bit data without any view flag.
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, u"Software\\WOW6432Node\\Corvane\\Q480", u"DisableButtons"),
              0x8000u);
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, u"software\\corvane\\q480", u"DisableButtons", KEY_WOW64_32KEY),
              0x8000u);
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, u"Software\\Corvane\\Q480", u"DisableButtons", KEY_WOW64_64KEY),
              1u);
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, u"Software\\Corvane\\Q480", u"DisableButtons"), 1u)
        << "a 64-bit process reads the 64-bit view by default";
    // A path that names WOW6432Node itself is not redirected twice.
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, u"Software\\WOW6432Node\\Corvane\\Q480", u"DisableButtons",
                                KEY_WOW64_32KEY),
              0x8000u);
}

TEST_F(RegistryTest, ViewsApplyBelowAnOpenHandleAndOnlyToSoftware)
{
    RegistryWriteDword(HKEY_LOCAL_MACHINE, u"Software\\Corvane\\Q480\\SleepTime", u"Max", 32, KEY_WOW64_32KEY);
    HKEY software = Open(HKEY_LOCAL_MACHINE, u"Software");
    // The flag works on a relative open too, although the parent handle was opened without it.
    HKEY redirected = Open(software, u"Corvane", KEY_READ | KEY_WOW64_32KEY);
    // Below a handle opened in the 32-bit view, paths stay in that view.
    EXPECT_EQ(RegistryReadDword(redirected, u"Q480\\SleepTime", u"Max"), 32u);
    // "Corvane" was created in the 32-bit view only, so the same handle does not find it when the
    // flag is missing.
    EXPECT_EQ(TryOpen(software, u"Corvane"), ERROR_FILE_NOT_FOUND);

    // Outside Software the flag changes nothing: what is written with it here is read back without
    // it.
    RegistryWriteDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\x", u"Start", 3, KEY_WOW64_32KEY);
    EXPECT_EQ(RegistryReadDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\services\\x", u"Start"), 3u);
}

TEST_F(RegistryTest, ClassIdentifiersAreRedirectedInTheThirtyTwoBitViewButAppIdsAndProgIdsAreShared)
{
    // Class identifiers are kept apart for each view because a 32-bit and a 64-bit process need
    // different binaries for the same class.
    const std::u16string clsid = u"CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32";
    RegistryWriteString(HKEY_CLASSES_ROOT, clsid, u"", u"bridge32.so", REG_SZ, KEY_WOW64_32KEY);
    RegistryWriteString(HKEY_CLASSES_ROOT, u"AppID\\x.exe", u"AppID", u"{1}", REG_SZ, KEY_WOW64_32KEY);

    EXPECT_EQ(RegistryReadString(HKEY_CLASSES_ROOT, clsid, u"", KEY_WOW64_32KEY), u"bridge32.so");
    // The 64-bit view must not see the 32-bit registration. The empty value name asks for the
    // key's default value.
    EXPECT_EQ(RegistryReadString(HKEY_CLASSES_ROOT, clsid, u""), std::nullopt);
    // The 32-bit classes have their own WOW6432Node below Software\Classes, not the one directly
    // below Software.
    EXPECT_EQ(RegistryReadString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\WOW6432Node\\" + clsid, u""),
              u"bridge32.so");
    // Written with the 32-bit flag and read without it, so AppID has a single copy for both views.
    EXPECT_EQ(RegistryReadString(HKEY_CLASSES_ROOT, u"AppID\\x.exe", u"AppID"), u"{1}");
}

TEST_F(RegistryTest, ClassesRootReadsTheUsersKeysOverTheMachinesAndMergesEnumeration)
{
    // "Common" exists on both sides with different text and case, and each side also has one key
    // of its own. That covers a conflict, a machine-only key and a user-only key.
    RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Kp4\\Common", u"", u"machine");
    RegistryWriteString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Kp4\\MachineOnly", u"", u"m");
    RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Classes\\kp4\\common", u"", u"user");
    RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Classes\\Kp4\\UserOnly", u"", u"u");

    EXPECT_EQ(RegistryReadString(HKEY_CLASSES_ROOT, u"Kp4\\Common", u""), u"user");
    EXPECT_EQ(RegistryReadString(HKEY_CLASSES_ROOT, u"Kp4\\MachineOnly", u""), u"m");
    EXPECT_EQ(RegistryReadString(HKEY_CLASSES_ROOT, u"Kp4\\UserOnly", u""), u"u");
    HKEY merged = Open(HKEY_CLASSES_ROOT, u"Kp4");
    // The shared key is listed once and in the user's spelling, "common", in the same
    // case-insensitive order as other keys.
    EXPECT_EQ(SubkeyNames(merged), (Names{u"common", u"MachineOnly", u"UserOnly"}));

    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(merged, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Two keys on each side make three, not four, because the shared name counts once, in
    // agreement with the enumeration.
    EXPECT_EQ(subKeys, 3u);

    // Deleting through the classes root removes the user's key first, uncovering the machine's.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Kp4\\Common"), ERROR_SUCCESS);
    EXPECT_EQ(RegistryReadString(HKEY_CLASSES_ROOT, u"Kp4\\Common", u""), u"machine");
}

TEST_F(RegistryTest, ClassesRootCreatesBesideTheNearestExistingKeyPreferringTheMachine)
{
    // Only the user's side gets "{user}", so what is created below that key later has to follow it
    // there.
    Create(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{user}");
    HKEY clsid = Create(HKEY_CLASSES_ROOT, u"CLSID");
    HKEY userClass = Create(clsid, u"{user}\\InprocServer32");
    // No "{machine}" key exists on either side, so this one goes to the machine, even though the
    // user's side already has a CLSID key.
    HKEY machineClass = Create(clsid, u"{machine}\\InprocServer32");
    DWORD disposition = 0;
    Create(HKEY_CLASSES_ROOT, u"CLSID\\{user}", KEY_READ, &disposition);
    // A key that exists only on the user's side counts as existing when it is created through the
    // merged root.
    EXPECT_EQ(disposition, DWORD{REG_OPENED_EXISTING_KEY});

    // Sizes are in bytes and include the NUL: "Apartment" is (9 + 1) * 2 = 20, and "Both" below is
    // (4 + 1) * 2 = 10.
    ASSERT_EQ(RegSetValueExW(userClass, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"Apartment"), 20),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(machineClass, u"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"Both"), 10),
              ERROR_SUCCESS);
    // The values were written through merged handles and are read back from each side directly,
    // which shows where each key really lives.
    EXPECT_EQ(RegistryReadString(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{user}\\InprocServer32",
                                 u"ThreadingModel"),
              u"Apartment");
    EXPECT_EQ(RegistryReadString(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{machine}\\InprocServer32",
                                 u"ThreadingModel"),
              u"Both");
    EXPECT_EQ(TryOpen(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{machine}"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, CurrentUserFollowsTheConfiguredSid)
{
    // HKEY_CURRENT_USER has to follow this variable at run time, so the write below lands in the
    // hive of this SID.
    setenv("Q480_USER_SID", "S-1-5-21-7-7-7-1001", 1);
    ASSERT_EQ(RegistryWriteDword(HKEY_CURRENT_USER, u"Software\\Corvane", u"Who", 1001), ERROR_SUCCESS);
    EXPECT_EQ(RegistryReadDword(HKEY_USERS, u"S-1-5-21-7-7-7-1001\\Software\\Corvane", u"Who"), 1001u);
    // Without the variable the current user is another SID again, whose hive does not have the
    // value. Removing it also keeps the setting from reaching later tests in the same process.
    unsetenv("Q480_USER_SID");
    EXPECT_EQ(RegistryReadDword(HKEY_CURRENT_USER, u"Software\\Corvane", u"Who"), std::nullopt);
}

} // namespace
