// Keys and values of the registry: open, create, set, query, delete value, names and errors.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine_root.h"
#include "platform/registry.h"
#include "registry_fixture.h"

namespace {

using registry_testing::RegistryTest;

// Builds a byte vector from ints, so character literals and numbers can be mixed in one list; each
// value is cut to its low 8 bits.
std::vector<BYTE> Bytes(std::initializer_list<int> values)
{
    std::vector<BYTE> bytes;
    for (int v : values)
        bytes.push_back(static_cast<BYTE>(v));
    return bytes;
}

// Reads a value in two calls: the first passes no buffer and learns the size, the second fills a
// vector of that size. Failures are reported with EXPECT because ASSERT cannot be used in a
// function that returns a value. If the first call leaves the size at 0, the result is an empty
// vector.
std::vector<BYTE> Query(HKEY key, const char16_t* name, DWORD* type = nullptr)
{
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, nullptr, &size), ERROR_SUCCESS);
    std::vector<BYTE> data(size);
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, type, data.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, data.size());
    return data;
}

TEST_F(RegistryTest, CreateReportsWhetherTheKeyIsNewAndOpenFindsItAnyCase)
{
    DWORD disposition = 0;
    Create(HKEY_LOCAL_MACHINE, u"Software\\Corvane\\Q480", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD{REG_CREATED_NEW_KEY});
    // The same path in another case and with a trailing backslash must lead to the existing key,
    // not create a second one.
    Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\corvane\\q480\\", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD{REG_OPENED_EXISTING_KEY});
    Open(HKEY_LOCAL_MACHINE, u"software\\CORVANE\\Q480");
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndExactBytes)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test");
    // The type is only a label on the bytes and nothing is checked against it or repaired. Strings
    // without a terminator, a string of three bytes (one and a half UTF-16 units), a two-byte
    // REG_DWORD, empty data and an unknown type number must all come back as written. The null
    // name stands for the key's default value.
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> bytes;
    } cases[] = {
        {u"Terminated", REG_SZ, Bytes({'A', 0, 'B', 0, 0, 0})},
        {u"Unterminated", REG_SZ, Bytes({'A', 0, 'B', 0})},
        {u"OddLength", REG_EXPAND_SZ, Bytes({'%', 0, 'X'})},
        {u"Number", REG_DWORD, Bytes({0x78, 0x56, 0x34, 0x12})},
        {u"ShortDword", REG_DWORD, Bytes({1, 2})},
        {u"Blob", REG_BINARY, Bytes({0, 0xFF, 0, 0x80})},
        {u"Empty", REG_BINARY, {}},
        {u"Odd type", 0x12345, Bytes({9})},
        {nullptr, REG_SZ, Bytes({'d', 0, 0, 0})},
    };
    // All values are written before any is read, so a write that disturbed another value would
    // show up in the second loop.
    for (const auto& c : cases)
        ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size())),
                  ERROR_SUCCESS);
    // Reads go through a second handle, opened with another spelling of the path, so the result
    // does not depend on the handle that wrote the values.
    HKEY reader = Open(HKEY_LOCAL_MACHINE, u"System\\test");
    for (const auto& c : cases) {
        DWORD type = 0;
        EXPECT_EQ(Query(reader, c.name, &type), c.bytes) << (c.name ? "named" : "default");
        EXPECT_EQ(type, c.type);
    }
    // The default value answers to "" as well as to null.
    EXPECT_EQ(Query(reader, u""), Bytes({'d', 0, 0, 0}));
}

TEST_F(RegistryTest, ReplacingAValueKeepsItsNameButTakesTheNewTypeAndData)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test");
    DWORD four = 4;
    ASSERT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&four), 4), ERROR_SUCCESS);
    // The letter x and its NUL in UTF-16 make four bytes, the same size as the DWORD being
    // replaced, so only the type and the content can tell old from new.
    auto text = Bytes({'x', 0, 0, 0});
    ASSERT_EQ(RegSetValueExW(key, u"COUNT", 0, REG_SZ, text.data(), 4), ERROR_SUCCESS);
    DWORD type = 0;
    // A third spelling of the name finds the value that was written as "Count" and then "COUNT".
    EXPECT_EQ(Query(key, u"count", &type), text);
    EXPECT_EQ(type, DWORD{REG_SZ});
}

TEST_F(RegistryTest, QueryProbesTheSizeAndAnswersMoreDataWhenTheBufferIsShort)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test");
    auto bytes = Bytes({1, 2, 3, 4, 5, 6});
    ASSERT_EQ(RegSetValueExW(key, u"V", 0, REG_BINARY, bytes.data(), 6), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // A null buffer with a size pointer is a question about the size and succeeds. It is not
    // treated as a buffer that is too short.
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);

    // 0xEE does not occur in the stored bytes, so even a partial copy into the buffer would be
    // visible.
    BYTE buffer[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // Claims four bytes although the array has six. The call must go by this number, and on
    // failure it replaces it with the six bytes needed.
    size = 4;
    type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(type, DWORD{REG_BINARY});
    EXPECT_EQ(buffer[0], 0xEE) << "a short buffer is left untouched";

    size = 6;
    // A size that fits exactly is enough, and the type pointer may be left null.
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 6), bytes);
    // Existence check with no outputs at all.
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeleteValueRemovesOnlyThatValue)
{
    // The handle is used for the deletions, while the helpers below reach the same key by its
    // path, so both ways must see the same values.
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Corvane\\FWUpdater\\Q480");
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_CURRENT_USER, u"Software\\Corvane\\FWUpdater\\Q480", u"NotAsking", 2),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_CURRENT_USER, u"Software\\Corvane\\FWUpdater\\Q480", u"Other", 1),
              ERROR_SUCCESS);
    // The name is matched without regard to case. The second deletion, in the original spelling,
    // then finds nothing left.
    EXPECT_EQ(RegDeleteValueW(key, u"notasking"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"NotAsking"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(key, u"NotAsking", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // The neighbouring value must survive the deletion with its number unchanged.
    EXPECT_EQ(platform::RegistryReadDword(HKEY_CURRENT_USER, u"Software\\Corvane\\FWUpdater\\Q480", u"Other"), 1u);
}

TEST_F(RegistryTest, HelpersReadStringsWithoutTheirTerminatorAndRefuseOtherTypes)
{
    ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test", u"Path", u"C:\\x"), ERROR_SUCCESS);
    EXPECT_EQ(platform::RegistryReadString(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test", u"Path"), u"C:\\x");
    HKEY key = Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test");
    DWORD type = 0;
    // "C:\x" is four characters, and with the NUL that makes five UTF-16 units, or 10 bytes. The
    // string helper above returned it without the NUL.
    EXPECT_EQ(Query(key, u"Path", &type).size(), 10u) << "stored with its terminating NUL";
    // A value of the wrong type and a missing key both give nullopt, so a caller cannot tell the
    // two apart from the result.
    EXPECT_EQ(platform::RegistryReadDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test", u"Path"), std::nullopt);
    EXPECT_EQ(platform::RegistryReadString(HKEY_LOCAL_MACHINE, u"SYSTEM\\Missing", u"Path"), std::nullopt);
}

TEST_F(RegistryTest, CurrentUserIsTheUsersKeyOfTheCurrentSid)
{
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_CURRENT_USER, u"Control Panel\\International", u"Locale", 7),
              ERROR_SUCCESS);
    // The user's hive sits under HKEY_USERS with the SID as its name, so a value written through
    // HKEY_CURRENT_USER must be readable by this longer path.
    std::u16string path = platform::CurrentUserSid() + u"\\Control Panel\\International";
    EXPECT_EQ(platform::RegistryReadDword(HKEY_USERS, path, u"Locale"), 7u);
}

TEST_F(RegistryTest, BadArgumentsAnswerWindowsErrors)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test");
    // Starts as a non-null dummy so that the last check can tell a handle that was cleared from
    // one that was never written.
    HKEY out = reinterpret_cast<HKEY>(1);
    // Both names are exactly one character over their limit: 256 against 255 for a key component,
    // and 16384 against 16383 for a value name.
    std::u16string longName(256, u'k');
    std::u16string longValue(16384, u'v');
    // The calls run while the table is being built, in the order of its rows, and each row keeps
    // the status it got. The loop afterwards only compares, so one wrong status does not keep the
    // others from being reported.
    struct Case {
        const char* what;
        LSTATUS result;
        LSTATUS expected;
    } cases[] = {
        {"missing key", RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Nothing", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND},
        {"leading backslash", RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\SYSTEM", 0, KEY_READ, &out), ERROR_BAD_PATHNAME},
        {"doubled backslash", RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\\\Test", 0, KEY_READ, &out),
         ERROR_BAD_PATHNAME},
        {"component over 255", RegCreateKeyExW(key, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                                               nullptr),
         ERROR_INVALID_PARAMETER},
        {"value name over 16383", RegSetValueExW(key, longValue.c_str(), 0, REG_BINARY, nullptr, 0),
         ERROR_INVALID_PARAMETER},
        {"unknown handle", RegOpenKeyExW(reinterpret_cast<HKEY>(0x7770), u"x", 0, KEY_READ, &out),
         ERROR_INVALID_HANDLE},
        {"close unknown", RegCloseKey(reinterpret_cast<HKEY>(0x7770)), ERROR_INVALID_HANDLE},
        {"query unknown", RegQueryValueExW(nullptr, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE},
        {"missing value", RegQueryValueExW(key, u"none", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND},
        {"data without size", RegQueryValueExW(key, u"none", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), nullptr),
         ERROR_INVALID_PARAMETER},
        {"null data with a size", RegSetValueExW(key, u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER},
        {"null result", RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER},
        {"null subkey to create", RegCreateKeyExW(key, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
         ERROR_INVALID_PARAMETER},
        {"both views", RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM", 0, KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY,
                                     &out),
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(out, nullptr) << "a failed open leaves no handle";
}

TEST_F(RegistryTest, AHandleDoesOnlyWhatItWasOpenedFor)
{
    Create(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test");
    // KEY_READ covers querying and enumerating but neither setting values nor creating subkeys.
    // KEY_SET_VALUE covers setting alone, so each handle can do what the other cannot.
    HKEY reader = Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test", KEY_READ);
    HKEY writer = Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test", KEY_SET_VALUE);
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(reader, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExW(writer, u"x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_SUCCESS);
    // The value exists by now, since the same handle has just written it, so the refusal is about
    // access and not about a missing name.
    EXPECT_EQ(RegQueryValueExW(writer, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    // Only KEY_READ is requested for the new key, so the refusal comes from the parent handle,
    // which lacks the right to create subkeys.
    EXPECT_EQ(RegCreateKeyExW(reader, u"Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
    // The reader sees what the writer stored, and the earlier refusals have not spoiled its
    // handle.
    EXPECT_EQ(RegQueryValueExW(reader, u"x", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ValuesSurviveAReopenOfTheStore)
{
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test", u"Kept", 5), ERROR_SUCCESS);
    // Opened before the switch on purpose, to become the stale handle that is tested below.
    HKEY key = Open(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test");
    // Pointing the process at the same root again drops the connection and the old handles.
    platform::SetMachineRoot(root_.path());
    EXPECT_EQ(RegQueryValueExW(key, u"Kept", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // Empties the fixture's list of open handles. They died with the old connection, and closing
    // an unknown handle answers ERROR_INVALID_HANDLE.
    opened_.clear();
    // The helper opens the key anew by its path, so the 5 must come from what was stored and not
    // from the old connection.
    EXPECT_EQ(platform::RegistryReadDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\Test", u"Kept"), 5u);
}

} // namespace
