// SIDs in text and binary form, and the token model: user, groups, elevation and membership.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/text.h"

namespace {

TEST(Sids, TextAndBinaryFormsRoundTrip)
{
    for (std::u16string text : {u"S-1-1-0", u"S-1-5-32-544", u"S-1-5-21-1000-1000-1000-4294967295"}) {
        PSID sid = nullptr;
        ASSERT_TRUE(ConvertStringSidToSidW(text.c_str(), &sid)) << platform::ToUtf8(text);
        EXPECT_TRUE(IsValidSid(sid));
        LPWSTR back = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(sid, &back));
        EXPECT_EQ(std::u16string(back), text);
        LocalFree(back);
        LocalFree(sid);
    }
    for (std::u16string bad : {u"", u"S-1", u"S-2-5-32", u"S-1-5-x", u"S-1-5--3", u"S-1-5-4294967296",
                               u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
        PSID sid = nullptr;
        EXPECT_FALSE(ConvertStringSidToSidW(bad.c_str(), &sid)) << platform::ToUtf8(bad);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
    }

    PSID built = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                         DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &built));
    PSID parsed = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-32-544", &parsed));
    EXPECT_TRUE(EqualSid(built, parsed));
    EXPECT_EQ(GetLengthSid(built), 16u);
    FreeSid(built);
    LocalFree(parsed);
}

// Sets the token model for one test.
class TokenModel : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ::setenv("Q480_TOKEN", GetParam(), 1); }
    void TearDown() override { ::unsetenv("Q480_TOKEN"); }

    bool Is(const char* kind) const { return std::string(GetParam()) == kind; }
};

TEST_P(TokenModel, TokenAnswersFollowTheModel)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));

    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
    LPWSTR user = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &user));
    EXPECT_EQ(std::u16string(user), platform::CurrentUserSid());
    LocalFree(user);

    GetTokenInformation(token, TokenGroups, nullptr, 0, &needed);
    buffer.assign(needed, 0);
    ASSERT_TRUE(GetTokenInformation(token, TokenGroups, buffer.data(), needed, &needed));
    PSID admins = nullptr;
    ConvertStringSidToSidW(u"S-1-5-32-544", &admins);
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    bool listed = false;
    for (DWORD i = 0; i < groups->GroupCount; ++i)
        listed = listed || EqualSid(groups->Groups[i].Sid, admins);
    EXPECT_EQ(listed, !Is("user")) << "a filtered administrator is still listed as a member";

    TOKEN_ELEVATION elevation{};
    ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &needed));
    EXPECT_EQ(elevation.TokenIsElevated != 0, Is("elevated"));
    BOOL member = FALSE;
    ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
    EXPECT_EQ(member != FALSE, Is("elevated")) << "only an enabled group counts";
    EXPECT_EQ(IsUserAnAdmin() != FALSE, Is("elevated"));
    LocalFree(admins);
    CloseHandle(token);
}

INSTANTIATE_TEST_SUITE_P(Models, TokenModel, ::testing::Values("elevated", "admin", "user"));

TEST(Tokens, ThreadTokensOnlyWhileImpersonating)
{
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(nullptr, TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    ASSERT_TRUE(OpenThreadToken(nullptr, TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, TRUE, &token));
    LUID debug{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", &debug));
    TOKEN_PRIVILEGES privileges{1, {{debug, SE_PRIVILEGE_ENABLED}}};
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &debug));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
    CloseHandle(token);
    RevertToSelf();
    EXPECT_FALSE(OpenThreadToken(nullptr, TOKEN_QUERY, TRUE, &token));
}

} // namespace
