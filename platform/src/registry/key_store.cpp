// The registry's tables: keys (a tree of ids) and their values, addressed by key id across its files.
#include "key_store.h"

#include <algorithm>
#include <chrono>

namespace platform::registry {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;

// An id: the file's slot above kSlotShift, the key's row below.
constexpr int kSlotShift = 40;
// The low 40 bits. Row 5 of slot 2 has the id (2 << 40) | 5, and SlotOf and RowOf take it apart
// again. Row numbers repeat from file to file, so a query takes RowOf(key) and must run on
// FileOf(key).
constexpr KeyId kRowMask = (KeyId(1) << kSlotShift) - 1;
constexpr KeyId kHiveOwnRow = 1; // a hive file's own key

int SlotOf(KeyId key) { return static_cast<int>(key >> kSlotShift); }
KeyId RowOf(KeyId key) { return key & kRowMask; }
KeyId InSlot(int slot, KeyId row) { return (KeyId(slot) << kSlotShift) | row; }

// Expects the columns in the order name, type, data; the queries that feed it must keep that
// order.
StoredValue ValueFromRow(Statement& row)
{
    auto data = row.Blob(2);
    return StoredValue{row.Text(0), static_cast<DWORD>(row.Int(1)), std::vector<BYTE>(data.begin(), data.end())};
}

} // namespace

std::int64_t NowAsFileTime()
{
    auto sinceUnix = std::chrono::system_clock::now().time_since_epoch();
    // The clock's count is brought to nanoseconds and divided by 100, so one second after the Unix
    // epoch adds 10,000,000.
    return kFileTimeUnixEpoch + std::chrono::duration_cast<std::chrono::nanoseconds>(sinceUnix).count() / 100;
}

Database& KeyStore::FileOf(KeyId key) { return files_.InSlot(SlotOf(key)); }

// Tells the children of HKEY_USERS that live in a file of their own from those that are plain
// rows. Lookup and creation both ask here, so that they agree on where a key is.
bool KeyStore::IsHiveOfUsers(KeyId parent, std::u16string_view name)
{
    return parent == kUsersRoot && IsAccountHiveName(name);
}

void KeyStore::EnsureSchema()
{
    // Existing roots are ignored, which lets this run again on a filled file. The ids are bound
    // without RowOf, which agrees with the other queries only while both roots are in slot 0.
    auto root = FileOf(kMachineRoot).Prepare("INSERT OR IGNORE INTO keys (id, parent, name, folded, written)"
                                             " VALUES (?1, NULL, ?2, ?3, ?4)");
    for (auto [id, name] : {std::pair{kMachineRoot, u"HKEY_LOCAL_MACHINE"}, std::pair{kUsersRoot, u"HKEY_USERS"}}) {
        root.Bind(1, id).Bind(2, name).BindBlob(3, FoldedName(name)).Bind(4, NowAsFileTime()).Run();
        // The statement is used for both roots and has to be reset before it is bound again.
        root.Reset();
    }
    // The keys every machine has; the classes roots anchor where new class keys are made.
    bool created = false;
    Create(kMachineRoot, {u"SYSTEM"}, created);
    for (const char16_t* classRoot : {u"AppID", u"CLSID", u"Interface", u"TypeLib"})
        Create(kMachineRoot, {u"SOFTWARE", u"Classes", classRoot}, created);
    for (const char16_t* classRoot : {u"CLSID", u"Interface"})
        Create(kMachineRoot, {u"SOFTWARE", u"Classes", u"WOW6432Node", classRoot}, created);
}

bool KeyStore::Exists(KeyId key)
{
    return FileOf(key).Prepare("SELECT 1 FROM keys WHERE id = ?1").Bind(1, RowOf(key)).Step();
}

KeyId KeyStore::FindChild(KeyId parent, std::u16string_view name)
{
    if (IsHiveOfUsers(parent, name)) {
        // With false the hive is only looked for; a missing one gives kNoKey and is not made.
        std::optional<int> slot = files_.HiveSlot(name, false);
        return slot ? InSlot(*slot, kHiveOwnRow) : kNoKey;
    }
    auto row = FileOf(parent).Prepare("SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
    row.Bind(1, RowOf(parent)).BindBlob(2, FoldedName(name));
    return row.Step() ? InSlot(SlotOf(parent), row.Int(0)) : kNoKey;
}

// An empty path gives back from itself, without a check that it exists.
KeyId KeyStore::Find(KeyId from, const KeyPath& path)
{
    KeyId key = from;
    for (const auto& name : path) {
        if (key == kNoKey)
            break;
        key = FindChild(key, name);
    }
    return key;
}

// Walks down the path and makes what is missing. After the loop created tells about the last
// component alone, and an empty path leaves it false.
KeyId KeyStore::Create(KeyId from, const KeyPath& path, bool& created)
{
    created = false;
    KeyId key = from;
    for (const auto& name : path) {
        KeyId child = FindChild(key, name);
        created = child == kNoKey;
        key = created ? CreateChild(key, name) : child;
    }
    return key;
}

// Does not look for an existing child; Create calls it only after FindChild found none.
KeyId KeyStore::CreateChild(KeyId parent, std::u16string_view name)
{
    if (IsHiveOfUsers(parent, name))
        return InSlot(*files_.HiveSlot(name, true), kHiveOwnRow);
    Database& file = FileOf(parent);
    auto insert = file.Prepare("INSERT INTO keys (parent, name, folded, written) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, RowOf(parent)).Bind(2, name).BindBlob(3, FoldedName(name)).Bind(4, NowAsFileTime()).Run();
    // A child row is put in its parent's file, so the new id takes the parent's slot.
    KeyId id = InSlot(SlotOf(parent), file.LastInsertId());
    // A new subkey counts as a change of its parent.
    Touch(parent);
    return id;
}

std::vector<std::u16string> KeyStore::UsersChildNames()
{
    // Hive names come from the files and the others from rows, so neither source alone has the
    // full order. Sorting by FoldedName gives the order that ORDER BY folded gives elsewhere.
    std::vector<std::u16string> names = files_.HiveNames();
    auto rows = FileOf(kUsersRoot).Prepare("SELECT name FROM keys WHERE parent = ?1");
    rows.Bind(1, RowOf(kUsersRoot));
    while (rows.Step())
        names.push_back(rows.Text(0));
    std::sort(names.begin(), names.end(),
              [](const std::u16string& a, const std::u16string& b) { return FoldedName(a) < FoldedName(b); });
    return names;
}

std::vector<std::u16string> KeyStore::ChildNames(KeyId parent)
{
    if (parent == kUsersRoot)
        return UsersChildNames();
    std::vector<std::u16string> names;
    auto rows = FileOf(parent).Prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY folded");
    rows.Bind(1, RowOf(parent));
    while (rows.Step())
        names.push_back(rows.Text(0));
    return names;
}

// The index counts in folded order and is worked out afresh at each call, so adding or deleting a
// subkey between calls shifts the positions after it. An index past the end gives nullopt.
std::optional<std::u16string> KeyStore::ChildAt(KeyId parent, DWORD index)
{
    if (parent == kUsersRoot) {
        std::vector<std::u16string> names = UsersChildNames();
        return index < names.size() ? std::optional(names[index]) : std::nullopt;
    }
    auto row = FileOf(parent).Prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2");
    row.Bind(1, RowOf(parent)).Bind(2, index);
    if (!row.Step())
        return std::nullopt;
    return row.Text(0);
}

bool KeyStore::HasChildren(KeyId parent)
{
    if (parent == kUsersRoot)
        return !UsersChildNames().empty();
    return FileOf(parent).Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1").Bind(1, RowOf(parent)).Step();
}

void KeyStore::DeleteKey(KeyId key)
{
    Database& file = FileOf(key);
    auto parent = file.Prepare("SELECT parent FROM keys WHERE id = ?1");
    parent.Bind(1, RowOf(key));
    // Read before the deletion, which removes the row that names the parent.
    const KeyId parentRow = parent.Step() ? parent.Int(0) : kNoKey; // a hive's own key has none
    // The tree starts with the key itself and gathers its descendants level by level, so the key
    // goes with them.
    file.Prepare("WITH RECURSIVE tree(id) AS (SELECT ?1"
                 " UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
                 " DELETE FROM keys WHERE id IN tree")
        .Bind(1, RowOf(key))
        .Run();
    if (parentRow != kNoKey)
        Touch(InSlot(SlotOf(key), parentRow));
}

void KeyStore::Clear(KeyId key)
{
    Database& file = FileOf(key);
    // Starts from the children, unlike DeleteKey, so the key's own row and id stay valid for
    // whoever holds them.
    file.Prepare("WITH RECURSIVE tree(id) AS (SELECT id FROM keys WHERE parent = ?1"
                 " UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
                 " DELETE FROM keys WHERE id IN tree")
        .Bind(1, RowOf(key))
        .Run();
    // The key's row remains, so its values need a deletion of their own.
    file.Prepare("DELETE FROM vals WHERE key = ?1").Bind(1, RowOf(key)).Run();
    Touch(key);
}

std::optional<StoredValue> KeyStore::ReadValue(KeyId key, std::u16string_view name)
{
    auto row = FileOf(key).Prepare("SELECT name, type, data FROM vals WHERE key = ?1 AND folded = ?2");
    row.Bind(1, RowOf(key)).BindBlob(2, FoldedName(name));
    if (!row.Step())
        return std::nullopt;
    return ValueFromRow(row);
}

// Values are counted in rowid order, not by name as subkeys are.
std::optional<StoredValue> KeyStore::ValueAt(KeyId key, DWORD index)
{
    auto row =
        FileOf(key).Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
    row.Bind(1, RowOf(key)).Bind(2, index);
    if (!row.Step())
        return std::nullopt;
    return ValueFromRow(row);
}

void KeyStore::WriteValue(KeyId key, std::u16string_view name, DWORD type, std::span<const BYTE> data)
{
    // An existing value keeps its name's case and its place in the enumeration.
    auto upsert =
        FileOf(key).Prepare("INSERT INTO vals (key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
                            " ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    // The conflict is on the folded name: writing "LOCALE" over "Locale" changes type and data in
    // the same row, and the name still reads "Locale".
    upsert.Bind(1, RowOf(key)).Bind(2, name).BindBlob(3, FoldedName(name)).Bind(4, type).BindBlob(5, data).Run();
    Touch(key);
}

bool KeyStore::DeleteValue(KeyId key, std::u16string_view name)
{
    Database& file = FileOf(key);
    file.Prepare("DELETE FROM vals WHERE key = ?1 AND folded = ?2")
        .Bind(1, RowOf(key))
        .BindBlob(2, FoldedName(name))
        .Run();
    // Read before Touch, whose own UPDATE would replace the count. A name that was not there
    // leaves the key's time as it was.
    bool deleted = file.Changes() > 0;
    if (deleted)
        Touch(key);
    return deleted;
}

ValueSummary KeyStore::SummariseValues(KeyId key)
{
    // The longest name is measured in bytes and halved below, which holds for UTF-16 text:
    // "Locale" is 12 bytes, 6 characters. Over no rows max is NULL, which ifnull turns into 0.
    auto row = FileOf(key).Prepare("SELECT count(*), ifnull(max(length(CAST(name AS BLOB))), 0),"
                                   " ifnull(max(length(data)), 0) FROM vals WHERE key = ?1");
    // An aggregate without GROUP BY yields a row even for a key without values, so the result of
    // Step is not needed.
    row.Bind(1, RowOf(key)).Step();
    return ValueSummary{static_cast<DWORD>(row.Int(0)), static_cast<DWORD>(row.Int(1) / 2),
                        static_cast<DWORD>(row.Int(2))};
}

std::int64_t KeyStore::LastWriteTime(KeyId key)
{
    auto row = FileOf(key).Prepare("SELECT written FROM keys WHERE id = ?1");
    row.Bind(1, RowOf(key));
    // A key that no longer exists reads as 0.
    return row.Step() ? row.Int(0) : 0;
}

// Changes this key's time alone, not its ancestors'. For a missing key the UPDATE matches no row
// and does nothing.
void KeyStore::Touch(KeyId key)
{
    FileOf(key)
        .Prepare("UPDATE keys SET written = ?2 WHERE id = ?1")
        .Bind(1, RowOf(key))
        .Bind(2, NowAsFileTime())
        .Run();
}

} // namespace platform::registry
