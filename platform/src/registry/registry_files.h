// The registry's files and the transactions of one call on them.
//
// <root>/registry.db holds the machine's keys (HKLM, and the keys of HKEY_USERS that are no
// account's hive, such as .DEFAULT): written by the root's owner, readable by every user of a
// shared root (mode 0644, its journal as well). Each account's hive, HKEY_USERS\<SID>, is a file
// of its own, <root>/hives/<SID>.db, mode 0600 with its journal, owned by the user whose hive it
// is: no other user can read it, and root can. A hive file is used only when it is the caller's
// own, or, for root, owned by the user its SID names; any other (another user made the name
// first) is refused. Not thread-safe (the registry's session serialises every call).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

    // Opens the machine's file, creating it (and its tables) when this user may; throws
    // StoreFailure.
    explicit RegistryFiles(std::filesystem::path root);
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

    std::optional<int> FindOpenHive(const std::string& fileName) const;
    int OpenHive(const std::string& fileName, std::u16string_view name, bool creating);

    std::filesystem::path root_;
    std::vector<std::unique_ptr<OpenFile>> files_; // by slot
    std::optional<Mode> callMode_;
};

} // namespace platform::registry
