// Registration of the bridge: the registry trees that machine-wide and per-user registration
// write and that unregistration removes. Per-user registration stays on for the process, so
// both run in this one program, machine-wide first.
#include <sstream>
#include <string>
#include <vector>

#include "bridge_fixture.h"
#include "platform/registry.h"
#include "platform/resources.h"

namespace {

using Install = HRESULT (*)(BOOL, LPCWSTR);
using RegisterServer = HRESULT (*)();

// Registers and unregisters the bridge through the functions its module exports, then reads the
// registry back. The fixture loads the module and looks up DllInstall, and one helper checks the
// same tree under either root. The registration test runs that helper on both roots after each
// registration, so a tree written under the wrong root shows up. The other test registers nothing:
// it reads the type library text from the module's resources and compares its declarations with
// the compiled records.
constexpr char16_t kClass[] = u"CLSID\\{7E96528B-B355-40B7-9632-CEA2DD697D7C}";

class RegistrationTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        bridge_ = LoadLibraryW(platform::WindowsPath(Q480_BRIDGE_FILE).c_str());
        ASSERT_NE(bridge_, nullptr);
        install_ = reinterpret_cast<Install>(GetProcAddress(bridge_, "DllInstall"));
        ASSERT_NE(install_, nullptr);
    }
    void TearDown() override { FreeLibrary(bridge_); }
    // An empty value name stands for the key's default value. A missing value comes back as an
    // empty optional, which equals no expected text, so the comparisons below fail on it without a
    // separate check.
    std::optional<std::u16string> Read(HKEY root, const std::u16string& key, const std::u16string& value = u"")
    {
        return platform::RegistryReadString(root, key, value);
    }
    // The class's tree under a classes root ("Software\Classes\" under HKLM or HKCU).
    void ExpectRegistered(HKEY root, bool registered)
    {
        const std::u16string classes = u"Software\\Classes\\";
        const std::u16string clsid = classes + kClass;
        EXPECT_EQ(Read(root, clsid).has_value(), registered);
        // Absence is judged by one value from each of the class, ProgID, AppID and type library
        // trees; the other keys are not looked at.
        if (!registered) {
            EXPECT_FALSE(Read(root, classes + u"CvnKP4.Hardware.Q480").has_value());
            EXPECT_FALSE(Read(root, classes + u"AppID\\{D36BC9F3-0C60-4839-91D2-40D9BBDC74F7}").has_value());
            EXPECT_FALSE(Read(root, classes + u"TypeLib\\{A7DB6FC7-4D54-4D88-92BB-258E5B100AB8}\\1.0").has_value());
            return;
        }
        EXPECT_EQ(Read(root, clsid), u"Scanner_Q480 Class");
        EXPECT_EQ(Read(root, clsid + u"\\ProgID"), u"CvnKP4.Hardware.Q480.1");
        EXPECT_EQ(Read(root, clsid + u"\\VersionIndependentProgID"), u"CvnKP4.Hardware.Q480");
        EXPECT_EQ(Read(root, clsid + u"\\InprocServer32"), platform::WindowsPath(Q480_BRIDGE_FILE));
        EXPECT_EQ(Read(root, clsid + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
        EXPECT_EQ(Read(root, clsid + u"\\TypeLib"), u"{A7DB6FC7-4D54-4D88-92BB-258E5B100AB8}");
        HKEY category = nullptr;
        // The category counts by the presence of its key, so the key is opened instead of a value
        // being read. If that fails the handle stays null and must not be closed.
        EXPECT_EQ(RegOpenKeyExW(root, (clsid + u"\\Implemented Categories\\{7E8EE208-5384-4BCF-8DA0-5F4ECA43D2A0}").c_str(), 0,
                                KEY_READ, &category),
                  ERROR_SUCCESS);
        if (category)
            RegCloseKey(category);
        // These two entries close the chain: the name without a version leads to the current
        // version, and that one leads to the class id.
        EXPECT_EQ(Read(root, classes + u"CvnKP4.Hardware.Q480\\CurVer"), u"CvnKP4.Hardware.Q480.1");
        EXPECT_EQ(Read(root, classes + u"CvnKP4.Hardware.Q480.1\\CLSID"), u"{7E96528B-B355-40B7-9632-CEA2DD697D7C}");
        EXPECT_EQ(Read(root, classes + u"AppID\\{D36BC9F3-0C60-4839-91D2-40D9BBDC74F7}"), u"scanhwbridge");
        EXPECT_EQ(Read(root, classes + u"AppID\\scanhwbridge.DLL", u"AppID"), u"{D36BC9F3-0C60-4839-91D2-40D9BBDC74F7}");
        const std::u16string library = classes + u"TypeLib\\{A7DB6FC7-4D54-4D88-92BB-258E5B100AB8}\\1.0";
        EXPECT_EQ(Read(root, library), u"Q480KP4HAL 1.0 Type Library");
        EXPECT_EQ(Read(root, library + u"\\409\\win32"), platform::WindowsPath(Q480_BRIDGE_FILE));
    }

    HMODULE bridge_ = nullptr;
    Install install_ = nullptr;
};

TEST_F(RegistrationTest, MachineThenPerUserTreesAreWrittenAndRemoved)
{
    // The argument differs from the per-user word by one added letter, so a match on the beginning
    // alone would register under the wrong root.
    EXPECT_EQ(install_(TRUE, u"users"), S_OK); // not "user": machine-wide
    ExpectRegistered(HKEY_LOCAL_MACHINE, true);
    ExpectRegistered(HKEY_CURRENT_USER, false);
    // The machine-wide tree is removed before the per-user step, so the later check of
    // HKEY_LOCAL_MACHINE can tell that the step wrote nothing there.
    EXPECT_EQ(reinterpret_cast<RegisterServer>(GetProcAddress(bridge_, "DllUnregisterServer"))(), S_OK);
    ExpectRegistered(HKEY_LOCAL_MACHINE, false);

    // Capitals are accepted: the word is compared without regard to case.
    EXPECT_EQ(install_(TRUE, u"USER"), S_OK);
    ExpectRegistered(HKEY_CURRENT_USER, true);
    ExpectRegistered(HKEY_LOCAL_MACHINE, false);
    // No argument is passed, yet the per-user tree goes, because the mode chosen by the call above
    // still holds.
    EXPECT_EQ(install_(FALSE, nullptr), S_OK);
    ExpectRegistered(HKEY_CURRENT_USER, false);
}

// The type library describes the records the application builds at the sizes the bridge reads
// them, and the enumerations, in the order of its declaration.
TEST_F(RegistrationTest, TypeLibraryDeclaresTheRecordsAndEnumerations)
{
    HRSRC resource = FindResourceW(bridge_, MAKEINTRESOURCEW(1), u"TYPELIB");
    ASSERT_NE(resource, nullptr);
    // The length is passed explicitly, as resource data need not end in a null character.
    const std::string text(static_cast<const char*>(LockResource(LoadResource(bridge_, resource))),
                           SizeofResource(bridge_, resource));
    std::vector<std::string> declared;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("record=") || line.starts_with("enum="))
            declared.push_back(line);
    using namespace hwbridge;
    // The sizes come from the compiled structures, so a changed field fails here until the type
    // library text agrees. The vectors compare in order, so a moved, added or missing declaration
    // fails too.
    const std::vector<std::string> expected{
        "record=_KPSCANINFO " + std::to_string(sizeof(KPSCANINFO)), "enum=_KPSCANMODE",
        "record=_KPSCANWINDOW " + std::to_string(sizeof(KPSCANWINDOW)),
        "record=_KPCLRPRCSS " + std::to_string(sizeof(KPCLRPRCSS)), "enum=_KPSCANHRDW", "enum=_KPSCANCOMMAND",
        "enum=_KPSTATUS"};
    EXPECT_EQ(declared, expected);
}

} // namespace
