// The root's folder of things to remove and the worker's bounded passes over it.
#include "later_removals.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../root_folders.h"
#include "random_names.h"
#include "unique_fd.h"
#include "worker_pool.h"

namespace platform {
namespace {

constexpr char kFolder[] = "to-remove";
// Entries one pass deals with at most; after a pass the worker rests at least as long as the pass
// took, so a planted tree of any size costs the process a bounded share of one processor.
constexpr std::size_t kEntriesPerPass = 1000;
constexpr auto kLeastRest = std::chrono::milliseconds(10);
// Folders deeper than this are moved to the top of the folder, for a later pass.
constexpr int kMaxDepth = 16;

using FolderKey = std::pair<dev_t, ino_t>;

// The folders a worker passes over, and those given more since its pass began.
struct Passes {
    std::mutex mutex;
    std::set<FolderKey> running;
    std::set<FolderKey> more;
};

Passes& ThePasses()
{
    static auto* passes = new Passes; // never destroyed: a worker may still pass while the process exits
    return *passes;
}

// A listing of the folder from its start (a descriptor of its own: a copy would share the offset).
DIR* OpenListing(int folderFd) { return ::fdopendir(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// Removes what the entry `name` of `parentFd` holds, depth first, while `budget` lasts, and the
// entry once it is empty. Root makes each folder its own and closes it to others before listing
// it, so its maker cannot fill it again meanwhile. The number of entries removed or moved up.
std::size_t RemoveSome(int topFd, int parentFd, const char* name, int depth, std::size_t& budget)
{
    if (budget == 0)
        return 0;
    --budget;
    if (::unlinkat(parentFd, name, 0) == 0)
        return 1;
    if (errno != EISDIR)
        return 0;
    if (depth == kMaxDepth)
        return ::renameat(parentFd, name, topFd, UnguessableName("deep-").c_str()) == 0 ? 1 : 0;
    UniqueFd folder(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return 0;
    if (::geteuid() == 0 && (::fchown(folder.get(), 0, 0) != 0 || ::fchmod(folder.get(), 0700) != 0))
        return 0;
    std::size_t removed = 0;
    if (DIR* listing = OpenListing(folder.get())) {
        while (dirent* entry = budget > 0 ? ::readdir(listing) : nullptr) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..")
                removed += RemoveSome(topFd, folder.get(), entry->d_name, depth + 1, budget);
        }
        ::closedir(listing);
    }
    return removed + (::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 1 : 0);
}

// One pass over the folder: the number of entries removed or moved up.
std::size_t Pass(int topFd)
{
    std::size_t budget = kEntriesPerPass;
    std::size_t removed = 0;
    DIR* listing = OpenListing(topFd);
    if (!listing)
        return 0;
    while (dirent* entry = budget > 0 ? ::readdir(listing) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            removed += RemoveSome(topFd, topFd, entry->d_name, 0, budget);
    }
    ::closedir(listing);
    return removed;
}

// Passes until one removes nothing and none was asked for since it began.
void PassUntilDone(int topFd, const FolderKey& key)
{
    Passes& passes = ThePasses();
    for (;;) {
        const auto began = std::chrono::steady_clock::now();
        const std::size_t removed = Pass(topFd);
        const auto took = std::chrono::steady_clock::now() - began;
        {
            std::lock_guard lock(passes.mutex);
            if (removed == 0 && !passes.more.contains(key)) {
                passes.running.erase(key);
                return;
            }
            passes.more.erase(key);
        }
        std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(took, kLeastRest));
    }
}

// Has a worker pass over the folder, unless one does already (it then passes once more).
void PassLater(UniqueFd topFolder)
{
    struct stat st {};
    if (::fstat(topFolder.get(), &st) != 0)
        return;
    const FolderKey key{st.st_dev, st.st_ino};
    Passes& passes = ThePasses();
    {
        std::lock_guard lock(passes.mutex);
        if (!passes.running.insert(key).second) {
            passes.more.insert(key);
            return;
        }
    }
    auto folder = std::make_shared<UniqueFd>(std::move(topFolder));
    if (!SharedWorkers().Run([folder, key] { PassUntilDone(folder->get(), key); })) {
        std::lock_guard lock(passes.mutex);
        passes.running.erase(key);
    }
}

} // namespace

void RemoveLater(int folderFd, const std::string& name)
{
    const std::optional<std::filesystem::path> place = RootFolder(kFolder, 0700);
    UniqueFd top(place ? ::open(place->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (top.valid() && ::renameat(folderFd, name.c_str(), top.get(), UnguessableName("").c_str()) == 0) {
        PassLater(std::move(top));
        return;
    }
    if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno == EISDIR)
        ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
}

} // namespace platform
