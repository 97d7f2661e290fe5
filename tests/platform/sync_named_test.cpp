// Named events and semaphores: the namespace, its errors and access rule, and sharing across
// processes, including holders that crash.
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"
#include "other_user.h"
#include "platform/errors.h"
#include "platform/security.h"
#include "platform/shared_memory.h"
#include "platform/sync.h"
#include "platform/text.h"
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

// Runs the rest of a child as the unprivileged user "nobody".
bool BecomeAnotherUser() { return setgid(65534) == 0 && setuid(65534) == 0; }

// Security attributes whose DACL allows `mask` to the group `sid` ("S-1-1-0": Everyone), or
// with a present null DACL when `sid` is null.
class Attributes {
public:
    Attributes(const char16_t* sid, ACCESS_MASK mask)
    {
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
        PACL acl = nullptr;
        if (sid) {
            PSID group = nullptr;
            ConvertStringSidToSidW(sid, &group);
            acl = reinterpret_cast<PACL>(aclBytes_);
            InitializeAcl(acl, sizeof aclBytes_, ACL_REVISION);
            AddAccessAllowedAce(acl, ACL_REVISION, mask, group);
            LocalFree(group);
        }
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
    }
    SECURITY_ATTRIBUTES* get() { return &attributes_; }

private:
    SECURITY_DESCRIPTOR descriptor_{};
    alignas(DWORD) BYTE aclBytes_[128]{};
    SECURITY_ATTRIBUTES attributes_{};
};

enum class Kind { ManualEvent, AutoEvent, Semaphore };

// What another user may open of root's objects, by their kind and their creator's DACL.
struct AccessCase {
    const char16_t* name;
    Kind kind;
    bool withDacl;        // false: no security attributes
    const char16_t* sid;  // with a DACL: its one group, or null for a null DACL
    ACCESS_MASK mask;
    bool mayWait;         // SYNCHRONIZE
    bool maySignal;       // SYNCHRONIZE and the modify right
};
constexpr AccessCase kAccessCases[] = {
    {u"Global\\online", Kind::ManualEvent, false, nullptr, 0, true, false},
    {u"Global\\token", Kind::AutoEvent, false, nullptr, 0, false, false},
    {u"Global\\lock", Kind::Semaphore, false, nullptr, 0, false, false},
    {u"Global\\button", Kind::AutoEvent, true, u"S-1-1-0", SYNCHRONIZE | EVENT_MODIFY_STATE, true, true},
    {u"Global\\channels", Kind::Semaphore, true, u"S-1-5-32-545", 0x40000000 /* GENERIC_WRITE */, true, true},
    {u"Global\\watched", Kind::ManualEvent, true, u"S-1-5-11", SYNCHRONIZE, true, false},
    {u"Global\\admins-only", Kind::ManualEvent, true, u"S-1-5-32-544", EVENT_ALL_ACCESS, false, false},
    {u"Global\\open-to-all", Kind::Semaphore, true, nullptr, 0, true, true},
};

HANDLE CreateFor(const AccessCase& c)
{
    Attributes attributes(c.sid, c.mask);
    SECURITY_ATTRIBUTES* given = c.withDacl ? attributes.get() : nullptr;
    if (c.kind == Kind::Semaphore)
        return CreateSemaphoreW(given, 0, 1, c.name);
    return CreateEventW(given, c.kind == Kind::ManualEvent, FALSE, c.name);
}

HANDLE OpenFor(const AccessCase& c, ACCESS_MASK access)
{
    return c.kind == Kind::Semaphore ? OpenSemaphoreW(access, FALSE, c.name) : OpenEventW(access, FALSE, c.name);
}

bool Signal(const AccessCase& c, HANDLE handle)
{
    return c.kind == Kind::Semaphore ? ReleaseSemaphore(handle, 1, nullptr) : SetEvent(handle);
}

// Opens each of root's objects as far as its rights go, and signals those it may signal.
Q480_TEST_CHILD(other_user)
{
    if (!BecomeAnotherUser())
        return 100;
    int failure = 0;
    for (int i = 0; i < static_cast<int>(std::size(kAccessCases)); ++i) {
        const AccessCase& c = kAccessCases[i];
        HANDLE waiter = OpenFor(c, SYNCHRONIZE);
        HANDLE signaller = OpenFor(c, SYNCHRONIZE | EVENT_MODIFY_STATE);
        HANDLE everything = OpenFor(c, EVENT_ALL_ACCESS);
        const bool createRefused = !CreateFor(c) && GetLastError() == ERROR_ACCESS_DENIED; // asks every right
        if ((waiter != nullptr) != c.mayWait || (signaller != nullptr) != c.maySignal || everything ||
            !createRefused || (signaller && !Signal(c, signaller)))
            failure = 1 + i;
        if (waiter && c.kind == Kind::ManualEvent && WaitForSingleObject(waiter, 0) != WAIT_TIMEOUT)
            failure = 1 + i;
        for (HANDLE h : {waiter, signaller})
            CloseHandle(h);
    }
    HANDLE own = CreateEventW(nullptr, TRUE, FALSE, u"Global\\visitor");
    if (!own || !SetEvent(own))
        return 99;
    CloseHandle(own);
    return failure;
}

TEST_F(NamedObjects, OtherUsersGetWhatTheCreatorGaveAndTheStateCanEnforce)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    std::vector<HANDLE> objects;
    for (const AccessCase& c : kAccessCases)
        objects.push_back(CreateFor(c));
    root_.ShareWithOtherUsers();
    ChildProcess child("other_user");
    const int failed = child.Wait();
    EXPECT_EQ(failed, 0) << (failed > 0 && failed <= static_cast<int>(std::size(kAccessCases))
                                 ? platform::ToUtf8(kAccessCases[failed - 1].name)
                                 : "exit " + std::to_string(failed));
    for (std::size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(WaitForSingleObject(objects[i], 0), kAccessCases[i].maySignal ? WAIT_OBJECT_0 : WAIT_TIMEOUT)
            << platform::ToUtf8(kAccessCases[i].name);
        CloseHandle(objects[i]);
    }
}

// Another user makes the names of root's objects first (a semaphore at 0, open to all) and
// holds them until told.
Q480_TEST_CHILD(squatter)
{
    if (!BecomeAnotherUser())
        return 20;
    Attributes everyone(nullptr, 0);
    HANDLE squatted = CreateSemaphoreW(everyone.get(), 0, 1, u"Global\\scanner-lock");
    HANDLE event = CreateEventW(everyone.get(), TRUE, TRUE, u"Global\\scanner-online");
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\squatted");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\done");
    if (!squatted || !event || !ready || !done || !SetEvent(ready))
        return 21;
    return WaitForSingleObject(done, 20000) == WAIT_OBJECT_0 ? 0 : 22;
}

TEST_F(NamedObjects, AnOpenOrCreateRefusesAnotherUsersObject)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    Attributes everyone(nullptr, 0);
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\squatted");
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Global\\done");
    root_.ShareWithOtherUsers();
    ChildProcess child("squatter");
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);

    EXPECT_EQ(CreateSemaphoreW(nullptr, 1, 1, u"Global\\scanner-lock"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Global\\scanner-online"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE opened = OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Global\\scanner-lock");
    EXPECT_NE(opened, nullptr) << "an open takes anyone's object, within the rights";
    CloseHandle(opened);

    SetEvent(done);
    EXPECT_EQ(child.Wait(), 0);
    for (HANDLE h : {ready, done})
        CloseHandle(h);
}

// Another user, given the object files themselves, tries what the access rule must stop:
// writing a record, and on state pages it may write (objects open to all) shrinking an
// event's page and writing a count far past the semaphore's maximum. The pages of objects it
// may only wait on, or not use at all, it must not be able to write.
Q480_TEST_CHILD(vandal)
{
    if (!BecomeAnotherUser())
        return 20;
    const fs::path folder = fs::path(std::getenv("PLATFORM_ROOT")) / "objects" / "global";
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name.rfind("o-", 0) != 0)
            continue;
        if (::open(entry.path().c_str(), O_RDWR) >= 0 || ::truncate(entry.path().c_str(), 0) == 0)
            return 21; // the record must stay the owner's
        std::ifstream record(entry.path(), std::ios::binary);
        std::uint32_t words[8] = {};
        record.read(reinterpret_cast<char*>(words), sizeof words);
        char stateName[24];
        std::snprintf(stateName, sizeof stateName, "st-%08x%08x", words[5], words[4]);
        const int state = ::open((folder / stateName).c_str(), O_RDWR);
        const bool othersMaySignal = (words[7] & EVENT_MODIFY_STATE) != 0;
        if ((state >= 0) != othersMaySignal)
            return 22;
        if (state < 0)
            continue;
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
    Attributes everyone(nullptr, 0);
    HANDLE event = CreateEventW(everyone.get(), TRUE, TRUE, u"Global\\victim-event");
    HANDLE semaphore = CreateSemaphoreW(everyone.get(), 0, 2, u"Global\\victim-count");
    HANDLE online = CreateEventW(nullptr, TRUE, TRUE, u"Global\\victim-online");
    HANDLE lock = CreateSemaphoreW(nullptr, 1, 1, u"Global\\victim-lock");
    root_.ShareWithOtherUsers();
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

    EXPECT_EQ(WaitForSingleObject(online, 0), WAIT_OBJECT_0) << "objects closed to others keep their state";
    EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_TIMEOUT);

    // A later opener who may signal makes the shrunk page whole (unsignalled) and uses it.
    HANDLE reopened = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, u"Global\\victim-event");
    ASSERT_NE(reopened, nullptr) << "error " << GetLastError();
    EXPECT_EQ(WaitForSingleObject(reopened, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(reopened));
    HANDLE third = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\victim-event");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(WaitForSingleObject(third, 0), WAIT_OBJECT_0) << "the opens share the repaired page";
    for (HANDLE h : {event, semaphore, online, lock, reopened, third})
        CloseHandle(h);
}

// Another user fills the namespace folders with entries no sweep removes and takes a session's
// folders first, then locks every object file it can open, as a holder would.
Q480_TEST_CHILD(namespace_vandal)
{
    if (!BecomeAnotherUser())
        return 20;
    const fs::path root = std::getenv("PLATFORM_ROOT");
    const auto filler = [&](int i) { return root / "objects" / "global" / ("x-" + std::to_string(i)); };
    constexpr int kFillers = 8200; // more entries than the namespace holds files, none of them a file
    for (int i = 0; i < kFillers; ++i) {
        if ((i % 2 ? ::mkdir(filler(i).c_str(), 0755) : ::symlink("nowhere", filler(i).c_str())) != 0)
            return 21;
    }
    for (const char* space : {"objects", "mappings"}) {
        const fs::path taken = root / space / "session-7";
        if (::mkdir(taken.c_str(), 0777) != 0 || ::chmod(taken.c_str(), 0777) != 0)
            return 22;
    }
    testing_support::HoldReadLocksOnFilesIn(root / "objects" / "global");
    HANDLE own = CreateEventW(nullptr, TRUE, FALSE, u"Global\\vandals-own");
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\vandal-ready");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\vandal-done");
    if (!own || !ready || !done || !SetEvent(ready))
        return 23;
    if (WaitForSingleObject(done, 60000) != WAIT_OBJECT_0)
        return 24;
    for (int i = 0; i < kFillers; ++i)
        ::remove(filler(i).c_str());
    return 0;
}

TEST_F(NamedObjects, AnotherUserCanNeitherFillTheNamespaceNorTakeItsFoldersNorKeepADeadObject)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    Attributes everyone(nullptr, 0);
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\vandal-ready");
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Global\\vandal-done");
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\made-first");
    // A unit taken by a holder that then died: no other holder is left.
    ChildProcess taker("take_unit_then_hang");
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    taker.Kill();
    taker.Wait();
    root_.ShareWithOtherUsers();
    ChildProcess vandal("namespace_vandal");
    ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0) << "exit " << vandal.Wait(0);

    HANDLE unit = CreateSemaphoreW(nullptr, 1, 1, u"Global\\unit");
    ASSERT_NE(unit, nullptr) << "error " << GetLastError();
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a fresh object: the dead one's record could not be held by others";
    EXPECT_EQ(WaitForSingleObject(unit, 0), WAIT_OBJECT_0);
    HANDLE after = CreateEventW(nullptr, TRUE, FALSE, u"Global\\after-the-fill");
    EXPECT_NE(after, nullptr) << "error " << GetLastError() << ": another user's entries count against it";

    setenv("Q480_SESSION_ID", "7", 1);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"in-a-taken-session"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"in-a-taken-session"),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    unsetenv("Q480_SESSION_ID");

    SetEvent(done);
    EXPECT_EQ(vandal.Wait(), 0);
    for (HANDLE h : {ready, done, mapping, unit, after})
        CloseHandle(h);
}

// Takes the one unit of a semaphore closed to other users, tells, and hangs.
Q480_TEST_CHILD(take_unit_then_hang)
{
    HANDLE unit = CreateSemaphoreW(nullptr, 1, 1, u"Global\\unit");
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\vandal-ready");
    if (!unit || WaitForSingleObject(unit, 0) != WAIT_OBJECT_0 || !ready || !SetEvent(ready))
        return 1;
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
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

// Each fresh object's creation sweeps the namespace folder of the files nobody holds. Threads
// that make and join one object again and again, beside one that makes objects of its own,
// meet those sweeps at every step of a creation and of a join, and the last holder's leaving.
TEST_F(NamedObjects, CreationsAndJoinsOfSeveralThreadsAmidSweepsAllSucceed)
{
    constexpr int kRounds = 1000;
    const std::u16string names[] = {u"Global\\shared", u"Global\\shared", u"Global\\shared", u"Global\\own"};
    std::vector<std::string> failures(std::size(names));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < std::size(names); ++t) {
        threads.emplace_back([&name = names[t], &failure = failures[t]] {
            for (int round = 0; round < kRounds && failure.empty(); ++round) {
                HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, name.c_str());
                if (!semaphore)
                    failure = "round " + std::to_string(round) + ": error " + std::to_string(GetLastError());
                CloseHandle(semaphore);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < std::size(names); ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t << " of " << platform::ToUtf8(names[t]);
    EXPECT_TRUE(fs::is_empty(Folder("global"))) << "no file is left behind";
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
