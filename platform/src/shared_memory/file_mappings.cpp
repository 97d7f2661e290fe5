// CreateFileMappingW, OpenFileMappingW, MapViewOfFile, UnmapViewOfFile and the mapping queries.
#include <cerrno>
#include <map>
#include <mutex>

#include <sys/mman.h>

#include "../common/fault_guard.h"
#include "mapping_files.h"
#include "platform/com/remote.h"
#include "platform/errors.h"
#include "platform/shared_memory.h"

namespace {

using platform::shared_memory::MappingObject;

// Offers the Windows file mapping calls on top of OpenMapping. Creating and opening both end in
// Register, which turns the result into a handle and sets the last error. MapViewOfFile gets the
// mapping object back from the handle, maps its file behind the header page, guards the range and
// records the view in one table for the process. UnmapViewOfFile needs only the base address and
// that table. Since a view shares ownership of the mapping object, the object's lock on the file
// lasts at least until its views are gone.
struct View {
    std::shared_ptr<MappingObject> mapping; // a view keeps its mapping alive
    std::size_t length;
};

// The views of this process by base address. Every view is guarded: the mapping's owner may
// shrink its file under us (a client naming its mapping to the service), and a touch past the
// new end then reads zeros instead of ending this process.
class ViewTable {
public:
    void Add(void* base, View view)
    {
        std::lock_guard lock(mutex_);
        views_.emplace(base, std::move(view));
    }
    // Only the exact address MapViewOfFile returned is found, not one inside the view.
    bool Remove(const void* base)
    {
        std::lock_guard lock(mutex_);
        auto found = views_.find(const_cast<void*>(base));
        if (found == views_.end())
            return false;
        // The guard goes first: once unmapped, the address may be given to a new mapping. The lock
        // is held until the entry is erased, so an Add for a reused address cannot meet the old
        // entry, which emplace would keep.
        platform::UnguardRange(found->first);
        ::munmap(found->first, found->second.length);
        // This may drop the last reference and run the mapping object's destructor while mutex_ is
        // still held.
        views_.erase(found);
        return true;
    }

private:
    std::mutex mutex_;
    std::map<void*, View> views_;
};

ViewTable& Views()
{
    static ViewTable table;
    return table;
}

HANDLE Register(const platform::shared_memory::MappingResult& result, ACCESS_MASK access)
{
    if (!result.mapping) {
        SetLastError(result.error);
        return nullptr;
    }
    HANDLE handle = platform::RegisterHandle(result.mapping, access);
    // The last error is set on success too, because a caller of create learns only from it that
    // the mapping already existed.
    if (handle)
        SetLastError(result.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES*, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name)
{
    // Only mappings without a file of the caller's are supported.
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // SEC_COMMIT is accepted and dropped; any other extra flag stays in the value and fails the
    // test below.
    DWORD protection = protect & ~SEC_COMMIT;
    // High 1 and low 0 give 4294967296 bytes.
    std::uint64_t size = (static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
    if ((protection != PAGE_READWRITE && protection != PAGE_READONLY) || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (size > platform::kMaxMappingSize) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    platform::shared_memory::MappingRequest request;
    request.name = name ? std::u16string_view(name) : std::u16string_view();
    request.create = true;
    // Size and protection count only for a new mapping; one that exists keeps those in its header.
    request.size = size;
    request.readOnly = protection == PAGE_READONLY;
    // The handle gets full access even for a read-only mapping; the object's readOnly flag is what
    // stops shared writable views later.
    return Register(platform::shared_memory::OpenMapping(request), FILE_MAP_ALL_ACCESS);
}

namespace {

HANDLE OpenNamedMapping(ACCESS_MASK desiredAccess, LPCWSTR name, std::optional<std::uint32_t> maker)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    platform::shared_memory::MappingRequest request;
    request.name = name;
    request.maker = maker;
    platform::shared_memory::MappingResult result = platform::shared_memory::OpenMapping(request);
    // On refusal the result goes out of scope, which gives up the hold just taken.
    if (result.mapping && result.mapping->readOnly() && (desiredAccess & FILE_MAP_WRITE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    result.existed = false; // opening an existing mapping is no news
    return Register(result, desiredAccess & FILE_MAP_ALL_ACCESS);
}

} // namespace

HANDLE OpenFileMappingW(ACCESS_MASK desiredAccess, BOOL, LPCWSTR name)
{
    return OpenNamedMapping(desiredAccess, name, std::nullopt);
}

void* MapViewOfFile(HANDLE mapping, ACCESS_MASK desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytesToMap)
{
    // FILE_MAP_ALL_ACCESS holds the copy bit too: a view is copy-on-write only when asked for alone.
    bool copy = (desiredAccess & (FILE_MAP_COPY | FILE_MAP_WRITE)) == FILE_MAP_COPY;
    bool write = copy || (desiredAccess & FILE_MAP_WRITE) != 0;
    // No access is asked for here, because what is needed depends on the kind of view and is
    // checked below.
    auto object = platform::ReferenceHandleAs<MappingObject>(mapping, 0);
    if (!object)
        return nullptr;
    bool shareWrites = write && !copy;
    // A shared writable view needs write access on the handle; a read or copy view is content with
    // either read or write.
    bool allowed = platform::ReferenceHandle(mapping, shareWrites ? FILE_MAP_WRITE : FILE_MAP_READ) ||
                   (!shareWrites && platform::ReferenceHandle(mapping, FILE_MAP_WRITE));
    // A copy view of a read-only mapping is allowed, since its writes stay in private pages.
    if (!allowed || (write && object->readOnly() && !copy)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset % platform::kAllocationGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    // Zero bytes means up to the end. An offset at or past the end then gives length 0, which the
    // next check refuses. That check compares with size minus offset, as offset plus length could
    // overflow.
    std::uint64_t length = bytesToMap != 0 ? bytesToMap : (offset < object->size() ? object->size() - offset : 0);
    // Windows answers a range outside the mapping with "access denied".
    if (length == 0 || offset > object->size() || length > object->size() - offset) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int sharing = copy ? MAP_PRIVATE : MAP_SHARED;
    // The data starts behind the header page, so offset 0 maps from byte 4096 of the file.
    void* base = ::mmap(nullptr, length, write ? PROT_READ | PROT_WRITE : PROT_READ, sharing, object->fd(),
                        static_cast<off_t>(platform::shared_memory::kHeaderSize + offset));
    if (base == MAP_FAILED) {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : platform::Win32ErrorFromErrno(errno));
        return nullptr;
    }
    // A view that cannot be guarded is not handed out, as the file may shrink under it.
    if (!platform::GuardRange(base, static_cast<std::size_t>(length))) {
        ::munmap(base, static_cast<std::size_t>(length));
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Views().Add(base, View{std::move(object), static_cast<std::size_t>(length)});
    return base;
}

BOOL UnmapViewOfFile(const void* baseAddress)
{
    if (!Views().Remove(baseAddress)) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    return TRUE;
}

namespace platform {

HANDLE OpenCallersFileMapping(ACCESS_MASK desiredAccess, LPCWSTR name)
{
    // With a caller, only a mapping made by that user is opened; without one this acts like
    // OpenFileMappingW.
    const auto caller = CurrentCaller();
    return OpenNamedMapping(desiredAccess, name, caller ? std::optional(caller->userId) : std::nullopt);
}

std::optional<std::uint32_t> MappingOwner(HANDLE mapping)
{
    auto object = ReferenceHandleAs<MappingObject>(mapping, 0);
    if (!object)
        return std::nullopt;
    return object->owner();
}

// Counts the data only, without the header page.
std::optional<std::uint64_t> MappingSize(HANDLE mapping)
{
    auto object = ReferenceHandleAs<MappingObject>(mapping, 0);
    if (!object)
        return std::nullopt;
    return object->size();
}

} // namespace platform
