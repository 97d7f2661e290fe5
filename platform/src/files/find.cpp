// Folder listings by wildcard pattern: FindFirstFileW, FindNextFileW, FindClose.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "files_internal.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// One search: the folder and the matching names still to report.
struct Search {
    // Host path of the listed folder; each name is joined to it again when it is described.
    fs::path folder;
    // UTF-8 host names, already filtered and sorted. The list is fixed when the search starts, so
    // files created later are not reported.
    std::vector<std::string> names;
    // Index of the next name to try; everything before it has been reported or skipped.
    std::size_t next = 0;
};

// Guards the map and also the position inside each registered search, since FindNextFileW advances
// it under this lock.
std::mutex g_mutex;
std::map<HANDLE, std::unique_ptr<Search>> g_searches; // guarded by g_mutex

// '*' and '?' matching of upper-cased texts, backtracking to the last '*'.
bool Matches(std::u16string_view pattern, std::u16string_view name)
{
    // Linear scan with one remembered fallback. For "*AB" against "AAB", the star first takes
    // nothing, A matches, B fails on the second A, so the star takes one character and the rest
    // matches.
    std::size_t p = 0, n = 0;
    std::size_t star = std::u16string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            // The star is first tried as matching nothing; `resume` marks where its text would
            // end.
            star = p++;
            resume = n;
        } else if (star != std::u16string_view::npos) {
            // Mismatch after a star: let that star swallow one more character and retry the
            // pattern behind it. Going back to earlier stars is unnecessary, as the latest one can
            // absorb whatever they could.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so the remaining pattern can only match if it consists of stars.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// Accepts what may stand in the last part of a search pattern. '*' and '?' pass because they are
// wildcards here, unlike in IsValidNameCharacter of the path parser.
bool IsValidPatternCharacter(char16_t c)
{
    return c >= 0x20 && c != u'<' && c != u'>' && c != u':' && c != u'"' && c != u'|' && c != u'/' && c != u'\\';
}

// Converts Unix time to 100-nanosecond ticks since 1601, split into two 32-bit halves. Second 0 of
// 1970 becomes 116444736000000000 ticks: high 0x019DB1DE, low 0xD53E8000.
FILETIME FileTimeOf(const timespec& time)
{
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    const std::uint64_t ticks = static_cast<std::uint64_t>(time.tv_sec + kSecondsFrom1601To1970) * 10000000u +
                                static_cast<std::uint64_t>(time.tv_nsec / 100);
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// Fills `data` for one entry; false when it vanished since the search started.
bool Describe(const fs::path& folder, const std::string& name, WIN32_FIND_DATAW& data)
{
    const fs::path entry = folder / name;
    struct stat info {};
    // lstat describes a link itself, so a link whose target is gone is still listed.
    if (::lstat(entry.c_str(), &info) != 0)
        return false;
    // Zeroing the whole structure also supplies the terminator of cFileName, which the copy below
    // does not write.
    data = WIN32_FIND_DATAW{};
    data.dwFileAttributes = platform::files::AttributesOf(entry, info);
    data.ftCreationTime = FileTimeOf(info.st_ctim);
    data.ftLastAccessTime = FileTimeOf(info.st_atim);
    data.ftLastWriteTime = FileTimeOf(info.st_mtim);
    // Folders, links and other special entries report size 0; only regular files carry a length.
    const std::uint64_t size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    const std::u16string wide = platform::FromUtf8(name);
    // Fits because MatchingNames drops names of MAX_PATH units or more, leaving room for the
    // terminator.
    wide.copy(data.cFileName, wide.size());
    return true;
}

// Reports the next entry of a search that still exists; false at the end.
bool Advance(Search& search, WIN32_FIND_DATAW& data)
{
    // The index moves on before the outcome is known, so a vanished entry is skipped once and not
    // retried.
    while (search.next < search.names.size())
        if (Describe(search.folder, search.names[search.next++], data))
            return true;
    return false;
}

// The matching names of a folder, in case-insensitive order.
std::vector<std::string> MatchingNames(const fs::path& folder, std::u16string_view pattern, bool withDotEntries)
{
    // "*.*" also has to match names without a dot, which the plain matcher would refuse, so it is
    // turned into "*".
    const std::u16string upperPattern = platform::ToUpperAscii(pattern == u"*.*" ? u"*" : pattern);
    std::vector<std::string> candidates;
    if (withDotEntries)
        candidates = {".", ".."};
    std::error_code ec;
    // An error while opening or reading the folder ends the loop quietly; the names collected up
    // to then are still used.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        candidates.push_back(it->path().filename().string());

    std::vector<std::pair<std::u16string, std::string>> matches;
    for (std::string& name : candidates) {
        // Length and order are judged on the UTF-16 form, while the original UTF-8 name is kept to
        // reach the file on the host.
        std::u16string wide = platform::FromUtf8(name);
        if (wide.size() < MAX_PATH && Matches(upperPattern, platform::ToUpperAscii(wide)))
            matches.emplace_back(std::move(wide), std::move(name));
    }
    std::sort(matches.begin(), matches.end(),
              [](const auto& a, const auto& b) { return platform::CompareNoCase(a.first, b.first) < 0; });
    std::vector<std::string> names;
    for (auto& match : matches)
        names.push_back(std::move(match.second));
    return names;
}

HANDLE FailSearch(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

} // namespace

// Collects all matching names at once, reports the first and registers the rest under a new
// handle. The caller owns that handle until FindClose.
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data)
{
    if (!pattern || !data)
        return FailSearch(ERROR_INVALID_PARAMETER);
    const std::u16string_view text(pattern, platform::WideLength(pattern));
    const std::size_t split = text.find_last_of(u"\\/");
    // The folder part keeps its separator: "C:\*" gives "C:\" and "*", whereas "C:" alone would
    // mean the current directory of that drive.
    std::u16string_view folderPart = split == std::u16string_view::npos ? std::u16string_view() : text.substr(0, split + 1);
    std::u16string_view namePart = split == std::u16string_view::npos ? text : text.substr(split + 1);
    if (folderPart.empty() && namePart.size() >= 2 && namePart[1] == u':') { // "C:*.ini"
        folderPart = namePart.substr(0, 2);
        namePart.remove_prefix(2);
    }
    // A pattern that ends in a separator, such as "C:\logs\", names nothing to look for.
    if (namePart.empty())
        return FailSearch(ERROR_FILE_NOT_FOUND);
    if (!std::all_of(namePart.begin(), namePart.end(), IsValidPatternCharacter))
        return FailSearch(ERROR_INVALID_NAME);

    const std::u16string folderPath = folderPart.empty() ? std::u16string(u".") : std::u16string(folderPart);
    std::optional<std::u16string> fullFolder = platform::FullWindowsPath(folderPath);
    std::optional<fs::path> folder = fullFolder ? platform::HostPath(*fullFolder) : std::nullopt;
    // The path functions have already set the last error, so it is passed on unchanged.
    if (!folder)
        return INVALID_HANDLE_VALUE;
    std::error_code ec;
    if (!fs::is_directory(*folder, ec))
        return FailSearch(ERROR_PATH_NOT_FOUND);

    // A full path of three characters has no components, so it is a drive root, and roots list no
    // "." and "..".
    const bool isDriveRoot = fullFolder->size() == 3; // "C:\"
    auto search = std::make_unique<Search>();
    search->folder = *folder;
    search->names = MatchingNames(*folder, namePart, !isDriveRoot);
    // Done before registration, so a search without any result never gets a handle and is freed on
    // return.
    if (!Advance(*search, *data))
        return FailSearch(ERROR_FILE_NOT_FOUND);

    std::lock_guard lock(g_mutex);
    // Must be read before the move empties `search`. The heap object keeps its address, which is
    // therefore unique among open searches.
    HANDLE handle = search.get();
    g_searches.emplace(handle, std::move(search));
    return handle;
}

BOOL FindNextFileW(HANDLE searchHandle, WIN32_FIND_DATAW* data)
{
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Held through Advance, so that FindClose on another thread cannot destroy the search while it
    // is being read.
    std::lock_guard lock(g_mutex);
    auto it = g_searches.find(searchHandle);
    if (it == g_searches.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // At the end the search stays registered: further calls fail the same way until FindClose
    // removes it.
    if (!Advance(*it->second, *data)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL FindClose(HANDLE searchHandle)
{
    std::lock_guard lock(g_mutex);
    // Erasing destroys the search. An unknown or already closed handle erases nothing and is
    // reported as invalid.
    if (g_searches.erase(searchHandle) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
