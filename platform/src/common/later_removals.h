// What take-backs of names set aside, removed later by a worker, off the path of the call.
#pragma once

#include <string>

namespace platform {

// Moves the entry `name` of the folder `folderFd` (what came out of a name the owner of the
// machine root took back: a file, a link, or another user's folder with any tree in it) into the
// root's folder "to-remove", in one rename, and has a worker of this process remove it there in
// passes of bounded work. What cannot be moved (only root may move another user's folder) is
// removed in place when that is one step, else left aside. Thread-safe.
void RemoveLater(int folderFd, const std::string& name);

} // namespace platform
