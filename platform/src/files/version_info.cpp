// File version information: the ".q480.version" section of an ELF module file, turned into a
// version block that VerQueryValueW reads.
//
// The section holds "Q480VER" and a NUL, then name/value pairs of NUL-terminated UTF-8 texts,
// ended by an empty name. The block is ours (callers only pass it back to VerQueryValueW):
//   u32 magic, u32 size, u32 count, then per entry u32 name units, u32 value bytes, the UTF-16
//   name, the value (UTF-16 text with its terminator, or the translation's four bytes).
#include "platform/version_info.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../common/unique_fd.h"
#include "files_internal.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr char kSectionName[] = ".q480.version";
constexpr char kSectionMagic[] = "Q480VER"; // with its NUL: 8 bytes
constexpr std::uint32_t kBlockMagic = 0x52455651; // "QVER"
// Limits how much is read into memory for the version section. The table of section names may be
// 16 times as large, which is 1 MiB.
constexpr std::size_t kMaxSectionBytes = 64 * 1024;
constexpr std::size_t kMaxSectionHeaders = 4096;
// ParseSection puts this entry first in each block. VerQueryValueW also compares with it to tell
// binary data from text.
constexpr std::u16string_view kTranslation = u"\\VarFileInfo\\Translation";
// The eight hex digits repeat the language and code page constants below. Callers commonly build
// this path from the translation value, so the three must be changed together.
constexpr std::u16string_view kStringTable = u"\\StringFileInfo\\040904b0\\";
constexpr WORD kLanguageUsEnglish = 0x0409;
constexpr WORD kCodePageUnicode = 0x04B0;

// Reads at a given offset without moving the file position and continues after short reads.
// Reaching the end of the file early counts as failure, so true means the buffer is completely
// filled.
bool ReadAt(int fd, std::uint64_t offset, void* out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, static_cast<char*>(out) + done, size - done, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A byte range within the file. FindSection returns one only after checking it against the file
// size.
struct Section {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The section headers of an ELF file of either class, as (name offset, file offset, size).
template <class Ehdr, class Shdr>
std::optional<std::vector<Shdr>> SectionHeaders(int fd, const Ehdr& header, std::uint64_t fileSize)
{
    // The table is read straight into an array of Shdr, so the entry size stated in the file must
    // match the structure. The count limit bounds the allocation below.
    if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shnum > kMaxSectionHeaders)
        return std::nullopt;
    const std::uint64_t tableBytes = std::uint64_t{header.e_shnum} * sizeof(Shdr);
    // The table size is compared with what is left after the offset, because adding offset and
    // size could wrap around. The first test keeps the subtraction from doing so.
    if (header.e_shoff > fileSize || tableBytes > fileSize - header.e_shoff) return std::nullopt;
    std::vector<Shdr> sections(header.e_shnum);
    if (!ReadAt(fd, header.e_shoff, sections.data(), tableBytes)) return std::nullopt;
    return sections;
}

// Where the named section lies; nullopt when the file is no ELF file or has none.
template <class Ehdr, class Shdr>
std::optional<Section> FindSection(int fd, std::uint64_t fileSize)
{
    Ehdr header{};
    if (!ReadAt(fd, 0, &header, sizeof header)) return std::nullopt;
    auto sections = SectionHeaders<Ehdr, Shdr>(fd, header, fileSize);
    // This field is the index of the section that holds the names of the sections, so it must lie
    // inside the table before it is used.
    if (!sections || header.e_shstrndx >= sections->size()) return std::nullopt;
    const Shdr& names = (*sections)[header.e_shstrndx];
    if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset || names.sh_size > kMaxSectionBytes * 16)
        return std::nullopt;
    // The string keeps a NUL behind its last byte, so the comparison below stops even when the
    // table in the file does not end with one.
    std::string nameTable(names.sh_size, '\0');
    if (!ReadAt(fd, names.sh_offset, nameTable.data(), nameTable.size())) return std::nullopt;
    for (const Shdr& section : *sections) {
        // The name is an offset into the table just read. A NOBITS section occupies no bytes in
        // the file, so there would be nothing to read.
        if (section.sh_name >= nameTable.size() || section.sh_type == SHT_NOBITS) continue;
        if (std::strcmp(nameTable.c_str() + section.sh_name, kSectionName) != 0) continue;
        if (section.sh_offset > fileSize || section.sh_size > fileSize - section.sh_offset) return std::nullopt;
        return Section{section.sh_offset, section.sh_size};
    }
    return std::nullopt;
}

// The name is the full path that callers ask for, with the string table prefix already added. The
// value holds the bytes exactly as they go into the block.
struct Entry {
    std::u16string name;
    std::vector<BYTE> value;
};

// Stores the low byte first, so 0x0409 becomes 09 04. VerQueryValueW puts names together again in
// the same order.
void AppendUnits(std::vector<BYTE>& out, std::u16string_view text)
{
    for (char16_t unit : text) {
        out.push_back(static_cast<BYTE>(unit & 0xFF));
        out.push_back(static_cast<BYTE>(unit >> 8));
    }
}

void AppendU32(std::vector<BYTE>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<BYTE>(value >> shift));
}

// Reads byte by byte because a number may start at an address that is not a multiple of four: the
// names and texts before it are multiples of two bytes.
std::uint32_t U32At(const BYTE* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The entries of a section's text; nullopt when it is no version section.
std::optional<std::vector<Entry>> ParseSection(std::string_view text)
{
    if (text.size() < sizeof kSectionMagic || text.substr(0, sizeof kSectionMagic) != std::string_view(kSectionMagic, sizeof kSectionMagic))
        return std::nullopt;
    text.remove_prefix(sizeof kSectionMagic);
    std::vector<Entry> entries;
    std::vector<BYTE> translation;
    // These four bytes are 09 04 B0 04: the language, then the code page. The entry is added even
    // when the section lists no pairs.
    AppendUnits(translation, std::u16string{kLanguageUsEnglish, kCodePageUnicode});
    entries.push_back({std::u16string(kTranslation), translation});
    for (;;) {
        // For "A", NUL, "b", NUL, NUL the name ends at 1 and the value at 3. Four bytes are
        // removed, and the next name is empty, which ends the list. Running out of text before
        // that empty name makes the section invalid.
        const std::size_t nameEnd = text.find('\0');
        if (nameEnd == std::string_view::npos) return std::nullopt;
        if (nameEnd == 0) break;
        const std::size_t valueEnd = text.find('\0', nameEnd + 1);
        if (valueEnd == std::string_view::npos) return std::nullopt;
        Entry entry{std::u16string(kStringTable) + platform::FromUtf8(std::string(text.substr(0, nameEnd))), {}};
        AppendUnits(entry.value, platform::FromUtf8(std::string(text.substr(nameEnd + 1, valueEnd - nameEnd - 1))));
        // The terminator is part of the value, so the text "1.0" takes 8 bytes and callers can use
        // it as a terminated string.
        AppendUnits(entry.value, std::u16string(1, u'\0'));
        entries.push_back(std::move(entry));
        text.remove_prefix(valueEnd + 1);
    }
    return entries;
}

std::vector<BYTE> BuildBlock(const std::vector<Entry>& entries)
{
    std::vector<BYTE> block;
    AppendU32(block, kBlockMagic);
    AppendU32(block, 0); // size, below
    AppendU32(block, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& entry : entries) {
        AppendU32(block, static_cast<std::uint32_t>(entry.name.size()));
        AppendU32(block, static_cast<std::uint32_t>(entry.value.size()));
        AppendUnits(block, entry.name);
        block.insert(block.end(), entry.value.begin(), entry.value.end());
    }
    // The size is known only now, so it replaces the zero at offset 4. With the translation entry
    // alone it is 72: 12 for the header, 8 for the two lengths, 48 for the name and 4 for the
    // value.
    const std::uint32_t size = static_cast<std::uint32_t>(block.size());
    std::memcpy(block.data() + 4, &size, 4);
    return block;
}

// The version block of a file, or the error that explains why there is none.
std::optional<std::vector<BYTE>> ReadVersionBlock(LPCWSTR fileName, const void* caller, DWORD& error)
{
    if (!fileName || !*fileName) {
        error = ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    const std::u16string name(fileName);
    // A name without a slash, backslash or colon is looked up as a module, with the caller's
    // address as context. Others are treated as Windows paths.
    std::optional<std::filesystem::path> file = name.find_first_of(u"\\/:") == std::u16string::npos
                                                    ? platform::files::ModuleFileByName(name, caller)
                                                    : platform::HostPath(name);
    // The error is set ahead of the steps it describes, so a plain return reports the right one.
    // It still holds a value on success, so callers look at it only when no block is returned.
    error = ERROR_FILE_NOT_FOUND;
    if (!file) return std::nullopt;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link. O_NONBLOCK
    // keeps it from waiting for a writer if the path names a pipe.
    platform::UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    const off_t fileSize = ::lseek(fd.get(), 0, SEEK_END);
    error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    unsigned char ident[EI_NIDENT] = {};
    if (fileSize <= 0 || !ReadAt(fd.get(), 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(fileSize);
    // The two classes have different field widths and so need their own structures. An unknown
    // class byte is reported like a missing section.
    std::optional<Section> section = ident[EI_CLASS] == ELFCLASS64 ? FindSection<Elf64_Ehdr, Elf64_Shdr>(fd.get(), size)
                                     : ident[EI_CLASS] == ELFCLASS32 ? FindSection<Elf32_Ehdr, Elf32_Shdr>(fd.get(), size)
                                                                     : std::nullopt;
    if (!section) return std::nullopt;
    error = ERROR_INVALID_DATA;
    if (section->size > kMaxSectionBytes) return std::nullopt;
    std::string text(section->size, '\0');
    if (!ReadAt(fd.get(), section->offset, text.data(), text.size())) return std::nullopt;
    std::optional<std::vector<Entry>> entries = ParseSection(text);
    if (!entries) return std::nullopt;
    return BuildBlock(*entries);
}

} // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle)
{
    if (handle) *handle = 0;
    DWORD error = 0;
    // The size is found by building the whole block. The return address must be taken here, in the
    // exported function; inside ReadVersionBlock it would point into this file's own code.
    std::optional<std::vector<BYTE>> block = ReadVersionBlock(fileName, __builtin_return_address(0), error);
    if (!block) {
        SetLastError(error);
        return 0;
    }
    return static_cast<DWORD>(block->size());
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, void* data)
{
    DWORD error = 0;
    std::optional<std::vector<BYTE>> block = ReadVersionBlock(fileName, __builtin_return_address(0), error);
    if (!block) {
        SetLastError(error);
        return FALSE;
    }
    // The block is built anew, so its size may differ from an earlier query if the file has
    // changed. The length is therefore checked against this block.
    if (!data || length < block->size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block->data(), block->size());
    return TRUE;
}

BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** buffer, UINT* length)
{
    // Set in advance, so every FALSE below reports this error, including those for null arguments.
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    if (!block || !subBlock || !buffer || !length) return FALSE;
    const BYTE* bytes = static_cast<const BYTE*>(block);
    if (U32At(bytes) != kBlockMagic) return FALSE;
    const std::uint32_t size = U32At(bytes + 4);
    const std::uint32_t count = U32At(bytes + 8);
    const std::u16string_view wanted(subBlock);
    std::size_t at = 12;
    for (std::uint32_t i = 0; i < count && at + 8 <= size; ++i) {
        const std::size_t nameUnits = U32At(bytes + at);
        const std::size_t valueBytes = U32At(bytes + at + 4);
        at += 8;
        // The offset was within the size before this test, so the subtraction cannot wrap. Name
        // and value must both fit into what is left of the block.
        if (nameUnits * 2 + valueBytes > size - at) return FALSE;
        std::u16string name(nameUnits, u'\0');
        for (std::size_t unit = 0; unit < nameUnits; ++unit)
            name[unit] = static_cast<char16_t>(bytes[at + 2 * unit] | bytes[at + 2 * unit + 1] << 8);
        at += nameUnits * 2;
        // Names match regardless of case. The result points into the caller's block, so it lasts
        // as long as that block and is not freed separately.
        if (platform::EqualsNoCase(name, wanted)) {
            *buffer = const_cast<BYTE*>(bytes + at);
            // The stored name is compared, so a request in other letter case still counts as the
            // translation. Text lengths are in characters with the terminator, giving 4 for "1.0",
            // while the translation's length is 4 bytes.
            const bool text = name != kTranslation;
            *length = static_cast<UINT>(text ? valueBytes / 2 : valueBytes);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        at += valueBytes;
    }
    return FALSE;
}
