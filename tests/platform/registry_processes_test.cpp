// The registry shared by processes and threads: concurrent writers lose nothing and never
// deadlock, a writer killed mid-call leaves the store usable, and the users of a shared root
// read the machine's keys and nothing of each other's hives.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "other_user.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "registry_fixture.h"
#include "temp_machine_root.h"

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

// A reader of the machine's keys that holds a read lock on every machine file it can open,
// as one that wants to stall the owner would, until it sees the owner's next write.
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
