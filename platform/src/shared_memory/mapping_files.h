// Internal: the files behind file mappings, in <root>/mappings/global and session-<id>.
//
// A named mapping is one file: a header page (magic, size, full name) and then the data. Each
// holder keeps an open-file-description read lock on it for as long as it holds the mapping,
// so the kernel drops a crashed holder's claim; the holder that finds itself last (its write
// lock is granted) removes the name. A file whose holders all ended without removing it
// (killed) is removed by the next open of its name, or by the next create in its folder by its
// user or root (opens of other names leave the folder alone: they are the frequent ones). New files
// are completed unnamed (O_TMPFILE) and then linked into place, so a visible mapping file is
// always whole. Unnamed mappings are memfds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "../common/unique_fd.h"
#include "platform/handles.h"
#include "platform/types.h"

namespace platform::shared_memory {

inline constexpr std::uint64_t kHeaderSize = 4096;

// One process's hold on a mapping. Thread-safe (immutable after construction).
class MappingObject final : public KernelObject {
public:
    MappingObject(UniqueFd file, UniqueFd folder, std::string fileName, std::uint64_t size, bool readOnly);
    ~MappingObject() override; // gives up the hold; the machine's last holder removes the name

    int fd() const { return file_.get(); }
    std::uint64_t size() const { return size_; }
    bool readOnly() const { return readOnly_; }
    std::uint32_t owner() const;

private:
    UniqueFd file_;
    UniqueFd folder_; // invalid for unnamed mappings
    std::string fileName_;
    std::uint64_t size_;
    bool readOnly_;
};

struct MappingRequest {
    std::u16string_view name; // empty: unnamed (create only)
    bool create = false;
    std::uint64_t size = 0;   // for a new mapping
    bool readOnly = false;    // for a new mapping
    // For an open on behalf of another process: the user who must have made the mapping,
    // checked on the open file before any lock, whose holders' lock is then tried, never waited for.
    std::optional<std::uint32_t> maker;
};

struct MappingResult {
    std::shared_ptr<MappingObject> mapping; // null on failure
    bool existed = false;
    DWORD error = 0;
};

MappingResult OpenMapping(const MappingRequest& request);

} // namespace platform::shared_memory
