// The registrar: registration scripts applied and undone, per-user redirection, bad scripts.
#include <gtest/gtest.h>

#include "platform/com/com_errors.h"
#include "platform/com/registrar.h"
#include "platform/registry.h"
#include "temp_machine_root.h"

namespace {

using platform::RegistryReadString;

// One script serves both directions: it runs with true to register and with false to unregister.
// It mixes a NoRemove key, a ForceRemove key, a plain key and a Delete entry with string, dword
// and binary values. The script says %MODULE% while the replacement is spelled Module, so the
// lookup must ignore case, and a doubled quote stands for one: It''s is stored as It's.
constexpr char16_t kScript[] = uR"(
HKCR
{
    NoRemove CLSID
    {
        ForceRemove %CLSID% = s '%DESCRIPTION%'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
            val Flags = d '0x10'
            val Blob = b '00ff10'
        }
    }
    Scanner.Q480 = s 'It''s a scanner'
    {
        CLSID = s '%CLSID%'
    }
    Delete Obsolete
}
)";

const platform::RegistrarReplacements kReplacements = {
    {u"CLSID", u"{7E96528B-B355-40B7-9632-CEA2DD697D7C}"},
    {u"Module", u"C:\\Program Files\\Corvane\\scanner.dll"},
    // A value is data: its quote and braces cannot end the text or open a key.
    {u"DESCRIPTION", u"x' } HKLM { Injected = s 'y"},
};

// The key the script builds from CLSID and %CLSID%. Its GUID must stay equal to the CLSID entry of
// kReplacements, or the checks look at a key the script does not touch.
const std::u16string kClassKey = u"CLSID\\{7E96528B-B355-40B7-9632-CEA2DD697D7C}";

class Registrar : public testing_support::MachineRootTest {
protected:
    // The per-user switch is state outside the fixture. Resetting it here works even when an
    // ASSERT has ended the test early, so later tests in the process register machine-wide again.
    void TearDown() override { platform::SetPerUserRegistration(false); }
};

TEST_F(Registrar, RegistersAndUnregistersTheScriptsKeys)
{
    // Stale content of a ForceRemove key is replaced; a Delete key goes at registration.
    ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, kClassKey + u"\\Stale", u"", u"old"), ERROR_SUCCESS);
    ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, u"Obsolete\\Child", u"", u"old"), ERROR_SUCCESS);

    ASSERT_EQ(platform::RunRegistrationScript(kScript, kReplacements, true), S_OK);
    EXPECT_EQ(RegistryReadString(HKEY_CLASSES_ROOT, kClassKey, u""), u"x' } HKLM { Injected = s 'y");
    EXPECT_EQ(RegistryReadString(HKEY_CLASSES_ROOT, kClassKey + u"\\InprocServer32", u""),
              u"C:\\Program Files\\Corvane\\scanner.dll");
    EXPECT_EQ(RegistryReadString(HKEY_CLASSES_ROOT, kClassKey + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(platform::RegistryReadDword(HKEY_CLASSES_ROOT, kClassKey, u"Flags"), 0x10u);
    // The buffer is larger than the expected three bytes, so a value that came out too long shows
    // up in size instead of failing the query. The text 00ff10 is read as pairs of digits: 00, FF,
    // 10.
    BYTE blob[8];
    DWORD size = sizeof blob, type = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, kClassKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, blob, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_BINARY);
    ASSERT_EQ(size, 3u);
    EXPECT_EQ(blob[1], 0xFF);
    EXPECT_EQ(RegistryReadString(HKEY_CLASSES_ROOT, u"Scanner.Q480", u""), u"It's a scanner");
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, kClassKey + u"\\Stale"));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"Obsolete"));
    // The DESCRIPTION value contains a complete HKLM block. If replacements were put into the text
    // before parsing, this key would exist.
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_LOCAL_MACHINE, u"Injected"));
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Scanner.Q480")) << "machine-wide by default";

    // A key someone else added below a plain key keeps that key.
    ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, u"Scanner.Q480\\Shell", u"", u"other"), ERROR_SUCCESS);
    ASSERT_EQ(platform::RunRegistrationScript(kScript, kReplacements, false), S_OK);
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
    // The class key goes with its contents because it is ForceRemove, while its parent CLSID stays
    // because it is NoRemove.
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"Scanner.Q480\\Shell"));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"Scanner.Q480\\CLSID"));
    // Unregistering twice finds nothing left to do.
    EXPECT_EQ(platform::RunRegistrationScript(kScript, kReplacements, false), S_OK);
}

TEST_F(Registrar, PerUserRegistrationGoesToTheUsersClasses)
{
    // The switch must be on before the script runs and stay on for the unregistration, since the
    // script itself names just HKCR and both runs resolve that root through the switch.
    platform::SetPerUserRegistration(true);
    ASSERT_EQ(platform::RunRegistrationScript(kScript, kReplacements, true), S_OK);
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\" + kClassKey));
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\" + kClassKey));
    EXPECT_TRUE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, kClassKey)) << "the merged view shows the user's classes";
    ASSERT_EQ(platform::RunRegistrationScript(kScript, kReplacements, false), S_OK);
    EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\" + kClassKey));
}

TEST_F(Registrar, BadScriptsWriteNothing)
{
    // The first and last scripts hold a valid Good key ahead of the error. A registrar that wrote
    // while it parsed would leave Good behind, so these two show that the whole script is checked
    // before the first write.
    const char16_t* bad[] = {
        u"HKCR { Good = s 'x' Unclosed { }",           // missing close brace
        u"HKXX { Key }",                               // unknown root
        u"HKCR { Key = s 'unterminated }",             // unterminated text
        u"HKCR { Key = s '%UNKNOWN%' }",               // unknown replacement
        u"HKCR { Key = q 'x' }",                       // unknown value type
        u"HKCR { val Flags = d '12z' }",               // not a number
        u"HKCR { val Blob = b 'abc' }",                // odd hex digits
        u"HKCR { Good = s 'x' } HKLM { val = s 'y' }", // value without a name
    };
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        EXPECT_EQ(platform::RunRegistrationScript(bad[i], kReplacements, true), DISP_E_EXCEPTION) << "script " << i;
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"Good"));
        EXPECT_FALSE(platform::RegistryKeyExists(HKEY_CLASSES_ROOT, u"Key"));
    }
}

} // namespace
