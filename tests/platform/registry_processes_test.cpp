// The registry shared by processes and threads: concurrent writers lose nothing and never
// deadlock, a writer killed mid-call leaves the store usable, and the users of a shared root
// read the machine's keys and nothing of each other's hives.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "other_user.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "registry_fixture.h"
#include "temp_machine_root.h"
#include "told_lines.h"

namespace {

using registry_testing::RegistryTest;
using registry_testing::SubkeyNames;

constexpr int kValuesPerWriter = 300;
const std::u16string kSharedKey = u"SYSTEM\\Shared";

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string ValueName(const std::string& writer, int index) { return Wide(writer + "-" + std::to_string(index)); }

DWORD ValueData(const std::string& writer, int index) { return static_cast<DWORD>(writer.size() * 100000 + index); }

// Writes its values into the shared key, one call each, and every tenth time builds and tears
// down a private tree beside it. Returns the number of failed calls.
int WriteMany(const std::string& writer)
{
    int failures = 0;
    const std::u16string tree = u"SYSTEM\\Trees\\" + Wide(writer);
    for (int i = 0; i < kValuesPerWriter; ++i) {
        if (platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, kSharedKey, ValueName(writer, i), ValueData(writer, i)) !=
            ERROR_SUCCESS)
            ++failures;
        if (i % 10 != 0)
            continue;
        if (platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, tree + u"\\a\\b", u"v", 1) != ERROR_SUCCESS)
            ++failures;
        if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, tree.c_str()) != ERROR_SUCCESS)
            ++failures;
    }
    return failures;
}

Q480_TEST_CHILD(registry_writer) { return WriteMany(args.at(0)) == 0 ? 0 : 1; }

Q480_TEST_CHILD(registry_endless_writer)
{
    for (int i = 0;; ++i)
        platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, kSharedKey, ValueName("endless", i % 1000), i);
}

TEST_F(RegistryTest, ConcurrentWritersInSeveralProcessesAndThreadsLoseNothing)
{
    // All start on a fresh machine root, so they also race to create the store itself.
    testing_support::ChildProcess first("registry_writer", {"first"});
    testing_support::ChildProcess second("registry_writer", {"second"});
    std::atomic<int> threadFailures{0};
    std::thread local([&] { threadFailures += WriteMany("thread"); });
    threadFailures += WriteMany("main");
    local.join();

    EXPECT_EQ(first.Wait(120000), 0);
    EXPECT_EQ(second.Wait(120000), 0);
    EXPECT_EQ(threadFailures.load(), 0);

    HKEY shared = Open(HKEY_LOCAL_MACHINE, kSharedKey);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 4u * kValuesPerWriter);
    for (std::string writer : {"first", "second", "thread", "main"})
        for (int i = 0; i < kValuesPerWriter; ++i)
            ASSERT_EQ(platform::RegistryReadDword(shared, u"", ValueName(writer, i)), ValueData(writer, i))
                << writer << " " << i;
    EXPECT_TRUE(SubkeyNames(Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\Trees")).empty());
}

TEST_F(RegistryTest, AWriterKilledMidCallLeavesTheStoreConsistentAndUnlocked)
{
    Create(HKEY_LOCAL_MACHINE, kSharedKey);
    testing_support::ChildProcess writer("registry_endless_writer");
    // Let it get well into its writes, then kill it wherever it is.
    while (!platform::RegistryReadDword(HKEY_LOCAL_MACHINE, kSharedKey, ValueName("endless", 200)))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writer.Kill();
    writer.Wait(10000);

    EXPECT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, kSharedKey, u"after", 1), ERROR_SUCCESS);
    EXPECT_EQ(platform::RegistryReadDword(HKEY_LOCAL_MACHINE, kSharedKey, u"after"), 1u);
    EXPECT_TRUE(platform::RegistryReadDword(HKEY_LOCAL_MACHINE, kSharedKey, ValueName("endless", 0)).has_value());
}

namespace fs = std::filesystem;

constexpr char kNobodysSid[] = "S-1-5-21-1000-1000-1000-65534";
constexpr char kUnusedSid[] = "S-1-5-21-1000-1000-1000-4242";
constexpr char kSquattedSid[] = "S-1-5-21-1000-1000-1000-4243";
constexpr char16_t kSecret[] = u"kept to root";

// Whether the file holds the text's UTF-16 units.
bool FileHolds(const fs::path& file, std::u16string_view text)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return bytes.find(std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t))) !=
           std::string::npos;
}

// Another user of the shared root: reads the machine's keys and keeps its own hive, but can
// neither write the machine's keys nor read, plant files beside or make anyone else's hive.
Q480_TEST_CHILD(registry_other_user)
{
    if (!testing_support::BecomeNobody())
        return 20;
    if (platform::RegistryReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Norvy", u"Shared") != u"for everyone")
        return 21;
    if (platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Norvy", u"Mine", 1) != ERROR_ACCESS_DENIED)
        return 22;
    const std::u16string rootsHive = Wide(args.at(0));
    HKEY other = nullptr;
    if (RegOpenKeyExW(HKEY_USERS, rootsHive.c_str(), 0, KEY_READ, &other) != ERROR_ACCESS_DENIED)
        return 23;
    if (platform::RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Norvy", u"Own", u"nobody's") != ERROR_SUCCESS ||
        platform::RegistryReadString(HKEY_CURRENT_USER, u"Software\\Norvy", u"Own") != u"nobody's")
        return 24;
    const fs::path root = std::getenv("PLATFORM_ROOT");
    // Root's hive: nothing in its folder can be read, and no journal can be planted beside it.
    for (const char* name : {"hive.db", "hive.db-wal", "hive.db-shm"}) {
        const fs::path file = root / "hives" / args.at(0) / name;
        if (::open(file.c_str(), O_RDONLY) >= 0 || ::open(file.c_str(), O_CREAT | O_RDWR, 0666) >= 0)
            return 25;
    }
    // The machine's own file and journal cannot even be opened (a lock on them would hold up
    // root); the copy published for readers holds none of root's hive.
    for (const char* name : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
        if (::open((root / name).c_str(), O_RDONLY) >= 0)
            return 26;
    }
    if (FileHolds(root / "registry-copy.db", kSecret))
        return 27;
    // Another user's hive is not made for this user, through the registry or beside it.
    HKEY made = nullptr;
    if (RegCreateKeyExW(HKEY_USERS, (Wide(kUnusedSid) + u"\\Software").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &made, nullptr) != ERROR_ACCESS_DENIED ||
        fs::exists(root / "hives" / kUnusedSid))
        return 28;
    // Takes the hive name of a user yet to come, open to all, hoping to read what goes in.
    const fs::path squatted = root / "hives" / kSquattedSid;
    return ::mkdir(squatted.c_str(), 0777) == 0 && ::chmod(squatted.c_str(), 0777) == 0 ? 0 : 29;
}

TEST_F(RegistryTest, UsersOfASharedRootReadTheMachinesKeysAndOnlyTheirOwnHive)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Norvy", u"Shared", u"for everyone"),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Norvy", u"Secret", kSecret), ERROR_SUCCESS);
    root_.ShareWithOtherUsers();
    const std::u16string sid = platform::CurrentUserSid();
    const std::string rootsSid(sid.begin(), sid.end());
    testing_support::ChildProcess child("registry_other_user", {rootsSid});
    EXPECT_EQ(child.Wait(), 0);

    // Root takes back the name another user squatted, and the new hive is its user's alone.
    EXPECT_EQ(platform::RegistryWriteString(HKEY_USERS, Wide(kSquattedSid) + u"\\Software", u"Mail", kSecret),
              ERROR_SUCCESS);
    // Root reads the other user's hive, and leaves it that user's, journal included.
    EXPECT_EQ(platform::RegistryReadString(HKEY_USERS, Wide(kNobodysSid) + u"\\Software\\Norvy", u"Own"), u"nobody's");
    for (const auto& [hive, owner] : {std::pair{rootsSid, 0u}, {kNobodysSid, 65534u}, {kSquattedSid, 4243u}}) {
        for (const auto& entry : fs::recursive_directory_iterator(root_.path() / "hives" / hive)) {
            struct stat st {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << entry.path();
            EXPECT_EQ(st.st_uid, owner) << entry.path();
        }
    }
    testing_support::ChildProcess again("registry_other_user", {rootsSid});
    EXPECT_EQ(again.Wait(), 29) << "the other user still keeps its hive after root used it (and the name stays taken)";
}

TEST_F(RegistryTest, AHiveKeptByAnEarlierVersionMovesIntoItsFolder)
{
    ASSERT_EQ(platform::RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Norvy", u"Kept", u"across"), ERROR_SUCCESS);
    const std::u16string sid = platform::CurrentUserSid();
    const fs::path folder = root_.path() / "hives" / std::string(sid.begin(), sid.end());
    {
        // Another root for a moment, so that this process lets go of the hive's files.
        testing_support::TempMachineRoot elsewhere;
        ASSERT_EQ(platform::RegistryWriteDword(HKEY_CURRENT_USER, u"Software", u"Elsewhere", 1), ERROR_SUCCESS);
    }
    fs::rename(folder / "hive.db", folder.string() + ".db"); // the earlier layout
    fs::remove_all(folder);
    setenv("PLATFORM_ROOT", root_.path().c_str(), 1);
    platform::SetMachineRoot(root_.path());

    EXPECT_EQ(platform::RegistryReadString(HKEY_CURRENT_USER, u"Software\\Norvy", u"Kept"), u"across");
    EXPECT_FALSE(fs::exists(folder.string() + ".db"));
}

// Root's reading of a value of another user's hive, in a process of its own so that a hang
// shows as a time-out: 0 when it reads args[1], 1 when refused (access denied), else 2.
Q480_TEST_CHILD(read_users_value)
{
    const std::u16string sid = Wide(args.at(0));
    const std::optional<std::u16string> value =
        platform::RegistryReadString(HKEY_USERS, sid + u"\\Software\\Norvy", u"Own");
    if (value)
        return *value == Wide(args.at(1)) ? 0 : 2;
    HKEY key = nullptr;
    return RegOpenKeyExW(HKEY_USERS, (sid + u"\\Software").c_str(), 0, KEY_READ, &key) == ERROR_ACCESS_DENIED ? 1 : 2;
}

// Reads a value of the user args[0]'s hive three times, with the platform's lines caught: the
// number of lines that told of refusing a hive (100 and more: a read that was not refused).
Q480_TEST_CHILD(read_refused_hive_thrice)
{
    testing_support::ToldLines lines;
    if (!lines.Start())
        return 120;
    for (int i = 0; i < 3; ++i) {
        if (platform::RegistryReadString(HKEY_USERS, Wide(args.at(0)) + u"\\Software\\Norvy", u"Own"))
            return 100;
    }
    return testing_support::Occurrences(lines.Finish(), "refused the registry hive");
}

int ReadUsersValue(const std::string& sid, const std::string& expected)
{
    testing_support::ChildProcess reader("read_users_value", {sid, expected});
    return reader.Wait(20000);
}

// Takes a write lock on every lock byte of an SQLite WAL index (bytes 120 to 127: writer,
// checkpointer, recovery, the read marks), as a user stalling every reader of its database would.
bool LockWalIndex(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_start = 120;
    lock.l_len = 8;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// As "nobody": writes a value that stays in its hive's WAL (the connection stays open), holds
// every lock of the hive's journal until told, then turns the key table into a view over an
// endless query.
Q480_TEST_CHILD(hostile_hive)
{
    if (!testing_support::BecomeNobody())
        return 20;
    if (platform::RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Norvy", u"Own", u"in the wal") != ERROR_SUCCESS)
        return 21;
    const fs::path hive = fs::path(std::getenv("PLATFORM_ROOT")) / "hives" / kNobodysSid / "hive.db";
    const int journal = ::open((hive.string() + "-shm").c_str(), O_RDWR | O_CLOEXEC);
    HANDLE step = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\hive-step");
    HANDLE next = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\hive-next");
    if (journal < 0 || !LockWalIndex(journal) || !step || !next || !SetEvent(step))
        return 22;
    if (WaitForSingleObject(next, 60000) != WAIT_OBJECT_0)
        return 23;
    ::close(journal);
    sqlite3* db = nullptr;
    const char* plant = "PRAGMA foreign_keys = OFF; ALTER TABLE keys RENAME TO old_keys;"
                        "CREATE VIEW keys (id, parent, name, folded, written) AS"
                        " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n)"
                        " SELECT i, i, 'k', x'00', 0 FROM n WHERE i < 0;";
    if (sqlite3_open(hive.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, plant, nullptr, nullptr, nullptr) != SQLITE_OK)
        return 24;
    sqlite3_close(db);
    return SetEvent(step) ? 0 : 25;
}

TEST_F(RegistryTest, AnotherUsersHiveNeitherStallsNorHangsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    platform::EveryoneMaySignal everyone;
    HANDLE step = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\hive-step");
    HANDLE next = CreateEventW(nullptr, TRUE, FALSE, u"Global\\hive-next");
    root_.ShareWithOtherUsers();
    testing_support::ChildProcess user("hostile_hive");
    ASSERT_EQ(WaitForSingleObject(step, 20000), WAIT_OBJECT_0) << "exit " << user.Wait(0);

    EXPECT_EQ(ReadUsersValue(kNobodysSid, "in the wal"), 0)
        << "root reads what the user's WAL holds, whatever locks the user holds on it";

    SetEvent(next);
    ASSERT_EQ(WaitForSingleObject(step, 20000), WAIT_OBJECT_0) << "exit " << user.Wait(0);
    EXPECT_EQ(user.Wait(), 0);
    EXPECT_EQ(ReadUsersValue(kNobodysSid, ""), 1) << "a hive whose tables are not the registry's is refused at once";
    testing_support::ChildProcess rereader("read_refused_hive_thrice", {kNobodysSid});
    EXPECT_EQ(rereader.Wait(20000), 1) << "the refused hive is told of once, not at every read";
    for (HANDLE h : {step, next})
        CloseHandle(h);
}

// As "nobody": swaps its hive folder for a link to a folder of root's, and back, over and over.
Q480_TEST_CHILD(hive_folder_swapper)
{
    if (!testing_support::BecomeNobody())
        return 20;
    if (platform::RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Norvy", u"Own", u"swapped") != ERROR_SUCCESS)
        return 21;
    const fs::path folder = fs::path(std::getenv("PLATFORM_ROOT")) / "hives" / kNobodysSid;
    const fs::path kept = folder.string() + ".kept";
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\swapper-ready");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\swapper-done");
    if (!ready || !done || !SetEvent(ready))
        return 22;
    while (WaitForSingleObject(done, 0) == WAIT_TIMEOUT) {
        if (::rename(folder.c_str(), kept.c_str()) != 0 || ::symlink(args.at(0).c_str(), folder.c_str()) != 0 ||
            ::unlink(folder.c_str()) != 0 || ::rename(kept.c_str(), folder.c_str()) != 0)
            return 23;
    }
    return 0;
}

TEST_F(RegistryTest, RootOpensAnotherUsersHiveInTheFolderItChecked)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    const fs::path rootsOwn = root_.path() / "roots-own";
    ASSERT_EQ(::mkdir(rootsOwn.c_str(), 0700), 0);
    platform::EveryoneMaySignal everyone;
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\swapper-ready");
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Global\\swapper-done");
    root_.ShareWithOtherUsers();
    testing_support::ChildProcess swapper("hive_folder_swapper", {rootsOwn.string()});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "exit " << swapper.Wait(0);
    constexpr int kOpens = 400;
    for (int open = 0; open < kOpens && fs::is_empty(rootsOwn); ++open) {
        platform::SetMachineRoot(root_.path()); // a fresh open of every registry file
        platform::RegistryReadString(HKEY_USERS, Wide(kNobodysSid) + u"\\Software\\Norvy", u"Own");
    }
    SetEvent(done);
    EXPECT_EQ(swapper.Wait(), 0);
    EXPECT_TRUE(fs::is_empty(rootsOwn)) << "root made a file of the user's in a folder of its own";
    for (HANDLE h : {ready, done})
        CloseHandle(h);
}

// As the user `args[0]`: keeps its own hive though another user took the hive's name first.
Q480_TEST_CHILD(user_behind_a_taken_hive)
{
    if (!testing_support::BecomeUser(static_cast<uid_t>(std::stoul(args.at(0)))))
        return 20;
    if (platform::RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Norvy", u"Own", u"kept") != ERROR_SUCCESS)
        return 21;
    return platform::RegistryReadString(HKEY_CURRENT_USER, u"Software\\Norvy", u"Own") == u"kept" ? 0 : 22;
}

// As "nobody": takes the hive name of the user args[0].
Q480_TEST_CHILD(hive_name_taker)
{
    if (!testing_support::BecomeNobody())
        return 20;
    const fs::path taken = fs::path(std::getenv("PLATFORM_ROOT")) / "hives" / args.at(0);
    return ::mkdir(taken.c_str(), 0755) == 0 ? 0 : 21;
}

TEST_F(RegistryTest, AUserKeepsItsHiveWhenAnotherUserTookItsName)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    constexpr char kUsersSid[] = "S-1-5-21-1000-1000-1000-1000";
    root_.ShareWithOtherUsers();
    testing_support::ChildProcess taker("hive_name_taker", {kUsersSid});
    ASSERT_EQ(taker.Wait(), 0);
    testing_support::ChildProcess user("user_behind_a_taken_hive", {"1000"});
    EXPECT_EQ(user.Wait(), 0);
    EXPECT_EQ(platform::RegistryReadString(HKEY_USERS, Wide(kUsersSid) + u"\\Software\\Norvy", u"Own"), u"kept")
        << "root finds the user's hive where the user keeps it";
    testing_support::ChildProcess again("user_behind_a_taken_hive", {"1000"});
    EXPECT_EQ(again.Wait(), 0) << "and the user keeps it after root read it";
}

// As "nobody": makes a folder at each hive name args[1...] of the root again and again, as soon
// as the name is free, until killed; signals "Global\\remaking-hives" once it made them all.
Q480_TEST_CHILD(remake_hive_folders_in_loop)
{
    if (!testing_support::BecomeNobody())
        return 20;
    const fs::path hives = fs::path(std::getenv("PLATFORM_ROOT")) / "hives";
    for (const std::string& name : args) {
        if (::mkdir((hives / name).c_str(), 0777) != 0)
            return 21;
    }
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\remaking-hives");
    if (!ready || !SetEvent(ready))
        return 22;
    for (;;) {
        for (const std::string& name : args)
            ::mkdir((hives / name).c_str(), 0777);
    }
}

// Root takes back hive names another user makes again as soon as they are free: each new hive
// is made whole under a name nobody can guess and exchanged onto the name, never left free.
TEST_F(RegistryTest, RootTakesBackHiveNamesAnotherUserKeepsRemaking)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    ASSERT_EQ(platform::RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Norvy", u"First", u"x"), ERROR_SUCCESS);
    root_.ShareWithOtherUsers();
    std::vector<std::string> sids;
    for (int user = 4300; user < 4310; ++user)
        sids.push_back("S-1-5-21-1000-1000-1000-" + std::to_string(user));
    platform::EveryoneMaySignal everyone;
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\remaking-hives");
    testing_support::ChildProcess remaker("remake_hive_folders_in_loop", sids);
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "exit " << remaker.Wait(0);
    for (const std::string& sid : sids) {
        const std::u16string key = Wide(sid) + u"\\Software";
        EXPECT_EQ(platform::RegistryWriteString(HKEY_USERS, key, u"Mail", u"root's"), ERROR_SUCCESS) << sid;
    }
    remaker.Kill();
    remaker.Wait();
    for (const std::string& sid : sids) {
        struct stat st {};
        ASSERT_EQ(::lstat((root_.path() / "hives" / sid).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, static_cast<uid_t>(std::stoul(sid.substr(sid.rfind('-') + 1)))) << sid;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << sid;
    }
    CloseHandle(ready);
}

// Any registry call: the process's own hive gets what it lacks of its defaults.
Q480_TEST_CHILD(use_the_registry)
{
    return platform::RegistryReadDword(HKEY_LOCAL_MACHINE, u"SYSTEM", u"Missing") ? 1 : 0;
}

// Each user's hive gets the locale of the user's language, as every Windows account has one,
// from the first process of the user's that uses the registry; a locale the hive has stays.
TEST_F(RegistryTest, EachUsersHiveGetsTheLocaleOfItsLanguage)
{
    struct Case {
        const char* sid;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char16_t* locale;
    };
    const Case cases[] = {
        {"S-1-5-21-7-7-7-2001", "", "", "de_DE.UTF-8", u"00000407"},
        {"S-1-5-21-7-7-7-2002", "", "ru_RU.UTF-8", "en_US.UTF-8", u"00000419"}, // messages win
        {"S-1-5-21-7-7-7-2003", "zh_CN.UTF-8", "fr_FR.UTF-8", "en_GB.UTF-8", u"00000804"}, // all wins
        {"S-1-5-21-7-7-7-2004", "", "", "fr_LU.UTF-8", u"0000040C"}, // the language's main locale
        {"S-1-5-21-7-7-7-2005", "", "", "C.UTF-8", u"00000409"},
        {"S-1-5-21-7-7-7-2006", "", "", "", u"00000409"},
        {"S-1-5-21-7-7-7-2007", "", "", "de_DE.UTF-8", u"00000410"}, // set before: kept
    };
    ASSERT_EQ(platform::RegistryWriteString(HKEY_USERS, u"S-1-5-21-7-7-7-2007\\Control Panel\\International",
                                            u"Locale", u"00000410"),
              ERROR_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sid);
        testing_support::ChildProcess child("use_the_registry", {},
                                            {std::string("Q480_USER_SID=") + c.sid, std::string("LC_ALL=") + c.lcAll,
                                             std::string("LC_MESSAGES=") + c.lcMessages,
                                             std::string("LANG=") + c.lang});
        EXPECT_EQ(child.Wait(), 0);
        const std::u16string sid = Wide(c.sid);
        EXPECT_EQ(platform::RegistryReadString(HKEY_USERS, sid + u"\\Control Panel\\International", u"Locale"),
                  c.locale);
    }
}

// A reader of the machine's keys that holds a read lock on every machine file it can open,
// as one that wants to stall the owner would, until it sees the owner's next write.
// As "nobody": writes args[0] as the value "Own" of its hive.
Q480_TEST_CHILD(write_own_value)
{
    if (!testing_support::BecomeNobody())
        return 20;
    return platform::RegistryWriteString(HKEY_CURRENT_USER, u"Software\\Norvy", u"Own", Wide(args.at(0))) ==
                   ERROR_SUCCESS
               ? 0
               : 21;
}

TEST_F(RegistryTest, AnotherUsersHiveIsCopiedAgainOnlyWhenItsBytesChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    root_.ShareWithOtherUsers();
    ASSERT_EQ(testing_support::ChildProcess("write_own_value", {"first"}).Wait(20000), 0);
    // Each copy is made in a private folder of its own under TMPDIR: counted as they are made.
    const fs::path copies = root_.path() / "copies";
    ASSERT_TRUE(fs::create_directory(copies));
    const std::string temporary = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    const auto restoreTemporary = [&] {
        if (temporary.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", temporary.c_str(), 1);
    };
    setenv("TMPDIR", copies.c_str(), 1);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, copies.c_str(), IN_CREATE), 0);
    const auto copiesMade = [&] {
        int made = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;)
            for (char* at = events; at < events + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                ++made;
        return made;
    };
    const auto read = [] { return platform::RegistryReadString(HKEY_USERS, Wide(kNobodysSid) + u"\\Software\\Norvy", u"Own"); };

    EXPECT_EQ(read(), u"first");
    EXPECT_EQ(copiesMade(), 1);
    // The user touches its hive's time stamp between root's reads, as often as it likes.
    const fs::path hive = root_.path() / "hives" / kNobodysSid / "hive.db";
    for (int touch = 1; touch <= 20; ++touch) {
        const timespec times[2] = {{touch, 0}, {touch, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, hive.c_str(), times, 0), 0);
        EXPECT_EQ(read(), u"first");
    }
    EXPECT_EQ(copiesMade(), 0) << "a time stamp alone makes no copy";

    // A change of the bytes is read, within a few seconds (a generous budget for a loaded machine).
    // The writer makes its own temporaries elsewhere, so that only root's copies are counted.
    restoreTemporary();
    ASSERT_EQ(testing_support::ChildProcess("write_own_value", {"second"}).Wait(20000), 0);
    setenv("TMPDIR", copies.c_str(), 1);
    std::optional<std::u16string> seen;
    for (int attempt = 0; attempt < 600 && seen != u"second"; ++attempt) {
        seen = read();
        if (seen != u"second")
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(seen, u"second");
    EXPECT_EQ(copiesMade(), 1);
    ::close(watch);
    restoreTemporary();
}

Q480_TEST_CHILD(registry_locking_reader)
{
    if (!testing_support::BecomeNobody())
        return 20;
    const fs::path root = std::getenv("PLATFORM_ROOT");
    if (testing_support::HoldReadLocksOnFilesIn(root).empty() || platform::RegistryReadDword(HKEY_LOCAL_MACHINE, kSharedKey, u"Round") != 1u)
        return 21;
    std::ofstream(args.at(0)) << "locked";
    while (platform::RegistryReadDword(HKEY_LOCAL_MACHINE, kSharedKey, u"Round") != 2u)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST_F(RegistryTest, AReaderHoldingLocksNeitherBlocksTheOwnerNorMissesItsWrites)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, kSharedKey, u"Round", 1), ERROR_SUCCESS);
    root_.ShareWithOtherUsers();
    const fs::path drop = fs::temp_directory_path() / ("q480-locking-reader-" + std::to_string(getpid()));
    fs::create_directory(drop);
    fs::permissions(drop, fs::perms::all);
    const fs::path locked = drop / "locked";
    testing_support::ChildProcess reader("registry_locking_reader", {locked.string()});
    while (!fs::exists(locked) && reader.Wait(10) == -1) {
    }
    ASSERT_TRUE(fs::exists(locked)) << "the reader ended early";

    // Another of root's processes opens the store afresh while the locks are held.
    testing_support::ChildProcess writer("registry_writer", {"while-locked"});
    EXPECT_EQ(writer.Wait(120000), 0) << "the owner's writes fail (a 30 s busy wait each) while a reader locks";
    EXPECT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, kSharedKey, u"Round", 2), ERROR_SUCCESS);
    EXPECT_EQ(reader.Wait(), 0) << "the reader follows the owner's writes";
    fs::remove_all(drop);
}

} // namespace
