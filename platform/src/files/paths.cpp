// Windows paths of the emulated machine: parsing, folding, case-insensitive host mapping,
// the reverse mapping, the current directory and the path splitter.
#include "platform/paths.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include "../root_folders.h"
#include "files_internal.h"
#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform::files {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
// Changes only a to z; other characters, accented letters included, pass through.
char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Separators need no test here because components are cut at them before they are checked.
bool IsValidNameCharacter(char16_t c)
{
    if (c < 0x20)
        return false;
    switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'|': case u'?': case u'*':
        return false;
    default:
        return true;
    }
}

std::mutex g_currentMutex;
// Starts as C:\Windows\system32. Holds an upper-case drive letter and folded components without
// separators, as ParseWindowsPath produces them.
WindowsPathParts g_current{u'C', {u"Windows", u"system32"}}; // guarded by g_currentMutex

// Returns a copy, so callers can work on it after the lock is released.
WindowsPathParts CurrentDirectoryParts()
{
    std::lock_guard lock(g_currentMutex);
    return g_current;
}

// Appends the components of `rest` to `parts`, folding "." and "..". False with the last
// error set when a ".." climbs above the root or a name holds a forbidden character.
bool AppendComponents(WindowsPathParts& parts, std::u16string_view rest)
{
    // Cuts at either separator. With `parts` at C:\Windows, the rest "logs\..\.\a.ini" pushes
    // logs, pops it, skips "." and ends as C:\Windows\a.ini.
    std::size_t begin = 0;
    while (begin <= rest.size()) {
        std::size_t end = begin;
        while (end < rest.size() && !IsSeparator(rest[end]))
            ++end;
        const std::u16string_view component = rest.substr(begin, end - begin);
        // When the last component ends at the end of the text, this moves `begin` one past it and
        // stops the loop.
        begin = end + 1;
        // Empty components come from leading, doubled or trailing separators and are dropped.
        if (component.empty() || component == u".")
            continue;
        if (component == u"..") {
            if (parts.components.empty()) {
                SetLastError(ERROR_BAD_PATHNAME);
                return false;
            }
            parts.components.pop_back();
            continue;
        }
        for (char16_t c : component) {
            if (!IsValidNameCharacter(c)) {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
        }
        // On a later failure the components added so far remain in `parts`, so callers must
        // discard it.
        parts.components.emplace_back(component);
    }
    return true;
}

std::mutex g_driveMutex;
// Generation of the machine root for which g_driveC was worked out; DriveRoot compares it to
// notice a change.
unsigned g_driveGeneration = ~0u; // guarded by g_driveMutex
fs::path g_driveC;                // guarded by g_driveMutex

// The host folder of a Windows path, matching existing components without regard to case.
std::optional<fs::path> ResolveHost(const WindowsPathParts& parts)
{
    std::optional<fs::path> host = DriveRoot(parts.drive);
    if (!host) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    // Turns false at the first component not found. From there on names are appended as given,
    // without lookups, so a path to a file yet to be created still maps.
    bool existing = true;
    for (const std::u16string& component : parts.components) {
        const std::string name = ToUtf8(component);
        if (existing) {
            if (std::optional<std::string> found = FindEntryNoCase(*host, name)) {
                *host /= *found;
                continue;
            }
            existing = false;
        }
        *host /= name;
    }
    return host;
}

// `path` relative to `base` when `path` lies in it (or is it), else nullopt.
std::optional<fs::path> RelativeUnder(const fs::path& path, const fs::path& base)
{
    // Compares whole components rather than text, so /data/c2 does not count as lying under
    // /data/c.
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty())
            continue; // trailing separator of the base
        if (p == path.end() || *p != *b)
            return std::nullopt;
    }
    fs::path rest;
    for (; p != path.end(); ++p)
        rest /= *p;
    // Empty when `path` is the base itself, which DriveAndRest turns into a bare drive root.
    return rest;
}

// Makes a host path absolute and folds "." and ".." by text alone, without resolving links. A
// trailing separator is cut, so "/a/b/" becomes "/a/b", while "/" stays.
fs::path Folded(const fs::path& path)
{
    std::error_code ec;
    fs::path result = fs::absolute(path, ec).lexically_normal();
    if (!result.has_filename() && result.has_relative_path())
        result = result.parent_path();
    return result;
}

// Joins the components with backslashes: drive C with "a/b" gives "C:\a\b", and with nothing gives
// "C:\".
std::u16string DriveAndRest(char16_t drive, const fs::path& rest)
{
    std::u16string result{drive, u':', u'\\'};
    bool first = true;
    for (const fs::path& component : rest) {
        if (component.empty())
            continue;
        if (!first)
            result += u'\\';
        result += FromUtf8(component.string());
        first = false;
    }
    return result;
}

} // namespace

// Turns any accepted spelling into an upper-case drive and folded components, using the current
// directory for what is left out. On failure the last error is set; whether the path exists is not
// looked at.
std::optional<WindowsPathParts> ParseWindowsPath(std::u16string_view path)
{
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    // Drops the "\\?\" prefix. This has to precede the network name test, which would otherwise
    // refuse it for its two leading separators.
    if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && path[2] == u'?' && IsSeparator(path[3]))
        path.remove_prefix(4);

    WindowsPathParts parts;
    std::u16string_view rest = path;
    if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == u':') {
        parts.drive = UpperAscii(path[0]);
        rest = path.substr(2);
        if (rest.empty() || !IsSeparator(rest[0])) {
            // "C:name" is relative to the current directory when that is on the same drive.
            WindowsPathParts current = CurrentDirectoryParts();
            // On another drive the components stay empty: with C:\Windows current, "Z:name" means
            // Z:\name.
            if (current.drive == parts.drive)
                parts = std::move(current);
        }
    } else if (IsSeparator(path[0])) {
        if (path.size() >= 2 && IsSeparator(path[1])) {
            SetLastError(ERROR_PATH_NOT_FOUND); // network names do not exist here
            return std::nullopt;
        }
        // "\name" takes only the drive from the current directory and starts at its root.
        parts.drive = CurrentDirectoryParts().drive;
    } else {
        parts = CurrentDirectoryParts();
    }
    // Checked once for all spellings; only C and Z exist on this machine.
    if (parts.drive != u'C' && parts.drive != u'Z') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    if (!AppendComponents(parts, rest))
        return std::nullopt;
    return parts;
}

// Counterpart of ParseWindowsPath: a path without components gives "C:\" with its separator, any
// other ends without one.
std::u16string JoinWindowsPath(const WindowsPathParts& parts)
{
    std::u16string result{parts.drive, u':', u'\\'};
    for (std::size_t i = 0; i < parts.components.size(); ++i) {
        if (i > 0)
            result += u'\\';
        result += parts.components[i];
    }
    return result;
}

// Z is the whole host file system, C a folder under the machine root that is cached until the
// root's generation changes. Other letters give nullopt, without setting the last error.
std::optional<fs::path> DriveRoot(char16_t drive)
{
    if (drive == u'Z')
        return fs::path("/");
    if (drive != u'C')
        return std::nullopt;
    std::lock_guard lock(g_driveMutex);
    if (g_driveGeneration != MachineRootGeneration() || g_driveC.empty()) {
        // Read before the folder is worked out: if the root changes meanwhile, the stored
        // generation is already outdated and the next call works it out again.
        const unsigned generation = MachineRootGeneration();
        // A refused folder gives a path under a file, on which every later step fails.
        g_driveC = RootFolder("c", 0755).value_or("/dev/null/c");
        g_driveGeneration = generation;
    }
    return g_driveC;
}

} // namespace platform::files

namespace platform {

// Parses and then maps to the host. The result need not exist, and nullopt comes with the last
// error set.
std::optional<fs::path> HostPath(std::u16string_view windowsPath)
{
    std::optional<files::WindowsPathParts> parts = files::ParseWindowsPath(windowsPath);
    if (!parts)
        return std::nullopt;
    return files::ResolveHost(*parts);
}

std::u16string WindowsPath(const fs::path& hostPath)
{
    const fs::path path = files::Folded(hostPath);
    const fs::path driveC = *files::DriveRoot(u'C');
    std::error_code ec;
    // C is tried first, both as spelled and with its links resolved, because a host path may
    // arrive in either form.
    for (const fs::path& root : {files::Folded(driveC), files::Folded(fs::weakly_canonical(driveC, ec))}) {
        if (std::optional<fs::path> rest = files::RelativeUnder(path, root))
            return files::DriveAndRest(u'C', *rest);
    }
    // Whatever lies outside C is still reachable through Z, so every host path gets a Windows
    // name.
    return files::DriveAndRest(u'Z', path.relative_path());
}

// Works on the text and the current directory only, so the letter case of the input is kept apart
// from the drive letter.
std::optional<std::u16string> FullWindowsPath(std::u16string_view windowsPath)
{
    std::optional<files::WindowsPathParts> parts = files::ParseWindowsPath(windowsPath);
    if (!parts)
        return std::nullopt;
    return files::JoinWindowsPath(*parts);
}

// Splits "C:\dir\a.tar.gz" into "C:", "\dir\", "a.tar" and ".gz". Returns 0, EINVAL or ERANGE; a
// part is skipped by passing a null buffer with size 0.
int SplitPathW(const char16_t* path, char16_t* drive, std::size_t driveSize, char16_t* dir, std::size_t dirSize,
               char16_t* fname, std::size_t fnameSize, char16_t* ext, std::size_t extSize)
{
    struct Output {
        char16_t* buffer;
        std::size_t size;
        std::u16string_view part;
    };
    Output outputs[] = {{drive, driveSize, {}}, {dir, dirSize, {}}, {fname, fnameSize, {}}, {ext, extSize, {}}};
    auto clearAll = [&] {
        for (Output& out : outputs)
            if (out.buffer && out.size > 0)
                out.buffer[0] = u'\0';
    };
    bool malformed = !path;
    // A buffer without a size, or a size without a buffer, is a caller's error.
    for (const Output& out : outputs)
        malformed = malformed || (out.buffer == nullptr) != (out.size == 0);
    if (malformed) {
        clearAll();
        return EINVAL;
    }

    // Only reached with a path, since a null one counts as malformed above.
    std::u16string_view rest(path, WideLength(path));
    if (rest.size() >= 2 && rest[1] == u':') {
        outputs[0].part = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    const std::size_t lastSeparator = rest.find_last_of(u"\\/");
    if (lastSeparator != std::u16string_view::npos) {
        outputs[1].part = rest.substr(0, lastSeparator + 1);
        rest.remove_prefix(lastSeparator + 1);
    }
    // Searched after the folder is cut off, so dots in folder names do not count. ".profile" gives
    // an empty name and the extension ".profile".
    const std::size_t dot = rest.rfind(u'.');
    outputs[2].part = rest.substr(0, dot);
    if (dot != std::u16string_view::npos)
        outputs[3].part = rest.substr(dot);

    // All sizes are checked, terminator included, before anything is written, so the caller gets
    // either every requested part or only empty strings.
    for (const Output& out : outputs) {
        if (out.buffer && out.part.size() + 1 > out.size) {
            clearAll();
            return ERANGE;
        }
    }
    for (const Output& out : outputs) {
        if (out.buffer) {
            out.part.copy(out.buffer, out.part.size());
            out.buffer[out.part.size()] = u'\0';
        }
    }
    return 0;
}

} // namespace platform

DWORD GetCurrentDirectoryW(DWORD bufferLength, char16_t* buffer)
{
    return platform::files::CopyToCallerBuffer(platform::files::JoinWindowsPath(platform::files::CurrentDirectoryParts()),
                                               buffer, bufferLength);
}

// Changes the directory only after the path has been parsed, mapped and found to be a folder; on
// failure the old one stays.
BOOL SetCurrentDirectoryW(const char16_t* path)
{
    using namespace platform::files;
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::optional<WindowsPathParts> parts = ParseWindowsPath(std::u16string_view(path, platform::WideLength(path)));
    if (!parts)
        return FALSE;
    std::optional<fs::path> host = ResolveHost(*parts);
    if (!host)
        return FALSE;
    std::error_code ec;
    const fs::file_status status = fs::status(*host, ec);
    if (status.type() == fs::file_type::not_found) {
        SetLastError(MissingPathError(*host));
        return FALSE;
    }
    // Also catches paths whose status could not be read, as their type is neither missing nor a
    // folder.
    if (status.type() != fs::file_type::directory) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    // Locked only now: ParseWindowsPath takes this same non-recursive mutex to read the current
    // directory, so locking earlier would deadlock.
    std::lock_guard lock(g_currentMutex);
    // Keeps the caller's spelling of the components, not the one found on disk.
    g_current = std::move(*parts);
    return TRUE;
}
