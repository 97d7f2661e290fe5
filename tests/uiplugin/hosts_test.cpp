// The plug-in's two hosts as programs: their command line without a display, and the scripted
// HAL's log of what the pages asked and wrote.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "child_process.h"
#include "plugin_fixture.h"

using testing_support::RunProgram;
namespace fs = std::filesystem;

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
        EXPECT_EQ(run.err.find("connectSlotsByName"), std::string::npos) << host << run.err;
        const std::string calls = plugin_test::ReadHostFile(log);
        EXPECT_NE(calls.find("Control code=6 in.vt=0 result=0x00000000\n  xml in: \n  xml out: <Scanner"), std::string::npos)
            << host << ":\n" << calls.substr(0, 2000);
        EXPECT_NE(calls.find("Control code=4 "), std::string::npos) << host;
        // The scanner information shows the served document's time-outs (sleep 15, power-off 0).
        EXPECT_NE(calls.find("<PowerSaveTimeout>15</PowerSaveTimeout><PowerOffTimeout>0</PowerOffTimeout>"),
                  std::string::npos)
            << host;
    }
    // The property sheet stood in for the installation: the model's folder, where Apply keeps
    // HWProps.ini, is there.
    EXPECT_TRUE(std::filesystem::is_directory(root_.path() / "c" / "Program Files (x86)" / "Corvane" / "Q480"));
}

// The screenshots of a used imprinter open its preview in two orientations; what the host then
// writes keeps the orientation the settings had (270).
TEST_F(HostsTest, ScreenshotsLeaveTheImprinterOrientationAsItWas)
{
    const std::u16string used = plugin_test::Edited(
        plugin_test::Edited(plugin_test::SupportedSettings(), u"<FrontPostImprinter>0</FrontPostImprinter>",
                            u"<FrontPostImprinter>1</FrontPostImprinter>"),
        u"ID=\"TopBefore\" IsCurrent=\"true\" IsSet=\"false\"", u"ID=\"TopBefore\" IsCurrent=\"true\" IsSet=\"true\"");
    const std::filesystem::path settings = root_.path() / "imprinter-used.xml";
    std::ofstream(settings, std::ios::binary)
        .write(reinterpret_cast<const char*>(used.data()), static_cast<std::streamsize>(used.size() * 2));
    const std::string log = (root_.path() / "q480-config.log").string();
    const auto run = RunProgram("q480-config", {"--fake-hal", settings.string(), "--hal-log", log, "--screenshots",
                                                (root_.path() / "shots").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_NE(run.out.find("q480-config-preview-upward.png"), std::string::npos) << run.out;
    const std::string calls = plugin_test::ReadHostFile(log);
    const std::size_t write = calls.rfind("Control code=8 ");
    ASSERT_NE(write, std::string::npos) << "the host wrote no settings";
    const std::size_t rotations = calls.find("<FontRotations>", write);
    ASSERT_NE(rotations, std::string::npos);
    const std::string written = calls.substr(rotations, calls.find("</FontRotations>", rotations) - rotations);
    EXPECT_NE(written.find("IsCurrent=\"true\" IsDefault=\"true\">270<"), std::string::npos) << written;
    EXPECT_EQ(written.find("IsCurrent=\"true\">90<"), std::string::npos) << written;
}

// A host that finds no scanner installed says why and ends with 1, tidily.
TEST_F(HostsTest, RefusedStartsEndCleanly)
{
    const std::vector<std::string> args{"--screenshots", (root_.path() / "shots").string()};
    for (const char* host : kHosts) {
        const auto run = RunProgram(host, args);
        EXPECT_EQ(run.exitCode, 1) << host << run.err;
        EXPECT_NE(run.err.find("no scanner is installed in this machine root"), std::string::npos) << host << run.err;
        EXPECT_EQ(run.err.find("QBasicTimer"), std::string::npos) << host << run.err;
    }
}

// q480-config with an installed scanner it cannot bind (its in-process HAL not registered; in a
// root the set-up made, the scanner unplugged) says why and opens its window all the same, as
// the property sheet does: its pages say there is no connection.
TEST_F(HostsTest, TheQtHostOpensItsWindowWithoutItsScanner)
{
    const fs::path shots = root_.path() / "shots";
    plugin_test::InstallDeviceKey({{u"HAL_CLSID", plugin_test::kHalClsid},
                                   {u"INPROC_CLSID", u"{2A4B6C8D-0000-4000-8000-0000000000FF}"}});
    const auto unregistered = RunProgram("q480-config", {"--screenshots", shots.string()});
    EXPECT_EQ(unregistered.exitCode, 0) << unregistered.err;
    EXPECT_NE(unregistered.err.find("the in-process HAL cannot be created (0x80040154)"), std::string::npos)
        << unregistered.err;
    EXPECT_NE(unregistered.out.find("q480-config-0-"), std::string::npos) << unregistered.out;

    fs::remove_all(shots);
    ASSERT_EQ(RunProgram("q480-machine-setup", {"install"}).exitCode, 0);
    const auto unplugged = RunProgram("q480-config", {"--screenshots", shots.string()});
    EXPECT_EQ(unplugged.exitCode, 0) << unplugged.err;
    EXPECT_NE(unplugged.err.find("the HAL service refused the binding (0x80004005)"), std::string::npos)
        << unplugged.err;
    EXPECT_NE(unplugged.out.find("q480-config-0-"), std::string::npos) << unplugged.out;
    EXPECT_EQ(unplugged.err.find("QBasicTimer"), std::string::npos) << unplugged.err;
}

} // namespace
