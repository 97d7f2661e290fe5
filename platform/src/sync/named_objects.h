// Internal: the named-object namespace in the machine root, shared between processes.
//
// Each named object is a small file, <root>/objects/global/<file> or
// <root>/objects/session-<id>/<file>, mapped by every process that holds a handle to it. A
// holder keeps an open-file-description read lock on the file for as long as it holds the
// object, so the kernel drops a crashed holder's claim by itself. The holder that finds itself
// last (its lock upgrades to a write lock) removes the name; a file left without holders (the
// remover lacked the right to unlink it) is stale and is taken over by the next create.
// New files are written in full under a temporary name and then linked into place, so a
// visible object file is always complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/handles.h"

namespace platform::sync {

enum class NamedKind : std::uint32_t { Event = 1, Semaphore = 2 };

inline constexpr std::size_t kMaxNameUnits = MAX_PATH;

// The mapped layout of one object file (the same in every process of the machine).
struct NamedObjectRecord {
    std::uint32_t magic;
    std::uint32_t kind;     // NamedKind
    std::uint32_t ownerUid; // the creating user: every right; other users: synchronise and signal
    std::uint32_t manualReset;
    std::int32_t maximumCount;
    std::atomic<std::uint32_t> state; // the object's sleep word: signalled flag or count
    std::uint32_t nameUnits;
    char16_t name[kMaxNameUnits]; // the full leaf name (file names of long names are hashed)
};

struct NamedCreateParams {
    NamedKind kind;
    bool manualReset;
    std::int32_t maximumCount;
    std::uint32_t initialState;
};

// One process's hold on a named object. Thread-safe (the record is used through atomics).
class NamedObjectFile {
public:
    NamedObjectFile(int fileFd, int dirFd, std::string fileName, NamedObjectRecord* record);
    ~NamedObjectFile(); // gives up the hold; the last holder of the machine removes the name
    NamedObjectFile(const NamedObjectFile&) = delete;
    NamedObjectFile& operator=(const NamedObjectFile&) = delete;

    NamedObjectRecord& record() const { return *record_; }

private:
    int fileFd_;
    int dirFd_;
    std::string fileName_;
    NamedObjectRecord* record_;
};

struct NamedOpenResult {
    std::unique_ptr<NamedObjectFile> file; // null on failure
    ACCESS_MASK granted = 0;
    bool existed = false;
    DWORD error = 0;
};

// Opens the object called `name` (with its optional Global\ or Local\ prefix), which must be of
// `kind`, with `desiredAccess` (a subset of `allAccess`); when it does not exist and `create`
// is given, creates it (the creator's handle gets desiredAccess).
NamedOpenResult OpenNamedObject(std::u16string_view name, NamedKind kind, ACCESS_MASK desiredAccess,
                                ACCESS_MASK allAccess, const NamedCreateParams* create);

} // namespace platform::sync
