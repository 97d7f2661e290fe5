// Compound files read whole and checked, their streams, and memory streams.
#include "platform/com/storage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../gdi/gdi_files.h"
#include "platform/com/object.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr BYTE kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::size_t kHeaderSize = 512;
// The header holds the first 109 FAT sector numbers from offset 76 on, which fills it exactly: 76
// + 4 * 109 = 512.
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kDirectoryEntrySize = 128;
constexpr std::size_t kMiniSectorSize = 64;
// Streams shorter than this live in the mini stream in 64-byte units, longer ones in whole
// sectors; StreamBytes picks the table by this value.
constexpr std::uint32_t kMiniStreamCutoff = 4096;
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr BYTE kTypeStream = 2;
constexpr BYTE kTypeRoot = 5;

// The readers build values byte by byte, so neither the alignment of `at` nor the byte order of
// the host matters. The caller checks that the bytes exist.
std::uint16_t Le16(const BYTE* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }
std::uint32_t Le32(const BYTE* at)
{
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}
std::uint64_t Le64(const BYTE* at) { return Le32(at) | (static_cast<std::uint64_t>(Le32(at + 4)) << 32); }

// One 128-byte directory record. The three links are indexes into directory_, while start is a
// sector number, looked up in fat_ or miniFat_ depending on size.
struct DirectoryEntry {
    std::u16string name;
    BYTE type = 0;
    std::uint32_t left = kNoStream;
    std::uint32_t right = kNoStream;
    std::uint32_t child = kNoStream;
    std::uint32_t start = kEndOfChain;
    std::uint64_t size = 0;
};

// A parsed compound file; every accessor stays inside `bytes`.
class CompoundFile {
public:
    // Takes the file's bytes; S_OK, STG_E_INVALIDHEADER or STG_E_DOCFILECORRUPT.
    HRESULT Parse(std::vector<BYTE> bytes);
    // The stream's bytes; STG_E_DOCFILECORRUPT when its chain does not hold its size.
    HRESULT StreamBytes(const DirectoryEntry& entry, std::vector<BYTE>& out) const;
    // The stream child of the root storage named `name` (case-insensitive); null when none.
    const DirectoryEntry* FindRootStream(std::u16string_view name) const;

private:
    // Leaves out the header's sector. Parse makes sure of at least two sectors first, so the
    // subtraction cannot wrap: 2048 bytes in 512-byte sectors count as 3.
    std::size_t SectorCount() const { return (bytes_.size() - sectorSize_) / sectorSize_; }
    // Sector 0 follows the header, hence the + 1. There is no range check here; callers compare
    // against SectorCount first.
    const BYTE* Sector(std::uint32_t sector) const { return bytes_.data() + (std::size_t{sector} + 1) * sectorSize_; }
    // The sectors of a chain in the table, at most `limit` of them; false for a bad or cyclic chain.
    bool Chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t limit,
               std::vector<std::uint32_t>& chain) const;
    HRESULT ReadFat(const BYTE* header, std::uint32_t fatSectors);
    HRESULT ReadDirectory(std::uint32_t start);
    HRESULT ReadMiniStream(const BYTE* header);
    // Bytes of a chain of sectors (of the file or the mini stream), cut to `size`.
    bool Gather(const std::vector<std::uint32_t>& chain, bool mini, std::uint64_t size, std::vector<BYTE>& out) const;

    std::vector<BYTE> bytes_;
    std::size_t sectorSize_ = 512;
    // Indexed by sector number; each element names the next sector of the same chain or ends it.
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> miniFat_;
    // The contents of the root entry's chain, addressed in 64-byte units by the numbers in
    // miniFat_.
    std::vector<BYTE> miniStream_;
    std::vector<DirectoryEntry> directory_;
};

// Follows the links from start: a table of {1, 2, end} with start 0 gives 0, 1, 2. A start that is
// already the end marker gives an empty chain and true, so callers that need data must check for
// that.
bool CompoundFile::Chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::size_t limit,
                         std::vector<std::uint32_t>& chain) const
{
    chain.clear();
    std::uint32_t sector = start;
    while (sector != kEndOfChain) {
        // A chain without repeats cannot have more links than the table has elements, so reaching
        // that count with another sector still to come proves a cycle. The range check must come
        // before table[sector] is read.
        if (sector >= table.size() || chain.size() >= limit || chain.size() >= table.size())
            return false; // out of range, longer than needed, or a cycle
        chain.push_back(sector);
        sector = table[sector];
    }
    return true;
}

bool CompoundFile::Gather(const std::vector<std::uint32_t>& chain, bool mini, std::uint64_t size,
                          std::vector<BYTE>& out) const
{
    const std::size_t unit = mini ? kMiniSectorSize : sectorSize_;
    // Compared before the resize, so a size the chain cannot back is refused without allocating
    // memory for it.
    if (size > std::uint64_t{chain.size()} * unit)
        return false;
    out.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    for (std::uint32_t sector : chain) {
        if (done == out.size())
            break;
        // The last unit may be used in part: 1000 bytes in 512-byte sectors are copied as 512 and
        // then 488.
        const std::size_t take = std::min(unit, out.size() - done);
        const BYTE* from = nullptr;
        if (mini) {
            const std::size_t offset = std::size_t{sector} * kMiniSectorSize;
            // miniFat_ can have more elements than the mini stream has units, so passing Chain
            // does not prove that the bytes exist.
            if (offset + take > miniStream_.size())
                return false;
            from = miniStream_.data() + offset;
        } else {
            // The FAT is filled in whole sectors and may cover numbers past the end of the file,
            // so the sector is checked again here.
            if (sector >= SectorCount())
                return false;
            from = Sector(sector);
        }
        std::memcpy(out.data() + done, from, take);
        done += take;
    }
    return done == out.size();
}

// Builds fat_ in two steps: first the list of sectors that hold the table, from the header and
// then from the linked DIFAT sectors, then the contents of those sectors in list order. That order
// matters, because the position of an element in fat_ is the sector number it describes.
HRESULT CompoundFile::ReadFat(const BYTE* header, std::uint32_t fatSectors)
{
    const std::size_t perSector = sectorSize_ / 4;
    // The count comes from the file; holding it to the real number of sectors bounds both lists
    // built below.
    if (fatSectors > SectorCount())
        return STG_E_DOCFILECORRUPT;
    std::vector<std::uint32_t> fatSectorList;
    for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectorList.size() < fatSectors; ++i)
        fatSectorList.push_back(Le32(header + 76 + 4 * i));
    std::uint32_t difat = Le32(header + 68);
    std::size_t difatVisited = 0;
    // Entered only when more than 109 FAT sectors are claimed. The visit counter limits how many
    // links are followed if the list runs in a circle.
    while (fatSectorList.size() < fatSectors) {
        if (difat > kMaxRegularSector || difat >= SectorCount() || ++difatVisited > SectorCount())
            return STG_E_DOCFILECORRUPT;
        const BYTE* at = Sector(difat);
        // The last slot of a DIFAT sector is the link to the next one, so a 512-byte sector gives
        // 127 numbers and one link.
        for (std::size_t i = 0; i + 1 < perSector && fatSectorList.size() < fatSectors; ++i)
            fatSectorList.push_back(Le32(at + 4 * i));
        difat = Le32(at + 4 * (perSector - 1));
    }
    fat_.clear();
    fat_.reserve(fatSectorList.size() * perSector);
    for (std::uint32_t sector : fatSectorList) {
        // The numbers were collected unchecked above, so each is tested before its sector is read.
        if (sector >= SectorCount())
            return STG_E_DOCFILECORRUPT;
        const BYTE* at = Sector(sector);
        for (std::size_t i = 0; i < perSector; ++i)
            fat_.push_back(Le32(at + 4 * i));
    }
    return S_OK;
}

// Reads the directory's whole chain, since no byte size is taken from the header, and cuts it into
// 128-byte records. A record's position becomes its index, which the left, right and child links
// refer to, so even unused records are kept.
HRESULT CompoundFile::ReadDirectory(std::uint32_t start)
{
    std::vector<std::uint32_t> chain;
    std::vector<BYTE> bytes;
    // An empty chain is refused as well, because the directory must hold at least the root entry.
    if (!Chain(fat_, start, SectorCount(), chain) || chain.empty() ||
        !Gather(chain, false, std::uint64_t{chain.size()} * sectorSize_, bytes))
        return STG_E_DOCFILECORRUPT;
    for (std::size_t offset = 0; offset + kDirectoryEntrySize <= bytes.size(); offset += kDirectoryEntrySize) {
        const BYTE* at = bytes.data() + offset;
        DirectoryEntry entry;
        const std::size_t nameBytes = Le16(at + 64);
        // The stored length is in bytes and counts the closing zero: 10 bytes give 4 characters.
        // An odd length, or one outside 2 to 64, leaves the name empty but keeps the record, so
        // that later indexes do not shift.
        if (nameBytes >= 2 && nameBytes <= 64 && nameBytes % 2 == 0)
            for (std::size_t i = 0; i + 2 < nameBytes; i += 2)
                entry.name.push_back(static_cast<char16_t>(Le16(at + i)));
        entry.type = at[66];
        entry.left = Le32(at + 68);
        entry.right = Le32(at + 72);
        entry.child = Le32(at + 76);
        entry.start = Le32(at + 116);
        // With 512-byte sectors only the low four bytes are read, so whatever the upper half holds
        // cannot inflate the size.
        entry.size = sectorSize_ == 512 ? Le32(at + 120) : Le64(at + 120);
        directory_.push_back(std::move(entry));
    }
    // ReadMiniStream and FindRootStream use directory_[0] without a check and rely on this test.
    return directory_.empty() || directory_[0].type != kTypeRoot ? STG_E_DOCFILECORRUPT : S_OK;
}

HRESULT CompoundFile::ReadMiniStream(const BYTE* header)
{
    const DirectoryEntry& root = directory_[0];
    const std::uint32_t miniFatStart = Le32(header + 60);
    // Without a mini stream both members stay empty and parsing succeeds. A short, non-empty
    // stream then fails in StreamBytes, since no chain can be found for it.
    if (root.size == 0 || miniFatStart == kEndOfChain)
        return S_OK;
    std::vector<std::uint32_t> chain;
    std::vector<BYTE> bytes;
    if (!Chain(fat_, miniFatStart, SectorCount(), chain) ||
        !Gather(chain, false, std::uint64_t{chain.size()} * sectorSize_, bytes))
        return STG_E_DOCFILECORRUPT;
    // The chain's bytes are whole sectors, so they divide evenly into four-byte elements.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        miniFat_.push_back(Le32(bytes.data() + i));
    // The root's own data is read through the regular FAT whatever its size, even under 4096
    // bytes, because it is the container the mini sectors are cut from.
    if (!Chain(fat_, root.start, SectorCount(), chain) || !Gather(chain, false, root.size, miniStream_))
        return STG_E_DOCFILECORRUPT;
    return S_OK;
}

// Call it once per object: directory_ and miniFat_ are appended to without being cleared. After a
// failure the object may be half filled, so it must not be used for lookups.
HRESULT CompoundFile::Parse(std::vector<BYTE> bytes)
{
    bytes_ = std::move(bytes);
    if (bytes_.size() < kHeaderSize || std::memcmp(bytes_.data(), kSignature, sizeof kSignature) != 0)
        return STG_E_INVALIDHEADER;
    const BYTE* header = bytes_.data();
    const std::uint16_t major = Le16(header + 26);
    const std::uint16_t shift = Le16(header + 30);
    // Version and sector size must agree: version 3 goes with 1 << 9 = 512 bytes, version 4 with 1
    // << 12 = 4096. The cutoff must equal the constant that StreamBytes relies on.
    if (Le16(header + 28) != 0xFFFE || !((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
        Le16(header + 32) != 6 || Le32(header + 56) != kMiniStreamCutoff)
        return STG_E_INVALIDHEADER;
    sectorSize_ = std::size_t{1} << shift;
    // One sector for the header and at least one more; SectorCount depends on this.
    if (bytes_.size() < 2 * sectorSize_)
        return STG_E_DOCFILECORRUPT;
    // The header takes a whole sector (4096 bytes in version 4); a torn last sector is ignored.
    bytes_.resize(bytes_.size() / sectorSize_ * sectorSize_);
    header = bytes_.data();
    // The order is fixed: the directory's chain needs fat_, and the mini stream needs both fat_
    // and the root entry.
    HRESULT hr = ReadFat(header, Le32(header + 44));
    if (SUCCEEDED(hr))
        hr = ReadDirectory(Le32(header + 48));
    if (SUCCEEDED(hr))
        hr = ReadMiniStream(header);
    return hr;
}

HRESULT CompoundFile::StreamBytes(const DirectoryEntry& entry, std::vector<BYTE>& out) const
{
    const bool mini = entry.size < kMiniStreamCutoff;
    const std::size_t unit = mini ? kMiniSectorSize : sectorSize_;
    // Rounds up to whole units: 100 bytes need (100 + 63) / 64 = 2 mini sectors.
    const std::size_t needed = static_cast<std::size_t>((entry.size + unit - 1) / unit);
    // A stream cannot be larger than the file that holds it. The check also comes before `needed`
    // is used, so a huge size that wraps in the rounding does no harm.
    if (entry.size > bytes_.size())
        return STG_E_DOCFILECORRUPT;
    // An empty stream succeeds whatever its start field says.
    if (entry.size == 0) {
        out.clear();
        return S_OK;
    }
    std::vector<std::uint32_t> chain;
    // The size must match the chain from both sides: Chain fails when it has more than `needed`
    // units, Gather when it has too few.
    if (!Chain(mini ? miniFat_ : fat_, entry.start, needed, chain) || !Gather(chain, mini, entry.size, out))
        return STG_E_DOCFILECORRUPT;
    return S_OK;
}

// The root's children form a tree through left, right and child links; each entry is visited
// at most once, so a cyclic tree ends the walk instead of looping.
const DirectoryEntry* CompoundFile::FindRootStream(std::u16string_view name) const
{
    std::vector<bool> seen(directory_.size(), false);
    // Needs a successful Parse, which guarantees the root entry at index 0.
    std::vector<std::uint32_t> pending{directory_[0].child};
    while (!pending.empty()) {
        const std::uint32_t index = pending.back();
        pending.pop_back();
        // The "no link" value lies beyond any directory index, so missing links are dropped here
        // as well and can be pushed without a test.
        if (index >= directory_.size() || seen[index])
            continue;
        seen[index] = true;
        const DirectoryEntry& entry = directory_[index];
        // Both branches are searched instead of using the sort order, so the result does not
        // depend on how the tree is sorted. The child links of these entries are not followed, so
        // streams inside nested storages are not found.
        if (entry.type == kTypeStream && platform::EqualsNoCase(entry.name, name))
            return &entry;
        pending.push_back(entry.left);
        pending.push_back(entry.right);
    }
    return nullptr;
}

// A stream over bytes in memory: read-only for a compound file's stream, else read-write.
class MemoryStream : public platform::ComObjectRoot, public IStream {
public:
    using Interfaces = platform::InterfaceMap<IStream, platform::Through<ISequentialStream, IStream>>;

    MemoryStream(std::vector<BYTE> bytes, bool writable) : bytes_(std::move(bytes)), writable_(writable) {}

    HRESULT Read(void* buffer, ULONG count, ULONG* read) override
    {
        if (!buffer && count != 0)
            return STG_E_INVALIDPOINTER;
        // Seek may leave the position past the end; that reads as nothing left, not as a wrapped
        // difference.
        const std::size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        const std::size_t take = std::min<std::size_t>(count, left);
        if (take)
            std::memcpy(buffer, bytes_.data() + position_, take);
        position_ += take;
        if (read)
            *read = static_cast<ULONG>(take);
        // A short read is reported as S_FALSE, not as an error: with 10 bytes, position 8 and
        // count 4, two bytes are copied. Reading zero bytes gives S_OK even at the end.
        return take == count ? S_OK : S_FALSE;
    }

    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override
    {
        // Cleared first, so that every failing return below reports zero bytes written.
        if (written)
            *written = 0;
        if (!writable_)
            return STG_E_ACCESSDENIED;
        if (!buffer && count != 0)
            return STG_E_INVALIDPOINTER;
        // The sum cannot wrap: Seek keeps the position within the signed 64-bit range and count
        // has only 32 bits. The cap matches the one StgOpenStorage uses for files.
        if (position_ + count > kMaxCompoundFileBytes)
            return STG_E_INSUFFICIENTMEMORY;
        // Writing past the end grows the buffer, and resize fills the gap with zeros.
        if (bytes_.size() < position_ + count)
            bytes_.resize(static_cast<std::size_t>(position_ + count));
        if (count)
            std::memcpy(bytes_.data() + position_, buffer, count);
        position_ += count;
        if (written)
            *written = count;
        return S_OK;
    }

    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) override
    {
        std::int64_t base = 0;
        if (origin == STREAM_SEEK_CUR)
            base = static_cast<std::int64_t>(position_);
        else if (origin == STREAM_SEEK_END)
            base = static_cast<std::int64_t>(bytes_.size());
        else if (origin != STREAM_SEEK_SET)
            return STG_E_INVALIDFUNCTION;
        // base is not negative, so a negative move can only fall below zero and a positive one can
        // only overflow. With 10 bytes, moving -12 from the end is refused, while +5 is accepted
        // and puts the position at 15.
        if ((move < 0 && base + move < 0) || (move > 0 && move > std::numeric_limits<std::int64_t>::max() - base))
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::uint64_t>(base + move);
        if (newPosition)
            *newPosition = position_;
        return S_OK;
    }

    HRESULT GetSize(std::uint64_t* size) override
    {
        if (!size)
            return STG_E_INVALIDPOINTER;
        *size = bytes_.size();
        return S_OK;
    }

private:
    std::vector<BYTE> bytes_;
    std::uint64_t position_ = 0;
    bool writable_;
};

// Shares the parsed file and hands out streams that own a copy of their bytes, so a stream stays
// usable after the storage is released.
class CompoundStorage : public platform::ComObjectRoot, public IStorage {
public:
    using Interfaces = platform::InterfaceMap<IStorage>;

    explicit CompoundStorage(std::shared_ptr<const CompoundFile> file) : file_(std::move(file)) {}

    HRESULT OpenStream(LPCWSTR name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) override
    {
        if (!stream)
            return STG_E_INVALIDPOINTER;
        *stream = nullptr;
        if (!name)
            return STG_E_INVALIDNAME;
        // The mode must be exactly this pair; write access or any other sharing is refused.
        if (reserved1 || reserved2 || mode != (STGM_READ | STGM_SHARE_EXCLUSIVE))
            return STG_E_INVALIDFLAG;
        const DirectoryEntry* entry = file_->FindRootStream(name);
        if (!entry)
            return STG_E_FILENOTFOUND;
        std::vector<BYTE> bytes;
        const HRESULT hr = file_->StreamBytes(*entry, bytes);
        if (FAILED(hr))
            return hr;
        // The false makes the stream read-only, so its Write answers STG_E_ACCESSDENIED.
        return platform::ComObject<MemoryStream>::CreateInstance(IidOf<IStream>(), reinterpret_cast<void**>(stream),
                                                                 std::move(bytes), false);
    }

private:
    std::shared_ptr<const CompoundFile> file_;
};

HRESULT StorageErrorOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
        return STG_E_FILENOTFOUND;
    case ERROR_PATH_NOT_FOUND:
        return STG_E_PATHNOTFOUND;
    case ERROR_ACCESS_DENIED:
        return STG_E_ACCESSDENIED;
    case ERROR_INVALID_DATA:
        return STG_E_DOCFILETOOLARGE; // ReadHostFile's answer for a file above the cap
    default:
        return STG_E_READFAULT;
    }
}

} // namespace

HRESULT StgOpenStorage(LPCWSTR name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved, IStorage** storage)
{
    if (!storage)
        return STG_E_INVALIDPOINTER;
    *storage = nullptr;
    if (!name)
        return STG_E_INVALIDNAME;
    // The sharing bits and STGM_TRANSACTED are masked out and so have no effect; whatever is left
    // must equal STGM_READ.
    constexpr DWORD kSharing = 0x70;
    if (priority || exclude || reserved || (mode & ~(kSharing | STGM_TRANSACTED)) != STGM_READ)
        return STG_E_INVALIDFLAG;
    const auto host = platform::HostPath(name);
    if (!host)
        return STG_E_PATHNOTFOUND;
    std::vector<BYTE> bytes;
    // The last error is read at once, because a later call could overwrite it.
    if (!platform::gdi::ReadHostFile(*host, kMaxCompoundFileBytes, bytes))
        return StorageErrorOf(::GetLastError());
    // The whole file is in memory from here on, so opening and reading streams does not go back to
    // the disk.
    auto file = std::make_shared<CompoundFile>();
    if (const HRESULT hr = file->Parse(std::move(bytes)); FAILED(hr))
        return hr;
    return platform::ComObject<CompoundStorage>::CreateInstance(IidOf<IStorage>(), reinterpret_cast<void**>(storage),
                                                                std::move(file));
}

IStream* SHCreateMemStream(const BYTE* data, UINT size)
{
    std::vector<BYTE> bytes;
    // Null data or size 0 gives an empty stream, which can still be written to and grow.
    if (data && size)
        bytes.assign(data, data + size);
    // The result code of the creation is not kept, so the pointer starts out null to have a
    // defined value.
    IStream* stream = nullptr;
    platform::ComObject<MemoryStream>::CreateInstance(IidOf<IStream>(), reinterpret_cast<void**>(&stream),
                                                      std::move(bytes), true);
    return stream;
}
