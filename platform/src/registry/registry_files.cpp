// The registry's files: the machine's, each account hive's, and one call's transactions on them.
#include "registry_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../common/unique_fd.h"
#include "../root_folders.h"
#include "key_store.h"
#include "platform/text.h"

namespace platform::registry {
namespace {

constexpr char kMachineFile[] = "registry.db";
constexpr char kHiveFolder[] = "hives";
constexpr std::size_t kMaxHiveNameLength = 184; // a SID's longest text
// The user a SID of this system names ("S-1-5-21-1000-1000-1000-<uid>", platform::CurrentUserSid).
constexpr std::u16string_view kUidSidPrefix = u"S-1-5-21-1000-1000-1000-";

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

// Makes the file with exactly `mode` when it is missing (SQLite would use the umask's mode).
// True when this call made it.
bool MakeFile(const std::filesystem::path& file, mode_t mode)
{
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    return fd.valid() && ::fchmod(fd.get(), mode) == 0;
}

// The user a SID of this system's form names.
std::optional<uid_t> UserOfSid(std::u16string_view name)
{
    if (name.size() <= kUidSidPrefix.size() || !name.starts_with(kUidSidPrefix))
        return std::nullopt;
    const std::string digits = ToUtf8(name.substr(kUidSidPrefix.size()));
    char* end = nullptr;
    const unsigned long uid = std::strtoul(digits.c_str(), &end, 10);
    if (*end != '\0' || uid > 0x7FFFFFFFul)
        return std::nullopt;
    return static_cast<uid_t>(uid);
}

// Root making a hive for a user of this system gives it to that user, who could not open it else.
void GiveHiveToItsUser(const std::filesystem::path& file, std::u16string_view name)
{
    const std::optional<uid_t> user = UserOfSid(name);
    if (::geteuid() == 0 && user && ::chown(file.c_str(), *user, static_cast<gid_t>(-1)) != 0)
        std::fprintf(stderr, "platform: cannot give the hive %s to its user\n", file.c_str());
}

// A hive file this user may use: its own, or, for root, the one of the user the SID names.
// Any other (another user made the name first) would hand this user's keys to that user.
bool IsUsableHiveFile(const struct stat& st, std::u16string_view name)
{
    if (!S_ISREG(st.st_mode))
        return false;
    const uid_t caller = ::geteuid();
    return st.st_uid == caller || (caller == 0 && UserOfSid(name) == st.st_uid);
}

std::string HiveFileName(std::u16string_view name)
{
    std::string fileName;
    for (char16_t c : name)
        fileName += static_cast<char>(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c);
    return fileName + ".db";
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
    std::string fileName; // empty for the machine's
    std::unique_ptr<Database> db;
    std::unique_ptr<Transaction> transaction; // the current call's, once it used this file
};

RegistryFiles::RegistryFiles(std::filesystem::path root) : root_(std::move(root))
{
    const std::filesystem::path file = root_ / kMachineFile;
    MakeFile(file, 0644);
    auto machine = std::make_unique<OpenFile>();
    machine->db = std::make_unique<Database>(file);
    if (!machine->db->ReadOnly()) {
        // Kept between connections, so users who may only read the file always find its journal.
        machine->db->PersistWal();
        Transaction schema(*machine->db, Mode::Write);
        CreateTables(*machine->db);
        schema.Commit();
        RootFolder(kHiveFolder, 01777); // any user may make a hive there, and remove only its own
    }
    files_.push_back(std::move(machine));
}

RegistryFiles::~RegistryFiles() = default;

void RegistryFiles::BeginCall(Mode mode) { callMode_ = mode; }

void RegistryFiles::CommitCall()
{
    for (auto& file : files_) {
        if (file->transaction)
            file->transaction->Commit();
    }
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
    if (callMode_ && !file.transaction)
        file.transaction = std::make_unique<Transaction>(*file.db, file.db->ReadOnly() ? Mode::Read : *callMode_);
    return *file.db;
}

std::optional<int> RegistryFiles::HiveSlot(std::u16string_view name, bool create)
{
    const std::string fileName = HiveFileName(name);
    if (auto slot = FindOpenHive(fileName))
        return slot;
    struct stat st {};
    const bool exists = ::lstat((root_ / kHiveFolder / fileName).c_str(), &st) == 0;
    if (!exists && !create)
        return std::nullopt;
    return OpenHive(fileName, name, !exists);
}

std::vector<std::u16string> RegistryFiles::HiveNames() const
{
    std::vector<std::u16string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / kHiveFolder, ec)) {
        const std::filesystem::path& path = entry.path();
        if (path.extension() == ".db" && IsAccountHiveName(FromUtf8(path.stem().string())))
            names.push_back(FromUtf8(path.stem().string()));
    }
    return names;
}

std::optional<int> RegistryFiles::FindOpenHive(const std::string& fileName) const
{
    for (std::size_t slot = 1; slot < files_.size(); ++slot) {
        if (files_[slot]->fileName == fileName)
            return static_cast<int>(slot);
    }
    return std::nullopt;
}

int RegistryFiles::OpenHive(const std::string& fileName, std::u16string_view name, bool creating)
{
    if (creating && !RootFolder(kHiveFolder, 01777))
        throw StoreFailure(SQLITE_CANTOPEN, "registry store: no folder for the hive files");
    const std::filesystem::path file = root_ / kHiveFolder / fileName;
    if (creating && MakeFile(file, 0600))
        GiveHiveToItsUser(file, name);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !IsUsableHiveFile(st, name)) {
        std::fprintf(stderr, "platform: refused the registry hive %s: it is not this user's\n", file.c_str());
        throw HiveRefused("registry hive " + fileName + " belongs to another user");
    }
    auto hive = std::make_unique<OpenFile>();
    hive->fileName = fileName;
    hive->db = std::make_unique<Database>(file);
    Transaction schema(*hive->db, Mode::Write);
    CreateTables(*hive->db);
    // The hive's own key is its first row; its parent, HKEY_USERS, lives in the machine's file.
    hive->db->Prepare("INSERT OR IGNORE INTO keys (id, parent, name, folded, written) VALUES (1, NULL, ?1, ?2, ?3)")
        .Bind(1, name)
        .BindBlob(2, FoldedName(name))
        .Bind(3, NowAsFileTime())
        .Run();
    schema.Commit();
    files_.push_back(std::move(hive));
    return static_cast<int>(files_.size() - 1);
}

} // namespace platform::registry
