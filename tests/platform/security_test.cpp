// SIDs in text and binary form, the token model (user, groups, elevation and membership) and
// security descriptors with their access lists.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.h"
#include "other_user.h"
#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "temp_machine_root.h"

namespace {

// These tests take the security layer from three sides: SIDs are converted between text and
// binary, process and thread tokens are queried under a chosen model, and a descriptor is built,
// flattened and read back. The token model comes from Q480_TOKEN in the environment, which the
// parameterised fixture sets for each run, while the multi-user cases run in child processes that
// can change user without touching the test program. The descriptor fixture builds the absolute
// form in SetUp, and SelfRelative turns it into the bytes that the layout and corruption cases
// work on.
TEST(Sids, TextAndBinaryFormsRoundTrip)
{
    // The last part of the third SID is 4294967295, the largest 32-bit value, so it must survive
    // the round trip.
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
    // In turn: nothing at all, no authority, a wrong revision, a part that is no number, an empty
    // part, a part one above the 32-bit range, and sixteen sub-authorities where a SID holds at
    // most fifteen.
    for (std::u16string bad : {u"", u"S-1", u"S-2-5-32", u"S-1-5-x", u"S-1-5--3", u"S-1-5-4294967296",
                               u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16"}) {
        PSID sid = nullptr;
        EXPECT_FALSE(ConvertStringSidToSidW(bad.c_str(), &sid)) << platform::ToUtf8(bad);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
    }

    PSID built = nullptr;
    // The count of 2 means that only the first two sub-authorities belong to the SID; the six
    // zeros just fill the fixed parameter list.
    ASSERT_TRUE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                         DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &built));
    PSID parsed = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-32-544", &parsed));
    EXPECT_TRUE(EqualSid(built, parsed));
    // Revision, count and the six-byte authority take 8 bytes, and two sub-authorities of 4 bytes
    // each make 16.
    EXPECT_EQ(GetLengthSid(built), 16u);
    // The release call follows the way the SID was made: FreeSid after AllocateAndInitializeSid,
    // LocalFree after a conversion from text.
    FreeSid(built);
    LocalFree(parsed);
}

// Sets the token model for one test.
class TokenModel : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ::setenv("Q480_TOKEN", GetParam(), 1); }
    // The environment belongs to the whole process, so a value left behind would set the model for
    // the tests that run later.
    void TearDown() override { ::unsetenv("Q480_TOKEN"); }

    bool Is(const char* kind) const { return std::string(GetParam()) == kind; }
};

TEST_P(TokenModel, TokenAnswersFollowTheModel)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));

    DWORD needed = 0;
    // The call without a buffer has to fail, but it reports the size in needed, which the second
    // call then gets as its buffer length.
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed));
    LPWSTR user = nullptr;
    // The SID pointer leads into buffer, so it is converted to text before the buffer is reused
    // for the groups.
    ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &user));
    EXPECT_EQ(std::u16string(user), platform::CurrentUserSid());
    LocalFree(user);

    // This call serves only to get the size; its failure is expected and not checked again.
    GetTokenInformation(token, TokenGroups, nullptr, 0, &needed);
    buffer.assign(needed, 0);
    ASSERT_TRUE(GetTokenInformation(token, TokenGroups, buffer.data(), needed, &needed));
    PSID admins = nullptr;
    ConvertStringSidToSidW(u"S-1-5-32-544", &admins);
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    bool listed = false;
    for (DWORD i = 0; i < groups->GroupCount; ++i)
        listed = listed || EqualSid(groups->Groups[i].Sid, admins);
    // "elevated" and "admin" both list the group and "user" does not. The checks below then part
    // the first two: under "admin" the group is listed, yet the token is not elevated and the
    // membership check says no.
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

// The token model of a process without Q480_TOKEN, as the user args[0] in the machine root
// args[1] (Q480_TOKEN args[2] when given): 2 elevated, 1 a filtered administrator, 0 a standard
// user; 20 and more when a step fails.
Q480_TEST_CHILD(token_model)
{
    // Without a third argument the variable is removed, so that a value inherited from the
    // parent's environment cannot decide the result.
    if (args.size() > 2)
        ::setenv("Q480_TOKEN", args[2].c_str(), 1);
    else
        ::unsetenv("Q480_TOKEN");
    // The user changes before the token is opened, so that the answers are those for the new user
    // and not for the one who started the child.
    if (!testing_support::BecomeUser(static_cast<uid_t>(std::stoul(args.at(0)))))
        return 20;
    platform::SetMachineRoot(args.at(1));
    HANDLE token = nullptr;
    DWORD needed = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return 21;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    PSID admins = nullptr;
    if (!GetTokenInformation(token, TokenGroups, buffer.data(), needed, &needed) ||
        !ConvertStringSidToSidW(u"S-1-5-32-544", &admins))
        return 22;
    const auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    bool listed = false;
    for (DWORD i = 0; i < groups->GroupCount; ++i)
        listed = listed || EqualSid(groups->Groups[i].Sid, admins);
    LocalFree(admins);
    CloseHandle(token);
    // Elevation is asked first because an elevated administrator is listed in the group too; the
    // other way round, 2 would come out as 1.
    return IsUserAnAdmin() ? 2 : listed ? 1 : 0;
}

// In a root shared by several users only its owner and root administer it, unless Q480_TOKEN
// says otherwise.
TEST(Tokens, OnlyTheRootsOwnerAndRootAreElevatedUnlessTheModelIsSet)
{
    testing_support::TempMachineRoot root; // root's
    char nobodysFolder[] = "/tmp/q480-nobodys-root-XXXXXX";
    ASSERT_NE(::mkdtemp(nobodysFolder), nullptr);
    // Giving a folder to another user needs root, so this test can run only as root.
    ASSERT_EQ(::chown(nobodysFolder, 65534, 65534), 0);
    const std::string nobody = "65534", rootUser = "0";
    struct Case {
        std::vector<std::string> args;
        int model;
    };
    // Without a model, ownership decides: nobody gets 0 in root's folder but 2 in its own. The
    // last three rows show that the variable wins in both directions, as it raises nobody to 2 or
    // 1 and lowers root to 0.
    const Case cases[] = {{{rootUser, root.path().string()}, 2},
                          {{nobody, root.path().string()}, 0},
                          {{nobody, nobodysFolder}, 2},
                          {{nobody, root.path().string(), "elevated"}, 2},
                          {{nobody, root.path().string(), "admin"}, 1},
                          {{rootUser, root.path().string(), "user"}, 0}};
    for (const Case& c : cases) {
        // Each case has its own process, so a change of user, environment or machine root ends
        // with it.
        testing_support::ChildProcess child("token_model", c.args);
        EXPECT_EQ(child.Wait(), c.model) << c.args[0] << " in " << c.args[1] << (c.args.size() > 2 ? " as " + c.args[2] : "");
    }
    ::rmdir(nobodysFolder);
}

TEST(Tokens, ThreadTokensOnlyWhileImpersonating)
{
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    // Only the calling thread's pseudo-handle names a thread whose token can be opened.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The three handles fail in different ways: one is null, one is real but names an event, and
    // one is a pseudo-handle for a process instead of a thread.
    for (HANDLE invalid : {static_cast<HANDLE>(nullptr), event, GetCurrentProcess()}) {
        EXPECT_FALSE(OpenThreadToken(invalid, TOKEN_QUERY, TRUE, &token));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    CloseHandle(event);
    // Adjusting privileges needs its own access right on the handle, so it is asked for here
    // besides the query right.
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, TRUE, &token));
    LUID debug{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeDebugPrivilege", &debug));
    TOKEN_PRIVILEGES privileges{1, {{debug, SE_PRIVILEGE_ENABLED}}};
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeNoSuchPrivilege", &debug));
    EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
    CloseHandle(token);
    // Closing the handle does not end the impersonation; only after this call does the thread have
    // no token again, and the same open that worked above must fail.
    RevertToSelf();
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
}

// The permission descriptor a COM server stores for its AppID: owner and group one user, a DACL
// with one allow entry for Everyone.
class PermissionDescriptor : public ::testing::Test {
protected:
    // The order matters: the list must be initialised before an entry can be added, and the
    // descriptor before its parts are set. The absolute form holds pointers to user_ and to the
    // list, not copies, so both must live until the test is over.
    void SetUp() override
    {
        ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-5-21-1-2-3", &user_));
        ASSERT_TRUE(ConvertStringSidToSidW(u"S-1-1-0", &everyone_));
        ASSERT_TRUE(InitializeAcl(acl(), sizeof aclBytes_, ACL_REVISION));
        ASSERT_TRUE(AddAccessAllowedAce(acl(), ACL_REVISION, 1, everyone_));
        ASSERT_TRUE(InitializeSecurityDescriptor(&absolute_, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorOwner(&absolute_, user_, FALSE));
        ASSERT_TRUE(SetSecurityDescriptorGroup(&absolute_, user_, FALSE));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute_, TRUE, acl(), FALSE));
    }
    // The list and the descriptor are members of the fixture, so only the two converted SIDs need
    // releasing.
    void TearDown() override
    {
        LocalFree(user_);
        LocalFree(everyone_);
    }
    PACL acl() { return reinterpret_cast<PACL>(aclBytes_); }
    // The first call finds the length and the second fills a buffer of just that size. The checks
    // are EXPECT and not ASSERT because an ASSERT can stand only in a function that returns void.
    std::vector<BYTE> SelfRelative()
    {
        DWORD length = 0;
        EXPECT_FALSE(MakeSelfRelativeSD(&absolute_, nullptr, &length));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<BYTE> bytes(length);
        EXPECT_TRUE(MakeSelfRelativeSD(&absolute_, bytes.data(), &length));
        return bytes;
    }

    PSID user_ = nullptr;
    PSID everyone_ = nullptr;
    // The list header takes 8 bytes, the entry's header and mask 8, and the SID 12, which makes
    // 28. The alignment is needed because the bytes are used as an ACL through a cast.
    alignas(4) BYTE aclBytes_[28] = {}; // header and one entry for a one-part SID: exactly full
    SECURITY_DESCRIPTOR absolute_{};
};

TEST_F(PermissionDescriptor, SelfRelativeFormHasWindowsLayout)
{
    // The offsets follow from the sizes: the header takes 20 bytes, so the DACL starts at 20; its
    // 28 bytes put the owner at 48, and the owner's 24 put the group at 72. The whole is 96 bytes.
    // The offset between the group's and the DACL's is 0, as there is no SACL.
    const std::vector<BYTE> expected = {
        0x01, 0x00, 0x04, 0x80, 48, 0, 0, 0, 72, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, // header: DACL present
        0x02, 0x00, 28, 0, 1, 0, 0, 0,                                           // DACL, one entry
        0x00, 0x00, 20, 0, 0x01, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,     // allow 1 to S-1-1-0
        1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0,  // owner
        1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0,  // group
    };
    // Asked of the absolute form, the length is still that of the self-relative form, without any
    // conversion.
    EXPECT_EQ(GetSecurityDescriptorLength(&absolute_), expected.size());
    std::vector<BYTE> bytes = SelfRelative();
    EXPECT_EQ(bytes, expected);

    // Read back as a stored value would be, at an address of no particular alignment.
    std::vector<BYTE> stored(bytes.size() + 1);
    std::memcpy(stored.data() + 1, bytes.data(), bytes.size());
    void* copy = stored.data() + 1;
    EXPECT_TRUE(IsValidRelativeSecurityDescriptor(copy, static_cast<DWORD>(bytes.size())));
    EXPECT_EQ(GetSecurityDescriptorLength(copy), bytes.size());
    PSID owner = nullptr;
    // Both start with the opposite of the expected value, so the checks show that the calls really
    // wrote them.
    BOOL defaulted = TRUE, present = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(copy, &owner, &defaulted));
    EXPECT_FALSE(defaulted);
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(copy, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    // The pointer must lead into the stored bytes, 20 past their start, so the list is not copied
    // out.
    EXPECT_EQ(reinterpret_cast<BYTE*>(dacl), stored.data() + 1 + 20);
    EXPECT_EQ(std::memcmp(owner, user_, GetLengthSid(user_)), 0);
}

TEST_F(PermissionDescriptor, StoredBytesAreCheckedAgainstTheirLength)
{
    std::vector<BYTE> bytes = SelfRelative();
    // Every shorter length is tried, from 0 to 95 of the 96 bytes, so a cut at any point must be
    // noticed.
    for (DWORD length = 0; length < bytes.size(); ++length)
        EXPECT_FALSE(IsValidRelativeSecurityDescriptor(bytes.data(), length)) << length;
    struct Corruption {
        const char* what;
        std::size_t offset;
        BYTE value;
    };
    // The offsets refer to the layout above: 4 and 16 are the low bytes of the owner and DACL
    // offsets, 22 the DACL's size (20 + 2), 30 the entry's size (28 + 2), 36 the start of the
    // entry's SID, and 3 the high control byte that holds the self-relative flag. An entry size of
    // 60, for example, exceeds the 20 bytes the list has for entries.
    for (const Corruption& c : {Corruption{"owner offset past the end", 4, 200}, Corruption{"DACL inside the header", 16, 4},
                                Corruption{"DACL size past the end", 22, 250}, Corruption{"entry size past its list", 30, 60},
                                Corruption{"SID revision", 36, 2}, Corruption{"not self-relative", 3, 0x00}}) {
        // Each round starts from an intact copy, so exactly one byte is wrong and the refusal can
        // have no other cause.
        std::vector<BYTE> bad = bytes;
        bad[c.offset] = c.value;
        EXPECT_FALSE(IsValidRelativeSecurityDescriptor(bad.data(), static_cast<DWORD>(bad.size()))) << c.what;
    }
}

TEST_F(PermissionDescriptor, BuildingRefusesWhatDoesNotFit)
{
    EXPECT_FALSE(AddAccessAllowedAce(acl(), ACL_REVISION, 1, everyone_)); // the list is full
    EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
    // A refused entry must leave the list as it was, with its count still 1.
    EXPECT_EQ(acl()->AceCount, 1);
    // The first byte is the revision, which is not 1. The list is still full here, so the error
    // also shows that the SID is checked before the room.
    BYTE notASid[8] = {2, 0};
    EXPECT_FALSE(AddAccessAllowedAce(acl(), ACL_REVISION, 1, notASid));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
    // Four bytes are fewer than the 8 of the list header alone.
    alignas(4) BYTE small[4];
    EXPECT_FALSE(InitializeAcl(reinterpret_cast<PACL>(small), sizeof small, ACL_REVISION));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    std::vector<BYTE> bytes = SelfRelative();
    EXPECT_FALSE(SetSecurityDescriptorOwner(bytes.data(), user_, FALSE)); // only the absolute form is edited
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
    DWORD length = static_cast<DWORD>(bytes.size());
    // The output buffer is large enough, so the refusal comes from the form of the input and not
    // from a lack of room.
    std::vector<BYTE> again(length);
    EXPECT_FALSE(MakeSelfRelativeSD(bytes.data(), again.data(), &length));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);

    // No DACL at all: the descriptor lets everyone in and has no DACL offset.
    SECURITY_DESCRIPTOR open{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&open, user_, FALSE));
    // The header and the owner's 24 bytes are all there is; a group that was not set and a missing
    // DACL add nothing.
    EXPECT_EQ(GetSecurityDescriptorLength(&open), 20u + 24u);
}

} // namespace
