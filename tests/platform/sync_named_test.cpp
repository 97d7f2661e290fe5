// Named events and semaphores: the namespace, its errors and access rule, and sharing across
// processes, including holders that crash.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "other_user.h"
#include "platform/errors.h"
#include "platform/security.h"
#include "platform/shared_memory.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "temp_machine_root.h"
#include "told_lines.h"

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
    // Granted to the child's user alone, or to a third user only.
    {u"Global\\for-the-child", Kind::Semaphore, true, u"S-1-5-21-1000-1000-1000-65534", SYNCHRONIZE | EVENT_MODIFY_STATE,
     true, true},
    {u"Global\\child-waits", Kind::ManualEvent, true, u"S-1-5-21-1000-1000-1000-65534", SYNCHRONIZE, true, false},
    {u"Global\\for-a-third", Kind::AutoEvent, true, u"S-1-5-21-1000-1000-1000-12345", SYNCHRONIZE | EVENT_MODIFY_STATE,
     false, false},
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

// Another user makes the names of root's objects first (a semaphore at 0 and an event, open to
// all, and a folder where a record goes) and holds them until told; its own handles keep
// working on what it made.
Q480_TEST_CHILD(squatter)
{
    if (!BecomeAnotherUser())
        return 20;
    Attributes everyone(nullptr, 0);
    HANDLE squatted = CreateSemaphoreW(everyone.get(), 0, 1, u"Global\\scanner-lock");
    HANDLE event = CreateEventW(everyone.get(), TRUE, TRUE, u"Global\\scanner-online");
    HANDLE mine = CreateEventW(everyone.get(), TRUE, TRUE, u"Global\\squatters-own");
    const fs::path folder = fs::path(std::getenv("PLATFORM_ROOT")) / "objects" / "global" / "o-scanner-button";
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\squatted");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\done");
    if (!squatted || !event || !mine || ::mkdir(folder.c_str(), 0755) != 0 || !ready || !done || !SetEvent(ready))
        return 21;
    if (WaitForSingleObject(done, 20000) != WAIT_OBJECT_0)
        return 22;
    return ReleaseSemaphore(squatted, 1, nullptr) && WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? 0 : 23;
}

// As the user args[0], who does not own the machine root: makes a name another user made
// first, and is refused with the maker named.
Q480_TEST_CHILD(refused_creator)
{
    if (!testing_support::BecomeUser(static_cast<uid_t>(std::stoul(args.at(0)))))
        return 20;
    testing_support::ToldLines lines;
    if (!lines.Start())
        return 21;
    HANDLE refused = CreateEventW(nullptr, TRUE, FALSE, u"Global\\squatters-own");
    const DWORD error = GetLastError();
    const std::string told = lines.Finish();
    if (refused || error != ERROR_ACCESS_DENIED)
        return 22;
    return told.find("made by uid 65534") != std::string::npos ? 0 : 23;
}

TEST_F(NamedObjects, TheRootsOwnerTakesBackItsNamesAndOtherUsersAreRefusedWithTheMaker)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    Attributes everyone(nullptr, 0);
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\squatted");
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Global\\done");
    root_.ShareWithOtherUsers();
    ChildProcess child("squatter");
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "exit " << child.Wait(0);
    HANDLE opened = OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Global\\scanner-lock");
    EXPECT_NE(opened, nullptr) << "an open takes anyone's object, within the rights";

    HANDLE lock = CreateSemaphoreW(nullptr, 1, 1, u"Global\\scanner-lock");
    ASSERT_NE(lock, nullptr) << "error " << GetLastError();
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a fresh object of root's, not the other user's";
    EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_OBJECT_0);
    HANDLE online = CreateEventW(nullptr, TRUE, FALSE, u"Global\\scanner-online");
    ASSERT_NE(online, nullptr) << "error " << GetLastError();
    EXPECT_EQ(WaitForSingleObject(online, 0), WAIT_TIMEOUT) << "root's own state, not the other user's";
    HANDLE button = CreateEventW(nullptr, FALSE, FALSE, u"Global\\scanner-button");
    EXPECT_NE(button, nullptr) << "a folder at the record's name is moved aside; error " << GetLastError();

    ChildProcess refused("refused_creator", {"1000"});
    EXPECT_EQ(refused.Wait(), 0);

    SetEvent(done);
    EXPECT_EQ(child.Wait(), 0) << "the other user keeps what it made, apart from root's";
    EXPECT_EQ(WaitForSingleObject(lock, 0), WAIT_TIMEOUT) << "its release reached its own semaphore only";
    for (HANDLE h : {ready, done, opened, lock, online, button})
        CloseHandle(h);
}

// How often the calling thread gave up the processor of its own accord (slept, waited).
long VoluntarySwitches()
{
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:"))
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// As another user, plants what would stall or refuse root's objects, and holds it until told:
// a plain file and a forged record at names of root's semaphores, each write-locked (the
// record's status time touched about every millisecond), and a link of the state page of root's
// event "Global\\open-page" (open to all) at another semaphore's name.
Q480_TEST_CHILD(plant_locked_entries)
{
    if (!BecomeAnotherUser())
        return 20;
    const fs::path folder = fs::path(std::getenv("PLATFORM_ROOT")) / "objects" / "global";
    const std::uint32_t forged[] = {0x4F383452, 2 /* a semaphore */, 0, 1};
    std::uint32_t words[8] = {};
    std::ifstream(folder / "o-open-page", std::ios::binary).read(reinterpret_cast<char*>(words), sizeof words);
    char pageName[24];
    std::snprintf(pageName, sizeof pageName, "st-%08x%08x", words[5], words[4]);
    const int record = testing_support::PlantWriteLockedFile(folder / "o-forged-locked", forged, sizeof forged, 4096);
    if (testing_support::PlantWriteLockedFile(folder / "o-plain-locked", "x", 1, 1) < 0 || record < 0)
        return 21;
    if (::link((folder / pageName).c_str(), (folder / "o-linked-page").c_str()) != 0)
        return 22;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\planted");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\planted-done");
    if (!ready || !done || !SetEvent(ready))
        return 23;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (WaitForSingleObject(done, 1) == WAIT_TIMEOUT)
        if (::futimens(record, nullptr) != 0 || std::chrono::steady_clock::now() > giveUp)
            return 24;
    return 0;
}

// The other user's locks are held until the end of the test: each call below that returns at
// all did not wait for them.
TEST_F(NamedObjects, EntriesAnotherUserPlantsAndLocksAtRootsNamesHoldNoCreateOrOpen)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    Attributes everyone(nullptr, 0);
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\planted");
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Global\\planted-done");
    HANDLE openPage = CreateEventW(everyone.get(), TRUE, FALSE, u"Global\\open-page");
    root_.ShareWithOtherUsers();
    ChildProcess child("plant_locked_entries");
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "exit " << child.Wait(0);

    EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Global\\plain-locked"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "a file without a record's marks is no object";
    EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Global\\forged-locked"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "another user's record held by its maker is refused";
    // The record found held is not waited for again, however its maker touches it: twenty opens
    // take less than a third of the twenty moments a wait at each would cost, and rest fewer
    // times than one moment does (250 tries a millisecond apart).
    const auto reopening = std::chrono::steady_clock::now();
    const long switchesBefore = VoluntarySwitches();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Global\\forged-locked"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_LT(VoluntarySwitches() - switchesBefore, 250);
    EXPECT_LT(std::chrono::steady_clock::now() - reopening, 20 * std::chrono::milliseconds(250) / 3);
    std::vector<HANDLE> taken;
    for (const char16_t* name : {u"Global\\plain-locked", u"Global\\forged-locked", u"Global\\linked-page"}) {
        HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, name);
        ASSERT_NE(semaphore, nullptr) << platform::ToUtf8(name) << ": error " << GetLastError();
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << platform::ToUtf8(name) << ": a fresh object of root's";
        EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << platform::ToUtf8(name);
        taken.push_back(semaphore);
    }
    HANDLE again = CreateSemaphoreW(nullptr, 1, 1, u"Global\\linked-page");
    EXPECT_NE(again, nullptr) << "error " << GetLastError();
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << "the name taken back is root's own object now";

    HANDLE joined = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, u"Global\\open-page");
    ASSERT_NE(joined, nullptr) << "error " << GetLastError();
    EXPECT_TRUE(SetEvent(joined));
    EXPECT_EQ(WaitForSingleObject(openPage, 0), WAIT_OBJECT_0) << "the linked page is still the event's own";

    SetEvent(done);
    EXPECT_EQ(child.Wait(), 0);
    taken.insert(taken.end(), {again, joined, openPage, ready, done});
    for (HANDLE h : taken)
        CloseHandle(h);
}

// As another user: makes a folder (with a file in it) at `args[0]` again and again, as soon as
// the name is free, until killed; signals "Global\\remaking" once it made the first.
Q480_TEST_CHILD(remake_folder_in_loop)
{
    if (!BecomeAnotherUser())
        return 20;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\remaking");
    if (!ready || ::mkdir(args.at(0).c_str(), 0777) != 0 || !SetEvent(ready))
        return 21;
    for (;;) {
        if (::mkdir(args.at(0).c_str(), 0777) == 0)
            ::close(::open((args.at(0) + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
}

// As root, creates and closes the semaphore "Global\\remade" 50 times, with the platform's lines
// caught. The exit code: 100 and more when a create failed, else the number of lines telling
// of a take-back, plus 50 when any line told of an unmapped errno.
Q480_TEST_CHILD(create_remade_name)
{
    testing_support::ToldLines lines;
    if (!lines.Start())
        return 120;
    for (int i = 0; i < 50; ++i) {
        HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, u"Global\\remade");
        if (!semaphore)
            return 100 + (i % 10);
        CloseHandle(semaphore);
    }
    const std::string told = lines.Finish();
    return testing_support::Occurrences(told, "took back") + (told.find("unmapped errno") != std::string::npos ? 50 : 0);
}

TEST_F(NamedObjects, AFolderRemadeInALoopAtARecordsNameNeverKeepsItAndNothingIsLeftAside)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    Attributes everyone(nullptr, 0);
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\remaking");
    root_.ShareWithOtherUsers();
    ChildProcess remaker("remake_folder_in_loop", {(Folder("global") / "o-remade").string()});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "exit " << remaker.Wait(0);
    ChildProcess creator("create_remade_name");
    EXPECT_EQ(creator.Wait(60000), 1) << "every create takes the name back, told in one line";
    remaker.Kill();
    remaker.Wait();
    for (const auto& entry : fs::directory_iterator(Folder("global")))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".aside-")) << "left aside: " << entry.path();
    CloseHandle(ready);
}

// As another user: plants a tree of args[1] links at the name args[0] of the namespace folder.
Q480_TEST_CHILD(plant_tree)
{
    if (!BecomeAnotherUser())
        return 20;
    const fs::path folder = fs::path(std::getenv("PLATFORM_ROOT")) / "objects" / "global";
    return testing_support::PlantTree(folder, args.at(0), std::stoi(args.at(1))) ? 0 : 21;
}

// The entry of the folder whose inode is `inode`, or an empty path.
fs::path EntryWithInode(const fs::path& folder, ino_t inode)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && st.st_ino == inode)
            return entry.path();
    }
    return {};
}

// A create that takes back a name holding another user's tree moves the tree away in one step:
// right after it the tree is whole, set aside in the root, and a worker removes it later, all
// of it, however deep.
TEST_F(NamedObjects, ATreePlantedAtANameCostsTheCreateOneStepAndIsRemovedLater)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    CloseHandle(CreateEventW(nullptr, TRUE, FALSE, u"Global\\first")); // the namespace's folder is made
    root_.ShareWithOtherUsers();
    constexpr int kLinks = 60000;
    ChildProcess planter("plant_tree", {"o-planted", std::to_string(kLinks)});
    ASSERT_EQ(planter.Wait(120000), 0);
    struct stat planted {};
    ASSERT_EQ(::lstat((Folder("global") / "o-planted").c_str(), &planted), 0);

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\planted");
    ASSERT_NE(event, nullptr) << "error " << GetLastError();
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a fresh object of root's";
    const fs::path toRemove = root_.path() / "to-remove";
    const fs::path setAside = EntryWithInode(toRemove, planted.st_ino);
    ASSERT_FALSE(setAside.empty()) << "the tree was removed inside the create";
    std::error_code ec;
    EXPECT_GT(std::distance(fs::directory_iterator(setAside, ec), fs::directory_iterator()), kLinks / 2)
        << "the create walked the tree";

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!fs::is_empty(toRemove) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::is_empty(toRemove)) << "the tree is left";
    for (const auto& entry : fs::directory_iterator(Folder("global")))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".aside-")) << "left aside: " << entry.path();
    CloseHandle(event);
}

// With the platform's lines written to the log file args[0], as a detached program's are, makes
// the event "Global\\logged", whose name a folder holds.
Q480_TEST_CHILD(take_back_with_log)
{
    const int log = ::open(args.at(0).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log < 0 || ::dup2(log, STDERR_FILENO) < 0)
        return 20;
    return CreateEventW(nullptr, TRUE, FALSE, u"Global\\logged") ? 0 : 21;
}

std::string TextOf(const fs::path& file)
{
    std::ifstream text(file);
    return std::string(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
}

TEST_F(NamedObjects, ATakeBackIsToldUntilTheRunningLogReachesItsBound)
{
    CloseHandle(CreateEventW(nullptr, TRUE, FALSE, u"Global\\first")); // the namespace's folder is made
    const fs::path log = root_.path() / "program.log";
    for (const std::uintmax_t before : {std::uintmax_t{0}, std::uintmax_t{1} << 20}) {
        fs::remove(Folder("global") / "o-logged"); // what the child of the last round left
        fs::create_directory(Folder("global") / "o-logged");
        std::ofstream(log).close();
        fs::resize_file(log, before);
        ChildProcess child("take_back_with_log", {log.string()});
        EXPECT_EQ(child.Wait(), 0) << "the name is taken back";
        EXPECT_EQ(testing_support::Occurrences(TextOf(log), "took back"), before == 0 ? 1 : 0)
            << "a log of " << before << " bytes";
    }
}

// With the platform's lines written to the log file args[0], has the platform tell 10,000 times
// of a critical section left by a thread that does not hold it.
Q480_TEST_CHILD(repeat_lines_with_log)
{
    const int log = ::open(args.at(0).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log < 0 || ::dup2(log, STDERR_FILENO) < 0)
        return 20;
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    for (int i = 0; i < 10000; ++i)
        LeaveCriticalSection(&section);
    return 0;
}

TEST_F(NamedObjects, ThePlatformsLinesStopAtTheRunningLogsBoundWithOneLineSayingSo)
{
    constexpr std::uintmax_t kBound = 1 << 20;
    const fs::path log = root_.path() / "program.log";
    std::ofstream(log).close();
    fs::resize_file(log, kBound - 1000);
    ChildProcess child("repeat_lines_with_log", {log.string()});
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_LT(fs::file_size(log), kBound + 1000) << "the log grew past its bound";
    EXPECT_EQ(testing_support::Occurrences(TextOf(log), "further lines are not written"), 1);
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
    HANDLE inTakenSession = CreateEventW(nullptr, TRUE, FALSE, u"in-a-taken-session");
    EXPECT_NE(inTakenSession, nullptr) << "the session's folders are taken back; error " << GetLastError();
    HANDLE mappingInTakenSession =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"in-a-taken-session");
    EXPECT_NE(mappingInTakenSession, nullptr) << "error " << GetLastError();
    unsetenv("Q480_SESSION_ID");
    for (const char* space : {"objects", "mappings"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((root_.path() / space / "session-7").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << space;
        EXPECT_EQ(st.st_mode & 07777, 01777u) << space;
    }

    SetEvent(done);
    EXPECT_EQ(vandal.Wait(), 0);
    for (HANDLE h : {ready, done, mapping, unit, after, inTakenSession, mappingInTakenSession})
        CloseHandle(h);
}

// As another user: leaves files that look like abandoned objects (no holder) and folders in the
// namespace folder.
Q480_TEST_CHILD(leave_stale_looking_entries)
{
    if (!BecomeAnotherUser())
        return 20;
    const fs::path folder = fs::path(std::getenv("PLATFORM_ROOT")) / "objects" / "global";
    for (int i = 0; i < 200; ++i) {
        const std::string name = "o-stale-" + std::to_string(i);
        if (!std::ofstream(folder / name).good() || ::mkdir((folder / ("d-" + name)).c_str(), 0755) != 0)
            return 21;
    }
    return 0;
}

// What happened in the watched folder since the watch began: the names of its entries that were
// opened, and how often the folder itself was read (listed).
struct FolderEvents {
    std::vector<std::string> opened;
    int listings = 0;
};

FolderEvents EventsOf(int watch)
{
    FolderEvents events;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && (event->mask & IN_OPEN))
                events.opened.emplace_back(event->name);
            events.listings += event->len == 0 && (event->mask & IN_ACCESS) ? 1 : 0;
            at += sizeof(inotify_event) + event->len;
        }
    }
    return events;
}

TEST_F(NamedObjects, CreatesNeitherOpenOtherUsersEntriesNorSweepAtEachCall)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Global\\first");
    root_.ShareWithOtherUsers();
    ChildProcess child("leave_stale_looking_entries");
    ASSERT_EQ(child.Wait(), 0);
    const fs::path ownLeftover = Folder("global") / "o-own-leftover";
    std::ofstream(ownLeftover).put('x');
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, Folder("global").c_str(), IN_OPEN), 0);

    for (int i = 0; i < 20; ++i) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, platform::FromUtf8("Global\\made-" + std::to_string(i)).c_str());
        ASSERT_NE(event, nullptr) << "error " << GetLastError();
        CloseHandle(event);
    }
    int ownLeftoverOpens = 0;
    for (const std::string& name : EventsOf(watch).opened) {
        EXPECT_EQ(name.find("stale"), std::string::npos) << "another user's entry was opened: " << name;
        ownLeftoverOpens += name == ownLeftover.filename() ? 1 : 0;
    }
    EXPECT_LE(ownLeftoverOpens, 1) << "the namespace was swept at every create";
    EXPECT_TRUE(fs::exists(Folder("global") / "o-stale-0")) << "another user's entries are its own to remove";
    ::close(watch);
    CloseHandle(first);
}

// As another user: fills the namespace folder with args[0] empty files.
Q480_TEST_CHILD(fill_namespace_with_files)
{
    if (!BecomeAnotherUser())
        return 20;
    const fs::path folder = fs::path(std::getenv("PLATFORM_ROOT")) / "objects" / "global";
    for (int i = 0; i < std::stoi(args.at(0)); ++i)
        if (!std::ofstream(folder / ("o-filler-" + std::to_string(i))).good())
            return 21;
    return 0;
}

// Makes and closes objects until the count of its files nears the namespace's limit, which has
// the namespace swept, and waits for the object that a killed creator left, Global\orphan, to be
// swept: 0 once its record is gone, 1 when it is still there after a while. As the user args[0]
// when given.
Q480_TEST_CHILD(churn_and_await_the_sweep)
{
    if (!args.empty() && !testing_support::BecomeUser(static_cast<uid_t>(std::stoul(args[0]))))
        return 20;
    constexpr int kCreates = 3100; // two files each: past three quarters of 4096 objects' files
    for (int i = 0; i < kCreates; ++i) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\churn");
        if (!event)
            return 2;
        CloseHandle(event);
    }
    const fs::path left = fs::path(std::getenv("PLATFORM_ROOT")) / "objects" / "global" / "o-orphan";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::exists(left) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(left) ? 1 : 0;
}

// Another user's files in the namespace folder cost a sweep nothing: it reads the names its user
// listed, never the folder, and removes what a killed creator of its user's left.
TEST_F(NamedObjects, ASweepReadsItsUsersListedNamesAndNeverTheFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Global\\first");
    root_.ShareWithOtherUsers();
    ChildProcess filler("fill_namespace_with_files", {"5000"});
    ASSERT_EQ(filler.Wait(), 0);
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, u"Global\\ready");
    ChildProcess creator("create_then_hang", {"orphan"});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    creator.Kill();
    creator.Wait();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, Folder("global").c_str(), IN_OPEN | IN_ACCESS), 0);

    ChildProcess sweeper("churn_and_await_the_sweep");
    EXPECT_EQ(sweeper.Wait(), 0) << "the killed creator's object is swept";
    const FolderEvents events = EventsOf(watch);
    EXPECT_EQ(events.listings, 0) << "the namespace folder was listed";
    for (const std::string& name : events.opened)
        EXPECT_EQ(name.find("filler"), std::string::npos) << "another user's file was opened: " << name;
    EXPECT_TRUE(fs::exists(Folder("global") / "o-filler-0")) << "another user's files are its own to remove";
    ::close(watch);
    CloseHandle(ready);
    CloseHandle(first);
}

// As another user: makes the folder of the lists of uid args[0] first.
Q480_TEST_CHILD(take_lists_folder)
{
    if (!BecomeAnotherUser())
        return 20;
    const fs::path lists = fs::path(std::getenv("PLATFORM_ROOT")) / "objects" / (".made-" + args.at(0));
    return ::mkdir(lists.c_str(), 0755) == 0 ? 0 : 21;
}

// A user who neither owns the machine root nor is root, and cannot replace another user's entry
// in the shared folder, keeps its lists where no other user can make them first when another
// user took their name: its sweeps still read its listed names only, never the folder.
TEST_F(NamedObjects, AnotherUsersFolderAtAUsersListsNameLeavesItsSweepsToItsListedNames)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run children as other users";
    constexpr const char* kUser = "1000";
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Global\\first");
    root_.ShareWithOtherUsers();
    ChildProcess taker("take_lists_folder", {kUser});
    ASSERT_EQ(taker.Wait(), 0);
    platform::EveryoneMaySignal everyone;
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\ready");
    ChildProcess creator("create_then_hang", {"orphan", kUser});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "exit " << creator.Wait(0);
    creator.Kill();
    creator.Wait();
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, Folder("global").c_str(), IN_OPEN | IN_ACCESS), 0);

    ChildProcess sweeper("churn_and_await_the_sweep", {kUser});
    EXPECT_EQ(sweeper.Wait(), 0) << "the killed creator's object is swept";
    EXPECT_EQ(EventsOf(watch).listings, 0) << "the namespace folder was listed";
    ::close(watch);
    CloseHandle(ready);
    CloseHandle(first);
}

// As another user: takes session 9's namespace folders first, open to all.
Q480_TEST_CHILD(take_session_folders)
{
    if (!BecomeAnotherUser())
        return 20;
    for (const char* space : {"objects", "mappings"}) {
        const fs::path taken = fs::path(std::getenv("PLATFORM_ROOT")) / space / "session-9";
        if (::mkdir(taken.c_str(), 0777) != 0 || ::chmod(taken.c_str(), 0777) != 0)
            return 21;
    }
    return 0;
}

// As the user args[0], creates objects and mappings in session 9 time after time: each is made
// where args[1] is "made", else refused; the exit code is the number of lines that told of the
// folder args[2] says ("took back", "refused"), 100 and more on another outcome of a create.
Q480_TEST_CHILD(create_in_taken_session)
{
    if (!testing_support::BecomeUser(static_cast<uid_t>(std::stoul(args.at(0)))))
        return 100;
    testing_support::ToldLines lines;
    if (!lines.Start())
        return 101;
    setenv("Q480_SESSION_ID", "9", 1);
    const bool made = args.at(1) == "made";
    for (int i = 0; i < 20; ++i) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"in-session-9");
        if ((event != nullptr) != made || (!made && GetLastError() != ERROR_ACCESS_DENIED))
            return 102;
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"in-session-9");
        if ((mapping != nullptr) != made || (!made && GetLastError() != ERROR_ACCESS_DENIED))
            return 103;
        CloseHandle(event);
        CloseHandle(mapping);
    }
    return testing_support::Occurrences(lines.Finish(), args.at(2) + " the folder");
}

// Session folders another user made first: the root's owner takes them back, any other user is
// refused, and each is told once, not at each use.
TEST_F(NamedObjects, SessionFoldersAnotherUserTookAreTakenBackByTheRootsOwnerAndRefusedToOthers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    HANDLE own = CreateEventW(nullptr, TRUE, FALSE, u"Global\\own"); // the namespaces' folders are made
    CloseHandle(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\own"));
    root_.ShareWithOtherUsers();
    ChildProcess taker("take_session_folders");
    ASSERT_EQ(taker.Wait(), 0);
    ChildProcess refused("create_in_taken_session", {"1000", "refused", "refused"});
    EXPECT_EQ(refused.Wait(), 1) << "one line for the folders' name";
    ChildProcess owner("create_in_taken_session", {"0", "made", "took back"});
    EXPECT_EQ(owner.Wait(), 1) << "one line for the folders' name";
    ChildProcess ownerAgain("create_in_taken_session", {"0", "made", "took back"});
    EXPECT_EQ(ownerAgain.Wait(), 0) << "the folders are the owner's now";
    CloseHandle(own);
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

// Fresh creates on several threads, each removing what the last holder of its name left: another
// creator's files still being written are never among what one takes.
TEST_F(NamedObjects, FreshCreatesOnSeveralThreadsAllSucceed)
{
    constexpr int kThreads = 4;
    constexpr int kCreates = 1500;
    std::vector<std::thread> creators;
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t)
        creators.emplace_back([t, &failures] {
            const std::u16string name = u"Global\\fresh-" + std::u16string(1, static_cast<char16_t>(u'a' + t));
            for (int i = 0; i < kCreates && failures[t].empty(); ++i) {
                HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, name.c_str());
                if (!semaphore)
                    failures[t] = "create #" + std::to_string(i) + " failed with " + std::to_string(GetLastError());
                else
                    CloseHandle(semaphore);
            }
        });
    for (auto& creator : creators)
        creator.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
}

// Threads that make and join one object again and again, beside one that makes objects of its
// own, meet each other's removals at every step of a creation, of a join and of the last
// holder's leaving; nothing is left behind.
TEST_F(NamedObjects, CreationsAndJoinsOfSeveralThreadsAllSucceed)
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

// Whether a lock request of another open file description waits on the file `inode`.
bool SomeoneWaitsToLock(ino_t inode)
{
    std::ifstream locks("/proc/locks");
    char inodeField[32]; // "major:minor:inode "
    std::snprintf(inodeField, sizeof inodeField, ":%llu ", static_cast<unsigned long long>(inode));
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(inodeField) != std::string::npos)
            return true;
    }
    return false;
}

// As this user's own processes removing and making a name again would: keeps at `name` of
// `folder` a file of 4096 bytes with the marks of its kind of record (`header` first),
// write-locked as its remover holds it (`placed` once it is), and each time a caller waits for
// that lock puts a new one in its place and lets the old go, `times` times or until `stop`; then
// frees the name. The number of files put in place of another.
int RemakeUnderWaitingCaller(const fs::path& folder, const std::string& name, const std::vector<std::uint32_t>& header,
                             int times, std::atomic<bool>& placed, const std::atomic<bool>& stop)
{
    const auto make = [&] {
        const fs::path made = folder / ".remade";
        const int fd = ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const auto bytes = static_cast<ssize_t>(header.size() * sizeof header[0]);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        const bool ready = fd >= 0 && ::ftruncate(fd, 4096) == 0 && ::pwrite(fd, header.data(), bytes, 0) == bytes &&
                           ::fcntl(fd, F_OFD_SETLK, &lock) == 0 && ::rename(made.c_str(), (folder / name).c_str()) == 0;
        EXPECT_TRUE(ready) << std::strerror(errno);
        return fd;
    };
    int current = make();
    placed = true;
    int made = 0;
    for (; made < times && !stop; ++made) {
        struct stat st {};
        ::fstat(current, &st);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop && !SomeoneWaitsToLock(st.st_ino) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ::close(std::exchange(current, make()));
    }
    ::unlink((folder / name).c_str());
    ::close(current);
    return made;
}

// A create or open of a name that this user's other processes remove and make again, more
// times than any bound on the attempts, waits through each and never fails for it: such a change
// is their progress. A create then makes the object; an open finds the name free.
TEST_F(NamedObjects, OwnProcessesRemakingANameNeverFailACreateOrOpenOfIt)
{
    constexpr int kRemakes = 100;
    const std::vector<std::uint32_t> record = {0x4F383452, 2 /* a semaphore */};
    const std::vector<std::uint32_t> mapping = {0x4D383451, 0, 0, 0}; // magic, writable, no bytes (64 bits)
    CloseHandle(CreateEventW(nullptr, TRUE, FALSE, u"Global\\first")); // the namespaces' folders are made
    HANDLE named = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1, u"Global\\remade");
    std::string mappingFile; // the file of the mapping's name
    for (const auto& entry : fs::directory_iterator(root_.path() / "mappings" / "global"))
        mappingFile = entry.path().filename();
    CloseHandle(named);
    const fs::path mappings = root_.path() / "mappings" / "global";
    struct Case {
        const char* name;
        fs::path folder;
        std::string file;
        std::vector<std::uint32_t> header;
        std::function<HANDLE()> call;
        DWORD error;
    };
    const Case cases[] = {
        {"object create", Folder("global"), "o-remade", record,
         [] { return CreateSemaphoreW(nullptr, 1, 1, u"Global\\remade"); }, ERROR_SUCCESS},
        {"object open", Folder("global"), "o-remade", record,
         [] { return OpenSemaphoreW(SYNCHRONIZE, FALSE, u"Global\\remade"); }, ERROR_FILE_NOT_FOUND},
        {"mapping create", mappings, mappingFile, mapping,
         [] { return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1, u"Global\\remade"); },
         ERROR_SUCCESS},
        {"mapping open", mappings, mappingFile, mapping,
         [] { return OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\remade"); }, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> placed{false}, stop{false};
        auto remakes = std::async(std::launch::async, RemakeUnderWaitingCaller, c.folder, c.file, c.header, kRemakes,
                                  std::ref(placed), std::cref(stop));
        while (!placed)
            std::this_thread::yield();
        HANDLE handle = c.call();
        const DWORD error = GetLastError();
        stop = true;
        EXPECT_EQ(remakes.get(), kRemakes) << "the call waited through every remake";
        EXPECT_EQ(handle != nullptr ? ERROR_SUCCESS : error, c.error);
        CloseHandle(handle);
    }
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
    if (args.size() > 1 && !testing_support::BecomeUser(static_cast<uid_t>(std::stoul(args[1]))))
        return 20;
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
