// Tests of the support utilities: formatting, strings, the message-pumping wait, search path, folders.
#include "support/utilities.h"

#include <clocale>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

// Checks the utilities from plain text functions up to real message queues, environment variables
// and folders. The wait is tested on two levels: ScriptedPump feeds its inner loop scripted
// results and clock ticks, so the remaining times can be compared exactly, and later tests post
// real messages to this thread. The path test changes the process environment and puts it back at
// its end. FolderTreeTest creates folders by their Windows paths and inspects them through host
// paths. Narrow makes UTF-16 text readable in comparisons; it writes '?' for a unit outside ASCII,
// so different non-ASCII texts can look equal.
std::string Narrow(const std::u16string& text)
{
    std::string narrow;
    for (char16_t c : text) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

// Selects a locale whose decimal separator is a comma for one test, when the machine has one.
class CommaLocale {
public:
    CommaLocale()
    {
        // A null name asks for the current locale without changing it. The answer is copied into
        // saved_ because a later setlocale call may overwrite the returned text.
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        saved_ = current != nullptr ? current : "C";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
            if (std::setlocale(LC_NUMERIC, name) != nullptr) {
                // The successful setlocale has already switched the locale, so its separator can
                // be read here. A locale without a comma is replaced by the next name that works
                // or by the saved one after the loop.
                active_ = std::localeconv()->decimal_point[0] == ',';
                if (active_) return;
            }
        }
        std::setlocale(LC_NUMERIC, saved_.c_str());
    }
    // The locale belongs to the whole process, so it is put back however the test ends.
    ~CommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

TEST(FormatStringC, UsesAPointWhateverTheUsersLocale)
{
    EXPECT_EQ(Narrow(FormatStringC(u"%.1f|%s|%04d", 2.5, u"x", 7)), "2.5|x|0007");
    EXPECT_EQ(FormatStringC(u"%n"), u"");

    // Created after the checks that need no special locale, so those run on every machine; the
    // skip below leaves the test at once.
    CommaLocale comma;
    if (!comma.active()) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    EXPECT_EQ(Narrow(FormatStringC(u"%.1f", 2.5)), "2.5");
    char16_t buffer[8];
    // The result counts the characters without the terminator: "0.25" gives 4.
    EXPECT_EQ(FormatBufferC(buffer, 8, u"%.2f", 0.25), 4);
    EXPECT_EQ(Narrow(buffer), "0.25");
}

TEST(FormatBufferC, EmptiesTheBufferAndFailsWhenTheTextDoesNotFit)
{
    // Filled with text first, so that the check for an emptied buffer cannot pass by chance.
    char16_t buffer[6] = u"xxxxx";
    // Exact fit: five digits and the terminator fill the six units. One digit more, as in 123456,
    // needs seven and must fail.
    EXPECT_EQ(FormatBufferC(buffer, 6, u"%d", 12345), 5);
    EXPECT_EQ(Narrow(buffer), "12345");
    EXPECT_LT(FormatBufferC(buffer, 6, u"%d", 123456), 0);
    EXPECT_EQ(buffer[0], u'\0');
    // With size 0 there is no room even for the terminator, so this too is a failure and not an
    // empty success.
    EXPECT_LT(FormatBufferC(buffer, 0, u"%d", 1), 0);
}

TEST(StringHelpers, CompareReplaceAndUpperCase)
{
    EXPECT_FALSE(ContainsString({}, u"a"));
    EXPECT_TRUE(ContainsString({u"Front", u"Back"}, u"Back"));
    EXPECT_FALSE(ContainsString({u"Front", u"Back"}, u"back"));
    // Whole elements are compared: a mere beginning of an element does not count, nor does another
    // case.
    EXPECT_FALSE(ContainsString({u"Front"}, u"Fron"));

    std::u16string path = u"a&b&&c";
    EXPECT_EQ(ReplaceChar(path, u'&', u'_'), 3u);
    EXPECT_EQ(path, u"a_b__c");
    EXPECT_EQ(ReplaceChar(path, u'&', u'_'), 0u);

    EXPECT_EQ(ToUpperString(u"vid_04"), u"VID_04");
    // Letters outside ASCII stay as they are: of this text only the two t's on either side change.
    EXPECT_EQ(ToUpperString(u"\u00e9t\u00e9 \u0444"), u"\u00e9T\u00e9 \u0444");
    EXPECT_EQ(CopyWString(u"copy"), u"copy");
}

// A scripted clock and queue: each round answers the next result, and the clock the next tick.
struct ScriptedPump {
    std::vector<DWORD> results;
    std::vector<DWORD> ticks;
    // The time asked for in each round, which is where the wait's arithmetic shows.
    std::vector<DWORD> requested;
    int dispatches = 0;
    std::size_t round = 0;
    std::size_t tick = 0;

    DWORD Run(DWORD milliseconds)
    {
        // The lambdas capture nothing; they find this object again through the pointer given as
        // the last member.
        const support::detail::MessagePumpOps ops{
            [](void* self, HANDLE, DWORD ms) {
                auto& pump = *static_cast<ScriptedPump*>(self);
                pump.requested.push_back(ms);
                // at() throws when the wait runs more rounds than were scripted, so a loop that
                // fails to end shows up as a test failure.
                return pump.results.at(pump.round++);
            },
            [](void* self) { ++static_cast<ScriptedPump*>(self)->dispatches; },
            [](void* self) {
                auto& pump = *static_cast<ScriptedPump*>(self);
                return pump.ticks.at(pump.tick++);
            },
            this};
        return support::detail::WaitWithMessagePump(ops, nullptr, milliseconds);
    }
};

TEST(WaitWithMessagePump, InputNeverEndsTheWaitAndRoundsShrinkToFiftyOnceTheTimeIsUsed)
{
    // What a message wait on one handle returns when input arrived instead of the handle being
    // signalled.
    constexpr DWORD kInput = WAIT_OBJECT_0 + 1;
    struct Case {
        const char* name;
        DWORD milliseconds;
        std::vector<DWORD> results;
        std::vector<DWORD> ticks;
        DWORD expected;
        std::vector<DWORD> requested;
    };
    // In the first row ticks 300 and 900 leave 700 and 100 of the 1000 ms. At 1100 the time is
    // used up, so a round of 50 starts, and at 1130 there are 20 of it left. In the wrap row the
    // unsigned difference 0x100 - 0xFFFFFF00 is 512, which leaves 488. The infinite and zero rows
    // script one tick only, so a second look at the clock would throw.
    const std::vector<Case> cases = {
        {"steady stream past the time", 1000, {kInput, kInput, kInput, kInput, WAIT_TIMEOUT},
         {0, 300, 900, 1100, 1130}, WAIT_TIMEOUT, {1000, 700, 100, 50, 20}},
        {"signalled during input", 1000, {kInput, WAIT_OBJECT_0}, {0, 10}, WAIT_OBJECT_0, {1000, 990}},
        {"tick count wraps", 1000, {kInput, WAIT_TIMEOUT}, {0xFFFFFF00u, 0x100u}, WAIT_TIMEOUT, {1000, 488}},
        {"infinite stays infinite", INFINITE, {kInput, kInput, WAIT_OBJECT_0}, {0}, WAIT_OBJECT_0,
         {INFINITE, INFINITE, INFINITE}},
        {"zero stays zero", 0, {kInput, WAIT_TIMEOUT}, {0}, WAIT_TIMEOUT, {0, 0}},
        {"failure is returned", 100, {WAIT_FAILED}, {0}, WAIT_FAILED, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPump pump;
        pump.results = c.results;
        pump.ticks = c.ticks;
        EXPECT_EQ(pump.Run(c.milliseconds), c.expected);
        EXPECT_EQ(pump.requested, c.requested);
        // The last result of each row ends the wait; all results before it are input, and each of
        // those must lead to one dispatch.
        EXPECT_EQ(pump.dispatches, static_cast<int>(c.results.size()) - 1);
    }
}

// A quit posted from another thread ends the wait at once, after the messages before it, and
// stays for the thread's own loop.
TEST(WaitWithMessagePump, UntilQuitEndsAtAPostedQuitAndPostsItAgain)
{
    int received = 0;
    HWND window = platform::CreateMessageWindow([&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
        received += message == WM_USER ? 1 : 0;
        return 0;
    });
    ASSERT_NE(window, nullptr);
    // Nobody signals this event, so the wait can end only by the quit or by its time.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(never, nullptr);
    // Taken here, on the waiting thread; inside the lambda it would name the poster.
    const DWORD waiter = GetCurrentThreadId();
    ASSERT_TRUE(PostMessageW(window, WM_USER, 0, 0));
    std::thread poster([waiter] { PostThreadMessageW(waiter, WM_QUIT, 5, 0); });
    EXPECT_EQ(WaitWithMessagePumpUntilQuit(never, INFINITE), kWaitEndedByQuit);
    // Joined before the checks that may leave the test, since destroying a joinable thread ends
    // the program.
    poster.join();
    EXPECT_EQ(received, 1);
    MSG message{};
    // The quit must be in the queue again with its exit code 5. PM_REMOVE takes it out, so the
    // plain wait below meets only the quit posted for it.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 5u);
    // The plain wait lets a quit go by: only the time-out ends it.
    ASSERT_TRUE(PostThreadMessageW(waiter, WM_QUIT, 0, 0));
    EXPECT_EQ(WaitWithMessagePump(never, 50), WAIT_TIMEOUT);
    CloseHandle(never);
    DestroyWindow(window);
}

TEST(WaitWithMessagePump, DispatchesTheThreadsMessagesWhileWaiting)
{
    int received = 0;
    HWND window = platform::CreateMessageWindow([&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
        received += message == WM_USER ? 1 : 0;
        return 0;
    });
    ASSERT_NE(window, nullptr);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(PostMessageW(window, WM_USER, 0, 0));
    }

    // The event is not signalled yet, so the full time passes, and the three messages are handled
    // meanwhile.
    EXPECT_EQ(WaitWithMessagePump(event, 100), WAIT_TIMEOUT);
    EXPECT_EQ(received, 3);
    SetEvent(event);
    // The event is already signalled, so even an infinite wait returns.
    EXPECT_EQ(WaitWithMessagePump(event, INFINITE), WAIT_OBJECT_0);
    CloseHandle(event);
    DestroyWindow(window);
}

TEST(ModuleInfo, ModulePathAndSystemKind)
{
    SetModuleInstance(nullptr); // the program itself
    EXPECT_THAT(Narrow(GetModulePath()), testing::EndsWith("support_utilities_test"));
    EXPECT_TRUE(Is64BitWindows());
}

std::u16string Variable(const char16_t* name)
{
    char16_t value[4096];
    const DWORD length = GetEnvironmentVariableW(name, value, 4096);
    // When the value fits, the call returns its length without the terminator, otherwise the size
    // it needs. A missing, an empty and a too long value therefore all come back as an empty
    // string.
    return length < 4096 ? std::u16string(value, length) : std::u16string();
}

TEST(SearchPath, SharedFolderGoesInFrontOnceAndNeedsAPath)
{
    const std::u16string originalPath = Variable(u"Path");
    ASSERT_FALSE(originalPath.empty());

    // A null value deletes the variable.
    ASSERT_TRUE(SetEnvironmentVariableW(u"Path", nullptr));
    EXPECT_FALSE(AddCommonFilesToPath(u"Q480TestMarkerA"));
    ASSERT_TRUE(SetEnvironmentVariableW(u"Path", originalPath.c_str()));

    // The same marker name as in the failed call: that failure must not have marked the folder as
    // added.
    EXPECT_TRUE(AddCommonFilesToPath(u"Q480TestMarkerA"));
    const std::u16string extended = Variable(u"Path");
    EXPECT_EQ(extended, u"C:\\Program Files\\Common Files\\Corvane\\;" + originalPath);
    // Read in lower case on purpose: names of variables are not case-sensitive.
    EXPECT_EQ(Variable(u"q480testmarkera"), u"true");
    // The marker is set now, so both calls report success and leave Path as it is.
    EXPECT_TRUE(AddFolderToPath(u"Q480TestMarkerA"));
    EXPECT_TRUE(AddCommonFilesToPath(u"Q480TestMarkerA"));
    EXPECT_EQ(Variable(u"Path"), extended);

    SetEnvironmentVariableW(u"Q480TestMarkerA", nullptr);
    SetEnvironmentVariableW(u"Path", originalPath.c_str());
}

TEST(MakerFolders, SitUnderTheKnownFoldersAndEndWithABackslash)
{
    std::u16string folder;
    // Backslashes around the subfolder make no difference to the result.
    for (const char16_t* sub : {u"Diagnostics\\LOGDATA", u"\\Diagnostics\\LOGDATA\\"}) {
        ASSERT_TRUE(GetCommonAppDataFolder(u"Corvane", sub, folder, false, true));
        EXPECT_EQ(Narrow(folder), "C:\\ProgramData\\Corvane\\Diagnostics\\LOGDATA\\");
    }
    ASSERT_TRUE(GetCommonAppDataFolder(u"Corvane", u"", folder, false, true));
    EXPECT_EQ(Narrow(folder), "C:\\ProgramData\\Corvane\\");

    ASSERT_TRUE(GetCommonFilesFolder(folder));
    EXPECT_EQ(Narrow(folder), "C:\\Program Files\\Common Files\\Corvane\\");
    ASSERT_TRUE(GetCommonFilesX86Folder(folder));
    EXPECT_EQ(Narrow(folder), "C:\\Program Files (x86)\\Common Files\\Corvane\\");
    ASSERT_TRUE(GetProgramFilesFolder(u"Q480", folder));
    EXPECT_EQ(Narrow(folder), "C:\\Program Files\\Corvane\\Q480\\");
    ASSERT_TRUE(GetModelFolder(u"Q480", folder));
    EXPECT_EQ(Narrow(folder), "C:\\Program Files (x86)\\Corvane\\Q480\\");
}

class FolderTreeTest : public testing_support::MachineRootTest {
protected:
    fs::path Host(const std::u16string& path) { return platform::HostPath(path).value(); }

    static bool OthersMayWrite(const fs::path& path)
    {
        const fs::perms perms = fs::status(path).permissions();
        // One of the two bits is enough to count as writable by others.
        return (perms & (fs::perms::group_write | fs::perms::others_write)) != fs::perms::none;
    }
};

TEST_F(FolderTreeTest, CreatesTheMissingFoldersBelowAnExistingOneWithOwnerOnlyWrite)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\first", nullptr));
    // The closing backslash makes "third" a folder to create; without it the last part is taken as
    // a file name, as with data.xml below.
    EXPECT_TRUE(CreateFolderTree(u"C:\\first\\second\\third\\", true));
    EXPECT_TRUE(fs::is_directory(Host(u"C:\\first\\second\\third")));
    EXPECT_FALSE(OthersMayWrite(Host(u"C:\\first\\second")));
    EXPECT_FALSE(OthersMayWrite(Host(u"C:\\first\\second\\third")));

    // The file name of a path is not a folder; an existing tree is fine.
    EXPECT_TRUE(CreateFolderTree(u"C:\\first\\other\\data.xml", false));
    EXPECT_TRUE(fs::is_directory(Host(u"C:\\first\\other")));
    EXPECT_FALSE(fs::exists(Host(u"C:\\first\\other\\data.xml")));
    EXPECT_TRUE(CreateFolderTree(u"C:\\first\\second\\third\\", false));

    std::u16string folder;
    // The first flag is true here, unlike in the calls that only compare names, and the folder
    // must exist afterwards.
    EXPECT_TRUE(GetCommonAppDataFolder(u"Corvane", u"Diagnostics\\LOGDATA", folder, true, true));
    EXPECT_TRUE(fs::is_directory(Host(folder)));
}

TEST_F(FolderTreeTest, FailsWhereAFolderCannotBe)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\first", nullptr));
    // A plain file in the place of a parent folder: nothing can be created below it.
    std::FILE* file = platform::OpenFileW(u"C:\\first\\plain", u"w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_FALSE(CreateFolderTree(u"C:\\first\\plain\\below\\", false));
    EXPECT_FALSE(CreateFolderTree(u"Q:\\elsewhere\\", false));
}

TEST_F(FolderTreeTest, GrantTakesWriteFromOthersAndLeavesLinksAlone)
{
    ASSERT_TRUE(CreateDirectoryW(u"C:\\open", nullptr));
    // Opens the folder to everyone, so the check after the grant proves a change.
    fs::permissions(Host(u"C:\\open"), fs::perms::all);
    ASSERT_TRUE(OthersMayWrite(Host(u"C:\\open")));
    EXPECT_TRUE(GrantUsersFullControl(u"C:\\open\\"));
    EXPECT_FALSE(OthersMayWrite(Host(u"C:\\open")));
    // Others keep read and search rights; only their write permission goes, which leaves mode
    // 0755.
    EXPECT_TRUE(fs::status(Host(u"C:\\open")).permissions() == (fs::perms::owner_all | fs::perms::group_read |
                                                                  fs::perms::group_exec | fs::perms::others_read |
                                                                  fs::perms::others_exec));

    fs::create_directory_symlink(Host(u"C:\\open"), Host(u"C:\\link"));
    EXPECT_FALSE(GrantUsersFullControl(u"C:\\link"));
    EXPECT_FALSE(GrantUsersFullControl(u"C:\\missing"));
}

} // namespace
