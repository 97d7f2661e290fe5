// The interactive user's SID: the configured value, else the session class's answer for the
// console session's user, and only while the user shell runs.
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "interactive_user.h"
#include "platform/com/com_ptr.h"
#include "platform/com/guid.h"
#include "platform/com/runtime.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/sessions.h"
#include "service_copy.h"
#include "temp_machine_root.h"
#include "znr/znr_session.h"

namespace {

constexpr char16_t kWinlogon[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr char16_t kConsoleSid[] = u"S-1-5-21-7-7-7-1001";
constexpr char16_t kNextConsoleSid[] = u"S-1-5-21-7-7-7-1002";

class InteractiveUserTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(testing_support::RunProgram("q480-sessionhost", {"-RegServer"}).exitCode, 0);
        ASSERT_TRUE(platform::SetSessionUser(1, platform::SessionUser{u"dora", kConsoleSid}));
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        znr::RegisterSessionMarshalling();
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(InteractiveUserTest, ConfiguredSidWinsElseTheConsoleSessionsUserWhileTheShellRuns)
{
    // No shell configured: somebody counts as logged on and the session class is asked.
    EXPECT_TRUE(halsvc::IsUserLoggedOn());
    EXPECT_EQ(halsvc::GetCurrentUserSID(), kConsoleSid);
    // A shell that does not run: nobody is logged on, the SID stays empty ...
    ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, kWinlogon, u"Shell", u"explorer.exe"), ERROR_SUCCESS);
    EXPECT_FALSE(halsvc::IsUserLoggedOn());
    EXPECT_EQ(halsvc::GetCurrentUserSID(), u"");
    // ... unless it is configured; a running shell (this test program) is found in any case.
    ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvane\\ZNR", u"CurrentUserSID",
                                            u"S-1-5-21-9-9-9-500"),
              ERROR_SUCCESS);
    EXPECT_EQ(halsvc::GetCurrentUserSID(), u"S-1-5-21-9-9-9-500");
    ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, kWinlogon, u"Shell", u"HALSVC_INTERACTIVE_USER_TEST"),
              ERROR_SUCCESS);
    EXPECT_TRUE(halsvc::IsUserLoggedOn());
}

TEST_F(InteractiveUserTest, NobodyInTheConsoleSessionOrNoSessionClassGivesAnEmptySidAFailedOneNone)
{
    ASSERT_EQ(testing_support::RunProgram("q480-sessionhost", {"-UnregServer"}).exitCode, 0);
    EXPECT_EQ(halsvc::GetCurrentUserSID(), u"");
    // A session class whose server cannot be started: who sits there is not known.
    ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT,
                                            u"CLSID\\" + platform::GuidToString(CLSID_ZNRSessionLauncher) +
                                                u"\\LocalServer32",
                                            u"", u"C:\\missing\\sessionhost.exe"),
              ERROR_SUCCESS);
    EXPECT_EQ(halsvc::GetCurrentUserSID(), std::nullopt);
    ASSERT_EQ(testing_support::RunProgram("q480-sessionhost", {"-RegServer"}).exitCode, 0);
    ASSERT_TRUE(platform::SetSessionUser(1, std::nullopt));
    EXPECT_EQ(halsvc::GetCurrentUserSID(), u"");
}

// The console moves to another user's session: once the service is told (the console's connect),
// the lookup names that session's user, not the user the object kept from before answers for.
TEST_F(InteractiveUserTest, AfterTheConsoleMovedTheLookupNamesTheNewSessionsUser)
{
    EXPECT_EQ(halsvc::GetCurrentUserSID(), kConsoleSid);
    ASSERT_TRUE(platform::SetSessionUser(2, platform::SessionUser{u"emil", kNextConsoleSid}));
    ASSERT_TRUE(platform::SetActiveConsoleSession(2));
    halsvc::ForgetConsoleSessionObject();
    EXPECT_EQ(halsvc::GetCurrentUserSID(), kNextConsoleSid);
}

// The ids of the session class's server processes that run now.
std::set<DWORD> SessionHostProcesses()
{
    std::set<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (std::u16string_view(entry.szExeFile) == u"q480-sessionhost")
            found.insert(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

// Lookups back to back (the panel asks at every pass) all answer, from one server.
TEST_F(InteractiveUserTest, BackToBackLookupsAllAnswerFromOneSessionServer)
{
    std::set<DWORD> servers;
    for (int lookup = 0; lookup < 40; ++lookup) {
        EXPECT_EQ(halsvc::GetCurrentUserSID(), kConsoleSid) << "lookup " << lookup;
        const std::set<DWORD> running = SessionHostProcesses();
        servers.insert(running.begin(), running.end());
    }
    EXPECT_EQ(servers.size(), 1u) << "the session class's server was started again";
}

// The session class's server stays a while after its last object has gone, as COM's local
// servers do: an object asked for soon after comes from the same server, which ends later on.
TEST_F(InteractiveUserTest, TheSessionServerStaysAWhileAfterItsLastObject)
{
    const auto serversOfAnObject = [] {
        CComPtr<IZNRSessionLauncher> launcher;
        EXPECT_EQ(CoCreateInstance(CLSID_ZNRSessionLauncher, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRSessionLauncher,
                                   reinterpret_cast<void**>(&launcher)),
                  S_OK);
        return SessionHostProcesses();
    };
    const std::set<DWORD> first = serversOfAnObject();
    ASSERT_EQ(first.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // a server without a stay has ended
    EXPECT_EQ(serversOfAnObject(), first) << "the server ended at its last object";
    EXPECT_TRUE(halsvc_test::Eventually([] { return SessionHostProcesses().empty(); })) << "the server stays";
}

} // namespace
