// Private-profile (INI) files: parsing, lookups, and locked atomic rewrites.
#include "platform/profile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_internal.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using platform::files::UniqueFd;

namespace {

constexpr std::size_t kMaxProfileBytes = 16u << 20; // larger files are refused, not read
// This bounds the wait for one opened file. UpdateProfile starts a fresh wait when it has to
// reopen a replaced file.
constexpr auto kLockTimeout = std::chrono::seconds(10);

// Decode picks the encoding from the first two bytes and Encode writes the same one back, so an
// edit does not change how a file is stored. An empty or newly created file counts as
// CodePage1252.
enum class Encoding { CodePage1252, Utf16Le };

// A profile file as lines (without their line ends), with what is needed to write it back.
struct ProfileText {
    Encoding encoding = Encoding::CodePage1252;
    // One line end serves the whole file. A file that mixes both kinds comes out uniform after a
    // rewrite.
    std::u16string lineEnd = u"\r\n";
    // This concerns the last line alone. It lets Encode reproduce a file whose last line was not
    // terminated.
    bool endsWithLineEnd = true;
    std::vector<std::u16string> lines;
};

// Entry is what remains once the other kinds are ruled out, so a line of plain text without an
// equals sign is an entry too.
enum class LineKind { Blank, Comment, Section, Entry };

// The views point into the string given to Classify. They dangle once that string is changed or
// destroyed, so callers copy what they keep.
struct Line {
    LineKind kind = LineKind::Blank;
    std::u16string_view name;  // section or key name
    std::u16string_view value; // entry value
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Trimming comes first, so an indented header or comment is still recognised. For example, "  Size
// = 10 " becomes an Entry with the name "Size" and the value "10".
Line Classify(std::u16string_view text)
{
    text = Trim(text);
    if (text.empty())
        return {};
    if (text.front() == u';')
        return {LineKind::Comment, {}, {}};
    if (text.front() == u'[') {
        const std::size_t close = text.find(u']');
        // Without a closing bracket the name runs to the end of the line, so "[abc" and "[abc]"
        // both give "abc". Text after the bracket is ignored.
        return {LineKind::Section, Trim(text.substr(1, close == std::u16string_view::npos ? close : close - 1)), {}};
    }
    // The first equals sign splits the line, and later ones belong to the value: "a=b=c" gives the
    // name "a" and the value "b=c".
    const std::size_t equals = text.find(u'=');
    if (equals == std::u16string_view::npos)
        return {LineKind::Entry, text, {}}; // a key without a value
    return {LineKind::Entry, Trim(text.substr(0, equals)), Trim(text.substr(equals + 1))};
}

ProfileText Decode(std::string_view bytes)
{
    ProfileText profile;
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        profile.encoding = Encoding::Utf16Le;
        // The low byte comes first, so the bytes 41 00 give U+0041. The unsigned casts keep bytes
        // from 0x80 up from being sign-extended into the other half of the unit.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    } else {
        text = platform::FromCodePage1252(bytes);
    }
    // The first line break decides the style for the whole file. With no break at all, the CRLF
    // default stays.
    const std::size_t firstBreak = text.find(u'\n');
    if (firstBreak != std::u16string::npos && (firstBreak == 0 || text[firstBreak - 1] != u'\r'))
        profile.lineEnd = u"\n";
    profile.endsWithLineEnd = text.empty() || text.back() == u'\n';
    // A final line break does not produce an extra empty line: for "a\n" the next start is 2,
    // which is the text size, and the loop ends with one line. That is why endsWithLineEnd is
    // recorded separately.
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find(u'\n', begin);
        if (end == std::u16string::npos)
            end = text.size();
        std::u16string line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == u'\r')
            line.pop_back();
        profile.lines.push_back(std::move(line));
        begin = end + 1;
    }
    return profile;
}

// The reverse of Decode: lines are joined with the recorded line end, and the last one gets it
// when endsWithLineEnd says so.
std::string Encode(const ProfileText& profile)
{
    std::u16string text;
    for (std::size_t i = 0; i < profile.lines.size(); ++i) {
        text += profile.lines[i];
        if (i + 1 < profile.lines.size() || profile.endsWithLineEnd)
            text += profile.lineEnd;
    }
    if (profile.encoding == Encoding::CodePage1252)
        return platform::ToCodePage1252(text);
    // Decode skipped these two marker bytes, so they have to be put back. Without them the next
    // Decode would read the file as code page 1252.
    std::string bytes{'\xFF', '\xFE'};
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// The first line index of each section of that name: its header.
std::vector<std::size_t> SectionHeaders(const ProfileText& profile, std::u16string_view section)
{
    // The indices come out in ascending order. Lookups and SetKey use the first one, and
    // DeleteSection depends on the order when it erases from the back.
    std::vector<std::size_t> headers;
    for (std::size_t i = 0; i < profile.lines.size(); ++i) {
        const Line line = Classify(profile.lines[i]);
        if (line.kind == LineKind::Section && platform::EqualsNoCase(line.name, section))
            headers.push_back(i);
    }
    return headers;
}

// One past the last line of the section whose header is at `header`.
std::size_t SectionEnd(const ProfileText& profile, std::size_t header)
{
    // The section runs to the next header of whatever name, or to the end of the file. With the
    // lines "[a]", "x=1", "" and "[b]", header 0 gives 3, so trailing blank lines belong to the
    // section before them.
    std::size_t i = header + 1;
    while (i < profile.lines.size() && Classify(profile.lines[i]).kind != LineKind::Section)
        ++i;
    return i;
}

// Returns the index of the first match, ignoring case, so the first of several duplicate keys
// wins. The header argument must be the index of a section header, because the search begins on
// the line after it.
std::optional<std::size_t> FindKey(const ProfileText& profile, std::size_t header, std::u16string_view key)
{
    const std::size_t end = SectionEnd(profile, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const Line line = Classify(profile.lines[i]);
        if (line.kind == LineKind::Entry && platform::EqualsNoCase(line.name, key))
            return i;
    }
    return std::nullopt;
}

// Strips one pair of equal quotes, single or double. A lone quote or a mismatched pair stays as it
// is. LookupValue applies this, while the listing functions hand out lines with their quotes.
std::u16string_view Unquoted(std::u16string_view value)
{
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// A null pointer and an empty string look the same afterwards, so callers that treat them
// differently test the pointer first.
std::u16string_view View(const char16_t* text) { return text ? std::u16string_view(text, platform::WideLength(text)) : std::u16string_view(); }

// The Windows path of a profile file: names without a full path lie in the Windows folder.
std::u16string ProfilePath(std::u16string_view fileName)
{
    // A drive letter without a slash after the colon does not count as a full path. A relative
    // name such as "sub\x.ini" becomes "C:\Windows\sub\x.ini".
    const bool driveAbsolute = fileName.size() >= 3 && fileName[1] == u':' && (fileName[2] == u'\\' || fileName[2] == u'/');
    const bool rooted = !fileName.empty() && (fileName[0] == u'\\' || fileName[0] == u'/');
    return driveAbsolute || rooted ? std::u16string(fileName) : u"C:\\Windows\\" + std::u16string(fileName);
}

std::optional<fs::path> ProfileHostPath(const char16_t* fileName)
{
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    return platform::HostPath(ProfilePath(View(fileName)));
}

// Reads from the descriptor's current position to the end of the file. On failure errno holds the
// reason, and the output may already contain part of the content.
bool ReadAll(int fd, std::string& bytes)
{
    char block[16384];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes.append(block, static_cast<std::size_t>(got));
        // The check follows the append, so a file of exactly 16 MiB passes and one more byte
        // fails. The string exceeds the limit by at most one block. EFBIG is how callers recognise
        // this case.
        if (bytes.size() > kMaxProfileBytes) {
            errno = EFBIG;
            return false;
        }
    }
}

// Loads a profile file; nullopt with the last error set when it cannot be read.
std::optional<ProfileText> Load(const char16_t* fileName)
{
    std::optional<fs::path> host = ProfileHostPath(fileName);
    if (!host)
        return std::nullopt;
    struct stat info {};
    // Reading takes no lock. ReplaceContent renames a finished file into place instead of writing
    // into the old one, so a reader that already has the old file open keeps reading the old
    // content.
    UniqueFd fd = platform::files::OpenRegularFile(*host, O_RDONLY, 0, info);
    if (!fd.valid())
        return std::nullopt;
    std::string bytes;
    if (!ReadAll(fd.get(), bytes)) {
        SetLastError(errno == EFBIG ? ERROR_INVALID_DATA : platform::Win32ErrorFromErrno(errno));
        return std::nullopt;
    }
    return Decode(bytes);
}

// Needs a size of at least 1, which the exported functions check. The result excludes the
// terminator: "hello" with size 6 is copied whole and gives 5, while size 5 stores "hell", gives 4
// and sets ERROR_MORE_DATA.
DWORD CopyText(std::u16string_view text, char16_t* buffer, DWORD size)
{
    if (text.size() < size) {
        text.copy(buffer, text.size());
        buffer[text.size()] = u'\0';
        return static_cast<DWORD>(text.size());
    }
    text.copy(buffer, size - 1);
    buffer[size - 1] = u'\0';
    SetLastError(ERROR_MORE_DATA);
    return size - 1;
}

// Copies names as a list of terminated strings ending with a second terminator.
DWORD CopyList(const std::vector<std::u16string>& names, char16_t* buffer, DWORD size)
{
    // The names "a" and "b" form four units here, and the second terminator makes five. With size
    // 5 the result is 4. With size 4 the first two units are kept, two terminators follow and the
    // result is 2.
    std::u16string list;
    for (const std::u16string& name : names) {
        list += name;
        list += u'\0';
    }
    if (list.size() + 1 <= size) {
        list.copy(buffer, list.size());
        buffer[list.size()] = u'\0';
        return list.empty() ? 0 : static_cast<DWORD>(list.size());
    }
    // This is reached with size 1 and a list that is not empty. There is no room for two
    // terminators, and size - 2 below would wrap around.
    if (size < 2) {
        buffer[0] = u'\0';
        SetLastError(ERROR_MORE_DATA);
        return 0;
    }
    list.copy(buffer, size - 2);
    buffer[size - 2] = u'\0';
    buffer[size - 1] = u'\0';
    SetLastError(ERROR_MORE_DATA);
    return size - 2;
}

// Names come in file order, and a section that occurs twice is listed twice. They are copied
// because the views from Classify point into the profile's lines.
std::vector<std::u16string> SectionNames(const ProfileText& profile)
{
    std::vector<std::u16string> names;
    for (const std::u16string& text : profile.lines)
        if (const Line line = Classify(text); line.kind == LineKind::Section)
            names.emplace_back(line.name);
    return names;
}

// The entries of the first section of that name: key names alone, or whole "key=value" lines.
std::optional<std::vector<std::u16string>> SectionEntries(const ProfileText& profile, std::u16string_view section,
                                                          bool wholeLines)
{
    const std::vector<std::size_t> headers = SectionHeaders(profile, section);
    // A missing section gives nullopt, while a section without entries gives an empty list. The
    // exported functions report ERROR_FILE_NOT_FOUND for the first case alone.
    if (headers.empty())
        return std::nullopt;
    std::vector<std::u16string> entries;
    const std::size_t end = SectionEnd(profile, headers.front());
    for (std::size_t i = headers.front() + 1; i < end; ++i)
        if (const Line line = Classify(profile.lines[i]); line.kind == LineKind::Entry)
            entries.emplace_back(wholeLines ? Trim(profile.lines[i]) : line.name);
    return entries;
}

// The raw (unquoted) value of a key, or nullopt with ERROR_FILE_NOT_FOUND (or the read error).
std::optional<std::u16string> LookupValue(const char16_t* section, const char16_t* key, const char16_t* fileName)
{
    std::optional<ProfileText> profile = Load(fileName);
    if (!profile)
        return std::nullopt;
    const std::vector<std::size_t> headers = SectionHeaders(*profile, View(section));
    // Only the first section of that name is searched, so a key that stands just in a later
    // section of the same name is not found. The value is copied because the profile is destroyed
    // on return.
    if (!headers.empty())
        if (std::optional<std::size_t> line = FindKey(*profile, headers.front(), View(key)))
            return std::u16string(Unquoted(Classify(profile->lines[*line]).value));
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
}

// The number a value starts with, or nullopt when it starts with none.
std::optional<UINT> LeadingNumber(std::u16string_view text)
{
    // The value may have lost its quotes just before, which can expose blanks inside them, so it
    // is trimmed again here.
    text = Trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    // The prefix counts only when something follows it. "0x1F" gives 31, whereas "0x" alone is
    // read as decimal and gives 0, stopping at the x.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    auto digit = [base](char16_t c) -> int {
        if (c >= u'0' && c <= u'9')
            return c - u'0';
        if (base == 16 && c >= u'a' && c <= u'f')
            return c - u'a' + 10;
        if (base == 16 && c >= u'A' && c <= u'F')
            return c - u'A' + 10;
        return -1;
    };
    // An empty text, a lone sign or a text such as "abc" has no number, and the caller then uses
    // its default. Later characters that are not digits merely end the number, so "12px" gives 12.
    if (text.empty() || digit(text.front()) < 0)
        return std::nullopt;
    UINT value = 0; // wraps at 32 bits, as the Windows conversion does
    for (char16_t c : text) {
        const int d = digit(c);
        if (d < 0)
            break;
        value = value * base + static_cast<UINT>(d);
    }
    // The negation is done in unsigned arithmetic, so "-5" gives 4294967291, the same bits as the
    // signed value.
    return negative ? 0u - value : value;
}

// A line feed inside a written value would be split into separate lines by the next Decode, and
// the second part could read as another entry or a header.
bool HasLineBreak(std::u16string_view text) { return text.find_first_of(u"\r\n") != std::u16string_view::npos; }

// Keeps out names that Classify would not read back unchanged: a key starting with a bracket would
// become a header, and one starting with a semicolon a comment. The forbidden characters are the
// closing bracket for sections and the equals sign for keys.
bool IsValidName(std::u16string_view name, std::u16string_view forbidden)
{
    const std::u16string_view trimmed = Trim(name);
    return !trimmed.empty() && trimmed.front() != u'[' && trimmed.front() != u';' && !HasLineBreak(name) &&
           name.find_first_of(forbidden) == std::u16string_view::npos;
}

// Applies a change; false when the file stays as it was.
using Edit = std::function<bool(ProfileText&)>;

// Removes each section of that name with its header, entries, comments and trailing blank lines,
// not just the first one that lookups see.
bool DeleteSection(ProfileText& profile, std::u16string_view section)
{
    std::vector<std::size_t> headers = SectionHeaders(profile, section);
    // Erasing moves the lines behind the gap. Going from the last header to the first keeps the
    // indices still to be used correct.
    for (auto it = headers.rbegin(); it != headers.rend(); ++it)
        profile.lines.erase(profile.lines.begin() + static_cast<std::ptrdiff_t>(*it),
                            profile.lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(profile, *it)));
    return !headers.empty();
}

// Removes all duplicates of the key in the first section of that name; otherwise a later duplicate
// would become visible to lookups.
bool DeleteKey(ProfileText& profile, std::u16string_view section, std::u16string_view key)
{
    const std::vector<std::size_t> headers = SectionHeaders(profile, section);
    if (headers.empty())
        return false;
    bool changed = false;
    // The header index stays valid because the erased lines lie behind it. Each pass removes one
    // matching line, so the loop ends.
    while (std::optional<std::size_t> line = FindKey(profile, headers.front(), key)) {
        profile.lines.erase(profile.lines.begin() + static_cast<std::ptrdiff_t>(*line));
        changed = true;
    }
    return changed;
}

bool SetKey(ProfileText& profile, std::u16string_view section, std::u16string_view key, std::u16string_view value)
{
    const std::vector<std::size_t> headers = SectionHeaders(profile, section);
    if (headers.empty()) {
        // The new section goes to the end of the file. On an empty file, section "s" with key "k"
        // and value "v" gives "[s]" and "k=v", both terminated.
        profile.lines.push_back(u"[" + std::u16string(section) + u"]");
        profile.lines.push_back(std::u16string(key) + u"=" + std::u16string(value));
        profile.endsWithLineEnd = true;
        return true;
    }
    if (std::optional<std::size_t> line = FindKey(profile, headers.front(), key)) {
        // The key keeps the spelling it has in the file, but blanks around it are dropped: setting
        // "size" to "2" on the line "Size = 1" gives "Size=2". An identical line returns false,
        // which spares UpdateProfile the rewrite.
        const std::u16string replacement = std::u16string(Classify(profile.lines[*line]).name) + u"=" + std::u16string(value);
        if (profile.lines[*line] == replacement)
            return false;
        profile.lines[*line] = replacement;
        return true;
    }
    // With the lines "[a]", "x=1", "" and "[b]", the section ends at 3 and the loop steps back to
    // 2, so the new key lands directly below "x=1". The lower bound keeps it below the header.
    std::size_t insertAt = SectionEnd(profile, headers.front());
    while (insertAt > headers.front() + 1 && Classify(profile.lines[insertAt - 1]).kind == LineKind::Blank)
        --insertAt; // keep the blank lines that separate it from the next section
    if (insertAt == profile.lines.size())
        profile.endsWithLineEnd = true;
    profile.lines.insert(profile.lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                         std::u16string(key) + u"=" + std::u16string(value));
    return true;
}

// Takes the exclusive lock of an open file, waiting up to kLockTimeout.
bool LockExclusive(int fd)
{
    // flock has no timeout of its own, so the lock is polled without blocking. The steady clock
    // keeps the deadline independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + kLockTimeout;
    auto pause = std::chrono::microseconds(200);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            // The last attempt may have failed with EINTR. Setting EWOULDBLOCK marks a timeout,
            // which UpdateProfile turns into ERROR_SHARING_VIOLATION.
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(pause);
        // The pause doubles from 200 microseconds (400, 800 and so on) up to 10 milliseconds, so
        // short waits end quickly and long ones cost little processor time.
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    return true;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Writes the new content beside the file and renames it over the file.
BOOL ReplaceContent(const fs::path& host, const std::string& bytes, mode_t mode)
{
    std::string tempName = ".";
    tempName += host.filename().string();
    tempName += ".XXXXXX";
    // The temporary file lies in the same folder because rename works only within one file system.
    // mkostemp replaces the X characters in place, so this string afterwards holds the real name
    // for rename and unlink.
    std::string pattern = (host.parent_path() / tempName).string();
    UniqueFd temp(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!temp.valid())
        return Fail(platform::Win32ErrorFromErrno(errno));
    // mkostemp creates the file readable and writable for its owner alone, so the permission bits
    // of the replaced file are carried over.
    bool written = ::fchmod(temp.get(), mode & 0777) == 0;
    // A write may accept fewer bytes than offered, so the loop continues from where the last one
    // stopped.
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(temp.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    // The data is flushed before the rename, so that after a crash the name does not refer to
    // content that had not reached the disk.
    written = written && ::fsync(temp.get()) == 0;
    // Closing the descriptor on the next line can change errno, so the write error is saved first.
    const int error = errno;
    temp = UniqueFd();
    if (!written || ::rename(pattern.c_str(), host.c_str()) != 0) {
        const int renameError = written ? errno : error;
        ::unlink(pattern.c_str());
        return Fail(platform::Win32ErrorFromErrno(renameError));
    }
    return TRUE;
}

// One locked read-modify-write of a profile file. The lock is taken on the file itself; a
// writer that finds the name pointing at another file after waiting (a rename replaced it)
// starts again on the new one.
BOOL UpdateProfile(const char16_t* fileName, bool createIfMissing, const Edit& edit)
{
    std::optional<fs::path> host = ProfileHostPath(fileName);
    if (!host)
        return FALSE;
    for (;;) {
        struct stat info {};
        // Nothing is written through this descriptor, but opening it for writing makes a file
        // without write permission fail here. A rename checks the folder's permissions, not the
        // file's.
        UniqueFd fd = platform::files::OpenRegularFile(*host, O_RDWR | (createIfMissing ? O_CREAT : 0), 0644, info);
        // Deleting from a file that does not exist counts as success, since there is nothing to
        // delete.
        if (!fd.valid())
            return !createIfMissing && GetLastError() == ERROR_FILE_NOT_FOUND ? TRUE : FALSE;
        if (!LockExclusive(fd.get()))
            return Fail(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : platform::Win32ErrorFromErrno(errno));
        struct stat current {};
        // Device and inode together identify the file. Without this comparison, a writer that had
        // waited would edit the replaced content and its rename would discard the other writer's
        // change. Continuing closes the descriptor and so gives up the lock.
        if (::lstat(host->c_str(), &current) != 0 || current.st_ino != info.st_ino || current.st_dev != info.st_dev)
            continue;
        std::string bytes;
        if (!ReadAll(fd.get(), bytes))
            return Fail(errno == EFBIG ? ERROR_INVALID_DATA : platform::Win32ErrorFromErrno(errno));
        ProfileText profile = Decode(bytes);
        if (!edit(profile))
            return TRUE;
        // The descriptor stays open until this call returns, so the lock is held through the
        // rename.
        return ReplaceContent(*host, Encode(profile), info.st_mode);
    }
}

} // namespace

DWORD GetPrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                               char16_t* buffer, DWORD size, const char16_t* fileName)
{
    if (!buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    // A null section lists the section names, whatever the key is. A section with a null key lists
    // its key names.
    if (!section || !key) {
        std::optional<ProfileText> profile = Load(fileName);
        std::optional<std::vector<std::u16string>> names;
        if (profile)
            names = section ? SectionEntries(*profile, View(section), false) : SectionNames(*profile);
        // When loading failed, the last error already tells why and must not be overwritten.
        if (profile && !names)
            SetLastError(ERROR_FILE_NOT_FOUND);
        return CopyList(names.value_or(std::vector<std::u16string>{}), buffer, size);
    }
    std::optional<std::u16string> value = LookupValue(section, key, fileName);
    if (value) {
        SetLastError(ERROR_SUCCESS);
        return CopyText(*value, buffer, size);
    }
    // The error from the failed lookup stays set although the default is returned, unless
    // truncation replaces it with ERROR_MORE_DATA. Trailing spaces of the default are dropped, but
    // not tabs or leading blanks.
    std::u16string_view fallback = View(defaultValue);
    while (!fallback.empty() && fallback.back() == u' ')
        fallback.remove_suffix(1);
    return CopyText(fallback, buffer, size);
}

// A missing file, section or key and a value without a leading number all give the default. A
// negative one comes back as its unsigned bits, so -1 gives 4294967295.
UINT GetPrivateProfileIntW(const char16_t* section, const char16_t* key, INT defaultValue, const char16_t* fileName)
{
    if (!section || !key)
        return static_cast<UINT>(defaultValue);
    std::optional<std::u16string> value = LookupValue(section, key, fileName);
    std::optional<UINT> number = value ? LeadingNumber(*value) : std::nullopt;
    return number.value_or(static_cast<UINT>(defaultValue));
}

DWORD GetPrivateProfileSectionW(const char16_t* section, char16_t* buffer, DWORD size, const char16_t* fileName)
{
    if (!buffer || size == 0 || !section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    std::optional<ProfileText> profile = Load(fileName);
    std::optional<std::vector<std::u16string>> lines;
    if (profile) {
        // The result holds the entry lines trimmed at both ends, with their quotes and the blanks
        // around the equals sign. Comments and blank lines are left out.
        lines = SectionEntries(*profile, View(section), true);
        if (!lines)
            SetLastError(ERROR_FILE_NOT_FOUND);
    }
    return CopyList(lines.value_or(std::vector<std::u16string>{}), buffer, size);
}

BOOL WritePrivateProfileStringW(const char16_t* section, const char16_t* key, const char16_t* value,
                                const char16_t* fileName)
{
    if (!section && !key && !value)
        return TRUE; // a flush request: every write is already on disk
    if (!section || !fileName)
        return Fail(ERROR_INVALID_PARAMETER);
    // Names are trimmed because Classify compares trimmed names. The value is stored as given, yet
    // a later read trims it, so blanks at its ends survive only inside quotes.
    const std::u16string sectionName(Trim(View(section)));
    const std::u16string keyName(Trim(View(key)));
    const std::u16string valueText(View(value));
    // The checks come before the file is opened, so a rejected call does not create one.
    if (!IsValidName(sectionName, u"]") || (key && !IsValidName(keyName, u"=")) || HasLineBreak(valueText))
        return Fail(ERROR_INVALID_PARAMETER);

    // The key is tested before the value, so a null key deletes the section even when a value is
    // given. Deletions pass false so that they do not create a missing file.
    if (!key)
        return UpdateProfile(fileName, false, [&](ProfileText& p) { return DeleteSection(p, sectionName); });
    if (!value)
        return UpdateProfile(fileName, false, [&](ProfileText& p) { return DeleteKey(p, sectionName, keyName); });
    return UpdateProfile(fileName, true, [&](ProfileText& p) { return SetKey(p, sectionName, keyName, valueText); });
}

BOOL platform::WritePrivateProfileKeysW(const char16_t* section,
                                        const std::vector<std::pair<std::u16string, std::u16string>>& keys,
                                        const char16_t* fileName)
{
    if (!section || !fileName)
        return Fail(ERROR_INVALID_PARAMETER);
    const std::u16string sectionName(Trim(View(section)));
    if (!IsValidName(sectionName, u"]"))
        return Fail(ERROR_INVALID_PARAMETER);
    for (const auto& [key, value] : keys)
        if (!IsValidName(key, u"=") || HasLineBreak(value))
            return Fail(ERROR_INVALID_PARAMETER);
    // The whole list goes through one lock and one rename, so a reader finds either none of the
    // changes or all of them. If a key occurs twice, the later value wins.
    return UpdateProfile(fileName, true, [&](ProfileText& profile) {
        bool changed = false;
        // SetKey stands on the left of the operator so that it runs for each pair. The other way
        // round, the first change would short-circuit the remaining calls.
        for (const auto& [key, value] : keys)
            changed = SetKey(profile, sectionName, Trim(key), value) || changed;
        return changed;
    });
}
