// Folder listings by wildcard pattern.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "temp_machine_root.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh folder of similar names, and List, which runs a whole search and returns
// the names in the order they were reported.
class FindTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        // The folder "c" below the machine root is what the tests address as drive C:.
        folder_ = root_.path() / "c" / "Program Files (x86)" / "Corvane" / "Q480";
        // A folder with a file's extension shows that patterns match folders and files alike.
        fs::create_directories(folder_ / "ChromaqDir.xml");
        // The names differ in case, extension and length, and README has no dot; each file is 5
        // bytes long, which the size check relies on.
        for (const char* name : {"Chromaq.xml", "ChromaqA.XML", "chromaq_b.xml", "Other.xml", "Chromaq.txt", "README"})
            std::ofstream(folder_ / name) << "12345";
    }

    // The names FindFirstFileW/FindNextFileW report, or the error of the first call.
    static std::vector<std::string> List(const std::u16string& pattern, DWORD* error = nullptr)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW(pattern.c_str(), &data);
        // A failed first call leaves no search to continue or close, so the error is read at once
        // and the list stays empty.
        if (search == INVALID_HANDLE_VALUE) {
            if (error)
                *error = GetLastError();
            return names;
        }
        // FindFirstFileW already delivers the first entry, so it is stored before FindNextFileW is
        // asked for another.
        do
            names.push_back(platform::ToUtf8(data.cFileName));
        while (FindNextFileW(search, &data));
        // FindNextFileW returns false for the normal end and for failures alike; this error marks
        // the normal end.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(search));
        return names;
    }

    fs::path folder_;
};

TEST_F(FindTest, WildcardsMatchWithoutRegardToCase)
{
    using Names = std::vector<std::string>;
    // The case differs from the folders on disk, so the path before the pattern has to be matched
    // without regard to case as well.
    const std::u16string base = u"C:\\program files (x86)\\CORVANE\\q480\\";
    // '?' stands for exactly one character: "chromaq?.xml" finds ChromaqA.XML but neither
    // Chromaq.xml, with none there, nor chromaq_b.xml, with two. "*.*" lists everything, even
    // README without a dot. Results are sorted without regard to case.
    struct Case {
        std::u16string pattern;
        Names names;
    } cases[] = {
        {u"Chromaq*.xml", {"Chromaq.xml", "chromaq_b.xml", "ChromaqA.XML", "ChromaqDir.xml"}}, // '_' sorts before letters
        {u"chromaq?.xml", {"ChromaqA.XML"}},
        {u"*.TXT", {"Chromaq.txt"}},
        {u"CHROMAQ.XML", {"Chromaq.xml"}},
        {u"*q*_*", {"chromaq_b.xml"}},
        {u"*", {".", "..", "Chromaq.txt", "Chromaq.xml", "chromaq_b.xml", "ChromaqA.XML", "ChromaqDir.xml", "Other.xml", "README"}},
        {u"*.*", {".", "..", "Chromaq.txt", "Chromaq.xml", "chromaq_b.xml", "ChromaqA.XML", "ChromaqDir.xml", "Other.xml", "README"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(List(base + c.pattern), c.names) << platform::ToUtf8(c.pattern);
}

TEST_F(FindTest, EntriesCarryAttributesAndSizes)
{
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(u"C:\\Program Files (x86)\\Corvane\\Q480\\ChromaqDir.*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(FindClose(search));

    search = FindFirstFileW(u"C:\\Program Files (x86)\\Corvane\\Q480\\README", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    // The high half counts steps of 2^32 times 100 ns since 1601, about seven minutes each, so a
    // present-day time never has zero here.
    EXPECT_GT(data.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_TRUE(FindClose(search));
    // The handle is dead after the first close, for FindClose and FindNextFileW alike.
    EXPECT_FALSE(FindClose(search));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindNextFileW(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FindTest, Failures)
{
    // Wildcards are allowed only in the last part of the path. A pattern without a match or an
    // empty one gives "file not found", while a missing folder, or a file in a folder's place,
    // gives "path not found".
    struct Case {
        std::u16string pattern;
        DWORD error;
    } cases[] = {
        {u"C:\\Program Files (x86)\\Corvane\\Q480\\none*", ERROR_FILE_NOT_FOUND},
        {u"C:\\Program Files (x86)\\Corvane\\Q480\\", ERROR_FILE_NOT_FOUND},
        {u"C:\\Program Files (x86)\\Corvane\\Missing\\*", ERROR_PATH_NOT_FOUND},
        {u"C:\\Program Files (x86)\\Corvane\\Q480\\README\\*", ERROR_PATH_NOT_FOUND},
        {u"C:\\Program Files (x86)\\Corv*\\Q480\\*", ERROR_INVALID_NAME},
        {u"C:\\..\\*", ERROR_BAD_PATHNAME},
    };
    for (const Case& c : cases) {
        // Starting at 0 makes a call that sets no error fail the comparison below.
        DWORD error = 0;
        EXPECT_TRUE(List(c.pattern, &error).empty()) << platform::ToUtf8(c.pattern);
        EXPECT_EQ(error, c.error) << platform::ToUtf8(c.pattern);
    }
}

TEST_F(FindTest, DriveRootListsNoDotEntries)
{
    // SetUp's other folders have "." and ".." in their listings, but a drive root has no parent,
    // so only the one folder made there appears.
    EXPECT_EQ(List(u"C:\\*"), std::vector<std::string>{"Program Files (x86)"});
}

} // namespace
