// A thin RAII layer over one SQLite connection: cached prepared statements and transactions.
//
// Not thread-safe: the registry serialises every use of a connection with its own mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/types.h>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::registry {

// An SQLite call failed; `code` is SQLite's extended result code.
class StoreFailure : public std::runtime_error {
public:
    StoreFailure(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// A prepared statement, reset and unbound each time it is handed out. Parameters count from 1,
// columns from 0.
class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    ~Statement(); // resets, so no statement keeps a read open past its use
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, std::u16string_view text);
    Statement& BindBlob(int index, std::span<const std::uint8_t> bytes);
    Statement& BindBlob(int index, std::string_view bytes);

    // Steps once: true while a row is available.
    bool Step();
    // Steps to completion (statements that return no rows).
    void Run();
    // Makes the statement ready to be bound and run again.
    void Reset();

    std::int64_t Int(int column) const;
    std::u16string Text(int column) const;
    std::span<const std::uint8_t> Blob(int column) const; // valid until the next Step

private:
    [[noreturn]] void Fail(int code) const;

    sqlite3* db_;
    sqlite3_stmt* statement_;
};

// One connection to a database file, in WAL mode with a busy time-out, so several processes
// and connections can use the file at once.
class Database {
public:
    // Opens (creating when missing) the file; throws StoreFailure. A path through an open
    // folder ("/proc/self/fd/N/name", see PathInFolder) is kept as it is, so the file and its
    // journals are found in that folder even when its name is moved meanwhile. `untrusted`: a
    // file another user can write, guarded from the start (GuardAsUntrusted).
    explicit Database(const std::filesystem::path& file, bool untrusted = false);
    // Opens for reading a file that is never changed in place, only replaced whole (a
    // snapshot): no locks, no journal, so its readers cannot hold up anyone. Throws StoreFailure.
    static std::unique_ptr<Database> OpenSnapshot(const std::filesystem::path& file);
    // A private copy in memory of the database `name` of the folder `folderFd`, with what its
    // WAL holds, read without taking any lock of the file's or its journals'. Each file must be
    // a regular file of `owner` and at most kMaxCopiedFileBytes long. Throws StoreFailure.
    static std::unique_ptr<Database> CopyOf(int folderFd, const std::string& name, uid_t owner);
    static constexpr std::int64_t kMaxCopiedFileBytes = 8 << 20;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Prepares a statement once per connection and returns it reset for a new use.
    Statement Prepare(const char* sql);
    void Execute(const char* sql);

    // Writes the file's content as this connection sees it (inside a transaction: consistent)
    // to fd, as a database without a journal, which OpenSnapshot can read. False with errno set.
    bool WriteSnapshot(int fd);

    // For a file another user can write: views and triggers are off, the schema is not
    // trusted, busy waits are short and each transaction may run a bounded amount of work
    // (an endless query fails with SQLITE_INTERRUPT).
    void GuardAsUntrusted();
    // Whether the file's tables, indexes and their SQL are exactly `reference`'s (no view, no
    // trigger, nothing more or less).
    bool SchemaEquals(Database& reference);
    // An empty connection in memory, for a reference schema.
    static std::unique_ptr<Database> InMemory();

    // The schema's version this program stamped on the file (0 for a new file) and its setter.
    std::int64_t SchemaVersion();
    void SetSchemaVersion(std::int64_t version);

    std::int64_t LastInsertId() const;
    // Rows changed by the last statement.
    int Changes() const;
    // Rows changed through this connection since it was opened.
    std::int64_t TotalChanges() const;
    sqlite3* handle() const { return db_.get(); }

private:
    Database() = default;

    struct CloseDatabase {
        void operator()(sqlite3* db) const;
    };
    struct FinalizeStatement {
        void operator()(sqlite3_stmt* statement) const;
    };

    void SetJournalModeWal();
    void RenewWorkBudget();
    static int SpendWork(void* database);

    std::unique_ptr<sqlite3, CloseDatabase> db_;
    std::map<std::string, std::unique_ptr<sqlite3_stmt, FinalizeStatement>, std::less<>> statements_;
    bool untrusted_ = false;
    int workLeft_ = 0; // progress-handler ticks the current transaction may still use
    friend class Transaction;
};

// "/proc/self/fd/<folderFd>/<name>": a path that reaches the open folder itself.
std::string PathInFolder(int folderFd, const std::string& name);

// One transaction: begun on construction, rolled back on destruction unless committed.
// Writing transactions take the write lock at once (BEGIN IMMEDIATE), so two writers wait for
// each other through the busy time-out instead of failing on a lock upgrade.
class Transaction {
public:
    enum class Mode { Read, Write };
    Transaction(Database& db, Mode mode);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();

private:
    Database& db_;
    bool open_ = true;
};

} // namespace platform::registry
