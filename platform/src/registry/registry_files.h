// The registry's files and the transactions of one call on them.
//
// <root>/registry.db holds the machine's keys (HKLM, and the keys of HKEY_USERS that are no
// account's hive, such as .DEFAULT): the root's owner's alone (mode 0600, its journal as well),
// so no other user can lock it and hold up the owner's calls. In a root that other users may
// enter, the owner publishes a whole copy, <root>/registry-copy.db (0644), made under a new name
// and renamed into place, after each call that changed the machine's keys and at its first
// call once the root is open to them; every other user reads the machine's keys from that
// copy, without locks, and picks up a newer one at its next call.
//
// Each account's hive, HKEY_USERS\<SID>, lives in a folder of its own, <root>/hives/<SID>/
// (0700, owned by the user whose hive it is), as hive.db with its journal: nobody else can
// read it or make a name beside it, and root can. A hive folder is used only when it is the
// caller's own, or, for root, owned by the user its SID names; it is opened once and its files
// are reached through that descriptor, so its owner cannot swap it meanwhile. When another user
// took a hive's name first, its user keeps the hive in a stand-in folder "<SID>.<unguessable>"
// of its own, which root finds too; without one, root moves the name aside and makes the hive
// afresh. A user who is not root makes only its own hive.
// Another user's hive is untrusted input to root: a reading call reads a private copy (made
// again when the files change), so no lock of that user's holds it up; a writing call uses the
// file with short busy waits; either way the file's tables must be exactly the registry's (no
// view, no trigger), and each transaction's work is bounded.
// Not thread-safe (the registry's session serialises every call).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "sqlite_db.h"

namespace platform::registry {

// A hive this user may not use (another user's, or a name taken by another user).
class HiveRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether a child of HKEY_USERS with this name is an account's hive ("S-" and then digits and
// dashes), kept in a file of its own.
bool IsAccountHiveName(std::u16string_view name);

class RegistryFiles {
public:
    using Mode = Transaction::Mode;
    static constexpr int kMachineSlot = 0;

    // Opens the machine's file, creating it when this user may (it is then the owner), else the
    // owner's published copy; throws StoreFailure.
    explicit RegistryFiles(std::filesystem::path root);

    // Whether this user owns the machine's keys (writes them) rather than reading their copy.
    bool OwnsMachineKeys() const { return owner_; }
    // Whether the machine's file still needs its tables and fixed keys: then, in one writing
    // call, CreateMachineTables, the fixed keys, and MarkMachineSchemaMade.
    bool MachineSchemaMissing();
    void CreateMachineTables();
    void MarkMachineSchemaMade();
    ~RegistryFiles();
    RegistryFiles(const RegistryFiles&) = delete;
    RegistryFiles& operator=(const RegistryFiles&) = delete;

    // One call: each file's transaction begins when the call first uses it (writing where this
    // user may write the file), and all are committed together or rolled back at EndCall.
    void BeginCall(Mode mode);
    void CommitCall();
    void EndCall();

    // The connection of a slot (kMachineSlot or a hive's), inside the call's transaction.
    Database& InSlot(int slot);
    // The slot of the hive named `name` (an account hive name), opening its file, or with
    // `create` making it; nullopt when it has no file. Throws HiveRefused.
    std::optional<int> HiveSlot(std::u16string_view name, bool create);
    // The names of the hives that have a file (whoever's they are).
    std::vector<std::u16string> HiveNames() const;

private:
    struct OpenFile;

    std::optional<int> FindOpenHive(const std::string& folderName) const;
    // Opens the hive's file; with `creating`, makes what is missing first. Nullopt: root found
    // the name taken by another user (and did not create).
    std::optional<int> OpenHive(const std::string& folderName, std::u16string_view name, bool creating);
    // The connection the current call uses for the file: for another user's hive, the copy in
    // a reading call (made again when the files changed), else the file itself.
    Database& ConnectionOf(OpenFile& file);
    void RefreshCopy(OpenFile& file);
    // Refuses another user's hive whose tables are not exactly the registry's.
    void CheckOtherUsersHive(const OpenFile& file, Database& db);
    // The owner's: writes the copy other users read when the root is open to them and the
    // copy is older than what this process last saw.
    void PublishIfShared();
    void PublishMachineCopy();
    // A reader's: reopens the owner's copy when a newer one replaced it.
    void FollowMachineCopy(OpenFile& machine);

    std::filesystem::path root_;
    bool owner_ = false;
    std::vector<std::unique_ptr<OpenFile>> files_; // by slot
    std::optional<Mode> callMode_;
    std::int64_t machineChangesAtBegin_ = 0;
    bool copyCurrent_ = false; // the copy in place holds this process's latest view
    ino_t copyInode_ = 0; // the copy a reader has open
};

} // namespace platform::registry
