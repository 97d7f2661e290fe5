// The names each user made in the namespace folders, and the sweeps of what its ended processes
// left there, which look at those names only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A namespace folder of the machine root: `directory` ("global", "session-N") of its folder
// `space` ("objects", "mappings").
struct Namespace {
    const char* space;
    std::string directory;
};

// Lists `names` as this user's in the namespace before they are made there: each is an empty file
// of the user's own list, <space>/.made-<uid>/<directory>, a folder closed to every other user
// (where another user made its name first, the root's owner and root take it back, and any other
// user keeps its lists in <space>/.made-<uid>.<unguessable>, found once per process). The sweeps
// look at listed names only, so no entry of another user's in the namespace costs them anything.
// A name stays listed until a sweep finds no file of this user's at it a while after it was last
// listed. Where the list cannot be had nothing is listed, and sweeps look at every entry.
// Thread-safe.
void ListOwnNames(const Namespace& place, std::initializer_list<std::string_view> names);

// Paces a sweep: after every kNamesPerPass names it rests at least as long as the pass took, so
// a sweep costs its process a bounded share of one processor however many names it has.
class SweepPace {
public:
    void Step();

private:
    std::size_t inPass_ = 0;
    std::chrono::steady_clock::time_point passBegan_ = std::chrono::steady_clock::now();
};

// Removes what ended holders left among `names` (this user's regular files of the folder), each
// name paced with `pace`; the number of the user's files left.
using OwnFolderSweep = std::size_t (*)(int folderFd, const std::vector<std::string>& names, SweepPace& pace);

// The plain sweep: the files no process holds (no lock on them) are removed.
std::size_t SweepOwnAbandonedFiles(int folderFd, const std::vector<std::string>& names, SweepPace& pace);

// Whether this user may make `count` more files in the namespace folder `folderFd` (`place`)
// without passing `limit` files of its own there. A worker sweeps the folder (with `sweep`), off
// the path of this call, at the process's first call for the folder, then once per ten seconds
// and while the count nears the limit; in between the count grows by the files made, so a call
// that would pass the limit sweeps the user's own names itself before it refuses. A leftover
// costs nothing meanwhile: a create meeting one at its name removes it. Thread-safe.
bool MayMakeOwnFiles(int folderFd, const Namespace& place, std::size_t count, std::size_t limit,
                     OwnFolderSweep sweep = SweepOwnAbandonedFiles);

// The sweep of MayMakeOwnFiles, when due, for a folder whose files are not counted.
inline void SweepOwnAbandonedFilesWhenDue(int folderFd, const Namespace& place)
{
    MayMakeOwnFiles(folderFd, place, 0, SIZE_MAX);
}

} // namespace platform
