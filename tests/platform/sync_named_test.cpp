// Named events and semaphores: the namespace, its errors and access rule, and sharing across
// processes, including holders that crash.
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"
#include "platform/errors.h"
#include "platform/sync.h"
#include "temp_machine_root.h"

namespace {

using testing_support::ChildProcess;
namespace fs = std::filesystem;

class NamedObjects : public testing_support::MachineRootTest {
protected:
    ~NamedObjects() override { EXPECT_EQ(platform::OpenHandleCount(), handlesBefore_) << "leaked handles"; }

    fs::path Folder(const char* name) const { return root_.path() / "objects" / name; }

    std::size_t handlesBefore_ = platform::OpenHandleCount();
};

TEST_F(NamedObjects, CreateOpenAndTheirErrors)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\q480-test");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    HANDLE again = CreateEventW(nullptr, FALSE, TRUE, u"Global\\q480-test");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_TIMEOUT) << "the existing object keeps its state";
    SetEvent(again);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "and its manual reset";

    struct Case {
        const char16_t* name;
        DWORD error;
    } openCases[] = {
        {u"Global\\missing", ERROR_FILE_NOT_FOUND},
        {u"q480-test", ERROR_FILE_NOT_FOUND},         // the session namespace is another one
        {u"Global\\Q480-TEST", ERROR_FILE_NOT_FOUND}, // names are case-sensitive
        {u"Global\\a\\b", ERROR_PATH_NOT_FOUND},
        {u"Elsewhere\\q480-test", ERROR_PATH_NOT_FOUND},
        {u"Global\\", ERROR_INVALID_NAME},
        {u"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : openCases) {
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, c.name), nullptr);
        EXPECT_EQ(GetLastError(), c.error) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    }
    HANDLE lowerCasePrefix = OpenEventW(SYNCHRONIZE, FALSE, u"global\\q480-test");
    EXPECT_NE(lowerCasePrefix, nullptr) << "the prefix is case-insensitive";
    CloseHandle(lowerCasePrefix);

    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"Global\\q480-test"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "the name belongs to an event";
    EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Global\\q480-test"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    std::u16string tooLong = u"Global\\" + std::u16string(MAX_PATH, u'x');
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, tooLong.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

    CloseHandle(event);
    CloseHandle(again);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\q480-test"), nullptr) << "gone with its last handle";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedObjects, AnyNameStaysAFileInsideItsNamespaceFolder)
{
    std::u16string longName(200, u'\u00e9'); // escapes to far more than a file name may hold
    const char16_t* names[] = {u"../../escape", u"Local\\..", u"./a/../b", longName.c_str()};
    std::vector<HANDLE> handles;
    for (const char16_t* name : names) {
        HANDLE h = CreateEventW(nullptr, TRUE, FALSE, name);
        ASSERT_NE(h, nullptr);
        handles.push_back(h);
        HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, name);
        EXPECT_NE(opened, nullptr) << "found again by the same name";
        CloseHandle(opened);
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(Folder("session-1"))) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 2 * std::size(names)) << "a record and a state page for each";
    EXPECT_FALSE(fs::exists(root_.path().parent_path() / "escape"));
    for (HANDLE h : handles)
        CloseHandle(h);
    EXPECT_TRUE(fs::is_empty(Folder("session-1")));
}

TEST_F(NamedObjects, LocalNamesBelongToTheSession)
{
    HANDLE local = CreateEventW(nullptr, TRUE, FALSE, u"Local\\per-session");
    HANDLE global = CreateEventW(nullptr, TRUE, FALSE, u"Global\\machine-wide");
    setenv("Q480_SESSION_ID", "2", 1);
    HANDLE fromSession2 = OpenEventW(SYNCHRONIZE, FALSE, u"per-session");
    DWORD error = GetLastError();
    HANDLE globalFromSession2 = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\machine-wide");
    unsetenv("Q480_SESSION_ID");
    EXPECT_EQ(fromSession2, nullptr);
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_NE(globalFromSession2, nullptr);
    HANDLE bare = OpenEventW(SYNCHRONIZE, FALSE, u"per-session");
    EXPECT_NE(bare, nullptr) << "a bare name is the session's, as Local\\ is";
    for (HANDLE h : {local, global, globalFromSession2, bare})
        CloseHandle(h);
}

TEST_F(NamedObjects, HandleRightsAreEnforced)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\rights");
    HANDLE waitOnly = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\rights");
    HANDLE signalOnly = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\rights");
    EXPECT_FALSE(SetEvent(waitOnly));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(SetEvent(signalOnly));
    EXPECT_EQ(WaitForSingleObject(signalOnly, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(WaitForSingleObject(waitOnly, 0), WAIT_OBJECT_0);
    for (HANDLE h : {event, waitOnly, signalOnly})
        CloseHandle(h);
}

Q480_TEST_CHILD(other_user)
{
    if (setgid(65534) != 0 || setuid(65534) != 0)
        return 20;
    if (OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\guarded") || GetLastError() != ERROR_ACCESS_DENIED)
        return 21;
    if (CreateEventW(nullptr, TRUE, FALSE, u"Global\\guarded") || GetLastError() != ERROR_ACCESS_DENIED)
        return 22;
    HANDLE limited = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, u"Global\\guarded");
    if (!limited || !SetEvent(limited) || WaitForSingleObject(limited, 0) != WAIT_OBJECT_0)
        return 23;
    HANDLE own = CreateEventW(nullptr, TRUE, FALSE, u"Global\\visitor");
    if (!own || !SetEvent(own))
        return 24;
    CloseHandle(own);
    CloseHandle(limited);
    return 0;
}

TEST_F(NamedObjects, OtherUsersMayOnlyWaitAndSignal)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\guarded");
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    ChildProcess child("other_user");
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "the other user's SetEvent arrived";
    CloseHandle(event);
}

// Another user, given the object files themselves, tries what the access rule must stop:
// rewriting or resizing a record, shrinking one state page and filling another with a count
// far past the semaphore's maximum.
Q480_TEST_CHILD(vandal)
{
    if (setgid(65534) != 0 || setuid(65534) != 0)
        return 20;
    const fs::path folder = fs::path(std::getenv("PLATFORM_ROOT")) / "objects" / "global";
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name.rfind("o-", 0) != 0)
            continue;
        if (::open(entry.path().c_str(), O_RDWR) >= 0 || ::truncate(entry.path().c_str(), 0) == 0)
            return 21; // the record must stay the owner's
        std::ifstream record(entry.path(), std::ios::binary);
        std::uint32_t words[6] = {};
        record.read(reinterpret_cast<char*>(words), sizeof words);
        char stateName[24];
        std::snprintf(stateName, sizeof stateName, "st-%08x%08x", words[5], words[4]);
        const int state = ::open((folder / stateName).c_str(), O_RDWR);
        if (state < 0)
            return 22;
        const std::uint32_t huge = 0xFFFFFFFF;
        const bool spoiled = words[1] == 1 ? ::ftruncate(state, 0) == 0 : ::pwrite(state, &huge, 4, 0) == 4;
        ::close(state);
        if (!spoiled)
            return 23;
    }
    return 0;
}

TEST_F(NamedObjects, AnotherUserCanNeitherFaultAHolderNorForgeAnObject)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, u"Global\\victim-event");
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 2, u"Global\\victim-count");
    fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    ChildProcess child("vandal");
    ASSERT_EQ(child.Wait(), 0);

    // The shrunk page reads as an unsignalled event in this process, which goes on working.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT) << "no more than the maximum count is taken";
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 3, nullptr)) << "the maximum is still the creator's";
    CloseHandle(event);
    CloseHandle(semaphore);
}

Q480_TEST_CHILD(semaphore_worker)
{
    HANDLE semaphore = OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, u"Global\\race");
    if (!semaphore)
        return 10;
    int rounds = std::stoi(args.at(0));
    for (int i = 0; i < rounds; ++i) {
        if (WaitForSingleObject(semaphore, 10000) != WAIT_OBJECT_0)
            return 11;
        if (!ReleaseSemaphore(semaphore, 1, nullptr))
            return 12; // a unit taken twice would overflow the maximum here
    }
    CloseHandle(semaphore);
    return 0;
}

TEST_F(NamedObjects, ProcessesRacingOnASemaphoreLoseAndDuplicateNothing)
{
    HANDLE semaphore = CreateSemaphoreW(nullptr, 2, 2, u"Global\\race");
    ASSERT_NE(semaphore, nullptr);
    ChildProcess first("semaphore_worker", {"3000"});
    ChildProcess second("semaphore_worker", {"3000"});
    ChildProcess third("semaphore_worker", {"3000"});
    EXPECT_EQ(first.Wait(60000), 0);
    EXPECT_EQ(second.Wait(60000), 0);
    EXPECT_EQ(third.Wait(60000), 0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT) << "exactly the two units are left";
    CloseHandle(semaphore);
}

Q480_TEST_CHILD(release_later)
{
    HANDLE semaphore = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, u"Global\\mixed");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return semaphore && ReleaseSemaphore(semaphore, 1, nullptr) ? 0 : 1;
}

TEST_F(NamedObjects, AWaitMixesLocalAndNamedObjects)
{
    HANDLE local = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE named = CreateSemaphoreW(nullptr, 0, 1, u"Global\\mixed");
    HANDLE both[] = {local, named};
    ChildProcess child("release_later");
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 20000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(child.Wait(), 0);
    CloseHandle(local);
    CloseHandle(named);
}

Q480_TEST_CHILD(create_then_hang)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, args.at(0).c_str() == std::string("orphan")
                                                          ? u"Global\\orphan"
                                                          : u"Global\\lonely");
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\ready");
    if (!event || !ready || !SetEvent(ready))
        return 1;
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}

TEST_F(NamedObjects, AnObjectOutlivesACrashedCreatorOnlyWhileOthersHoldIt)
{
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, u"Global\\ready");

    ChildProcess creator("create_then_hang", {"orphan"});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    HANDLE held = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\orphan");
    ASSERT_NE(held, nullptr);
    creator.Kill();
    creator.Wait();
    ASSERT_TRUE(SetEvent(held));
    HANDLE reopened = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\orphan");
    ASSERT_NE(reopened, nullptr) << "still exists: this process holds it";
    EXPECT_EQ(WaitForSingleObject(reopened, 0), WAIT_OBJECT_0);
    CloseHandle(held);
    CloseHandle(reopened);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\orphan"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    ChildProcess loner("create_then_hang", {"lonely"});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    loner.Kill();
    loner.Wait();
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"Global\\lonely"), nullptr) << "its only holder died";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    HANDLE fresh = CreateEventW(nullptr, FALSE, TRUE, u"Global\\lonely");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a new object, not the dead one";
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT) << "with its own (auto-reset) settings";
    CloseHandle(fresh);
    CloseHandle(ready);
    EXPECT_TRUE(fs::is_empty(Folder("global"))) << "no file is left behind";
}

} // namespace
