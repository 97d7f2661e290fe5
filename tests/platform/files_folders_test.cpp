// Files and folders by Windows path: known folders, attributes, create/remove/copy/move/delete,
// file streams that never follow links.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <fcntl.h>

#include "child_process.h"
#include "other_user.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "temp_machine_root.h"

namespace fs = std::filesystem;

namespace {

// The tests act through Windows paths and check the outcome on the host's file system, so a
// mistake in the path translation cannot hide itself.
class FoldersTest : public testing_support::MachineRootTest {
protected:
    fs::path DriveC() const { return root_.path() / "c"; }

    // Creates missing parent folders first, so a test can name a deep path at once. Binary mode
    // keeps the bytes as given.
    static void Write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    // Returns an empty string for a missing file too, so a test that expects "" has to know that
    // the file is there.
    static std::string Read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(FoldersTest, KnownFoldersHaveTheirWindowsPlaces)
{
    struct Case {
        int csidl;
        std::u16string path;
    } cases[] = {
        {CSIDL_COMMON_APPDATA, u"C:\\ProgramData"},
        {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
        {CSIDL_PROGRAM_FILESX86, u"C:\\Program Files (x86)"},
        {CSIDL_PROGRAM_FILES_COMMON, u"C:\\Program Files\\Common Files"},
        {CSIDL_PROGRAM_FILES_COMMONX86, u"C:\\Program Files (x86)\\Common Files"},
        {CSIDL_WINDOWS, u"C:\\Windows"},
        {CSIDL_SYSTEM, u"C:\\Windows\\system32"},
        {CSIDL_SYSTEMX86, u"C:\\Windows\\SysWOW64"},
    };
    for (const Case& c : cases) {
        char16_t path[MAX_PATH];
        ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        EXPECT_EQ(std::u16string(path), c.path);
    }
    char16_t path[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path), S_OK);
    // The user's name in the middle depends on the account that runs the test, so only the two
    // ends are compared.
    EXPECT_TRUE(std::u16string(path).starts_with(u"C:\\Users\\"));
    EXPECT_TRUE(std::u16string(path).ends_with(u"\\AppData\\Local"));
    // 0x7F names no known folder, which is a bad argument and not a missing path.
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, path), E_INVALIDARG);
}

TEST_F(FoldersTest, FolderPathCreatesOnlyWhenAsked)
{
    char16_t path[MAX_PATH];
    // Asking for the path succeeds although the folder does not exist, and must not create it as a
    // side effect.
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMONX86, nullptr, 0, path), S_OK);
    EXPECT_FALSE(fs::exists(DriveC() / "Program Files (x86)"));
    // The flag is combined with the folder's number in one argument. Both "Program Files (x86)"
    // and "Common Files" below it are missing here, so both levels have to be made.
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMONX86 | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_TRUE(fs::is_directory(DriveC() / "Program Files (x86)" / "Common Files"));
}

TEST_F(FoldersTest, WindowsDirectoriesFollowTheSizeContract)
{
    char16_t buffer[MAX_PATH];
    // On success the result leaves out the terminator, so this path of 19 characters gives 19;
    // with too little room the terminator is counted, as the 20 for the equally long system32 path
    // shows.
    EXPECT_EQ(GetSystemWow64DirectoryW(buffer, MAX_PATH), 19u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\Windows\\SysWOW64");
    EXPECT_EQ(GetWindowsDirectoryW(buffer, 10), 11u); // "C:\Windows" needs 11 with its terminator
    EXPECT_EQ(GetWindowsDirectoryW(buffer, 11), 10u);
    EXPECT_EQ(GetSystemDirectoryW(nullptr, 0), 20u);
}

TEST_F(FoldersTest, CreateDirectoryResultsAndOwnerOnlyWrite)
{
    // With the mask cleared, the mode found below is the one CreateDirectoryW asks for itself; a
    // usual mask of 022 would turn even 0777 into 0755 and hide the difference. The old mask is
    // put back at once because it holds for the whole process.
    const mode_t oldMask = ::umask(0);
    EXPECT_TRUE(CreateDirectoryW(u"C:\\ProgramData", nullptr));
    ::umask(oldMask);
    struct stat info {};
    ASSERT_EQ(::stat((DriveC() / "ProgramData").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    // The existing folder is found in spite of the other spelling, so no second folder differing
    // only in case can appear on the host.
    EXPECT_FALSE(CreateDirectoryW(u"c:\\programdata", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Only the last part of a path is created; a missing parent is an error.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\Missing\\Child", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A path that climbs above the drive root is refused before it can reach the host's own
    // folders.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\..\\escape", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
}

TEST_F(FoldersTest, AttributesAndMissingNames)
{
    Write(DriveC() / "Log" / "CoInstaller.log", "entry");
    // The link leads to a folder, so its attributes must show both facts: that it is a link and
    // what it points to.
    fs::create_symlink(DriveC() / "Log", DriveC() / "LinkToLog");

    EXPECT_EQ(GetFileAttributesW(u"C:\\LOG"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"C:\\log\\coinstaller.LOG"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesW(u"C:\\LinkToLog"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_TRUE(PathFileExistsW(u"C:\\Log\\CoInstaller.log"));

    // The error tells which part is missing: the last name gives "file not found", a folder before
    // it gives "path not found". A file used as a folder counts as the latter.
    EXPECT_EQ(GetFileAttributesW(u"C:\\Log\\missing.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(u"C:\\NoFolder\\missing.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(u"C:\\Log\\CoInstaller.log\\below"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FoldersTest, RemoveAndDelete)
{
    Write(DriveC() / "Dir" / "file.txt", "x");

    // The order matters: the refusals need the file still in place, and the folder can only go
    // once the file is deleted.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\Dir"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // Each call keeps to its own kind: RemoveDirectoryW refuses a file and DeleteFileW refuses a
    // folder, with different errors.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\Dir\\file.txt"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_FALSE(DeleteFileW(u"C:\\Dir"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(DeleteFileW(u"C:\\DIR\\FILE.TXT"));
    EXPECT_FALSE(DeleteFileW(u"C:\\Dir\\file.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\dir"));
    EXPECT_FALSE(fs::exists(DriveC() / "Dir"));
}

TEST_F(FoldersTest, CopyKeepsTheSourceAndHonoursFailIfExists)
{
    Write(DriveC() / "a.txt", "source bytes");
    Write(DriveC() / "b.txt", "old");

    // TRUE asks the call to fail if the target exists, and the old content must survive that
    // refusal.
    EXPECT_FALSE(CopyFileW(u"C:\\a.txt", u"C:\\b.txt", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Read(DriveC() / "b.txt"), "old");
    EXPECT_TRUE(CopyFileW(u"C:\\a.txt", u"C:\\b.txt", FALSE));
    EXPECT_EQ(Read(DriveC() / "b.txt"), "source bytes");

    // A copy onto itself must not truncate the only copy of the data.
    EXPECT_FALSE(CopyFileW(u"C:\\a.txt", u"C:\\A.TXT", FALSE));
    // The two spellings name one file, so source and target must be compared as files and not as
    // text, before the target is opened for writing.
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Read(DriveC() / "a.txt"), "source bytes");

    EXPECT_FALSE(CopyFileW(u"C:\\none.txt", u"C:\\c.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FoldersTest, MoveReplacesOnlyWhenAsked)
{
    Write(DriveC() / "new.txt", "new");
    Write(DriveC() / "old.txt", "old");

    EXPECT_FALSE(MoveFileExW(u"C:\\new.txt", u"C:\\old.txt", 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The target is found by its other spelling and replaced under the name it already has: the
    // host still knows it as "old.txt".
    EXPECT_TRUE(MoveFileExW(u"C:\\new.txt", u"C:\\OLD.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read(DriveC() / "old.txt"), "new");
    EXPECT_FALSE(fs::exists(DriveC() / "new.txt"));

    // The name found at the target is the source itself, so this is no collision and needs no
    // replace flag.
    EXPECT_TRUE(MoveFileExW(u"C:\\old.txt", u"C:\\Old.TXT", 0)); // a change of case only
    EXPECT_TRUE(fs::exists(DriveC() / "Old.TXT"));
    EXPECT_FALSE(fs::exists(DriveC() / "old.txt"));
}

TEST_F(FoldersTest, StreamsNeverFollowALinkAndRefuseNonFiles)
{
    Write(DriveC() / "target.txt", "keep");
    fs::create_symlink(DriveC() / "target.txt", DriveC() / "link.txt");
    ASSERT_EQ(::mkfifo((DriveC() / "pipe").c_str(), 0600), 0);

    // The write modes would truncate or extend the target if the link were followed; the check
    // after the loop shows that its bytes are unchanged.
    for (const char16_t* mode : {u"r", u"w", u"a", u"wb"}) {
        EXPECT_EQ(platform::OpenFileW(u"C:\\link.txt", mode), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(Read(DriveC() / "target.txt"), "keep");
    EXPECT_EQ(platform::OpenFileW(u"C:\\pipe", u"r"), nullptr); // would block on a FIFO
    EXPECT_EQ(platform::OpenFileW(u"C:\\", u"r"), nullptr);
    // The mode asks for a text encoding, which is refused as a whole instead of being ignored.
    EXPECT_EQ(platform::OpenFileW(u"C:\\target.txt", u"w, ccs=UTF-16LE"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(platform::OpenFileW(u"C:\\NoFolder\\x.txt", u"w"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FoldersTest, WideTextIsWrittenAsUtf8AndModesBehave)
{
    std::FILE* file = platform::OpenFileW(u"C:\\out.txt", u"w");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(platform::WriteWideText(file, u"Gr\u00fc\u00dfe \u20ac\n"));
    std::fclose(file);
    // Each character becomes its UTF-8 bytes, such as c3 bc for the u with dots and e2 82 ac for
    // the euro sign. The literal is split before "e" because that letter is a hex digit and would
    // otherwise be read as part of \x9f.
    EXPECT_EQ(Read(DriveC() / "out.txt"), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\n");

    // Append mode must find the existing file by its other spelling and add to its end; a new file
    // would leave out.txt without "more".
    file = platform::OpenFileW(u"C:\\OUT.TXT", u"ab");
    ASSERT_NE(file, nullptr);
    std::fputs("more", file);
    std::fclose(file);
    EXPECT_EQ(Read(DriveC() / "out.txt"), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\nmore");

    // Opening with "w" empties the file even if nothing is written before it is closed.
    file = platform::OpenFileW(u"C:\\out.txt", u"w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(Read(DriveC() / "out.txt"), "");
}


// As "nobody": plants, in a folder anyone may write, a link at args[1] to args[2] and its own
// file, open to all, at args[1] + ".theirs".
Q480_TEST_CHILD(plant_at_names)
{
    // Everything planted after this point belongs to the other user, which the test depends on; if
    // the switch fails, the child plants nothing.
    if (!testing_support::BecomeNobody())
        return 20;
    // args.at(0) is the name where the link is planted and args.at(1) is the file it leads to.
    const std::filesystem::path name = args.at(0);
    const std::filesystem::path theirs = name.string() + ".theirs";
    // O_EXCL makes sure that the file is new and so belongs to this user.
    const int fd = ::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    // The mode given to open is cut by the umask, so fchmod sets 0666 explicitly.
    return ::symlink(args.at(1).c_str(), name.c_str()) == 0 && fd >= 0 && ::fchmod(fd, 0666) == 0 ? 0 : 21;
}

TEST_F(FoldersTest, ANewFileReplacesWhatAnotherUserPlantedAtItsNameWithoutWritingThroughIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    namespace fs = std::filesystem;
    const fs::path shared = root_.path() / "shared";
    const fs::path secret = root_.path() / "secret";
    std::ofstream(secret) << "root's own";
    // The other user can neither read nor write this file, so only a write by root through the
    // planted link could change it.
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_TRUE(fs::create_directory(shared));
    // The other user may pass through the root folder to a name it knows, but may not list or
    // change the folder.
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all); // others may write, not sticky
    const fs::path name = shared / "file";
    testing_support::ChildProcess planter("plant_at_names", {name.string(), secret.string()});
    // Link and file must both be in place before root writes, so the child has to end first, and
    // successfully.
    ASSERT_EQ(planter.Wait(), 0);

    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
    // The first target is the planted link, the second the other user's own writable file; both
    // must give way to a new file of root's.
    for (const fs::path& target : {name, fs::path(name.string() + ".theirs")}) {
        // The call returns the error as text, so an empty string means success.
        EXPECT_EQ(platform::WriteNewFile(target, bytes, 0644), "") << target;
        struct stat st {};
        // lstat looks at the name itself and does not follow a link, so a link left in place fails
        // the check for a regular file.
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        // Writing into the planted file would keep its owner and its mode 0666, and the other user
        // could go on changing it; uid 0 and 0644 prove that it was replaced.
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0644) << target;
        std::ifstream written(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "new") << target;
    }
    std::ifstream kept(secret);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "root's own") << "written through the link";
}

} // namespace
