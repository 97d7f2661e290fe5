// The plug-in's two hosts as programs: their command line without a display, and the scripted
// HAL's log of what the pages asked and wrote.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "child_process.h"
#include "plugin_fixture.h"

using testing_support::RunProgram;

namespace {

const char* const kHosts[] = {"q480-config", "q480-propsheet"};

// Runs the test without a display or a platform plug-in chosen, and restores them afterwards.
class NoDisplay : public testing::Test {
protected:
    NoDisplay()
    {
        for (const char* name : {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"})
            if (const char* value = std::getenv(name)) {
                saved_.emplace_back(name, value);
                unsetenv(name);
            }
    }
    ~NoDisplay() override
    {
        for (const auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(NoDisplay, HelpAndWrongOptionsAreAnsweredBeforeAnyWindow)
{
    for (const char* host : kHosts) {
        const auto help = RunProgram(host, {"--help"});
        EXPECT_EQ(help.exitCode, 0) << host << help.err;
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + host, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--hal-log FILE"), std::string::npos) << help.out;
        for (const std::vector<std::string>& wrong :
             {std::vector<std::string>{"--bogus"}, {"--fake-hal"}, {"--hal-log", "calls.log"}}) {
            const auto refused = RunProgram(host, wrong);
            EXPECT_EQ(refused.exitCode, 2) << host << " " << wrong[0];
            EXPECT_NE(refused.err.find("usage: "), std::string::npos) << refused.err;
        }
    }
}

class HostsTest : public testing_support::MachineRootTest {};

TEST_F(HostsTest, ScriptedHalLogsWhatThePagesRead)
{
    for (const char* host : kHosts) {
        const std::string log = (root_.path() / (std::string(host) + ".log")).string();
        const auto run = RunProgram(host, {"--fake-hal", Q480_SUPPORTED_SETTINGS, "--hal-log", log, "--screenshots",
                                           (root_.path() / "shots").string()});
        ASSERT_EQ(run.exitCode, 0) << host << run.err;
        const std::string calls = plugin_test::ReadHostFile(log);
        EXPECT_NE(calls.find("Control code=6 in.vt=0 result=0x00000000\n  xml in: \n  xml out: <Scanner"), std::string::npos)
            << host << ":\n" << calls.substr(0, 2000);
        EXPECT_NE(calls.find("Control code=4 "), std::string::npos) << host;
    }
}

} // namespace
