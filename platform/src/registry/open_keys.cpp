// Keys as the entry points see them: what a handle refers to, and how paths below a handle
// are found and created in each hive (including the merged classes view).
#include "open_keys.h"

#include <map>

namespace platform::registry {
namespace {

// The generic bits are only ever requests: GrantedAccess strips them and maps each to concrete key
// rights, so a handle's access never holds them.
constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// These two paths start from different roots: the user's is looked up below kUsersRoot and so
// begins with the SID, the machine's below kMachineRoot.
KeyPath UserClassesPath() { return {CurrentUserSid(), u"Software", u"Classes"}; }
KeyPath MachineClassesPath() { return {u"SOFTWARE", u"Classes"}; }

KeyPath Joined(const KeyPath& first, const KeyPath& second)
{
    KeyPath joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    return joined;
}

OpenKey ChildOf(const OpenKey& parent, const KeyPath& components, View view)
{
    // The child's path is spelled from its hive's root, not from the parent, so the parent's own
    // id plays no part in the lookup. The ids, access and predefined keep their defaults here;
    // Locate fills in the ids and OpenBelow the access.
    OpenKey child;
    child.hive = parent.hive;
    child.path = Joined(parent.path, components);
    // The view is applied to the whole joined path, and before Locate, which looks up the path
    // exactly as it stands.
    ApplyView(child.hive, view, child.path);
    child.view = view;
    return child;
}

// Looks the child's path up in its hive and fills in its ids.
void Locate(KeyStore& store, OpenKey& key)
{
    switch (key.hive) {
    case Hive::Machine: key.id = store.Find(kMachineRoot, key.path); return;
    case Hive::Users: key.id = store.Find(kUsersRoot, key.path); return;
    case Hive::Classes:
        // Both sides are kept because SubkeyNames merges them, while id names the single key that
        // values are read from. For a path of .txt the lookups are <SID>\Software\Classes\.txt and
        // SOFTWARE\Classes\.txt; if both exist, id is the user's.
        key.userSide = store.Find(kUsersRoot, Joined(UserClassesPath(), key.path));
        key.machineSide = store.Find(kMachineRoot, Joined(MachineClassesPath(), key.path));
        key.id = key.userSide != kNoKey ? key.userSide : key.machineSide;
        return;
    }
}

// A new key below the classes root is made beside its nearest existing ancestor: with the
// user's classes when only the user has that ancestor, else with the machine's.
bool NewClassKeyBelongsToUser(KeyStore& store, const KeyPath& path)
{
    KeyPath userPath = Joined(UserClassesPath(), path);
    KeyPath machinePath = Joined(MachineClassesPath(), path);
    // The last component is dropped before the first test because CreateKey calls this only after
    // the full path was found on neither side. For A\B\C it tries A\B, then A, then the two
    // classes roots. The machine is asked first at each depth, so it wins a tie.
    for (std::size_t kept = path.size(); kept-- > 0;) {
        userPath.pop_back();
        machinePath.pop_back();
        if (store.Find(kMachineRoot, machinePath) != kNoKey)
            return false;
        if (store.Find(kUsersRoot, userPath) != kNoKey)
            return true;
    }
    // Reached when neither side has even its classes root, or when path is empty; the machine then
    // gets the key.
    return false;
}

} // namespace

// Pointers of 8 bytes mean a 64-bit process.
View DefaultView() { return sizeof(void*) == 8 ? View::Native64 : View::Wow32; }

View RequestedView(REGSAM desired, View inherited)
{
    // The 32-bit flag would win if both were set, but the entry points that take these flags
    // refuse that combination beforehand.
    if (desired & KEY_WOW64_32KEY)
        return View::Wow32;
    if (desired & KEY_WOW64_64KEY)
        return View::Native64;
    return inherited;
}

REGSAM GrantedAccess(REGSAM desired)
{
    constexpr REGSAM kGenericRights = kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed;
    // Specific rights pass through unchanged and the mapped ones are added. Generic read with
    // KEY_SET_VALUE, for example, gives KEY_READ | KEY_SET_VALUE.
    REGSAM access = desired & ~(kViewFlags | kGenericRights);
    if (desired & (kGenericAll | kMaximumAllowed))
        access |= KEY_ALL_ACCESS;
    if (desired & (kGenericRead | kGenericExecute))
        access |= KEY_READ;
    if (desired & kGenericWrite)
        access |= KEY_WRITE;
    return access;
}

bool ResolvePredefined(KeyStore& store, HKEY key, OpenKey& out)
{
    // Starting from a fresh OpenKey keeps ids or a path from an earlier use of `out` from
    // surviving.
    out = OpenKey{};
    out.predefined = true;
    out.access = KEY_ALL_ACCESS;
    out.view = DefaultView();
    if (key == HKEY_LOCAL_MACHINE) {
        out.hive = Hive::Machine;
    } else if (key == HKEY_USERS) {
        out.hive = Hive::Users;
    } else if (key == HKEY_CURRENT_USER) {
        out.hive = Hive::Users;
        // The current user is just a path below HKEY_USERS, so both ways of reaching the account's
        // hive share the same lookup, and IsRootKey recognises it by its single component.
        out.path = {CurrentUserSid()};
    } else if (key == HKEY_CLASSES_ROOT) {
        out.hive = Hive::Classes;
    } else {
        return false;
    }
    Locate(store, out);
    // Through the classes root itself, values and new keys belong to the machine.
    if (out.hive == Hive::Classes)
        out.id = out.machineSide;
    // True says only that the handle value was recognised. The key itself may still be missing,
    // with id left at kNoKey; readers test for that and WritableKey creates it.
    return true;
}

DWORD FindKey(KeyStore& store, const OpenKey& parent, const KeyPath& components, View view, OpenKey& out)
{
    // `out` is filled in even when the key is missing: CreateKey goes on to use its hive and path.
    out = ChildOf(parent, components, view);
    Locate(store, out);
    return out.id != kNoKey ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD CreateKey(KeyStore& store, const OpenKey& parent, const KeyPath& components, View view, OpenKey& out,
                bool& created)
{
    created = false;
    // An existing key is returned before the access test, so KEY_CREATE_SUB_KEY matters only when
    // something has to be made.
    if (FindKey(store, parent, components, view, out) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    if (!(parent.access & KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;
    switch (out.hive) {
    case Hive::Machine: out.id = store.Create(kMachineRoot, out.path, created); break;
    case Hive::Users: out.id = store.Create(kUsersRoot, out.path, created); break;
    case Hive::Classes:
        // FindKey failed, so both sides are kNoKey here; only the side that receives the key gets
        // an id.
        if (NewClassKeyBelongsToUser(store, out.path)) {
            out.userSide = store.Create(kUsersRoot, Joined(UserClassesPath(), out.path), created);
            out.id = out.userSide;
        } else {
            out.machineSide = store.Create(kMachineRoot, Joined(MachineClassesPath(), out.path), created);
            out.id = out.machineSide;
        }
        break;
    }
    return ERROR_SUCCESS;
}

KeyId WritableKey(KeyStore& store, OpenKey& key)
{
    // Only predefined keys are made on demand. Any other handle was opened on a key that existed,
    // and its id is returned as it is.
    if (key.id != kNoKey || !key.predefined)
        return key.id;
    bool created = false;
    if (key.hive == Hive::Users)
        key.id = store.Create(kUsersRoot, key.path, created);
    else if (key.hive == Hive::Classes)
        key.id = key.machineSide = store.Create(kMachineRoot, MachineClassesPath(), created);
    return key.id;
}

std::vector<std::u16string> SubkeyNames(KeyStore& store, const OpenKey& key)
{
    if (key.hive != Hive::Classes)
        return key.id != kNoKey ? store.ChildNames(key.id) : std::vector<std::u16string>{};
    // The user's keys first, so a name on both sides is spelled as the user's.
    std::map<std::string, std::u16string> byFoldedName;
    // The order of the sides matters: try_emplace keeps the first entry for a folded name and
    // leaves the second name unused.
    for (KeyId side : {key.userSide, key.machineSide}) {
        if (side == kNoKey)
            continue;
        for (auto& name : store.ChildNames(side))
            byFoldedName.try_emplace(FoldedName(name), std::move(name));
    }
    std::vector<std::u16string> names;
    // The map is sorted by folded name, which gives the merged list a stable, case-insensitive
    // order that an index can count in.
    for (auto& entry : byFoldedName)
        names.push_back(std::move(entry.second));
    return names;
}

bool IsRootKey(const OpenKey& key)
{
    // A path of one component below HKEY_USERS is an account's whole hive: <SID> is a root,
    // <SID>\Software is not.
    return key.path.empty() || (key.hive == Hive::Users && key.path.size() == 1);
}

} // namespace platform::registry
