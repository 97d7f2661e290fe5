// Each user's lists of the names it made in the namespace folders, and the paced sweeps of them.
#include "own_names.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_locks.h"
#include "platform/machine_root.h"
#include "unique_fd.h"
#include "worker_pool.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSweepInterval = std::chrono::seconds(10);
constexpr std::size_t kNamesPerPass = 1000;
constexpr auto kLeastRest = std::chrono::milliseconds(10);
// A listed name with no file at it is forgotten only this long after it was last listed: its
// maker may be about to make the file.
constexpr std::time_t kForgetAfterSeconds = 10;

// The lists this process opened in its current root, by "<space>/<directory>" (invalid: the
// list cannot be had).
struct Lists {
    std::mutex mutex;
    std::string root;
    std::map<std::string, UniqueFd> byPlace;
};

Lists& TheLists()
{
    static auto* lists = new Lists; // never destroyed: a worker may still sweep while the process exits
    return *lists;
}

// The names of the folder's entries that `keep` keeps, each paced.
template <typename Keep>
std::vector<std::string> NamesListed(int folderFd, SweepPace& pace, const Keep& keep)
{
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return names;
    while (dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        pace.Step();
        if (keep(entry, name))
            names.push_back(name);
    }
    ::closedir(listing);
    return names;
}

// This user's private folder `name` of the folder `spaceFd`, opened without following a link.
UniqueFd OpenOwnPrivateFolder(int spaceFd, const std::string& name)
{
    UniqueFd folder(::openat(spaceFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    return folder.valid() && ::fstat(folder.get(), &st) == 0 && IsOwnPrivateFolder(st) ? std::move(folder) : UniqueFd();
}

// The least name "<own>.<unguessable>" of the folder that is a private folder of this user's,
// found by a paced listing; invalid when there is none.
UniqueFd LeastStandIn(int spaceFd, const std::string& own)
{
    const std::string prefix = own + ".";
    SweepPace pace;
    std::vector<std::string> names = NamesListed(spaceFd, pace, [&](const dirent* entry, const std::string& name) {
        return (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) && name.starts_with(prefix);
    });
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (UniqueFd folder = OpenOwnPrivateFolder(spaceFd, name); folder.valid())
            return folder;
    return UniqueFd();
}

// Where this user keeps its lists when another user made their folder first and this user may
// not take it back (in the shared folder only the root's owner and root may replace another
// user's entry): a private folder of its own named "<own>.<unguessable>", which no other user
// can make first. The least of them, so that processes that each made one at once all keep the
// same; made when there is none.
UniqueFd OpenStandInLists(int spaceFd, const std::string& own)
{
    if (UniqueFd found = LeastStandIn(spaceFd, own); found.valid())
        return found;
    MakeFolderWithMode(spaceFd, UnguessableName(own + ".").c_str(), 0700);
    return LeastStandIn(spaceFd, own);
}

UniqueFd OpenList(const Namespace& place)
{
    UniqueFd root(::open(MachineRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd space = root.valid() ? OpenSharedFolder(root.get(), place.space) : UniqueFd();
    if (!space.valid())
        return UniqueFd();
    const std::string own = ".made-" + std::to_string(::geteuid());
    UniqueFd lists = OpenOwnFolder(space.get(), own.c_str());
    if (!lists.valid() && errno == EACCES)
        lists = OpenStandInLists(space.get(), own);
    return lists.valid() ? OpenOwnFolder(lists.get(), place.directory.c_str()) : UniqueFd();
}

// The list of `place`, opened once per root; -1 when it cannot be had. With lists.mutex held.
int ListOf(Lists& lists, const Namespace& place)
{
    if (const std::string root = MachineRoot().string(); root != lists.root) {
        lists.byPlace.clear();
        lists.root = root;
    }
    const std::string key = std::string(place.space) + "/" + place.directory;
    auto found = lists.byPlace.find(key);
    if (found == lists.byPlace.end())
        found = lists.byPlace.emplace(key, OpenList(place)).first;
    return found->second.get();
}

// A descriptor of its own for the list of `place`; invalid when it cannot be had.
UniqueFd ListCopy(const Namespace& place)
{
    Lists& lists = TheLists();
    std::lock_guard lock(lists.mutex);
    const int list = ListOf(lists, place);
    return UniqueFd(list < 0 ? -1 : ::fcntl(list, F_DUPFD_CLOEXEC, 0));
}

// Lists the name anew: made, or its time set to now.
void List(int listFd, const std::string& name)
{
    if (::utimensat(listFd, name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return;
    UniqueFd(::openat(listFd, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

bool IsOwnFile(int folderFd, const char* name)
{
    struct stat st {};
    return ::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid();
}

// Forgets a listed name with no file of this user's at it, once it was listed long enough ago;
// a file made at it meanwhile has it listed again.
void ForgetIfStale(int folderFd, int listFd, const std::string& name)
{
    struct stat listed {};
    if (::fstatat(listFd, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
        std::time(nullptr) - listed.st_mtim.tv_sec < kForgetAfterSeconds || ::unlinkat(listFd, name.c_str(), 0) != 0)
        return;
    if (IsOwnFile(folderFd, name.c_str()))
        List(listFd, name);
}

// This user's regular files of the folder among the names of its list; listed names with no
// such file are forgotten when stale.
std::vector<std::string> ListedOwnFiles(int folderFd, int listFd, SweepPace& pace)
{
    return NamesListed(listFd, pace, [&](const dirent*, const std::string& name) {
        if (IsOwnFile(folderFd, name.c_str()))
            return true;
        ForgetIfStale(folderFd, listFd, name);
        return false;
    });
}

// This user's regular files of the whole folder, for a user without a list.
std::vector<std::string> AllOwnFiles(int folderFd, SweepPace& pace)
{
    return NamesListed(folderFd, pace, [&](const dirent* entry, const std::string& name) {
        return (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && IsOwnFile(folderFd, name.c_str());
    });
}

using FolderKey = std::pair<dev_t, ino_t>;

// What this process knows of its files in a namespace folder.
struct Known {
    Clock::time_point swept; // when its last sweep began
    std::size_t ownFiles = 0;
    bool sweeping = false;
    std::size_t madeMeanwhile = 0; // since the last sweep began
};

struct Counts {
    std::mutex mutex;
    std::map<FolderKey, Known> folders;
};

Counts& TheCounts()
{
    static auto* counts = new Counts; // never destroyed: a worker may still sweep while the process exits
    return *counts;
}

// Removes what ended holders left among the user's files of the folder, found through its list
// (without one, in the whole folder); the number of the user's files left.
std::size_t SweptLeft(int folderFd, int listFd, OwnFolderSweep sweep)
{
    SweepPace pace;
    const std::vector<std::string> names =
        listFd >= 0 ? ListedOwnFiles(folderFd, listFd, pace) : AllOwnFiles(folderFd, pace);
    return sweep(folderFd, names, pace);
}

// The count after a sweep: the files it left and those made since it began.
void CountSwept(const FolderKey& key, std::size_t left, bool endsWorkersSweep)
{
    Counts& counts = TheCounts();
    std::lock_guard lock(counts.mutex);
    Known& known = counts.folders[key];
    known.ownFiles = left + known.madeMeanwhile;
    if (endsWorkersSweep)
        known.sweeping = false;
}

void Sweep(int folderFd, int listFd, OwnFolderSweep sweep, const FolderKey& key)
{
    CountSwept(key, SweptLeft(folderFd, listFd, sweep), true);
}

// Has a worker sweep the folder; whether one does. With counts.mutex held.
bool SweepLater(int folderFd, const Namespace& place, OwnFolderSweep sweep, const FolderKey& key)
{
    auto folder = std::make_shared<UniqueFd>(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    auto list = std::make_shared<UniqueFd>(ListCopy(place));
    return folder->valid() &&
           SharedWorkers().Run([folder, list, sweep, key] { Sweep(folder->get(), list->get(), sweep, key); });
}

// Counts `count` more files of the process's in the folder unless that passes `limit`; has a
// worker sweep the folder when a sweep is due. Whether the files were counted.
bool ChargeOwnFiles(int folderFd, const Namespace& place, std::size_t count, std::size_t limit,
                    OwnFolderSweep sweep, const FolderKey& key)
{
    Counts& counts = TheCounts();
    std::lock_guard lock(counts.mutex);
    const Clock::time_point now = Clock::now();
    Known& known = counts.folders.try_emplace(key, Known{now - kSweepInterval}).first->second; // due at once
    if (!known.sweeping && (now - known.swept >= kSweepInterval || known.ownFiles + count > limit / 4 * 3)) {
        known.sweeping = SweepLater(folderFd, place, sweep, key);
        known.swept = now;
        known.madeMeanwhile = 0;
    }
    if (known.ownFiles + count > limit)
        return false;
    known.ownFiles += count;
    known.madeMeanwhile += count;
    return true;
}

// Sweeps the folder on this thread, beside a worker's sweep if one runs.
void SweepNow(int folderFd, const Namespace& place, OwnFolderSweep sweep, const FolderKey& key)
{
    {
        Counts& counts = TheCounts();
        std::lock_guard lock(counts.mutex);
        counts.folders[key].madeMeanwhile = 0;
    }
    const UniqueFd list = ListCopy(place);
    CountSwept(key, SweptLeft(folderFd, list.get(), sweep), false);
}

} // namespace

void ListOwnNames(const Namespace& place, std::initializer_list<std::string_view> names)
{
    Lists& lists = TheLists();
    std::lock_guard lock(lists.mutex);
    const int list = ListOf(lists, place);
    if (list < 0)
        return;
    for (std::string_view name : names)
        List(list, std::string(name));
}

void SweepPace::Step()
{
    if (++inPass_ < kNamesPerPass)
        return;
    const auto took = Clock::now() - passBegan_;
    std::this_thread::sleep_for(std::max<Clock::duration>(took, kLeastRest));
    inPass_ = 0;
    passBegan_ = Clock::now();
}

std::size_t SweepOwnAbandonedFiles(int folderFd, const std::vector<std::string>& names, SweepPace& pace)
{
    std::size_t left = 0;
    for (const std::string& name : names) {
        pace.Step();
        left += !RemoveIfAbandoned(folderFd, name);
    }
    return left;
}

bool MayMakeOwnFiles(int folderFd, const Namespace& place, std::size_t count, std::size_t limit,
                     OwnFolderSweep sweep)
{
    struct stat st {};
    if (::fstat(folderFd, &st) != 0)
        return false;
    const FolderKey key{st.st_dev, st.st_ino};
    if (ChargeOwnFiles(folderFd, place, count, limit, sweep, key))
        return true;
    // The count holds every file made since the last sweep began, those of objects already gone
    // too: only a sweep of the user's own listed names, here, tells whether the limit is reached.
    SweepNow(folderFd, place, sweep, key);
    return ChargeOwnFiles(folderFd, place, count, limit, sweep, key);
}

} // namespace platform
