// What a copy of the service takes from its file name and from its command line's switches.
#include <string>

#include <gtest/gtest.h>

#include "instance_identity.h"
#include "platform/com/guid.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace {

using halsvc::CommandLineAction;

// The rows pin how a path is split: the character after the last underscore must be a decimal
// digit, and the instance is the first four characters after the underscore before it, so _00012_9
// gives 0001 and digit 9. With fewer than four there, as in _01_5, the copy still gets its digit
// and class, but an empty instance.
TEST(CopyIdentity, FileNameTable)
{
    // In rows with digit -1 the remaining fields are not read. An empty classKeyInstance beside a
    // real digit means a copy that runs without a class key.
    struct Case {
        const char16_t* path;
        int digit; // -1: the copy exits
        const char16_t* classKeyInstance;
        const char16_t* halName;
        const char16_t* clsid;
        const char16_t* appId;
    };
    // No two accepted rows share a digit, so each checks another pair of class and AppID; 4, 6 and
    // 8 have no row here.
    const Case cases[] = {
        {u"C:\\Program Files\\Corvane\\Q480\\scanhalsvc_0001_3.exe", 3, u"0001", u"scanhalsvc_0001_3",
         u"{D4F391B4-AD3E-4167-8258-5557E46EAF29}", u"{C68097CF-01D6-4DE1-88F9-11407D017F43}"},
        {u"C:\\Q480\\scanhalsvc_0001_0.exe", 0, u"0001", u"scanhalsvc_0001_0",
         u"{8AB65351-0AD9-4D29-974E-80B09D464EA5}", u"{47735D8B-D630-45B5-AFBB-AE71E4F213BE}"},
        {u"C:\\Q480\\scanhalsvc_00012_9.exe", 9, u"0001", u"scanhalsvc_00012_9",
         u"{C831DF3A-FDAD-4BE1-8152-20D4A41E1ACD}", u"{00835127-09E5-4999-8D0F-A11ABFE91D89}"},
        {u"C:\\Q480\\scanhalsvc_01_5.exe", 5, u"", u"scanhalsvc_01_5", u"{82B85E50-15FC-4AA1-A70B-63CF52E41FD8}",
         u"{69E45063-9F98-451D-97A8-235B103627F8}"},
        {u"C:\\Q480\\a.b_0002_7.exe", 7, u"0002", u"a.b_0002_7", u"{DD126B73-60A7-4BC5-81CC-95BC29CFE9AC}",
         u"{5FF0D928-3670-472E-8749-714F2600A483}"},
        {u"/opt/q480/scanhalsvc_0004_1", 1, u"0004", u"scanhalsvc_0004_1", u"{437FEF66-1CDD-42F5-9F90-620D1EB35167}",
         u"{642EAE2D-CEE3-4D5C-A0EE-B5B02222F378}"},
        // The search runs over the whole path: folders' underscores count when the name has none.
        {u"C:\\dir_0003_2\\scanhalsvc.exe", 2, u"0003", u"scanhalsvc", u"{2BA343FF-7851-4FEC-BCC9-88FE917BCB3C}",
         u"{6540FDA0-1F85-4E74-8D48-5C575FA986EF}"},
        {u"C:\\Q480\\scanhalsvc_0001_A.exe", -1, u"", u"", u"", u""},
        {u"C:\\Q480\\scanhalsvc.exe", -1, u"", u"", u"", u""},
        {u"C:\\Q480\\scanhalsvc_5.exe", -1, u"", u"", u"", u""},
        {u"C:\\Q480\\scanhalsvc_0001_", -1, u"", u"", u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case with digit " << c.digit << ", path length "
                                        << std::u16string_view(c.path).size());
        const auto identity = halsvc::IdentityFromModulePath(c.path);
        if (c.digit < 0) {
            EXPECT_FALSE(identity);
            continue;
        }
        // Ends the whole test, later rows included, because the checks below dereference the
        // result.
        ASSERT_TRUE(identity);
        EXPECT_EQ(identity->digit, c.digit);
        EXPECT_EQ(identity->classKeyInstance, c.classKeyInstance);
        // The name comes from the last path component even when the digit was found in a folder,
        // and only the final extension goes: a.b_0002_7.exe keeps its inner dot.
        EXPECT_EQ(identity->halName, c.halName);
        EXPECT_EQ(identity->clsidText, c.clsid);
        EXPECT_EQ(identity->appIdText, c.appId);
        // Without an instance there is no class key to point to, and the module path is left empty
        // along with it.
        if (identity->classKeyInstance.empty()) {
            EXPECT_TRUE(identity->classKeyPath.empty());
            EXPECT_TRUE(identity->modulePath.empty());
        } else {
            EXPECT_EQ(identity->classKeyPath,
                      u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\" +
                          identity->classKeyInstance);
            // The path is kept exactly as it was passed in, extension included.
            EXPECT_EQ(identity->modulePath, c.path);
        }
    }
}

// A switch matches only as a whole token, in any letter case, ended by a blank, a tab or the end
// of the line. So -RegServerX is nothing, and -regserverperuser is not taken for -RegServer.
TEST(CopyIdentity, CommandLineSwitches)
{
    struct Case {
        const char16_t* commandLine;
        CommandLineAction expected;
    };
    // -Embedding is what COM adds when it starts a local server, and it selects no action. In
    // C:/RegServer/ the token runs on to the next blank, so it does not equal the switch.
    const Case cases[] = {
        {u"scanhalsvc_0001_0.exe", CommandLineAction::None},
        {u"scanhalsvc_0001_0.exe /regserver", CommandLineAction::RegServer},
        {u"scanhalsvc_0001_0.exe -REGSERVER", CommandLineAction::RegServer},
        {u"scanhalsvc_0001_0.exe /RegServer\t-x", CommandLineAction::RegServer},
        {u"scanhalsvc_0001_0.exe -RegServerX", CommandLineAction::None},
        {u"scanhalsvc_0001_0.exe -UnregServer", CommandLineAction::UnregServer},
        {u"scanhalsvc_0001_0.exe -regserverperuser", CommandLineAction::RegServerPerUser},
        {u"scanhalsvc_0001_0.exe /UnregServerPerUser", CommandLineAction::UnregServerPerUser},
        {u"scanhalsvc_0001_0.exe -Service", CommandLineAction::Service},
        // The registration switches are looked for first, whatever their place.
        {u"scanhalsvc_0001_0.exe -Service -RegServer", CommandLineAction::RegServer},
        {u"scanhalsvc_0001_0.exe -Embedding", CommandLineAction::None},
        // Tokens after any '-' or '/', the program path included.
        {u"C:/RegServer/scanhalsvc_0001_0.exe", CommandLineAction::None},
        {u"C:\\x\\-Service", CommandLineAction::Service},
    };
    // The loop variable must stay a reference: its address minus the array's start is the
    // zero-based row shown on failure.
    for (const Case& c : cases)
        EXPECT_EQ(halsvc::ParseCommandLineSwitches(c.commandLine), c.expected) << "line index " << (&c - cases);
}

// The library the class's TypeLib value names is the program's resource TYPELIB 1, with the
// ten classes of the copies.
TEST(CopyIdentity, TheProgramCarriesTheTypeLibraryItsClassesName)
{
    // Null names the running program, so the resource has to be linked into this test's own
    // executable.
    const HMODULE program = GetModuleHandleW(nullptr);
    HRSRC resource = FindResourceW(program, MAKEINTRESOURCEW(1), u"TYPELIB");
    ASSERT_NE(resource, nullptr);
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(program, resource)));
    // Resource data carries no terminating null, so its length must come from SizeofResource.
    const std::string text(bytes, SizeofResource(program, resource));
    // The newline in the searched text makes the value match to its end; version=1.01 would not
    // pass for 1.0 below.
    EXPECT_NE(text.find("libid={27C982A3-F4F5-45C7-9FC1-CBB51F6550DE}\n"), std::string::npos);
    EXPECT_NE(text.find("version=1.0\n"), std::string::npos);
    for (int digit = 0; digit < 10; ++digit) {
        // The class id comes from the service's own function, so a class changed there but not in
        // the type library fails here.
        const std::string line = "coclass=ZNRHALQ480_" + std::to_string(digit) + " " +
                                 platform::ToUtf8(platform::GuidToString(halsvc::InstanceClassId(digit)));
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

} // namespace
