// Registry trees: enumeration of subkeys and values, key information, deleting keys and trees.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "registry_fixture.h"

namespace {

using registry_testing::RegistryTest;
using registry_testing::SubkeyNames;
using Names = std::vector<std::u16string>;

// Stores a four-byte REG_DWORD through an open handle. ASSERT_EQ returns from the function it
// stands in, so a failed write ends this helper and marks the test as failed, but the calling test
// runs on.
void SetDword(HKEY key, const char16_t* name, DWORD value)
{
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
}

TEST_F(RegistryTest, SubkeysEnumerateInCaseInsensitiveOrderKeepingTheirCase)
{
    HKEY parent = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Class");
    for (auto name : {u"0002", u"beta", u"Alpha", u"0010", u"_under"})
        Create(parent, name);
    // The underscore sets the order apart from its near relatives. It comes after the letters only
    // if names are compared in upper case ('B' is 0x42, '_' is 0x5F); lower case would put it
    // before "Alpha", and plain code unit order would put it between "Alpha" and "beta".
    EXPECT_EQ(SubkeyNames(parent), (Names{u"0002", u"0010", u"Alpha", u"beta", u"_under"}));
}

TEST_F(RegistryTest, EnumerationAnswersMoreDataForAShortBufferAndNoMoreItemsAtTheEnd)
{
    HKEY parent = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Class");
    Create(parent, u"ABCD");
    // Filled with z so that a missing terminator shows: four characters written without a NUL
    // would read back as "ABCDzzz".
    char16_t name[8] = u"zzzzzzz";
    DWORD length = 4; // no room for the NUL
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // Five is the exact fit for "ABCD" and its NUL. The length is both input and output, so it is
    // set again before a call that relies on it.
    length = 5;
    FILETIME written{};
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, &written), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"ABCD");
    // On success the length excludes the NUL, so five goes in and four comes out.
    EXPECT_EQ(length, 4u);
    // A FILETIME counts 100 ns steps from 1601 and its low half wraps after about 429 seconds, so
    // a present-day time has a non-zero high half.
    EXPECT_NE(written.dwHighDateTime, 0u);
    length = 8;
    // The only subkey has index 0, so index 1 is the first one past the end.
    EXPECT_EQ(RegEnumKeyExW(parent, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // KEY_QUERY_VALUE does not include the right to enumerate subkeys. Index 0 does exist, so the
    // refusal comes from the handle's access and not from the index.
    HKEY queryOnly = Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\Class", KEY_QUERY_VALUE);
    EXPECT_EQ(RegEnumKeyExW(queryOnly, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, ValuesEnumerateInTheOrderTheyWereFirstSet)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Counters");
    SetDword(key, u"Zeta", 1);
    SetDword(key, u"Alpha", 2);
    SetDword(key, u"Mid", 3);
    SetDword(key, u"ZETA", 4); // replaces, keeps its place and first spelling

    struct Seen {
        std::u16string name;
        DWORD type;
        DWORD value;
    };
    std::vector<Seen> seen;
    // The loop has no bound of its own. It ends at ERROR_NO_MORE_ITEMS, and the assertion on the
    // status leaves the test on any other error, so a failing call cannot make it spin.
    for (DWORD index = 0;; ++index) {
        char16_t name[16];
        // Both sizes are overwritten by the call, so they must start from the full capacity again
        // for each value.
        DWORD nameLength = 16, type = 0, value = 0, size = 4;
        LSTATUS status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                       &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        seen.push_back({std::u16string(name, nameLength), type, value});
    }
    // Four writes give three values because "ZETA" replaced "Zeta". This has to be fatal, since
    // the lines below index into the vector.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, u"Zeta");
    EXPECT_EQ(seen[0].value, 4u);
    EXPECT_EQ(seen[1].name, u"Alpha");
    EXPECT_EQ(seen[2].name, u"Mid");
    EXPECT_EQ(seen[2].type, DWORD{REG_DWORD});

    char16_t name[16];
    DWORD nameLength = 16;
    // Two bytes cannot hold the four-byte value at index 1, so the call fails but still reports
    // the size that is needed.
    BYTE small[2];
    DWORD size = 2;
    EXPECT_EQ(RegEnumValueW(key, 1, name, &nameLength, nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
}

TEST_F(RegistryTest, QueryInfoCountsSubkeysAndValuesWithTheirLongestSizes)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Info");
    Create(key, u"Short");
    Create(key, u"LongerName");
    SetDword(key, u"A", 1);
    BYTE blob[9] = {};
    ASSERT_EQ(RegSetValueExW(key, u"Bigger", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);

    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxValueName,
                               &maxValue, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    // Name lengths are in characters without the NUL: "LongerName" has 10 and "Short" has 5.
    EXPECT_EQ(maxSubKey, 10u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxValueName, 6u);
    // The longest data is counted in bytes and need not belong to the longest name; here the
    // 9-byte blob beats the 4-byte DWORD.
    EXPECT_EQ(maxValue, 9u);
    EXPECT_NE(written.dwHighDateTime, 0u);
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeysAndHiveRoots)
{
    HKEY parent = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Doomed");
    Create(parent, u"Child");
    // The child blocks the deletion. The same call succeeds further down, once the child is gone.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Doomed"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(parent, u"child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, u"Child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Doomed"), ERROR_SUCCESS);
    EXPECT_EQ(TryOpen(HKEY_LOCAL_MACHINE, u"SYSTEM\\Doomed"), ERROR_FILE_NOT_FOUND);

    // An empty subkey name means the key of the handle itself, which here is a hive root. The
    // user's key directly below HKEY_USERS counts as a root too.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_USERS, platform::CurrentUserSid().c_str()), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);
    // Null is an invalid argument for RegDeleteKeyW, while RegDeleteTreeW accepts it as the key
    // itself and refuses above only because that key is a root.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelowAndNullKeepsTheKeyItself)
{
    HKEY appId = Create(HKEY_CLASSES_ROOT, u"AppID");
    HKEY program = Create(appId, u"scanhalsvc_0000_D.exe\\Deep\\Deeper");
    SetDword(program, u"x", 1);
    Create(appId, u"Sibling");
    // The name is given in another case than at creation, and the tree below it is two levels deep
    // with a value at the bottom.
    EXPECT_EQ(RegDeleteTreeW(appId, u"SCANHALSVC_0000_D.EXE"), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(appId), (Names{u"Sibling"}));
    EXPECT_EQ(RegDeleteTreeW(appId, u"scanhalsvc_0000_D.exe"), ERROR_FILE_NOT_FOUND);

    // Gives the key a value beside its remaining subkey, so that the null form has one of each to
    // remove.
    SetDword(appId, u"v", 1);
    EXPECT_EQ(RegDeleteTreeW(appId, nullptr), ERROR_SUCCESS);
    // Both counts start at 1 so that the zeros below must have been written by the call. That the
    // query works on the same handle shows the key itself survived.
    DWORD subKeys = 1, values = 1;
    ASSERT_EQ(RegQueryInfoKeyW(appId, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
}

TEST_F(RegistryTest, DeleteTreeRemovesATreeDeeperThanAnyCascadeLimit)
{
    std::u16string deep = u"x";
    // Starts at 1 because the string already holds one component, which makes 1100 nested keys
    // below "Deep".
    for (int level = 1; level < 1100; ++level)
        deep += u"\\x";
    Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Deep\\" + deep, KEY_READ);
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Deep"), ERROR_SUCCESS);
    EXPECT_EQ(TryOpen(HKEY_LOCAL_MACHINE, u"SYSTEM\\Deep"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandlesOfDeletedKeysAnswerKeyDeletedEvenWhenTheNameIsReused)
{
    HKEY below = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Gone\\Below");
    HKEY gone = Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\Gone", KEY_ALL_ACCESS);
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Gone"), ERROR_SUCCESS);
    // Builds the same path again, so a handle that merely remembered its path would now find a
    // live key.
    Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Gone\\Below");

    DWORD one = 1;
    char16_t name[8];
    DWORD length = 8;
    HKEY sub = nullptr;
    EXPECT_EQ(RegQueryValueExW(below, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExW(gone, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyExW(gone, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // "Below" exists again under the new "Gone", so this open would succeed if the old handle had
    // moved over to the new key.
    EXPECT_EQ(RegOpenKeyExW(gone, u"Below", 0, KEY_READ, &sub), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyExW(gone, u"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
    // Closing such a handle is still fine (the fixture closes both).
}

} // namespace
