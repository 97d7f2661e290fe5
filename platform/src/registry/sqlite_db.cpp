// A thin RAII layer over one SQLite connection: cached prepared statements and transactions.
#include "sqlite_db.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../common/unique_fd.h"
#include "../common/write_all.h"

namespace platform::registry {
namespace {

// How long a call waits for another connection's write lock before it fails.
constexpr int kBusyTimeoutMs = 30000;
// The same in a file another user can write: that user's locks must not hold up the caller.
constexpr int kUntrustedBusyTimeoutMs = 250;
// In such a file, a transaction may run this many virtual-machine steps (thousands), far more
// than any registry call needs.
constexpr int kStepsPerTick = 1000;
constexpr int kUntrustedTicksPerTransaction = 20000;

constexpr char kFolderPathPrefix[] = "/proc/self/fd/";
constexpr char kVfsName[] = "q480-unix";
sqlite3_vfs* g_unixVfs = nullptr;

// Keeps a path through an open folder as it is: the unix VFS would resolve the folder's link
// to its current name, which whoever owns the folder could move meanwhile.
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    if (std::strncmp(name, kFolderPathPrefix, sizeof kFolderPathPrefix - 1) != 0)
        return g_unixVfs->xFullPathname(vfs, name, size, out);
    if (static_cast<int>(std::strlen(name)) >= size)
        return SQLITE_CANTOPEN;
    std::strcpy(out, name);
    return SQLITE_OK;
}

// The unix VFS with FullPathname; registered once.
const char* PlatformVfs()
{
    static std::once_flag registered;
    static sqlite3_vfs vfs;
    std::call_once(registered, [] {
        g_unixVfs = sqlite3_vfs_find("unix");
        vfs = *g_unixVfs;
        vfs.zName = kVfsName;
        vfs.xFullPathname = FullPathname;
        sqlite3_vfs_register(&vfs, 0);
    });
    return kVfsName;
}

[[noreturn]] void Throw(sqlite3* db, int code)
{
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw StoreFailure(code, "registry store: " + message);
}

void Check(sqlite3* db, int code)
{
    if (code != SQLITE_OK)
        Throw(db, code);
}

// The file as a URI, so that it can carry the immutable flag: every byte outside the
// unreserved set percent-encoded.
std::string SnapshotUri(const std::filesystem::path& file)
{
    std::string uri = "file:";
    for (unsigned char c : file.string()) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri + "?immutable=1";
}

// Offsets 18 and 19 of a database's header: its journal mode (1 rollback, 2 WAL).
constexpr std::size_t kWriteVersionOffset = 18;
constexpr std::size_t kReadVersionOffset = 19;
constexpr unsigned char kRollbackJournal = 1;

// Copies the regular file `name` of `folderFd`, if it is `owner`'s and not too long, to
// `target`; false when it is missing.
bool CopyFileOf(int folderFd, const std::string& name, uid_t owner, const std::string& target)
{
    platform::UniqueFd from(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from.valid() && errno == ENOENT)
        return false;
    struct stat st {};
    if (!from.valid() || ::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner ||
        st.st_size > Database::kMaxCopiedFileBytes)
        throw StoreFailure(SQLITE_CANTOPEN, "registry store: " + name + " is no file of its user's");
    platform::UniqueFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    std::vector<char> buffer(64 << 10);
    for (off_t done = 0; to.valid() && done < st.st_size;) {
        const ssize_t got = ::pread(from.get(), buffer.data(), buffer.size(), done);
        if (got <= 0 || !WriteAll(to.get(), buffer.data(), static_cast<std::size_t>(got)))
            break;
        done += got;
    }
    if (!to.valid() || !to.Close())
        throw StoreFailure(SQLITE_CANTOPEN, "registry store: cannot copy " + name);
    return true;
}

// A private folder for copies, removed with what is in it.
class PrivateFolder {
public:
    PrivateFolder()
    {
        const char* temporary = std::getenv("TMPDIR");
        path_ = std::string(temporary && *temporary ? temporary : "/tmp") + "/q480-copy-XXXXXX";
        if (!::mkdtemp(path_.data()))
            throw StoreFailure(SQLITE_CANTOPEN, "registry store: no private folder for a copy");
    }
    ~PrivateFolder() { std::filesystem::remove_all(path_); }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace

std::string PathInFolder(int folderFd, const std::string& name)
{
    return kFolderPathPrefix + std::to_string(folderFd) + "/" + name;
}

Statement::~Statement() { sqlite3_reset(statement_); }

Statement& Statement::Bind(int index, std::int64_t value)
{
    if (int rc = sqlite3_bind_int64(statement_, index, value); rc != SQLITE_OK)
        Fail(rc);
    return *this;
}

Statement& Statement::Bind(int index, std::u16string_view text)
{
    static const char16_t empty = 0;
    const char16_t* data = text.empty() ? &empty : text.data();
    int rc = sqlite3_bind_text16(statement_, index, data, static_cast<int>(text.size() * sizeof(char16_t)),
                                 SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        Fail(rc);
    return *this;
}

Statement& Statement::BindBlob(int index, std::span<const std::uint8_t> bytes)
{
    // A null pointer would bind SQL NULL; an empty value is a zero-length blob.
    static const std::uint8_t empty = 0;
    const void* data = bytes.empty() ? &empty : bytes.data();
    if (int rc = sqlite3_bind_blob(statement_, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        Fail(rc);
    return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes)
{
    return BindBlob(index, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool Statement::Step()
{
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    Fail(rc);
}

void Statement::Run()
{
    while (Step()) {
    }
}

void Statement::Reset()
{
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(statement_, column); }

std::u16string Statement::Text(int column) const
{
    auto data = static_cast<const char16_t*>(sqlite3_column_text16(statement_, column));
    int bytes = sqlite3_column_bytes16(statement_, column);
    return data ? std::u16string(data, static_cast<std::size_t>(bytes) / sizeof(char16_t)) : std::u16string();
}

std::span<const std::uint8_t> Statement::Blob(int column) const
{
    auto data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    int bytes = sqlite3_column_bytes(statement_, column);
    return data ? std::span(data, static_cast<std::size_t>(bytes)) : std::span<const std::uint8_t>();
}

void Statement::Fail(int code) const
{
    sqlite3_reset(statement_);
    Throw(db_, code);
}

void Database::CloseDatabase::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

void Database::FinalizeStatement::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

Database::Database(const std::filesystem::path& file, bool untrusted)
{
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags, PlatformVfs());
    db_.reset(raw);
    Check(raw, rc);
    sqlite3_extended_result_codes(raw, 1);
    Check(raw, sqlite3_busy_timeout(raw, kBusyTimeoutMs));
    if (untrusted) {
        GuardAsUntrusted();
        RenewWorkBudget();
    }
    // Names are kept as UTF-16 text exactly as given; the encoding only takes effect on a new file.
    Execute("PRAGMA encoding = 'UTF-16le'");
    SetJournalModeWal();
    Execute("PRAGMA synchronous = NORMAL");
    Execute("PRAGMA foreign_keys = ON");
}

Database::~Database() = default;

std::unique_ptr<Database> Database::OpenSnapshot(const std::filesystem::path& file)
{
    std::unique_ptr<Database> snapshot(new Database());
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(SnapshotUri(file).c_str(), &raw, flags, nullptr);
    snapshot->db_.reset(raw);
    Check(raw, rc);
    sqlite3_extended_result_codes(raw, 1);
    return snapshot;
}

std::unique_ptr<Database> Database::InMemory()
{
    std::unique_ptr<Database> memory(new Database());
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    memory->db_.reset(raw);
    Check(raw, rc);
    sqlite3_extended_result_codes(raw, 1);
    return memory;
}

std::unique_ptr<Database> Database::CopyOf(int folderFd, const std::string& name, uid_t owner)
{
    sqlite3_int64 size = 0;
    unsigned char* image = nullptr;
    {
        PrivateFolder folder;
        if (!CopyFileOf(folderFd, name, owner, folder.File(name)))
            throw StoreFailure(SQLITE_CANTOPEN, "registry store: " + name + " is missing");
        CopyFileOf(folderFd, name + "-wal", owner, folder.File(name + "-wal"));
        // The copy's own connection applies the copied WAL; its image is the file as the WAL left it.
        std::unique_ptr<Database> copy(new Database());
        sqlite3* raw = nullptr;
        int rc = sqlite3_open_v2(folder.File(name).c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
        copy->db_.reset(raw);
        Check(raw, rc);
        copy->GuardAsUntrusted();
        copy->RenewWorkBudget();
        image = sqlite3_serialize(raw, "main", &size, 0);
        if (!image)
            Throw(raw, SQLITE_CORRUPT);
    }
    if (size <= static_cast<sqlite3_int64>(kReadVersionOffset)) {
        sqlite3_free(image);
        throw StoreFailure(SQLITE_CORRUPT, "registry store: " + name + " holds no database");
    }
    image[kWriteVersionOffset] = kRollbackJournal;
    image[kReadVersionOffset] = kRollbackJournal;
    std::unique_ptr<Database> memory = InMemory();
    Check(memory->handle(), sqlite3_deserialize(memory->handle(), "main", image, size, size,
                                                SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY));
    memory->GuardAsUntrusted();
    return memory;
}

void Database::GuardAsUntrusted()
{
    sqlite3* raw = db_.get();
    for (int option : {SQLITE_DBCONFIG_ENABLE_VIEW, SQLITE_DBCONFIG_ENABLE_TRIGGER, SQLITE_DBCONFIG_TRUSTED_SCHEMA})
        Check(raw, sqlite3_db_config(raw, option, 0, nullptr));
    Check(raw, sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr));
    Check(raw, sqlite3_busy_timeout(raw, kUntrustedBusyTimeoutMs));
    sqlite3_progress_handler(raw, kStepsPerTick, &Database::SpendWork, this);
    untrusted_ = true;
}

void Database::RenewWorkBudget() { workLeft_ = kUntrustedTicksPerTransaction; }

int Database::SpendWork(void* database)
{
    auto* self = static_cast<Database*>(database);
    return --self->workLeft_ < 0 ? 1 : 0;
}

bool Database::SchemaEquals(Database& reference)
{
    constexpr char kSchema[] = "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name";
    const auto rows = [&](Database& db) {
        std::vector<std::u16string> texts;
        Statement schema = db.Prepare(kSchema);
        while (schema.Step()) {
            for (int column = 0; column < 4; ++column)
                texts.push_back(schema.Text(column));
        }
        return texts;
    };
    return rows(*this) == rows(reference);
}

void Database::SetJournalModeWal()
{
    // Switching a new file to WAL needs a moment with no other connection inside it; the busy
    // handler does not cover that step, so it is retried within the same time-out.
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(untrusted_ ? kUntrustedBusyTimeoutMs : kBusyTimeoutMs);
    while (true) {
        Statement pragma = Prepare("PRAGMA journal_mode = WAL");
        try {
            if (pragma.Step() && pragma.Text(0) == u"wal")
                return;
        } catch (const StoreFailure& failure) {
            if ((failure.code() & 0xFF) != SQLITE_BUSY && (failure.code() & 0xFF) != SQLITE_LOCKED)
                throw;
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw StoreFailure(SQLITE_BUSY, "registry store: cannot switch to WAL mode");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Statement Database::Prepare(const char* sql)
{
    auto it = statements_.find(std::string_view(sql));
    if (it == statements_.end()) {
        sqlite3_stmt* raw = nullptr;
        Check(db_.get(), sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr));
        it = statements_.emplace(sql, std::unique_ptr<sqlite3_stmt, FinalizeStatement>(raw)).first;
    }
    sqlite3_reset(it->second.get());
    sqlite3_clear_bindings(it->second.get());
    return Statement(db_.get(), it->second.get());
}

bool Database::WriteSnapshot(int fd)
{
    sqlite3_int64 size = 0;
    std::unique_ptr<unsigned char, decltype(&sqlite3_free)> image(sqlite3_serialize(db_.get(), "main", &size, 0),
                                                                  &sqlite3_free);
    if (!image || size <= static_cast<sqlite3_int64>(kReadVersionOffset)) {
        errno = ENOMEM;
        return false;
    }
    // The image is whole without the WAL; marked as a rollback-journal file, it needs none.
    image.get()[kWriteVersionOffset] = kRollbackJournal;
    image.get()[kReadVersionOffset] = kRollbackJournal;
    return WriteAll(fd, image.get(), static_cast<std::size_t>(size));
}

std::int64_t Database::SchemaVersion()
{
    Statement version = Prepare("PRAGMA user_version");
    return version.Step() ? version.Int(0) : 0;
}

void Database::SetSchemaVersion(std::int64_t version)
{
    const std::string sql = "PRAGMA user_version = " + std::to_string(version);
    Execute(sql.c_str());
}

std::int64_t Database::LastInsertId() const { return sqlite3_last_insert_rowid(db_.get()); }

int Database::Changes() const { return sqlite3_changes(db_.get()); }

std::int64_t Database::TotalChanges() const { return sqlite3_total_changes64(db_.get()); }

void Database::Execute(const char* sql) { Check(db_.get(), sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr)); }

Transaction::Transaction(Database& db, Mode mode) : db_(db)
{
    if (db_.untrusted_)
        db_.RenewWorkBudget();
    // Prepared once per connection: parsing these words again costs more than a small read.
    db_.Prepare(mode == Mode::Write ? "BEGIN IMMEDIATE" : "BEGIN").Run();
}

Transaction::~Transaction()
{
    if (!open_)
        return;
    try {
        db_.Prepare("ROLLBACK").Run();
    } catch (...) {
        // Not prepared (out of memory) or failed: the plain call, whose failure leaves nothing open.
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::Commit()
{
    db_.Prepare("COMMIT").Run();
    open_ = false;
}

} // namespace platform::registry
