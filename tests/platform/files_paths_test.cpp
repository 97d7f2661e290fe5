// Windows paths of the emulated machine: mapping to host paths and back, the current
// directory and the path splitter.
#include <cerrno>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "temp_machine_root.h"

namespace fs = std::filesystem;

namespace {

// Checks how Windows paths become host paths and back, how relative paths follow the current
// directory, and how a path splits into its parts. The fixture's drive C: is the "c" directory
// under the temporary root; tests fill it with MakeFile and compare results against DriveC().
// Lookup depends on what exists on disk, so files are made before the call under test. The current
// directory is shared by the whole process, hence the reset in TearDown. The splitter test handles
// only strings and needs no fixture.
class PathsTest : public testing_support::MachineRootTest {
protected:
    fs::path DriveC() const { return root_.path() / "c"; }

    // Parents come first because ofstream creates no directories. The temporary stream closes at
    // the end of its statement, so the file is complete on return.
    void MakeFile(const fs::path& file)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }

    void TearDown() override { SetCurrentDirectoryW(u"C:\\"); }
};

TEST_F(PathsTest, ExistingComponentsMatchWithoutRegardToCaseAndMissingOnesKeepTheirSpelling)
{
    MakeFile(DriveC() / "Program Files (x86)" / "Corvane" / "Q480" / "HWProps.ini");

    EXPECT_EQ(platform::HostPath(u"c:\\PROGRAM FILES (X86)\\corvane\\q480\\hwprops.INI"),
              DriveC() / "Program Files (x86)" / "Corvane" / "Q480" / "HWProps.ini");
    // The existing part takes its spelling from disk (CORVANE becomes Corvane); from the first
    // missing name on, the caller's spelling stays.
    EXPECT_EQ(platform::HostPath(u"C:/program files (x86)/CORVANE/NewFolder/Sub.txt"),
              DriveC() / "Program Files (x86)" / "Corvane" / "NewFolder" / "Sub.txt");
    EXPECT_EQ(platform::HostPath(u"Z:\\"), fs::path("/"));
}

TEST_F(PathsTest, ExactSpellingWinsOverOtherCaseVariants)
{
    // Needs a case-sensitive host file system, or the two directories would be one.
    MakeFile(DriveC() / "data" / "a.txt");
    MakeFile(DriveC() / "Data" / "b.txt");

    EXPECT_EQ(platform::HostPath(u"C:\\Data\\b.txt"), DriveC() / "Data" / "b.txt");
    EXPECT_EQ(platform::HostPath(u"C:\\data\\a.txt"), DriveC() / "data" / "a.txt");
}

TEST_F(PathsTest, DotsAreFoldedBeforeLookup)
{
    // Folding works on the text: x is not created here, yet "x\.." still cancels out.
    EXPECT_EQ(platform::HostPath(u"C:\\Windows\\.\\..\\ProgramData\\x\\..\\y"), DriveC() / "ProgramData" / "y");
    EXPECT_EQ(platform::FullWindowsPath(u"c:/a//b/./c/../"), u"C:\\a\\b");
    EXPECT_EQ(platform::FullWindowsPath(u"\\\\?\\C:\\a"), u"C:\\a");
}

TEST_F(PathsTest, RefusedPaths)
{
    struct Case {
        // A string, not a pointer, so that the last case can carry an embedded NUL: its 6
        // characters are C, :, \, a, NUL, b.
        std::u16string path;
        DWORD error;
    } cases[] = {
        {u"C:\\..", ERROR_BAD_PATHNAME},
        {u"C:\\a\\..\\..\\etc\\passwd", ERROR_BAD_PATHNAME},
        {u"Z:\\tmp\\..\\..", ERROR_BAD_PATHNAME},
        {u"..\\..\\..\\..", ERROR_BAD_PATHNAME},
        {u"D:\\file", ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\file", ERROR_PATH_NOT_FOUND},
        {u"", ERROR_PATH_NOT_FOUND},
        {u"C:\\a?b", ERROR_INVALID_NAME},
        {u"C:\\dir\\na:me", ERROR_INVALID_NAME},
        {std::u16string(u"C:\\a\0b", 6), ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        // Neighbouring cases expect the same code, so a stale one could pass for a fresh one.
        SetLastError(0);
        EXPECT_EQ(platform::HostPath(c.path), std::nullopt) << platform::ToUtf8(c.path);
        EXPECT_EQ(GetLastError(), c.error) << platform::ToUtf8(c.path);
    }
}

TEST_F(PathsTest, WindowsPathIsTheReverseMapping)
{
    MakeFile(DriveC() / "ProgramData" / "Corvane" / "log.txt");

    EXPECT_EQ(platform::WindowsPath(DriveC() / "ProgramData" / "Corvane" / "log.txt"),
              u"C:\\ProgramData\\Corvane\\log.txt");
    // A drive root keeps its backslash, while /usr/lib/ below loses the trailing one.
    EXPECT_EQ(platform::WindowsPath(DriveC()), u"C:\\");
    EXPECT_EQ(platform::WindowsPath("/usr/lib/"), u"Z:\\usr\\lib");
    EXPECT_EQ(platform::WindowsPath(DriveC() / "a" / ".." / "b"), u"C:\\b");

    const fs::path self = testing_support::SelfExecutable();
    EXPECT_EQ(platform::HostPath(platform::WindowsPath(self)), self);
    // Going there and back recovers the spelling on disk.
    EXPECT_EQ(platform::WindowsPath(platform::HostPath(u"c:\\programdata\\CORVANE\\LOG.TXT").value()),
              u"C:\\ProgramData\\Corvane\\log.txt");
}

TEST_F(PathsTest, RelativePathsResolveAgainstTheCurrentDirectory)
{
    char16_t buffer[MAX_PATH];
    ASSERT_EQ(SetCurrentDirectoryW(u"C:\\Windows\\system32"), FALSE); // not created in a fresh machine
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    MakeFile(DriveC() / "Work" / "Sub" / "file.txt");
    ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\work"));
    // Success returns the length without the terminator (7 for C:\work); a buffer of 7 lacks room
    // for it, so the next call returns 8.
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 7u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\work");
    EXPECT_EQ(GetCurrentDirectoryW(7, buffer), 8u); // too small: the size needed
    EXPECT_EQ(platform::HostPath(u"sub\\FILE.TXT"), DriveC() / "Work" / "Sub" / "file.txt");
    EXPECT_EQ(platform::FullWindowsPath(u"\\top"), u"C:\\top");
    // A drive without a backslash means that drive's current directory; Z: has none set here and
    // starts from its root.
    EXPECT_EQ(platform::FullWindowsPath(u"C:next"), u"C:\\work\\next");
    EXPECT_EQ(platform::FullWindowsPath(u"Z:next"), u"Z:\\next");

    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Work\\Sub\\file.txt"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    // Only the last name is missing, as C:\Work exists, so the code differs from the first failure
    // above.
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Work\\Missing"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(SplitPathTest, PartsAndLimits)
{
    // The parts joined give back the path: dir keeps its separators and ext its dot. Only the last
    // dot of the file name counts, so dir.d/name has no extension.
    struct Case {
        const char16_t* path;
        const char16_t* drive;
        const char16_t* dir;
        const char16_t* fname;
        const char16_t* ext;
    } cases[] = {
        {u"C:\\ProgramData\\Corvane\\Diagnostics\\LOGDATA\\", u"C:", u"\\ProgramData\\Corvane\\Diagnostics\\LOGDATA\\", u"", u""},
        {u"C:\\Log\\CoInstaller.log", u"C:", u"\\Log\\", u"CoInstaller", u".log"},
        {u"archive.tar.gz", u"", u"", u"archive.tar", u".gz"},
        {u"dir.d/name", u"", u"dir.d/", u"name", u""},
        {u"C:", u"C:", u"", u"", u""},
    };
    for (const Case& c : cases) {
        char16_t drive[platform::kMaxDrive], dir[platform::kMaxDir], fname[platform::kMaxFname], ext[platform::kMaxExt];
        ASSERT_EQ(platform::SplitPathW(c.path, drive, std::size(drive), dir, std::size(dir), fname, std::size(fname), ext,
                                       std::size(ext)),
                  0);
        EXPECT_EQ(std::u16string(drive), c.drive);
        EXPECT_EQ(std::u16string(dir), c.dir);
        EXPECT_EQ(std::u16string(fname), c.fname);
        EXPECT_EQ(std::u16string(ext), c.ext);
    }

    char16_t drive[platform::kMaxDrive] = u"x", dir[4] = u"x";
    EXPECT_EQ(platform::SplitPathW(u"C:\\long\\name.txt", drive, 3, dir, 4, nullptr, 0, nullptr, 0), ERANGE);
    EXPECT_EQ(std::u16string(drive), u"");
    // A null buffer must come with size 0, which means the part is not wanted; null with 4 is
    // refused.
    EXPECT_EQ(platform::SplitPathW(u"C:\\a", drive, 3, nullptr, 4, nullptr, 0, nullptr, 0), EINVAL);
    EXPECT_EQ(platform::SplitPathW(nullptr, drive, 3, nullptr, 0, nullptr, 0, nullptr, 0), EINVAL);
}

} // namespace
