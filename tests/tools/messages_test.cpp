// What the tools answer a user who asks for help or gets something wrong: the help on standard
// output with exit code 0, and a refusal that names what is wrong in the system's words.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "other_user.h"
#include "platform/devices.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "temp_machine_root.h"

namespace {

using testing_support::RunProgram;

// Runs the command line tools as separate programs and compares their exit code, standard output
// and standard error. Where a tool needs something installed, the test first sets it up through
// the platform calls, and the tool then finds it in the same machine root. One test starts a
// second test process that gives up root before it runs the tool. StartsWith lets rfind match at
// position 0 only, so it does not search the rest of the text.
bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

using ToolMessages = testing_support::MachineRootTest;

TEST_F(ToolMessages, HelpGoesToStandardOutputWithExitCodeZero)
{
    for (const char* tool : {"q480-emulator", "q480-regsvr", "q480-sc"}) {
        SCOPED_TRACE(tool);
        const auto run = RunProgram(tool, {"--help"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(StartsWith(run.out, std::string("usage: ") + tool)) << run.out;
        // Help that was asked for is not an error, so nothing may reach standard error.
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(ToolMessages, ARefusalSaysWhatIsWrong)
{
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int exitCode;
        // Only the beginning is compared, so a row may leave out the end of a message, as the one
        // about the missing export does.
        std::string errorStart;
    };
    // A library that exists beside the test program but has no registration export. It separates
    // this refusal from that of a file which cannot be loaded.
    const std::string library = (testing_support::SelfExecutable().parent_path() / "libplatform.so").string();
    // A wrong command line gives 64; a well-formed command that fails in its work gives 1.
    const Case cases[] = {
        {"q480-emulator", {"--sheets", "many"}, 64, "q480-emulator: --sheets: \"many\" is not a number of 0 to 9999\n"},
        {"q480-emulator", {"--sheets"}, 64, "q480-emulator: --sheets needs a value\n"},
        {"q480-emulator", {"--speed", "1"}, 64, "q480-emulator: unknown option --speed\n"},
        {"q480-emulator", {"--paper", "a3"}, 64, "q480-emulator: --paper: \"a3\" is not letter, a4 or legal\n"},
        {"q480-regsvr", {library}, 1, "q480-regsvr: " + library + " has no DllRegisterServer export"},
        {"q480-regsvr", {"/nowhere/missing.so"}, 1,
         "q480-regsvr: cannot load /nowhere/missing.so: The specified module could not be found.\n"},
        {"q480-sc", {"stop", "nosuch"}, 1,
         "q480-sc: OpenService failed with error 1060: The specified service does not exist as an installed service.\n"},
    };
    for (const Case& c : cases) {
        // Uses the first argument in the trace, so each row needs at least one.
        SCOPED_TRACE(std::string(c.tool) + " " + c.args.front());
        const auto run = RunProgram(c.tool, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(StartsWith(run.err, c.errorStart)) << run.err;
    }
}

// Installed but its in-process HAL never registered: the listing says which class is missing and
// what registers it, not that no scanner is installed.
TEST_F(ToolMessages, AnUnregisteredInProcessHalIsNamedWithWhatRegistersIt)
{
    ASSERT_TRUE(platform::InstallDevice(platform::ScannerDeviceEntry(u"0000", u"SN0")));
    const std::u16string key = platform::DeviceClassKeyPath(u"0000");
    // These values only name the classes in the device's key. Nothing registers the in-process
    // class itself, which is the state under test.
    for (const auto& [name, value] : {std::pair<const char16_t*, const char16_t*>{u"HAL_MODEL", u"Q480"},
                                      {u"HAL_CLSID", u"{8AB65351-0AD9-4D29-974E-80B09D464EA5}"},
                                      {u"INPROC_CLSID", u"{D46D706A-8502-43BA-8479-CC179F74D440}"}})
        ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, key, name, value), ERROR_SUCCESS);
    const auto run = RunProgram("q480-scan", {"-L"});
    EXPECT_EQ(run.exitCode, 3);
    // Compared as a whole, so a change to the advice in the tool has to be made here too.
    EXPECT_EQ(run.err, "q480-scan: the in-process HAL cannot be loaded (0x80040154: Class not registered); "
                       "q480-machine-setup install registers it, or run q480-regsvr on scanhalinproc.so and "
                       "libznrmemmgr.so of the build\n");
}

// As "nobody": the udev rule into root's folder (args: the folder); 0 when the refusal says to
// run it as root.
Q480_TEST_CHILD(udev_rule_as_a_user)
{
    if (!testing_support::BecomeNobody())
        return 20;
    const auto run = RunProgram("q480-machine-setup", {"install-udev-rule", "--rules-dir", args.at(0)});
    // Passed on so that the tool's words appear in the output of the test that started this child.
    std::fputs(run.err.c_str(), stderr);
    const bool told = run.err.ends_with("; run it as root (sudo q480-machine-setup install-udev-rule)\n");
    // Both must hold: the tool failed with 1 and its message ended with the advice.
    return run.exitCode == 1 && told ? 0 : 1;
}

TEST_F(ToolMessages, TheUdevRuleRefusedToAUserSaysToRunItAsRoot)
{
    // Only root can start a child that then becomes another user.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    root_.ShareWithOtherUsers();
    const auto rules = root_.path() / "rules.d";
    std::filesystem::create_directories(rules); // root's, 0755
    // Starts the body named udev_rule_as_a_user above; the folder becomes its args.at(0).
    testing_support::ChildProcess child("udev_rule_as_a_user", {rules.string()});
    EXPECT_EQ(child.Wait(), 0);
    // The refusal must also leave no rule file behind.
    EXPECT_FALSE(std::filesystem::exists(rules / "60-q480-scanner.rules"));
}

TEST_F(ToolMessages, TheServiceListShowsEachServiceWithItsState)
{
    EXPECT_EQ(RunProgram("q480-sc", {"list"}).out, "") << "none installed";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    // The program path leads nowhere, which does not matter: the service is started on demand and
    // nobody starts it, hence STOPPED below.
    SC_HANDLE service = CreateServiceW(manager, u"q480listed", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\nowhere\\x.exe", nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    // Closing the handles does not remove the service; it stays installed for the tool to list.
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    const auto run = RunProgram("q480-sc", {"list"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "q480listed: STOPPED\n");
}

} // namespace
