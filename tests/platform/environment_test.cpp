// The emulated environment block: defaults, case-insensitive names, the size contract,
// expansion, and inheritance by a child process.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

// Returns the value, or an empty string when the variable is missing, is empty or needs more than
// 1023 characters. Tests that must tell these cases apart call GetEnvironmentVariableW directly.
std::u16string Get(const char16_t* name)
{
    char16_t buffer[1024];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
    return length == 0 || length >= 1024 ? std::u16string() : std::u16string(buffer, length);
}

// Holds what a text form of the block could damage: a percent sign, a line break, which also
// separates serialized entries, characters outside ASCII, and a backslash that might be read as an
// escape.
const char16_t kAwkwardValue[] = u"100% sure\nsecond line \u00e9\u20ac C:\\x";

TEST(EnvironmentTest, DefaultsDescribeTheEmulatedMachineNotTheHost)
{
    EXPECT_EQ(Get(u"SystemRoot"), u"C:\\Windows");
    EXPECT_EQ(Get(u"WINDIR"), u"C:\\Windows");
    EXPECT_EQ(Get(u"PATH"), u"C:\\Windows\\system32;C:\\Windows");
    // The lower-case spelling also checks that lookups of the default names ignore case.
    EXPECT_EQ(Get(u"programfiles(x86)"), u"C:\\Program Files (x86)");
    EXPECT_EQ(Get(u"CommonProgramFiles"), u"C:\\Program Files\\Common Files");
    EXPECT_FALSE(Get(u"USERNAME").empty());
    EXPECT_FALSE(Get(u"COMPUTERNAME").empty());
    EXPECT_EQ(GetEnvironmentVariableW(u"HOME", nullptr, 0), 0u); // the host's variables are not in it
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST(EnvironmentTest, SizeContract)
{
    ASSERT_TRUE(SetEnvironmentVariableW(u"Q480Size", u"abcd"));
    char16_t buffer[8] = u"zzzzzzz";
    // The result counts the terminator only when the buffer is too small: "abcd" gives 5 for a
    // buffer of 4, which stays untouched, and 4 for a buffer of 5.
    EXPECT_EQ(GetEnvironmentVariableW(u"q480size", buffer, 4), 5u); // needs 5 with the terminator
    EXPECT_EQ(std::u16string(buffer), u"zzzzzzz");
    EXPECT_EQ(GetEnvironmentVariableW(u"q480size", buffer, 5), 4u);
    EXPECT_EQ(std::u16string(buffer), u"abcd");
    EXPECT_EQ(GetEnvironmentVariableW(u"q480size", nullptr, 0), 5u);

    ASSERT_TRUE(SetEnvironmentVariableW(u"Q480Empty", u""));
    // An empty value and a missing variable both return 0, so only the last error tells them
    // apart. Setting another error first proves that the call itself resets it to ERROR_SUCCESS.
    SetLastError(ERROR_GEN_FAILURE);
    EXPECT_EQ(GetEnvironmentVariableW(u"Q480Empty", buffer, 8), 0u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(GetEnvironmentVariableW(u"Q480Missing", buffer, 8), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST(EnvironmentTest, NamesIgnoreCaseKeepTheirSpellingAndNullDeletes)
{
    ASSERT_TRUE(SetEnvironmentVariableW(u"Corvane2010", u"true"));
    // The second call finds the entry made by the first and replaces its value, but the entry
    // keeps its first spelling, "Corvane2010", as the serialized block shows.
    ASSERT_TRUE(SetEnvironmentVariableW(u"CORVANE2010", u"again"));
    EXPECT_EQ(Get(u"corvane2010"), u"again");
    EXPECT_NE(platform::SerializedEnvironment().find("\nCorvane2010=again"), std::string::npos);

    ASSERT_TRUE(SetEnvironmentVariableW(u"corvane2010", nullptr));
    EXPECT_EQ(GetEnvironmentVariableW(u"Corvane2010", nullptr, 0), 0u);
    EXPECT_TRUE(SetEnvironmentVariableW(u"Corvane2010", nullptr)); // deleting a missing one succeeds

    // A name may be neither empty nor contain '=', which divides name and value in the serialized
    // block.
    for (const char16_t* bad : {u"", u"A=B"}) {
        EXPECT_FALSE(SetEnvironmentVariableW(bad, u"x"));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(SetEnvironmentVariableW(nullptr, u"x"));
}

TEST(EnvironmentTest, Expansion)
{
    ASSERT_TRUE(SetEnvironmentVariableW(u"Q480Dir", u"C:\\Data"));
    // Undefined names stay in the text with their percent signs. In "%%Q480Dir%" the first '%' is
    // kept as text and the second opens the reference, which gives "%C:\Data".
    struct Case {
        const char16_t* source;
        std::u16string expanded;
    } cases[] = {
        {u"%SystemRoot%\\system32", u"C:\\Windows\\system32"},
        {u"%q480dir%\\%Q480DIR%", u"C:\\Data\\C:\\Data"},
        {u"%Q480Undefined%\\x", u"%Q480Undefined%\\x"},
        {u"50% of %Q480Dir%", u"50% of C:\\Data"}, // an undefined "% of %" leaves its second '%' free
        {u"%%Q480Dir%", u"%C:\\Data"},
        {u"tail %", u"tail %"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        char16_t buffer[128];
        // Here the result counts the terminator on success too, so "C:\Data" with its 7 characters
        // gives 8.
        const DWORD size = ExpandEnvironmentStringsW(c.source, buffer, 128);
        EXPECT_EQ(size, c.expanded.size() + 1) << platform::ToUtf8(c.source);
        EXPECT_EQ(std::u16string(buffer), c.expanded) << platform::ToUtf8(c.source);
    }
    char16_t small[4] = u"zzz";
    // The 8 characters needed do not fit into 4, so the call reports the size and leaves the
    // buffer as it was.
    EXPECT_EQ(ExpandEnvironmentStringsW(u"%Q480Dir%", small, 4), 8u);
    EXPECT_EQ(std::u16string(small), u"zzz");
}

Q480_TEST_CHILD(env_child)
{
    if (Get(u"Q480Inherited") != kAwkwardValue || Get(u"Path") != u"C:\\Extra;C:\\Windows")
        return 1;
    // The inherited block replaces the defaults and is not merged into them, or SystemRoot would
    // be back with its default value.
    return GetEnvironmentVariableW(u"SystemRoot", nullptr, 0) == 0 ? 0 : 2; // deleted by the parent
}

TEST(EnvironmentTest, AChildInheritsTheSerializedBlock)
{
    ASSERT_TRUE(SetEnvironmentVariableW(u"Q480Inherited", kAwkwardValue));
    ASSERT_TRUE(SetEnvironmentVariableW(u"Path", u"C:\\Extra;C:\\Windows"));
    // SystemRoot and Path stay changed in this process too, so tests that read their defaults must
    // not run after this one in the same process.
    ASSERT_TRUE(SetEnvironmentVariableW(u"SystemRoot", nullptr));
    // The block travels in a single host variable, which has to be set before the child starts,
    // because a process receives its host environment at that moment.
    ASSERT_EQ(::setenv(platform::kWindowsEnvironmentVariable, platform::SerializedEnvironment().c_str(), 1), 0);

    testing_support::ChildProcess child("env_child");
    EXPECT_EQ(child.Wait(), 0);
    ::unsetenv(platform::kWindowsEnvironmentVariable);
}

} // namespace
