// The maker's folders under the system's known folders, and folder-tree creation.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "support/utilities.h"

namespace {

// The known folder followed by a backslash; false with the folder's error as the last error.
bool KnownFolder(int csidl, std::u16string& folder)
{
    char16_t path[MAX_PATH];
    const HRESULT result = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    if (FAILED(result)) {
        // Keeps the low 16 bits, which hold the Win32 code of a wrapped error: 0x80070005 becomes
        // 5, access denied.
        SetLastError(static_cast<DWORD>(result) & 0xFFFFu);
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    folder = path;
    // Callers append names directly, so the separator is added here unless the folder already ends
    // in one, as a drive root does.
    if (folder.empty() || folder.back() != u'\\') {
        folder += u'\\';
    }
    return true;
}

// The output is assigned only on success, so a caller can retry with another folder, as
// GetCommonFilesX86Folder does. A null name gives the maker's folder itself.
bool MakerFolder(int csidl, const char16_t* name, std::u16string& output)
{
    std::u16string folder;
    if (!KnownFolder(csidl, folder)) {
        return false;
    }
    folder += u"Corvane\\";
    if (name != nullptr) {
        folder += name;
        folder += u'\\';
    }
    output = std::move(folder);
    return true;
}

bool IsFolder(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // The invalid value has all bits set and would pass the directory test, so it must be excluded
    // first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

} // namespace

bool GetCommonAppDataFolder(const char16_t* company, const char16_t* subfolder, std::u16string& output, bool create,
                            bool grant)
{
    if (company == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::u16string folder;
    if (!KnownFolder(CSIDL_COMMON_APPDATA, folder)) {
        return false;
    }
    folder += company;
    folder += u'\\';
    std::u16string_view sub = subfolder != nullptr ? subfolder : u"";
    // One backslash is trimmed at each end, so "\Logs\" and "Logs" give the same path. A lone "\"
    // becomes empty at the first step, which is why emptiness is tested again before back().
    if (!sub.empty() && sub.front() == u'\\') {
        sub.remove_prefix(1);
    }
    if (!sub.empty() && sub.back() == u'\\') {
        sub.remove_suffix(1);
    }
    if (!sub.empty()) {
        folder += sub;
        folder += u'\\';
    }
    // The output is set before creation, so it holds the path even when creating the tree fails
    // and the call returns false.
    output = std::move(folder);
    return create ? CreateFolderTree(output, grant) : true;
}

bool GetCommonFilesFolder(std::u16string& output) { return MakerFolder(CSIDL_PROGRAM_FILES_COMMON, nullptr, output); }

bool GetCommonFilesX86Folder(std::u16string& output)
{
    // Falls back to the ordinary common folder when the x86 one cannot be determined; the last
    // error is then that of the second attempt.
    return MakerFolder(CSIDL_PROGRAM_FILES_COMMONX86, nullptr, output) || GetCommonFilesFolder(output);
}

bool GetProgramFilesFolder(const char16_t* name, std::u16string& output)
{
    return MakerFolder(CSIDL_PROGRAM_FILES, name, output);
}

bool GetModelFolder(const char16_t* name, std::u16string& output)
{
    // On 64-bit Windows the folder lies under the x86 program files; a 32-bit system has just the
    // one.
    return Is64BitWindows() ? MakerFolder(CSIDL_PROGRAM_FILESX86, name, output) : GetProgramFilesFolder(name, output);
}

// The path should end in a separator: the part after the last one counts as a file name and is not
// created. Folders made before a failure are left in place.
bool CreateFolderTree(const std::u16string& path, bool grant)
{
    char16_t drive[platform::kMaxDrive];
    char16_t dir[platform::kMaxDir];
    if (platform::SplitPathW(path.c_str(), drive, platform::kMaxDrive, dir, platform::kMaxDir, nullptr, 0, nullptr,
                             0) != 0) {
        return false;
    }
    const std::u16string root = drive;
    const std::u16string folders = dir;
    if (IsFolder(root + folders)) {
        return true;
    }
    // Every prefix that ends before a separator (the first character apart, which is the root's),
    // from the top down; the whole folder part last.
    for (std::size_t end = 1; end <= folders.size(); ++end) {
        if (end < folders.size() && !IsSeparator(folders[end])) {
            continue;
        }
        const std::u16string prefix = root + folders.substr(0, end);
        if (IsFolder(prefix)) {
            continue;
        }
        // Permissions are set only on folders this call created, so existing ones keep theirs. A
        // failed creation does not stop the loop, since another process may have made the folder
        // meanwhile; the final check decides.
        if (CreateDirectoryW(prefix.c_str(), nullptr) && grant) {
            GrantUsersFullControl(prefix);
        }
    }
    return IsFolder(root + folders);
}

// Replaces the folder's permissions with mode 0755: the owner may do everything, group and others
// may read and enter but not write.
bool GrantUsersFullControl(const std::u16string& folder)
{
    const std::optional<std::filesystem::path> host = platform::HostPath(folder);
    if (!host) {
        return false;
    }
    namespace fs = std::filesystem;
    std::error_code error;
    // symlink_status looks at the entry itself instead of a link's target. A failed query also
    // ends here, because its status is not a directory.
    if (!fs::is_directory(fs::symlink_status(*host, error))) {
        return false; // a link or anything but a folder is left alone
    }
    constexpr fs::perms kOwnerWriteOnly = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(*host, kOwnerWriteOnly, fs::perm_options::replace | fs::perm_options::nofollow, error);
    return !error;
}
