// Private-profile files: both encodings read and kept on write, deletions, name lists and
// their truncation, numbers, refused writes, and two processes writing one file.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/errors.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "temp_machine_root.h"

namespace fs = std::filesystem;

namespace {

// Has to name the same file as IniFile() in the fixture: the tests call the profile functions with
// this Windows path and look at the raw bytes through the host path.
constexpr const char16_t* kIni = u"C:\\Program Files (x86)\\Corvane\\Q480\\HWProps.ini";

enum class Encoding { CodePage1252, Utf16Le };

std::string Bytes(Encoding encoding, std::u16string_view text)
{
    if (encoding == Encoding::CodePage1252)
        return platform::ToCodePage1252(text);
    // The byte order mark comes first, then each unit with its low byte in front, so the euro sign
    // U+20AC is stored as AC 20.
    std::string bytes{'\xFF', '\xFE'};
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

class ProfileTest : public testing_support::MachineRootTest {
protected:
    fs::path IniFile() const { return root_.path() / "c" / "Program Files (x86)" / "Corvane" / "Q480" / "HWProps.ini"; }

    void WriteRaw(const std::string& bytes)
    {
        // Creates the folder too, which the profile functions do not do, so a test that wants a
        // missing folder must not call this first.
        fs::create_directories(IniFile().parent_path());
        std::ofstream(IniFile(), std::ios::binary) << bytes;
    }

    std::string ReadRaw() const
    {
        // Binary mode and no parsing, so line ends, the byte order mark and zero bytes can be
        // compared exactly.
        std::ifstream in(IniFile(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // size is passed on as the buffer's size and so must not be more than 256. The result is built
    // from the returned length, which keeps the zero characters between names in a list.
    static std::u16string Read(const char16_t* section, const char16_t* key, const char16_t* fallback = u"dflt",
                               DWORD size = 256)
    {
        char16_t buffer[256];
        const DWORD length = GetPrivateProfileStringW(section, key, fallback, buffer, size, kIni);
        return std::u16string(buffer, length);
    }
};

// Holds the cases a parser can trip over: a comment before the first section, an indented key with
// blanks round "=", a quoted value, an empty value, and letters outside ASCII that both encodings
// can store.
constexpr std::u16string_view kSample = u"; written by the installer\r\n"
                                        u"[TWAIN]\r\n"
                                        u"HWIP_BDR=0\r\n"
                                        u"  hwip_filter = \"1\" \r\n"
                                        u"DriversProfile=\r\n"
                                        u"Name=Gr\u00fc\u00dfe \u20ac\r\n"
                                        u"\r\n"
                                        u"[HAL]\r\n"
                                        u"UpdateCountersInRegistry=5\r\n";

TEST_F(ProfileTest, ReadsBothEncodingsWithoutRegardToCase)
{
    for (Encoding encoding : {Encoding::CodePage1252, Encoding::Utf16Le}) {
        WriteRaw(Bytes(encoding, kSample));
        EXPECT_EQ(Read(u"twain", u"HWIP_Filter"), u"1");
        EXPECT_EQ(Read(u"TWAIN", u"name"), u"Gr\u00fc\u00dfe \u20ac");
        // The key is there with an empty value, so the answer is empty and not the default "dflt".
        EXPECT_EQ(Read(u"TWAIN", u"DriversProfile"), u"");
        EXPECT_EQ(GetPrivateProfileIntW(u"TWAIN", u"HWIP_BDR", 1, kIni), 0u);
        EXPECT_EQ(GetPrivateProfileIntW(u"hal", u"updatecountersinregistry", 0, kIni), 5u);
        EXPECT_EQ(Read(u"TWAIN", u"UpdateCountersInRegistry"), u"dflt"); // another section's key
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
}

TEST_F(ProfileTest, MissingFileGivesDefaults)
{
    fs::create_directories(IniFile().parent_path());
    // Blanks at the end of the default are dropped as well, and a null default counts as empty.
    EXPECT_EQ(Read(u"TWAIN", u"DriversProfile", u"@Last@used@  "), u"@Last@used@");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read(u"TWAIN", u"DriversProfile", nullptr), u"");
    EXPECT_EQ(GetPrivateProfileIntW(u"Counters", u"MaxRollerCount", 550000, kIni), 550000u);
}

TEST_F(ProfileTest, WritesKeepTheEncodingAndTheRestOfTheFile)
{
    // A changed line is written anew as key=value: the indent, the blanks and the quotes go, but
    // the name stays as the file spells it, hwip_filter. A new key goes after the last line of its
    // section and before the blank line, and a new section goes to the end of the file.
    const std::u16string expected = u"; written by the installer\r\n"
                                    u"[TWAIN]\r\n"
                                    u"HWIP_BDR=1\r\n"
                                    u"hwip_filter=0\r\n"
                                    u"DriversProfile=\r\n"
                                    u"Name=Gr\u00fc\u00dfe \u20ac\r\n"
                                    u"MaintenanceWarning=1\r\n"
                                    u"\r\n"
                                    u"[HAL]\r\n"
                                    u"UpdateCountersInRegistry=5\r\n"
                                    u"[Counters]\r\n"
                                    u"MaxCleanCount=20000\r\n";
    for (Encoding encoding : {Encoding::CodePage1252, Encoding::Utf16Le}) {
        WriteRaw(Bytes(encoding, kSample));
        ASSERT_TRUE(WritePrivateProfileStringW(u"TWAIN", u"HWIP_BDR", u"1", kIni));
        ASSERT_TRUE(WritePrivateProfileStringW(u"Twain", u"HWIP_FILTER", u"0", kIni));
        ASSERT_TRUE(WritePrivateProfileStringW(u"TWAIN", u"MaintenanceWarning", u"1", kIni));
        ASSERT_TRUE(WritePrivateProfileStringW(u"Counters", u"MaxCleanCount", u"20000", kIni));
        EXPECT_EQ(ReadRaw(), Bytes(encoding, expected));
    }
}

TEST_F(ProfileTest, NewFilesAreEightBitAndAByteOrderMarkAloneMakesUtf16)
{
    // The machine root is still without the file's folder here, as WriteRaw has not run yet.
    EXPECT_FALSE(WritePrivateProfileStringW(u"TWAIN", u"MaintenanceWarning", u"1", kIni));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND); // the folder is not created

    WriteRaw("");
    ASSERT_TRUE(WritePrivateProfileStringW(u"TWAIN", u"MaintenanceWarning", u"1", kIni));
    EXPECT_EQ(ReadRaw(), "[TWAIN]\r\nMaintenanceWarning=1\r\n");

    // The file holds nothing but the mark, and that alone decides that the new text is written in
    // UTF-16.
    WriteRaw("\xFF\xFE");
    ASSERT_TRUE(WritePrivateProfileStringW(u"TWAIN", u"MaintenanceWarning", u"1", kIni));
    EXPECT_EQ(ReadRaw(), Bytes(Encoding::Utf16Le, u"[TWAIN]\r\nMaintenanceWarning=1\r\n"));
}

// Several keys in one update: set as one by one, and a refused key refuses them all.
TEST_F(ProfileTest, SeveralKeysAreWrittenTogetherOrNotAtAll)
{
    WriteRaw(Bytes(Encoding::Utf16Le, kSample));
    const std::string before = ReadRaw();
    // The valid key comes first on purpose: had it been written before the second one was checked,
    // the bytes compared below would differ.
    EXPECT_FALSE(platform::WritePrivateProfileKeysW(u"TWAIN", {{u"HWIP_BDR", u"1"}, {u"A=B", u"1"}}, kIni));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The line break in this value would start a [HAL] section inside the file, so it is refused
    // like a bad name.
    EXPECT_FALSE(platform::WritePrivateProfileKeysW(u"TWAIN", {{u"HWIP_BDR", u"1"}, {u"A", u"1\r\n[HAL]"}}, kIni));
    EXPECT_EQ(ReadRaw(), before);

    ASSERT_TRUE(platform::WritePrivateProfileKeysW(
        u"Twain", {{u"HWIP_BDR", u"1"}, {u" HWIP_FILTER ", u"0"}, {u"MaintenanceWarning", u"1"}}, kIni));
    const std::string together = ReadRaw();
    // Puts the first state back, so the single writes start from the same bytes as the joint one.
    // The blanks round HWIP_FILTER are there to show that both ways treat them alike.
    WriteRaw(before);
    ASSERT_TRUE(WritePrivateProfileStringW(u"Twain", u"HWIP_BDR", u"1", kIni));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Twain", u" HWIP_FILTER ", u"0", kIni));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Twain", u"MaintenanceWarning", u"1", kIni));
    EXPECT_EQ(together, ReadRaw());

    // Only the file is removed; its folder stays, and so the file can be created anew.
    fs::remove(IniFile());
    ASSERT_TRUE(platform::WritePrivateProfileKeysW(u"TWAIN", {{u"A", u"1"}, {u"B", u"2"}}, kIni));
    EXPECT_EQ(ReadRaw(), "[TWAIN]\r\nA=1\r\nB=2\r\n");
}

TEST_F(ProfileTest, NullValueDeletesTheKeyAndNullKeyTheSection)
{
    // The sections [A] and [a] have the same name, since case does not count. Deleting key x takes
    // it from the first, while deleting the section removes both.
    WriteRaw("[A]\nx=1\ny=2\n[B]\nz=3\n[a]\nw=4\n");
    ASSERT_TRUE(WritePrivateProfileStringW(u"a", u"X", nullptr, kIni));
    EXPECT_EQ(ReadRaw(), "[A]\ny=2\n[B]\nz=3\n[a]\nw=4\n"); // line ends kept as the file has them
    ASSERT_TRUE(WritePrivateProfileStringW(u"A", nullptr, nullptr, kIni));
    EXPECT_EQ(ReadRaw(), "[B]\nz=3\n");
    // Deleting a key or a section that is not there succeeds and leaves the bytes as they were.
    ASSERT_TRUE(WritePrivateProfileStringW(u"B", u"missing", nullptr, kIni));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Missing", nullptr, nullptr, kIni));
    EXPECT_EQ(ReadRaw(), "[B]\nz=3\n");

    fs::remove(IniFile());
    EXPECT_TRUE(WritePrivateProfileStringW(u"B", u"z", nullptr, kIni));
    EXPECT_FALSE(fs::exists(IniFile())); // deleting from a missing file creates nothing
}

TEST_F(ProfileTest, NameListsAndTruncation)
{
    WriteRaw("[TWAIN]\r\nHWIP_BDR=0\r\n;note\r\nDriversProfile=_\r\n[HAL]\r\nA=1\r\n");
    // The length counts the zero after each name but not the one that closes the list: TWAIN and
    // HAL give 6 + 4 = 10. The two keys give 9 + 15 = 24, and the comment line is left out.
    EXPECT_EQ(Read(nullptr, nullptr), std::u16string(u"TWAIN\0HAL\0", 10));
    EXPECT_EQ(Read(u"twain", nullptr), std::u16string(u"HWIP_BDR\0DriversProfile\0", 24));
    EXPECT_EQ(Read(u"Missing", nullptr), u"");

    char16_t buffer[16];
    // Of nine places two go to the closing zeros, so seven characters are left: TWAIN, its zero
    // and the H of HAL.
    EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, u"", buffer, 9, kIni), 7u); // cut, two terminators
    EXPECT_EQ(std::u16string(buffer, 9), std::u16string(u"TWAIN\0H\0\0", 9));
    // A buffer of one has room for the terminator only, so the value is cut to nothing and the
    // length is 0.
    EXPECT_EQ(GetPrivateProfileStringW(u"TWAIN", u"DriversProfile", u"", buffer, 1, kIni), 0u);
    EXPECT_EQ(GetPrivateProfileStringW(u"TWAIN", u"HWIP_BDR", u"", buffer, 1, kIni), 0u);
    EXPECT_EQ(buffer[0], u'\0');
    // A single string needs one terminator, so a buffer of five keeps four characters, here of the
    // default.
    EXPECT_EQ(GetPrivateProfileStringW(u"HAL", u"B", u"long default", buffer, 5, kIni), 4u);
    EXPECT_EQ(std::u16string(buffer), u"long");

    char16_t section[32];
    // The section comes as whole key=value lines, each with a zero: 11 + 17 = 28. The closing zero
    // makes 29 places, and the comment line is skipped.
    EXPECT_EQ(GetPrivateProfileSectionW(u"twain", section, 32, kIni), 28u);
    EXPECT_EQ(std::u16string(section, 29), std::u16string(u"HWIP_BDR=0\0DriversProfile=_\0", 29));
}

TEST_F(ProfileTest, Numbers)
{
    // Reading stops at the first character that does not fit, so "12abc" gives 12. Text without a
    // leading number gives the default 99, and -7 comes back as the unsigned 4294967289.
    struct Case {
        const char* text;
        UINT value;
    } cases[] = {
        {"42", 42},         {" -7 ", static_cast<UINT>(-7)}, {"0x1F", 31}, {"12abc", 12},
        {"abc", 99},        {"", 99},                        {"\"3\"", 3},  {"+8", 8},
    };
    for (const Case& c : cases) {
        WriteRaw(std::string("[S]\nk=") + c.text + "\n");
        EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", 99, kIni), c.value) << c.text;
    }
}

TEST_F(ProfileTest, RefusedWrites)
{
    WriteRaw("[TWAIN]\r\nA=1\r\n");
    const std::string before = ReadRaw();
    // Each entry would damage the file's structure: a line break in a value or section name, "="
    // in a key, a key that reads as a section header, or a section name that is empty or null.
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    } cases[] = {
        {u"TWAIN", u"A", u"1\r\n[HAL]\r\nUpdateCountersInRegistry=1"},
        {u"TWAIN", u"A=B", u"1"},
        {u"TWAIN]\r\n[HAL", u"A", u"1"},
        {u"TWAIN", u"[HAL]", u"1"},
        {u"", u"A", u"1"},
        {nullptr, u"A", u"1"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, kIni));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(ReadRaw(), before);

    // Never written through a link (someone else's file could be changed through it).
    const fs::path elsewhere = root_.path() / "elsewhere.ini";
    std::ofstream(elsewhere) << "[TWAIN]\nA=1\n";
    fs::remove(IniFile());
    fs::create_symlink(elsewhere, IniFile());
    EXPECT_FALSE(WritePrivateProfileStringW(u"TWAIN", u"A", u"2", kIni));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The linked file has A=1, so the default 0 shows that its value was not taken.
    EXPECT_EQ(GetPrivateProfileIntW(u"TWAIN", u"A", 0, kIni), 0u); // nor read through it
    std::ifstream in(elsewhere);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[TWAIN]\nA=1\n");
}

TEST_F(ProfileTest, BareNamesLieInTheWindowsFolder)
{
    // The Windows folder has to be made first, since a write does not create a missing folder.
    fs::create_directories(root_.path() / "c" / "Windows");
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", u"q480.ini"));
    EXPECT_TRUE(fs::exists(root_.path() / "c" / "Windows" / "q480.ini"));
    EXPECT_EQ(GetPrivateProfileIntW(u"S", u"k", 7, u"C:\\WINDOWS\\Q480.INI"), 7u); // "v" is no number
}

// Shared by the child, which writes this many keys, and the test, which looks for each of them.
constexpr int kKeysPerWriter = 60;

Q480_TEST_CHILD(profile_writer)
{
    for (int i = 0; i < kKeysPerWriter; ++i) {
        // The prefix in args keeps the two writers' keys apart, such as first0 and second0, so
        // neither ever overwrites the other's and a key that is missing afterwards was lost.
        const std::u16string key = platform::FromUtf8(args.at(0) + std::to_string(i));
        if (!WritePrivateProfileStringW(u"TWAIN", key.c_str(), platform::FromUtf8(std::to_string(i)).c_str(), kIni))
            return 1;
    }
    return 0;
}

TEST_F(ProfileTest, TwoProcessesWritingOneFileLoseNothing)
{
    WriteRaw(Bytes(Encoding::Utf16Le, u"[TWAIN]\r\nKeep=1\r\n"));
    // Both children are started before either is waited for, so their writes can overlap. A write
    // changes one key but must keep all the others, and so a writer working from an old state of
    // the file would drop the keys the other had just added.
    testing_support::ChildProcess first("profile_writer", {"first"});
    testing_support::ChildProcess second("profile_writer", {"second"});
    ASSERT_EQ(first.Wait(), 0);
    ASSERT_EQ(second.Wait(), 0);

    EXPECT_EQ(ReadRaw().substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(GetPrivateProfileIntW(u"TWAIN", u"Keep", 0, kIni), 1u);
    for (const char* writer : {"first", "second"}) {
        for (int i = 0; i < kKeysPerWriter; ++i) {
            const std::u16string key = platform::FromUtf8(writer + std::to_string(i));
            // The default -1 is not among the written values 0 to 59, so a lost key cannot pass
            // for a value.
            EXPECT_EQ(GetPrivateProfileIntW(u"TWAIN", key.c_str(), -1, kIni), static_cast<UINT>(i)) << writer << i;
        }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(IniFile().parent_path()))
        EXPECT_EQ(entry.path().filename(), "HWProps.ini"); // no temporary file left behind
}

} // namespace
