// The registry's files: the machine's, each account hive's, and one call's transactions on them.
#include "registry_files.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../common/later_removals.h"
#include "../common/random_names.h"
#include "../common/told_once.h"
#include "../common/unique_fd.h"
#include "../root_folders.h"
#include "../security/sids.h"
#include "key_store.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::registry {
namespace {

// Makes the file `name` of the folder `folderFd` with exactly `mode` when it is missing (SQLite
// would use the umask's mode), given to `owner` when that is another user (root making a
// user's hive).
void MakeFileIn(int folderFd, const char* name, mode_t mode, uid_t owner)
{
    UniqueFd fd(::openat(folderFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid() || ::fchmod(fd.get(), mode) != 0)
        return;
    if (owner != ::geteuid() && ::fchown(fd.get(), owner, static_cast<gid_t>(-1)) != 0)
        LogLine("platform: cannot give %s to its user\n", name);
}

constexpr char kMachineFile[] = "registry.db";
constexpr char kMachineCopy[] = "registry-copy.db";
constexpr const char* kMachineJournals[] = {"registry.db-wal", "registry.db-shm"};
constexpr char kHiveFolder[] = "hives";
constexpr char kHiveFile[] = "hive.db";
constexpr const char* kHiveJournals[] = {"hive.db-wal", "hive.db-shm"};
constexpr std::size_t kMaxHiveNameLength = 184; // a SID's longest text
// Stamped on a file once its tables (and, for the machine's, its fixed keys) are made.
constexpr std::int64_t kSchemaVersion = 1;

void CreateTables(Database& db)
{
    // AUTOINCREMENT keeps ids unique for the life of the file. Trees are deleted as a whole,
    // not by cascading from the parent: a cascade's depth is limited.
    db.Execute("CREATE TABLE IF NOT EXISTS keys ("
               " id INTEGER PRIMARY KEY AUTOINCREMENT,"
               " parent INTEGER REFERENCES keys(id),"
               " name TEXT NOT NULL,"
               " folded BLOB NOT NULL,"
               " written INTEGER NOT NULL,"
               " UNIQUE (parent, folded))");
    db.Execute("CREATE TABLE IF NOT EXISTS vals ("
               " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
               " name TEXT NOT NULL,"
               " folded BLOB NOT NULL,"
               " type INTEGER NOT NULL,"
               " data BLOB NOT NULL,"
               " UNIQUE (key, folded))");
}

// Takes away the rights of other users on an existing file of the owner's (older files were
// readable by all).
void KeepToOwner(const std::filesystem::path& file)
{
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::fchmod(fd.get(), 0600);
}

bool Exists(const std::filesystem::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whose the hive's folder and files must be for this user to use them: for root, the user
// the SID names (root's own for names of no user); for anyone else only the caller's own
// SID's (CurrentUserSid, or the SID naming the caller), which is the caller's. Nullopt: another
// user's hive.
std::optional<uid_t> HiveOwnerFor(std::u16string_view name)
{
    const uid_t caller = ::geteuid();
    const std::optional<uid_t> user = security::UserIdOfSid(name);
    if (caller == 0)
        return user.value_or(0);
    if (user == caller || EqualsNoCase(name, CurrentUserSid()))
        return caller;
    return std::nullopt;
}

// An entry that may hold a hive: a real file (or folder) of `owner` closed to everyone else.
bool IsPrivateEntryOf(const struct stat& st, uid_t owner, bool folder)
{
    return (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) && st.st_uid == owner && (st.st_mode & 077) == 0;
}

[[noreturn]] void RefuseHive(const std::filesystem::path& path, const char* reason)
{
    TellOnce("hive " + path.string(), "platform: refused the registry hive %s: %s\n", path.c_str(), reason);
    throw HiveRefused("registry hive " + path.filename().string() + ": " + reason);
}

// The hive folder `name` of `owner`, opened once (no link followed) and checked on that
// descriptor, so that whoever owns it cannot swap it for another folder afterwards; made first
// when `creating` and missing. Invalid when the entry is no private folder of `owner`'s.
UniqueFd OpenHiveFolder(int hivesFd, const std::string& name, uid_t owner, bool creating)
{
    const bool made = creating && ::mkdirat(hivesFd, name.c_str(), 0700) == 0;
    UniqueFd folder(::openat(hivesFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made && (!folder.valid() || ::fchmod(folder.get(), 0700) != 0 ||
                 (owner != ::geteuid() && ::fchown(folder.get(), owner, static_cast<gid_t>(-1)) != 0)))
        throw StoreFailure(SQLITE_CANTOPEN, "registry store: cannot make the hive folder " + name);
    struct stat st {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0 || !IsPrivateEntryOf(st, owner, true))
        return UniqueFd();
    return folder;
}

// Where a user keeps its hive when another user took the hive's name first: a private folder
// of the user's named "<name>.<unguessable>"; the one found, or with `creating` a new one.
UniqueFd OpenStandInHiveFolder(int hivesFd, const std::string& name, uid_t owner, bool creating)
{
    const std::string prefix = name + ".";
    if (DIR* listing = ::fdopendir(::openat(hivesFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
        UniqueFd found;
        while (dirent* entry = ::readdir(listing)) {
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 &&
                (found = OpenHiveFolder(hivesFd, entry->d_name, owner, false)).valid())
                break;
        }
        ::closedir(listing);
        if (found.valid())
            return found;
    }
    return creating ? OpenHiveFolder(hivesFd, UnguessableName(prefix), owner, true) : UniqueFd();
}

// Root takes back a hive name another user took first: a private folder of the hive's user is
// made under a name nobody can guess and exchanged onto the name in one step, so the name is
// never free for that user to take again. What came out is removed later, unless it is the hive
// user's own (a folder it opened to others): that stays aside, so none of its keys are lost.
UniqueFd TakeBackHiveName(int hivesFd, const std::filesystem::path& folder, uid_t owner)
{
    const std::string name = folder.filename();
    const std::string made = UnguessableName(".refused-");
    UniqueFd fresh = OpenHiveFolder(hivesFd, made, owner, true);
    const bool exchanged =
        fresh.valid() && ::renameat2(hivesFd, made.c_str(), hivesFd, name.c_str(), RENAME_EXCHANGE) == 0;
    if (!exchanged && !(fresh.valid() && errno == ENOENT &&
                        ::renameat2(hivesFd, made.c_str(), hivesFd, name.c_str(), RENAME_NOREPLACE) == 0)) {
        ::unlinkat(hivesFd, made.c_str(), AT_REMOVEDIR);
        RefuseHive(folder, "it is not its user's and cannot be taken back");
    }
    struct stat out {};
    if (exchanged && ::fstatat(hivesFd, made.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && out.st_uid != owner)
        RemoveLater(hivesFd, made);
    TellOnce("hive taken back " + folder.string(), "platform: took back the registry hive %s: it was not its user's\n",
             folder.c_str());
    return fresh;
}

// The hive's folder: the hive's own name when that is its user's, else the stand-in its user
// keeps (another user took the name first). With `creating` and neither there, root takes the
// name back, and any other user makes a stand-in. Invalid: no hive.
UniqueFd FindHiveFolder(int hivesFd, const std::filesystem::path& folder, uid_t owner, bool creating)
{
    const std::string name = folder.filename();
    if (UniqueFd own = OpenHiveFolder(hivesFd, name, owner, creating); own.valid())
        return own;
    struct stat st {};
    if (::fstatat(hivesFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        TellOnce("hive " + folder.string(), "platform: refused the registry hive %s: made by uid %u, mode %04o\n",
                 folder.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    const bool root = ::geteuid() == 0;
    if (UniqueFd standIn = OpenStandInHiveFolder(hivesFd, name, owner, creating && !root); standIn.valid())
        return standIn;
    if (!creating || !root)
        return UniqueFd();
    return TakeBackHiveName(hivesFd, folder, owner);
}

// A hive kept by an earlier version as hives/<SID>.db (with its journal) moves into the hive's
// new folder, when it is its user's own, so no key is lost.
void AdoptEarlierHiveFile(int hivesFd, const std::string& folderName, int folderFd, uid_t owner)
{
    const std::string earlier = folderName + ".db";
    struct stat st {};
    if (::fstatat(hivesFd, earlier.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsPrivateEntryOf(st, owner, false))
        return;
    for (const char* journal : {"-wal", "-shm"}) {
        const std::string from = earlier + journal;
        if (::fstatat(hivesFd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsPrivateEntryOf(st, owner, false))
            ::renameat(hivesFd, from.c_str(), folderFd, (std::string(kHiveFile) + journal).c_str());
    }
    ::renameat(hivesFd, earlier.c_str(), folderFd, kHiveFile);
}

// Each of the hive's files present is a private file of `owner`'s.
void CheckHiveFiles(int folderFd, const std::filesystem::path& folder, uid_t owner)
{
    struct stat st {};
    if (::fstatat(folderFd, kHiveFile, &st, AT_SYMLINK_NOFOLLOW) != 0 || !IsPrivateEntryOf(st, owner, false))
        RefuseHive(folder / kHiveFile, "it is not its user's");
    for (const char* journal : kHiveJournals) {
        if (::fstatat(folderFd, journal, &st, AT_SYMLINK_NOFOLLOW) == 0 && !IsPrivateEntryOf(st, owner, false))
            RefuseHive(folder / journal, "it is not its user's");
    }
}

// What a hive's files looked like when copied: a copy is made again once they change.
struct FilesStamp {
    struct stat file {}, wal {};
    bool walPresent = false;
};

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool operator==(const FilesStamp& a, const FilesStamp& b)
{
    return SameFile(a.file, b.file) && a.walPresent == b.walPresent && (!a.walPresent || SameFile(a.wal, b.wal));
}

FilesStamp StampOf(int folderFd)
{
    FilesStamp stamp;
    ::fstatat(folderFd, kHiveFile, &stamp.file, AT_SYMLINK_NOFOLLOW);
    stamp.walPresent = ::fstatat(folderFd, kHiveJournals[0], &stamp.wal, AT_SYMLINK_NOFOLLOW) == 0;
    return stamp;
}

// How often another user's hive whose files changed is looked at again: touching its files
// in a loop must not have it read at every call.
constexpr auto kHiveLookInterval = std::chrono::seconds(2);

// A sum (FNV-1a) of the bytes of a hive's file and its WAL, read as the copy reads them;
// nullopt when one is not a regular file of `owner` within the copy's bound (the copy tells).
std::optional<std::uint64_t> ContentOf(int folderFd, uid_t owner)
{
    std::uint64_t sum = 0xcbf29ce484222325ull;
    std::vector<unsigned char> buffer(64 << 10);
    for (const char* name : {kHiveFile, kHiveJournals[0]}) {
        UniqueFd fd(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd.valid() && errno == ENOENT) {
            sum = (sum ^ 0x100) * 0x100000001b3ull; // missing, told apart from empty
            continue;
        }
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner ||
            st.st_size > Database::kMaxCopiedFileBytes)
            return std::nullopt;
        for (off_t done = 0; done < st.st_size;) {
            const ssize_t got = ::pread(fd.get(), buffer.data(), buffer.size(), done);
            if (got <= 0)
                return std::nullopt;
            for (ssize_t i = 0; i < got; ++i)
                sum = (sum ^ buffer[static_cast<std::size_t>(i)]) * 0x100000001b3ull;
            done += got;
        }
        sum = (sum ^ 0x200) * 0x100000001b3ull; // the end of one file
    }
    return sum;
}

// The tables every hive has, to hold another user's hive against.
Database& ReferenceHiveSchema()
{
    static std::unique_ptr<Database> reference = [] {
        std::unique_ptr<Database> db = Database::InMemory();
        CreateTables(*db);
        return db;
    }();
    return *reference;
}

// A hive's folder name: the SID's text with its letters in upper case.
std::string HiveFolderName(std::u16string_view name)
{
    std::string folderName;
    for (char16_t c : name)
        folderName += static_cast<char>(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c);
    return folderName;
}

// A hive's tables and its own key, the first row (its parent, HKEY_USERS, lives in the
// machine's file), made once.
void MakeHiveSchema(Database& db, std::u16string_view name)
{
    if (db.SchemaVersion() >= kSchemaVersion)
        return;
    Transaction schema(db, Transaction::Mode::Write);
    CreateTables(db);
    db.Prepare("INSERT OR IGNORE INTO keys (id, parent, name, folded, written) VALUES (1, NULL, ?1, ?2, ?3)")
        .Bind(1, name)
        .BindBlob(2, FoldedName(name))
        .Bind(3, NowAsFileTime())
        .Run();
    db.SetSchemaVersion(kSchemaVersion);
    schema.Commit();
}

} // namespace

bool IsAccountHiveName(std::u16string_view name)
{
    if (name.size() < 3 || name.size() > kMaxHiveNameLength || (name[0] != u'S' && name[0] != u's') || name[1] != u'-')
        return false;
    for (char16_t c : name.substr(2)) {
        if ((c < u'0' || c > u'9') && c != u'-')
            return false;
    }
    return true;
}

struct RegistryFiles::OpenFile {
    std::string folderName; // a hive's; empty for the machine's
    UniqueFd folder; // a hive's folder, opened once; its files are reached through it
    // Set for another user's hive, which is untrusted input: reading calls use a private copy,
    // writing calls the file itself, guarded, its tables checked in each transaction.
    std::optional<uid_t> otherUsers;
    std::unique_ptr<Database> db; // for another user's hive opened by the first writing call
    std::unique_ptr<Database> copy;
    FilesStamp copied;
    std::optional<std::uint64_t> copiedContent; // what the copy was made of
    std::chrono::steady_clock::time_point looked; // when the files were last read for the copy
    std::unique_ptr<Transaction> transaction; // the current call's, once it used this file
};

RegistryFiles::RegistryFiles(std::filesystem::path root) : root_(std::move(root))
{
    const std::filesystem::path file = root_ / kMachineFile;
    MakeFileIn(AT_FDCWD, file.c_str(), 0600, ::geteuid());
    owner_ = ::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    auto machine = std::make_unique<OpenFile>();
    if (owner_) {
        KeepToOwner(file);
        for (const char* journal : kMachineJournals)
            KeepToOwner(root_ / journal);
        machine->db = std::make_unique<Database>(file);
        RootFolder(kHiveFolder, 01777); // any user may make a hive folder there, and remove only its own
    } else {
        FollowMachineCopy(*machine);
    }
    files_.push_back(std::move(machine));
    PublishIfShared();
}

RegistryFiles::~RegistryFiles() = default;

bool RegistryFiles::MachineSchemaMissing()
{
    return owner_ && files_[kMachineSlot]->db->SchemaVersion() < kSchemaVersion;
}

void RegistryFiles::CreateMachineTables() { CreateTables(InSlot(kMachineSlot)); }

void RegistryFiles::MarkMachineSchemaMade() { InSlot(kMachineSlot).SetSchemaVersion(kSchemaVersion); }

void RegistryFiles::BeginCall(Mode mode)
{
    if (!owner_)
        FollowMachineCopy(*files_[kMachineSlot]);
    callMode_ = mode;
}

void RegistryFiles::CommitCall()
{
    for (auto& file : files_) {
        if (file->transaction)
            file->transaction->Commit();
    }
    const OpenFile& machine = *files_[kMachineSlot];
    if (machine.transaction && machine.db->TotalChanges() != machineChangesAtBegin_)
        copyCurrent_ = false;
    PublishIfShared();
}

void RegistryFiles::EndCall()
{
    for (auto& file : files_)
        file->transaction.reset();
    callMode_.reset();
}

Database& RegistryFiles::InSlot(int slot)
{
    OpenFile& file = *files_.at(static_cast<std::size_t>(slot));
    Database& db = ConnectionOf(file);
    if (callMode_ && !file.transaction) {
        if (slot == kMachineSlot)
            machineChangesAtBegin_ = file.db->TotalChanges();
        const bool writer = slot != kMachineSlot || owner_;
        file.transaction = std::make_unique<Transaction>(db, writer ? *callMode_ : Mode::Read);
        if (file.otherUsers && &db == file.db.get())
            CheckOtherUsersHive(file, db);
    }
    return db;
}

Database& RegistryFiles::ConnectionOf(OpenFile& file)
{
    if (!file.otherUsers)
        return *file.db;
    if (callMode_ == Mode::Read) {
        if (!file.transaction)
            RefreshCopy(file);
        return *file.copy;
    }
    if (!file.db)
        file.db = std::make_unique<Database>(PathInFolder(file.folder.get(), kHiveFile), true);
    return *file.db;
}

void RegistryFiles::RefreshCopy(OpenFile& file)
{
    const FilesStamp now = StampOf(file.folder.get());
    if (file.copy && now == file.copied)
        return;
    // Changed files are read again at most every kHiveLookInterval, and copied again only when
    // their bytes changed, not merely their time stamps.
    const auto moment = std::chrono::steady_clock::now();
    if (file.copy && moment - file.looked < kHiveLookInterval)
        return;
    file.looked = moment;
    const std::optional<std::uint64_t> content = ContentOf(file.folder.get(), *file.otherUsers);
    if (file.copy && content && content == file.copiedContent) {
        file.copied = now;
        return;
    }
    file.copy.reset();
    std::unique_ptr<Database> copy = Database::CopyOf(file.folder.get(), kHiveFile, *file.otherUsers);
    CheckOtherUsersHive(file, *copy);
    file.copy = std::move(copy);
    file.copied = now;
    file.copiedContent = content;
}

void RegistryFiles::CheckOtherUsersHive(const OpenFile& file, Database& db)
{
    if (!db.SchemaEquals(ReferenceHiveSchema()))
        RefuseHive(root_ / kHiveFolder / file.folderName, "its tables are not the registry's");
}

void RegistryFiles::PublishIfShared()
{
    if (!owner_ || copyCurrent_)
        return;
    // Only a root that others may enter needs the copy: writing one costs more than the call.
    struct stat st {};
    if (::stat(root_.c_str(), &st) == 0 && (st.st_mode & (S_IXGRP | S_IXOTH)) != 0)
        PublishMachineCopy();
}

void RegistryFiles::PublishMachineCopy()
{
    Database& db = *files_[kMachineSlot]->db;
    const std::filesystem::path temporary = root_ / UnguessableName(".registry-copy-");
    try {
        // Under the write lock, so the owner's processes publish one at a time and the last
        // copy in place is the latest commit's.
        Transaction writers(db, Mode::Write);
        UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        const bool written = fd.valid() && ::fchmod(fd.get(), 0644) == 0 && db.WriteSnapshot(fd.get()) && fd.Close();
        if (written && ::rename(temporary.c_str(), (root_ / kMachineCopy).c_str()) == 0) {
            copyCurrent_ = true;
            return;
        }
        LogLine("platform: cannot publish the machine's registry keys: %s\n", std::strerror(errno));
    } catch (const StoreFailure& failure) {
        LogLine("platform: cannot publish the machine's registry keys: %s\n", failure.what());
    }
    ::unlink(temporary.c_str());
}

void RegistryFiles::FollowMachineCopy(OpenFile& machine)
{
    const std::filesystem::path copy = root_ / kMachineCopy;
    struct stat st {};
    if (::stat(copy.c_str(), &st) != 0)
        throw StoreFailure(SQLITE_CANTOPEN, "registry store: the machine's keys are not published");
    if (machine.db && st.st_ino == copyInode_)
        return;
    machine.transaction.reset();
    machine.db = Database::OpenSnapshot(copy);
    copyInode_ = st.st_ino; // read before the open: a copy published meanwhile is opened at the next call
}

std::optional<int> RegistryFiles::HiveSlot(std::u16string_view name, bool create)
{
    const std::string folderName = HiveFolderName(name);
    if (auto slot = FindOpenHive(folderName))
        return slot;
    const bool exists = Exists(root_ / kHiveFolder / folderName);
    if (!exists && !create)
        return std::nullopt;
    return OpenHive(folderName, name, create);
}

std::vector<std::u16string> RegistryFiles::HiveNames() const
{
    std::vector<std::u16string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / kHiveFolder, ec)) {
        const std::u16string name = FromUtf8(entry.path().filename().string());
        if (IsAccountHiveName(name))
            names.push_back(name);
    }
    return names;
}

std::optional<int> RegistryFiles::FindOpenHive(const std::string& folderName) const
{
    for (std::size_t slot = 1; slot < files_.size(); ++slot) {
        if (files_[slot]->folderName == folderName)
            return static_cast<int>(slot);
    }
    return std::nullopt;
}

std::optional<int> RegistryFiles::OpenHive(const std::string& folderName, std::u16string_view name, bool creating)
{
    const std::filesystem::path path = root_ / kHiveFolder / folderName;
    const std::optional<uid_t> owner = HiveOwnerFor(name);
    if (!owner)
        RefuseHive(path, "it is another user's");
    if (creating && !RootFolder(kHiveFolder, 01777))
        throw StoreFailure(SQLITE_CANTOPEN, "registry store: no folder for the hive files");
    UniqueFd hives(::open((root_ / kHiveFolder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd folder = hives.valid() ? FindHiveFolder(hives.get(), path, *owner, creating) : UniqueFd();
    if (!folder.valid()) {
        if (creating)
            RefuseHive(path, "its name is another user's");
        return std::nullopt;
    }
    struct stat st {};
    if (creating && ::fstatat(folder.get(), kHiveFile, &st, AT_SYMLINK_NOFOLLOW) != 0)
        AdoptEarlierHiveFile(hives.get(), folderName, folder.get(), *owner);
    MakeFileIn(folder.get(), kHiveFile, 0600, *owner);
    CheckHiveFiles(folder.get(), path, *owner);
    auto hive = std::make_unique<OpenFile>();
    hive->folderName = folderName;
    hive->folder = std::move(folder);
    const bool othersHive = *owner != ::geteuid();
    if (othersHive)
        hive->otherUsers = *owner;
    if (!othersHive || creating) {
        hive->db = std::make_unique<Database>(PathInFolder(hive->folder.get(), kHiveFile), othersHive);
        MakeHiveSchema(*hive->db, name);
    }
    files_.push_back(std::move(hive));
    return static_cast<int>(files_.size() - 1);
}

} // namespace platform::registry
