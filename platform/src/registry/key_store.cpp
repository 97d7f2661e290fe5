// The registry's tables: keys (a tree of ids) and their values, addressed by key id.
#include "key_store.h"

#include <chrono>

namespace platform::registry {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;

std::int64_t NowAsFileTime()
{
    auto sinceUnix = std::chrono::system_clock::now().time_since_epoch();
    return kFileTimeUnixEpoch + std::chrono::duration_cast<std::chrono::nanoseconds>(sinceUnix).count() / 100;
}

StoredValue ValueFromRow(Statement& row)
{
    auto data = row.Blob(2);
    return StoredValue{row.Text(0), static_cast<DWORD>(row.Int(1)), std::vector<BYTE>(data.begin(), data.end())};
}

} // namespace

void KeyStore::EnsureSchema()
{
    // AUTOINCREMENT keeps ids unique for the life of the file. Trees are deleted as a whole
    // (DeleteKey), not by cascading from the parent: a cascade's depth is limited.
    db_.Execute("CREATE TABLE IF NOT EXISTS keys ("
                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                " parent INTEGER REFERENCES keys(id),"
                " name TEXT NOT NULL,"
                " folded BLOB NOT NULL,"
                " written INTEGER NOT NULL,"
                " UNIQUE (parent, folded))");
    db_.Execute("CREATE TABLE IF NOT EXISTS vals ("
                " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
                " name TEXT NOT NULL,"
                " folded BLOB NOT NULL,"
                " type INTEGER NOT NULL,"
                " data BLOB NOT NULL,"
                " UNIQUE (key, folded))");
    auto root = db_.Prepare("INSERT OR IGNORE INTO keys (id, parent, name, folded, written)"
                            " VALUES (?1, NULL, ?2, ?3, ?4)");
    for (auto [id, name] : {std::pair{kMachineRoot, u"HKEY_LOCAL_MACHINE"}, std::pair{kUsersRoot, u"HKEY_USERS"}}) {
        root.Bind(1, id).Bind(2, name).BindBlob(3, FoldedName(name)).Bind(4, NowAsFileTime()).Run();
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
    return db_.Prepare("SELECT 1 FROM keys WHERE id = ?1").Bind(1, key).Step();
}

KeyId KeyStore::FindChild(KeyId parent, std::u16string_view name)
{
    auto row = db_.Prepare("SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
    row.Bind(1, parent).BindBlob(2, FoldedName(name));
    return row.Step() ? row.Int(0) : kNoKey;
}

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

KeyId KeyStore::CreateChild(KeyId parent, std::u16string_view name)
{
    auto insert = db_.Prepare("INSERT INTO keys (parent, name, folded, written) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, parent).Bind(2, name).BindBlob(3, FoldedName(name)).Bind(4, NowAsFileTime()).Run();
    KeyId id = db_.LastInsertId();
    Touch(parent);
    return id;
}

std::vector<std::u16string> KeyStore::ChildNames(KeyId parent)
{
    std::vector<std::u16string> names;
    auto rows = db_.Prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY folded");
    rows.Bind(1, parent);
    while (rows.Step())
        names.push_back(rows.Text(0));
    return names;
}

std::optional<std::u16string> KeyStore::ChildAt(KeyId parent, DWORD index)
{
    auto row = db_.Prepare("SELECT name FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2");
    row.Bind(1, parent).Bind(2, index);
    if (!row.Step())
        return std::nullopt;
    return row.Text(0);
}

bool KeyStore::HasChildren(KeyId parent)
{
    return db_.Prepare("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1").Bind(1, parent).Step();
}

void KeyStore::DeleteKey(KeyId key)
{
    auto parent = db_.Prepare("SELECT parent FROM keys WHERE id = ?1");
    parent.Bind(1, key);
    KeyId parentId = parent.Step() ? parent.Int(0) : kNoKey;
    db_.Prepare("WITH RECURSIVE tree(id) AS (SELECT ?1"
                " UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
                " DELETE FROM keys WHERE id IN tree")
        .Bind(1, key)
        .Run();
    if (parentId != kNoKey)
        Touch(parentId);
}

void KeyStore::Clear(KeyId key)
{
    db_.Prepare("WITH RECURSIVE tree(id) AS (SELECT id FROM keys WHERE parent = ?1"
                " UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
                " DELETE FROM keys WHERE id IN tree")
        .Bind(1, key)
        .Run();
    db_.Prepare("DELETE FROM vals WHERE key = ?1").Bind(1, key).Run();
    Touch(key);
}

std::optional<StoredValue> KeyStore::ReadValue(KeyId key, std::u16string_view name)
{
    auto row = db_.Prepare("SELECT name, type, data FROM vals WHERE key = ?1 AND folded = ?2");
    row.Bind(1, key).BindBlob(2, FoldedName(name));
    if (!row.Step())
        return std::nullopt;
    return ValueFromRow(row);
}

std::optional<StoredValue> KeyStore::ValueAt(KeyId key, DWORD index)
{
    auto row = db_.Prepare("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2");
    row.Bind(1, key).Bind(2, index);
    if (!row.Step())
        return std::nullopt;
    return ValueFromRow(row);
}

void KeyStore::WriteValue(KeyId key, std::u16string_view name, DWORD type, std::span<const BYTE> data)
{
    // An existing value keeps its name's case and its place in the enumeration.
    auto upsert = db_.Prepare("INSERT INTO vals (key, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
                              " ON CONFLICT (key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    upsert.Bind(1, key).Bind(2, name).BindBlob(3, FoldedName(name)).Bind(4, type).BindBlob(5, data).Run();
    Touch(key);
}

bool KeyStore::DeleteValue(KeyId key, std::u16string_view name)
{
    db_.Prepare("DELETE FROM vals WHERE key = ?1 AND folded = ?2").Bind(1, key).BindBlob(2, FoldedName(name)).Run();
    bool deleted = db_.Changes() > 0;
    if (deleted)
        Touch(key);
    return deleted;
}

ValueSummary KeyStore::SummariseValues(KeyId key)
{
    auto row = db_.Prepare("SELECT count(*), ifnull(max(length(CAST(name AS BLOB))), 0), ifnull(max(length(data)), 0)"
                           " FROM vals WHERE key = ?1");
    row.Bind(1, key).Step();
    return ValueSummary{static_cast<DWORD>(row.Int(0)), static_cast<DWORD>(row.Int(1) / 2),
                        static_cast<DWORD>(row.Int(2))};
}

std::int64_t KeyStore::LastWriteTime(KeyId key)
{
    auto row = db_.Prepare("SELECT written FROM keys WHERE id = ?1");
    row.Bind(1, key);
    return row.Step() ? row.Int(0) : 0;
}

void KeyStore::Touch(KeyId key)
{
    db_.Prepare("UPDATE keys SET written = ?2 WHERE id = ?1").Bind(1, key).Bind(2, NowAsFileTime()).Run();
}

} // namespace platform::registry
