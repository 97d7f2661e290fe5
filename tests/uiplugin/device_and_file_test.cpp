// The device key lookup, the administrator checks and HWProps.ini: defaults, the byte-order
// mark of a new file, the virtualised copy and empty values.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "plugin_fixture.h"
#include "platform/known_folders.h"
#include "platform/paths.h"

using namespace plugin_test;

namespace {

// Puts registry values, a process token or a settings folder in place through the fixture, then
// asks an NQScannerQTModule what it makes of them. In the file tests the device key is installed
// first, naming the model Q480, and Page() then gives a module bound to that key by its class
// identifier. The file is looked at from two sides, through the module's own reads and writes and
// as raw bytes on the host.
class DeviceAndFileTest : public PluginTest {
protected:
    // A property-sheet page 2 module (the HW IP page) set to the scanner of the device key.
    std::unique_ptr<NQScannerQTModule> Page(int page = 2)
    {
        auto module = std::make_unique<NQScannerQTModule>(nullptr, &host_, nullptr, page, nullptr);
        QString guid = QString::fromStdU16String(kHalClsid);
        module->setGuid(guid);
        return module;
    }
    QWidget host_;
};

TEST_F(DeviceAndFileTest, DeviceKeyIsFoundByItsExactClassIdentifier)
{
    // Keys 0000 to 0002 are near misses placed ahead of the match: another identifier, no
    // identifier, and the right one in lower case. A lookup that ignored case would stop at 0002.
    InstallDeviceKey({{u"HAL_CLSID", u"{2A4B6C8D-0000-4000-8000-00000000000F}"}, {u"FriendlyName", u"Other"}}, u"0000");
    InstallDeviceKey({{u"FriendlyName", u"No class identifier"}}, u"0001");
    std::u16string lowerCase = QString::fromStdU16String(kHalClsid).toLower().toStdU16String();
    InstallDeviceKey({{u"HAL_CLSID", lowerCase}, {u"FriendlyName", u"Wrong case"}}, u"0002");
    // The 600 characters take 1200 bytes in UTF-16, which is what makes SymbolicName too long to
    // read.
    InstallDeviceKey({{u"HAL_CLSID", kHalClsid}, {u"FriendlyName", u"Norvy Q480 Scanner"}, {u"HAL_MODEL", u"Q480"},
                      {u"SymbolicName", std::u16string(600, u'x')}},
                     u"0003");
    auto module = Page();
    EXPECT_EQ(module->FindDeviceKey(),
              u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0003");
    EXPECT_EQ(module->GetDeviceValue(u"FriendlyName"), u"Norvy Q480 Scanner");
    EXPECT_EQ(module->GetDeviceValue(u"SymbolicName"), u""); // longer than the 1024-byte buffer
    EXPECT_EQ(module->GetDeviceValue(u"Missing"), u"");
    EXPECT_FALSE(module->HasCombineWith());
    // HasCombineWith turns from false to true on the same module, so its answer must come from the
    // key at the time of the call.
    InstallDeviceKey({{u"CombineWith", u"Q480#2"}}, u"0003");
    EXPECT_TRUE(module->HasCombineWith());
    EXPECT_EQ(module->WindowTitle(), "Norvy Q480 Scanner Properties");
}

TEST_F(DeviceAndFileTest, MissingDeviceKeyLeavesEveryValueEmpty)
{
    auto module = Page();
    EXPECT_EQ(module->FindDeviceKey(), u"");
    EXPECT_EQ(module->WindowTitle(), " Properties");
}

TEST_F(DeviceAndFileTest, TokenModelGivesTheTwoAdministratorChecks)
{
    auto module = Page();
    struct Case {
        const char* token;
        bool elevated;
        bool member;
    };
    // The admin row separates the two checks: a group member whose token is not elevated. One
    // module serves the three rows, so both checks must look at the token again on each call.
    for (const Case& c : {Case{"elevated", true, true}, Case{"admin", false, true}, Case{"user", false, false}}) {
        SetToken(c.token);
        EXPECT_EQ(module->IsElevatedAdmin(), c.elevated) << c.token;
        EXPECT_EQ(module->IsAdminGroupMember(), c.member) << c.token;
    }
}

TEST_F(DeviceAndFileTest, SettingsFileDefaultsAndFirstWrite)
{
    InstallDeviceKey({{u"HAL_CLSID", kHalClsid}, {u"HAL_MODEL", u"Q480"}});
    const std::string file = PrepareHWPropsFolder();
    auto module = Page();
    EXPECT_EQ(module->GetProfileIntW(u"MaxRollerCount", 550000, u"Counters"), 550000);
    EXPECT_EQ(module->ReadHWPropsString(u"DriversProfile", u"@Last@used@"), u"@Last@used@");

    EXPECT_TRUE(module->WriteHWPropsInt(u"MaintenanceWarning", 1));
    std::string bytes = ReadHostFile(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(bytes.find("\xFF\xFE", 2), std::string::npos);
    EXPECT_EQ(module->ReadHWPropsInt(u"MaintenanceWarning", 7), 1);
    // An empty string is stored successfully but reads back as the default, so a caller cannot
    // tell it from a missing entry.
    EXPECT_TRUE(module->WriteHWPropsString(u"DriversProfile", u""));
    EXPECT_EQ(module->ReadHWPropsString(u"DriversProfile", u"@Last@used@"), u"@Last@used@");
    EXPECT_EQ(ReadHostFile(file).substr(0, 2), "\xFF\xFE"); // a file with content gets no second mark
}

TEST_F(DeviceAndFileTest, EmptyFileGetsTheMarkAndGarbageReadsAsDefault)
{
    InstallDeviceKey({{u"HAL_CLSID", kHalClsid}, {u"HAL_MODEL", u"Q480"}});
    const std::string file = PrepareHWPropsFolder();
    // This leaves a file of zero bytes, which must get the mark just as a missing file does.
    std::ofstream(file).close();
    auto module = Page();
    EXPECT_TRUE(module->WriteHWPropsInt(u"HWIP_BPD", 0));
    EXPECT_EQ(ReadHostFile(file).substr(0, 2), "\xFF\xFE");
    EXPECT_TRUE(module->WriteHWPropsString(u"HWIP_Rotate", u"garbage"));
    // Text that is no number gives the default 1 and not 0, while the stored 0 on the next line
    // wins over its default of 1.
    EXPECT_EQ(module->GetProfileIntW(u"HWIP_Rotate", 1, u"TWAIN"), 1);
    EXPECT_EQ(module->GetProfileIntW(u"HWIP_BPD", 1, u"TWAIN"), 0);
}

TEST_F(DeviceAndFileTest, GuardedReadRemovesTheVirtualisedCopy)
{
    InstallDeviceKey({{u"HAL_CLSID", kHalClsid}, {u"HAL_MODEL", u"Q480"}});
    PrepareHWPropsFolder();
    auto module = Page();
    // The real file says 0, while the copy made below and the default both say 1, so a result of 0
    // can come only from the real file.
    module->WriteHWPropsInt(u"HWIP_Moire", 0);
    char16_t localAppData[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, localAppData), S_OK);
    auto copy = platform::HostPath(std::u16string(localAppData) + u"\\VirtualStore\\Program Files (x86)\\Corvane\\Q480\\HWProps.ini");
    ASSERT_TRUE(copy);
    std::filesystem::create_directories(copy->parent_path());
    std::ofstream(*copy) << "[TWAIN]\nHWIP_Moire=1\n";
    EXPECT_EQ(module->GetProfileIntW(u"HWIP_Moire", 1, u"TWAIN"), 0);
    EXPECT_FALSE(std::filesystem::exists(*copy));
}

} // namespace
