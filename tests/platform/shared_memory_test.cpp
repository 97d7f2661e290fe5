// File mappings: sharing between processes, lifetime by handles and views, names, sizes and
// view bounds.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <fcntl.h>
#include <unistd.h>

#include "child_process.h"
#include "other_user.h"
#include "platform/com/peer_account.h"
#include "platform/com/remote.h"
#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/security.h"
#include "platform/shared_memory.h"
#include "platform/sync.h"
#include "temp_machine_root.h"
#include "told_lines.h"

namespace {

using testing_support::ChildProcess;

// 200000 is three granules of 65536 and 3392 bytes more, so views may start at 65536 but not at
// 262144, which lies past the end.
constexpr DWORD kSize = 200000; // more than one allocation granule

// Opens the named mapping, writes the text at the given offset, and signals "Global\written".
Q480_TEST_CHILD(write_mapping)
{
    // Widens char by char, which is right for the ASCII names the tests pass.
    std::u16string name(args.at(0).begin(), args.at(0).end());
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
    if (!mapping)
        return 10;
    DWORD offset = static_cast<DWORD>(std::stoul(args.at(1)));
    // The offset has to be a multiple of 65536. A size of 0 maps from there to the end: 200000 -
    // 65536 = 134464 bytes in the test that uses this child.
    char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, offset, 0));
    if (!view)
        return 11;
    // The extra byte is the string's terminating null, which the parent's string comparison needs.
    std::memcpy(view, args.at(2).data(), args.at(2).size() + 1);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return 0;
}

// Creates a mapping and then waits to be killed.
Q480_TEST_CHILD(create_and_hang)
{
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\mapping-ready");
    // This handle is never closed by the code, so the mapping's end depends on the process being
    // killed, which is what the two tests using this child examine.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\left");
    if (!ready || !mapping)
        return 10;
    // Set only after the mapping exists, so a parent woken by it can rely on the name being taken.
    SetEvent(ready);
    std::this_thread::sleep_for(std::chrono::seconds(30)); // until killed
    return 0;
}

// Shrinks every global mapping's file to its header, as a hostile owner of a mapping could.
Q480_TEST_CHILD(shrink_mappings)
{
    // Exactly one file must be cut, since the test holds a single mapping; none or several gives
    // exit code 10 and the test stops there.
    int shrunk = 0;
    for (const auto& file : std::filesystem::directory_iterator(platform::MachineRoot() / "mappings" / "global"))
        shrunk += ::truncate(file.path().c_str(), 4096) == 0 ? 1 : 0;
    return shrunk == 1 ? 0 : 10;
}

// As another user, makes the mapping "Global\\squat" and holds it until "Global\\squat-done".
Q480_TEST_CHILD(squat_mapping)
{
    // The group goes first: once setuid has given up root, setgid would no longer be permitted.
    if (setgid(65534) != 0 || setuid(65534) != 0)
        return 20;
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\squat");
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\mapping-ready");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\squat-done");
    if (!mapping || !ready || !done || !SetEvent(ready))
        return 21;
    // The mapping's handle stays open during this wait, so the name remains in this user's hands
    // while root tries to create it.
    return WaitForSingleObject(done, 20000) == WAIT_OBJECT_0 ? 0 : 22;
}

// As another user, plants write-locked files at the mapping file names args[0] (a plain file)
// and args[1] (a complete mapping file of its own), and holds them until "Global\\planted-done".
Q480_TEST_CHILD(plant_locked_mapping_files)
{
    if (!testing_support::BecomeNobody())
        return 20;
    const std::filesystem::path folder = platform::MachineRoot() / "mappings" / "global";
    const std::uint32_t header[] = {0x4D383451, 0, 4096, 0}; // magic, writable, its size (64 bits)
    // The plain file is a single byte without a header. The other has the full length its header
    // calls for: one page of header and 4096 bytes of data, 8192 in all.
    if (testing_support::PlantWriteLockedFile(folder / args.at(0), "x", 1, 1) < 0 ||
        testing_support::PlantWriteLockedFile(folder / args.at(1), header, sizeof header, 2 * 4096) < 0)
        return 21;
    // Signalled after both files are in place and locked, so the parent's opens and creates surely
    // meet them.
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\mapping-ready");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\planted-done");
    if (!ready || !done || !SetEvent(ready))
        return 22;
    return WaitForSingleObject(done, 60000) == WAIT_OBJECT_0 ? 0 : 23;
}

// As another user, keeps renaming files with a mapping's marks onto the file of the mapping
// args[0] (holding none of them), on several threads, until "Global\\race-done": each thread
// exchanges a file of its own with the one at the name, or renames it there when the name is free.
Q480_TEST_CHILD(rename_onto_mapping)
{
    if (!testing_support::BecomeNobody())
        return 20;
    const std::filesystem::path folder = platform::MachineRoot() / "mappings" / "global";
    const std::string name = (folder / args.at(0)).string();
    const std::uint32_t header[] = {0x4D383451, 0, 4096, 0}; // magic, writable, its size (64 bits)
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\mapping-ready");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\race-done");
    if (!ready || !done)
        return 21;
    std::atomic<bool> stop = false;
    std::vector<std::thread> racers;
    for (int thread = 0; thread < 4; ++thread)
        racers.emplace_back([&, thread] {
            // Each thread has a file name of its own, so the exclusive creations below do not
            // collide between threads.
            const std::string own = (folder / (".racer-" + std::to_string(thread))).string();
            while (!stop) {
                // After an exchange this name holds the file that came back from the mapping's
                // name, so O_EXCL makes the open fail. The loop then skips the preparation and
                // exchanges that file again. After a plain rename the name is free and a fresh
                // file is made.
                const int fd = ::open(own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd >= 0 && (::ftruncate(fd, 2 * 4096) != 0 || ::pwrite(fd, header, sizeof header, 0) <= 0))
                    break;
                ::close(fd);
                // RENAME_EXCHANGE needs both names to exist. It fails when the mapping's name is
                // free, and the plain rename then puts the file there.
                if (::renameat2(AT_FDCWD, own.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) != 0)
                    ::rename(own.c_str(), name.c_str());
            }
        });
    SetEvent(ready);
    const bool ended = WaitForSingleObject(done, 60000) == WAIT_OBJECT_0;
    // The threads loop until they see this flag, so it has to be set before the joins or they
    // would never return.
    stop = true;
    for (std::thread& racer : racers)
        racer.join();
    return ended ? 0 : 22;
}

// How often the folder watched by `watch` (inotify) had the file `name` opened since last asked.
int OpensOf(int watch, const std::string& name)
{
    int opens = 0;
    // The events are read in place through an inotify_event pointer, so the byte buffer needs that
    // type's alignment.
    alignas(inotify_event) char buffer[65536];
    // The watch is non-blocking: read returns -1 once the queue is empty, which ends the loop.
    // Each call thus drains the queue, and the next one counts only newer opens.
    for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // An event without a name has len 0 and no text to compare. Names are padded with
            // nulls, so comparing them as C strings is right.
            opens += event->len > 0 && name == event->name;
            // Records differ in length: a fixed header, then len bytes of padded name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    return opens;
}

// Opens "Global\\raced", whose file is args[1], until another user's changes made args[0] opens
// give up, telling what the platform tells on a pipe: 0 when it told of them once and each open
// after the first that gave up opened the file a few times at most; 1 when told more often, 2
// when fewer gave up, 3 when a later open cost more.
Q480_TEST_CHILD(open_raced_mapping)
{
    // Started before the first open, so that the line told at the first failure is captured too.
    testing_support::ToldLines told;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (!told.Start() || watch < 0)
        return 20;
    const int wanted = std::stoi(args.at(0));
    int gaveUp = 0, mostOpens = 0;
    // The cap ends the loop even if the renames rarely hit an open; the child then exits with 2
    // for too few failures.
    for (int tried = 0; tried < 100000 && gaveUp < wanted; ++tried) {
        HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\raced");
        // The error is read before CloseHandle can replace it. ERROR_GEN_FAILURE is the mark of an
        // open that gave up; other outcomes are simply tried again.
        const bool changing = !mapping && GetLastError() == ERROR_GEN_FAILURE;
        CloseHandle(mapping);
        // Draining the queue after each open makes the count that of a single open. The racers
        // open their files under their own names, so their opens do not match.
        if (gaveUp > 0)
            mostOpens = std::max(mostOpens, OpensOf(watch, args.at(1)));
        // The post-increment lets only the first failure add the watch, so the opens made before
        // the name is known for trouble are not counted.
        if (changing && gaveUp++ == 0)
            ::inotify_add_watch(watch, (platform::MachineRoot() / "mappings" / "global").c_str(), IN_OPEN);
    }
    ::close(watch);
    const int lines = testing_support::Occurrences(told.Finish(), "\n");
    // Too few failures is tested first, because the other figures say little without them. With 20
    // wanted, the exit code is 0 for 20 failures, one line told and at most 8 opens of the file in
    // each later try.
    return gaveUp < wanted ? 2 : lines != 1 ? 1 : mostOpens > 8 ? 3 : 0;
}

// Compares the process's open handles before and after each test, so a test that forgets a
// CloseHandle fails even when its own checks pass.
class SharedMemory : public testing_support::MachineRootTest {
protected:
    // Runs before the base class is torn down, so handles the base still holds are in both counts.
    ~SharedMemory() override { EXPECT_EQ(platform::OpenHandleCount(), handlesBefore_) << "leaked handles"; }

    // Initialised after the base class is constructed, so handles opened by that constructor are
    // part of the starting count.
    std::size_t handlesBefore_ = platform::OpenHandleCount();
};

// The parent maps its view before the child writes, so finding the text there shows that both
// processes see the same memory, not a copy taken when mapping.
TEST_F(SharedMemory, AChildWritesAndTheParentReads)
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, u"Local\\scan-data");
    ASSERT_NE(mapping, nullptr);
    // A successful create also sets the last error: ERROR_SUCCESS means a new mapping,
    // ERROR_ALREADY_EXISTS an existing one.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(platform::MappingSize(mapping), kSize);
    EXPECT_EQ(platform::MappingOwner(mapping), ::geteuid());
    const char* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[kSize - 1], 0) << "new memory is zero-filled";

    ChildProcess child("write_mapping", {"Local\\scan-data", "65536", "from the child"});
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_STREQ(view + 65536, "from the child");

    UnmapViewOfFile(view);
    CloseHandle(mapping);
}

// Takes the holders away one by one: first the extra handle, then the original handle, so that the
// view alone keeps the name, and last the view.
TEST_F(SharedMemory, MemoryLivesWhileAHandleOrViewDoes)
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\kept");
    ASSERT_NE(mapping, nullptr);
    char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 4096));
    ASSERT_NE(view, nullptr);
    std::strcpy(view, "kept");
    // Asks for 99999 bytes under a name that is in use; the size is ignored and the caller gets
    // the existing 4096 bytes.
    HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 99999, u"Global\\kept");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(platform::MappingSize(again), 4096u) << "an existing mapping keeps its size";
    CloseHandle(again);

    // From here on no handle is left, only the first view.
    CloseHandle(mapping);
    HANDLE reopened = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\kept");
    ASSERT_NE(reopened, nullptr) << "the view still holds the mapping and its name";
    const char* second = static_cast<const char*>(MapViewOfFile(reopened, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "kept");
    UnmapViewOfFile(second);
    CloseHandle(reopened);
    // The last holder goes here, and with it the name and the memory.
    EXPECT_TRUE(UnmapViewOfFile(view));

    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\kept"), nullptr) << "gone with the last view";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The address was given back above, so a second unmap is an error and not a silent success.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST_F(SharedMemory, ACrashedHoldersMappingIsGone)
{
    // Made before the child starts, because the child only opens the event and exits with 10 if it
    // is missing.
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, u"Global\\mapping-ready");
    ChildProcess child("create_and_hang");
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    HANDLE shared = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\left");
    EXPECT_NE(shared, nullptr);
    // Closed before the kill, or this process would itself keep the mapping alive and the check
    // below would fail.
    CloseHandle(shared);
    child.Kill();
    // Waits until the child is really gone; until then its hold on the mapping may still count.
    child.Wait();
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\left"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseHandle(ready);
}

// Unlike the test above, nothing opens the name between the kill and the next create, so the
// create itself has to deal with the file left behind.
TEST_F(SharedMemory, AKilledLastHolderLeavesNothingInTheMachineRoot)
{
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, u"Global\\mapping-ready");
    ChildProcess child("create_and_hang");
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    child.Kill();
    child.Wait();
    const std::filesystem::path folder = platform::MachineRoot() / "mappings" / "global";
    HANDLE next = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\left");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a new mapping, not the killed holder's";
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& file : std::filesystem::directory_iterator(folder))
        ++files;
    EXPECT_EQ(files, 1u) << "the killed holder's file made way for the new one";
    CloseHandle(next);
    // Closing the last handle in the ordinary way removes the file at once, so the folder ends up
    // empty.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    CloseHandle(ready);
}

TEST_F(SharedMemory, TheRootsOwnerTakesBackAMappingNameAnotherUserMadeFirst)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    // The child signals the ready event as user 65534, so the event needs attributes that let
    // other users set it.
    platform::EveryoneMaySignal everyone;
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\mapping-ready");
    // Made without those attributes, as the child asks only for SYNCHRONIZE on it.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Global\\squat-done");
    // Creating a mapping first makes sure the mappings folder exists when the root is opened to
    // other users.
    HANDLE own = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\own");
    root_.ShareWithOtherUsers();
    ChildProcess child("squat_mapping");
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    HANDLE opened = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\squat");
    EXPECT_NE(opened, nullptr) << "an open takes anyone's mapping";
    // The other user's mapping is still held, by its maker and by the handle above, so an ordinary
    // create would report ERROR_ALREADY_EXISTS. Root gets a mapping of its own instead.
    HANDLE taken = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\squat");
    EXPECT_NE(taken, nullptr) << "error " << GetLastError();
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a fresh mapping of root's, not the other user's";
    // Releases the child only after the create, since the name has to be occupied until then.
    SetEvent(done);
    EXPECT_EQ(child.Wait(), 0);
    for (HANDLE h : {opened, taken, own, ready, done})
        CloseHandle(h);
}

// The name of the file that holds the mapping `name` while it exists.
std::string MappingFileName(const char16_t* name)
{
    // Makes the mapping just long enough to see its file, then closes it, which removes the file
    // and frees the name. The folder must hold no other mapping meanwhile, as the last entry
    // listed is the one returned.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
    std::string file;
    for (const auto& entry : std::filesystem::directory_iterator(platform::MachineRoot() / "mappings" / "global"))
        file = entry.path().filename().string();
    CloseHandle(mapping);
    return file;
}

// The other user's locks are held until the end of the test: each call below that returns at
// all did not wait for them.
TEST_F(SharedMemory, FilesAnotherUserPlantsAndLocksAtMappingNamesHoldNoCreateOrOpen)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    platform::EveryoneMaySignal everyone;
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\mapping-ready");
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Global\\planted-done");
    // Both names are found out before the child starts, as it plants its files at exactly these
    // places.
    const std::string plain = MappingFileName(u"Global\\plain-locked");
    const std::string forged = MappingFileName(u"Global\\forged-locked");
    ASSERT_FALSE(plain.empty() || forged.empty());
    root_.ShareWithOtherUsers();
    ChildProcess child("plant_locked_mapping_files", {plain, forged});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "exit " << child.Wait(0);

    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\plain-locked"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "a file without a mapping's marks is no mapping";
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\forged-locked"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "another user's file held by its maker is refused";
    // The opens above refused both files; a create by root replaces each of them, although the
    // other user still holds its locks.
    for (const char16_t* name : {u"Global\\plain-locked", u"Global\\forged-locked"}) {
        HANDLE taken = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
        EXPECT_NE(taken, nullptr) << "error " << GetLastError();
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a fresh mapping of root's";
        CloseHandle(taken);
    }
    SetEvent(done);
    EXPECT_EQ(child.Wait(), 0);
    for (HANDLE h : {ready, done})
        CloseHandle(h);
}

// Opens that another user's changes make give up cost root's program one line for the name, and
// once the name is known for them, a few of that user's files each.
TEST_F(SharedMemory, AnotherUsersRenamesOntoAMappingAreToldOnceAndCostLaterOpensLittle)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    platform::EveryoneMaySignal everyone;
    HANDLE ready = CreateEventW(everyone.get(), FALSE, FALSE, u"Global\\mapping-ready");
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, u"Global\\race-done");
    const std::string raced = MappingFileName(u"Global\\raced");
    root_.ShareWithOtherUsers();
    ChildProcess racer("rename_onto_mapping", {raced});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0) << "exit " << racer.Wait(0);

    // Asks for 20 opens that give up: the first may tell its line, the later ones must tell
    // nothing more and stay within 8 opens of the file each.
    ChildProcess opener("open_raced_mapping", {"20", raced});
    EXPECT_EQ(opener.Wait(), 0);
    // Set after the opener has finished, so the renames go on during all of its tries.
    SetEvent(done);
    EXPECT_EQ(racer.Wait(), 0);
    for (HANDLE h : {ready, done})
        CloseHandle(h);
}

TEST_F(SharedMemory, AViewOutlivesItsFileBeingShrunkByAnotherProcess)
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, u"Global\\shrunk");
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // Fills the view with a value other than zero, so the zero read after the shrinking cannot be
    // what the memory held before.
    std::memset(view, 0xA5, kSize);
    ChildProcess shrinker("shrink_mappings");
    // The file now ends after its 4096 byte header, so none of the view's data has file behind it
    // any more.
    ASSERT_EQ(shrinker.Wait(), 0);

    EXPECT_EQ(view[kSize - 1], 0) << "a touch past the file's new end reads zeros instead of faulting";
    view[0] = 1;
    EXPECT_EQ(view[0], 1) << "and the view stays usable";
    EXPECT_TRUE(UnmapViewOfFile(view));
    CloseHandle(mapping);
}

TEST_F(SharedMemory, NamesAndSizesAreChecked)
{
    struct Case {
        std::u16string name;
        DWORD error;
    };
    // The namespace prefix is split off first: what follows must be non-empty and free of slashes,
    // and an unknown prefix such as Other is a missing path rather than a bad name. The last name
    // has 261 characters, one over MAX_PATH.
    const Case cases[] = {
        {u"Global\\a/b", ERROR_INVALID_NAME},
        {u"Global\\a\\b", ERROR_INVALID_NAME},
        {u"../../etc", ERROR_INVALID_NAME},
        {u"Global\\", ERROR_INVALID_NAME},
        {u"Other\\x", ERROR_PATH_NOT_FOUND},
        {std::u16string(MAX_PATH + 1, u'x'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error) << std::string(c.name.begin(), c.name.end());
    }
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Global\\missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // There is no file behind the mapping to take a size from, so a size of 0 has no meaning.
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, u"zero"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The 1 is the high half of the size, so this asks for 2^32 bytes, 4 GiB.
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 1, 0, u"huge"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(SharedMemory, ViewsStayInsideTheMappingAndItsRights)
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kSize, nullptr);
    ASSERT_NE(mapping, nullptr);
    struct Case {
        DWORD offset;
        SIZE_T bytes;
        DWORD error; // 0: the view is made
    };
    // Offset and size together may reach the end but not pass it: 65536 + 134464 = 200000 fits,
    // 200001 and 65536 + 200000 = 265536 do not. 262144 starts past the end, so even size 0 is
    // refused there. 4096 is no multiple of 65536 and fails for its alignment.
    const Case cases[] = {
        {0, kSize, 0},
        {65536, kSize - 65536, 0},
        {0, kSize + 1, ERROR_ACCESS_DENIED},
        {65536, kSize, ERROR_ACCESS_DENIED},
        {262144, 0, ERROR_ACCESS_DENIED},
        {4096, 16, ERROR_MAPPED_ALIGNMENT},
    };
    for (const Case& c : cases) {
        void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, c.offset, c.bytes);
        EXPECT_EQ(view != nullptr, c.error == 0) << c.offset << "+" << c.bytes;
        if (view)
            UnmapViewOfFile(view);
        else
            EXPECT_EQ(GetLastError(), c.error);
    }

    // Three ways to ask for too much follow: a writing view of a read-only mapping, a writing open
    // of it, and a writing view through a read-only handle to a writable mapping.
    HANDLE readOnly = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, u"ro");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_WRITE, FALSE, u"ro"), nullptr);
    HANDLE reader = OpenFileMappingW(FILE_MAP_READ, FALSE, u"ro");
    ASSERT_NE(reader, nullptr);
    HANDLE writable = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"rw");
    HANDLE readOnlyHandle = OpenFileMappingW(FILE_MAP_READ, FALSE, u"rw");
    EXPECT_EQ(MapViewOfFile(readOnlyHandle, FILE_MAP_WRITE, 0, 0, 0), nullptr) << "beyond the handle's rights";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    for (HANDLE h : {mapping, readOnly, reader, writable, readOnlyHandle})
        CloseHandle(h);
}

// Views a server maps within calls of other users (as of the buffers they name to it): each user
// maps no more than its share, all of them together no more than theirs, and the process's own
// views are still made.
TEST_F(SharedMemory, ViewsMappedForOtherUsersStayWithinTheirSharesAndLeaveTheOwnersOwn)
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(mapping, nullptr);
    // The limits come from the platform itself, so the test holds for other values too.
    const platform::PeerShareLimits limits = platform::LimitsOf(platform::PeerShare::Views);
    std::vector<void*> views;
    // Maps views within a call of `user` until one is refused or `most` are made; how many were.
    const auto mapFor = [&](std::uint32_t user, std::size_t most) {
        // While this object lives, views made on this thread count as made for `user`; when the
        // lambda returns, the thread works for its own process again.
        const platform::CallerScope call(platform::CallerIdentity{1, user});
        std::size_t mapped = 0;
        for (; mapped < most; ++mapped) {
            void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            if (!view) {
                EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
                break;
            }
            views.push_back(view);
        }
        return mapped;
    };
    // Asks for one view more than a user's share, so the last request has to be refused and the
    // count stops at the share.
    EXPECT_EQ(mapFor(65534, limits.eachOtherUser + 1), limits.eachOtherUser);
    std::size_t allOthers = limits.eachOtherUser;
    // Brings in new users, counting down from 65533, until one gets no view at all. The last to
    // get some may stop short of its own share, and the sum must still meet the common limit
    // exactly.
    for (std::uint32_t user = 65533; std::size_t mapped = mapFor(user, limits.eachOtherUser); --user)
        allOthers += mapped;
    EXPECT_EQ(allOthers, limits.allOtherUsers);

    // Made outside a CallerScope, so it is the process's own view and must succeed while the
    // common share of the others is used up.
    void* own = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    EXPECT_NE(own, nullptr) << "the owner's view is refused";
    UnmapViewOfFile(own);
    // The first view in the list was made for user 65534, so letting it go frees a place in that
    // user's share and in the common one.
    ASSERT_TRUE(UnmapViewOfFile(views.front()));
    // Taken out of the list so that the clean-up below does not unmap the same address twice.
    views.erase(views.begin());
    EXPECT_EQ(mapFor(65534, 1), 1u) << "a view let go makes room for its user's next";
    for (void* view : views)
        UnmapViewOfFile(view);
    CloseHandle(mapping);
}

} // namespace
