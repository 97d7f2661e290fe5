// Test fixture support: a fresh machine root per test, removed afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace testing_support {

// Makes a new empty machine root under the temp folder, points this process (and, through
// PLATFORM_ROOT, its children) at it, and removes it on destruction. What the processes started
// meanwhile print where nobody reads it lands in the root: the sanitizers' reports of every
// child (this process's own go to its standard error as ever) and the output of detached
// programs (servers; services keep their logs under services/). On destruction the processes
// started with this root that still run are killed, a sanitizer report that names a finding
// fails the running test (one with only the checker's own notes is printed), and a test that
// failed gets those outputs printed.
class TempMachineRoot {
public:
    TempMachineRoot();
    ~TempMachineRoot();
    TempMachineRoot(const TempMachineRoot&) = delete;
    TempMachineRoot& operator=(const TempMachineRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Lets the machine's other users enter and read the root, as in a root shared by all of
    // them, and publishes the machine's registry keys to them: for tests that run their
    // hostile steps as another user.
    void ShareWithOtherUsers() const;

private:
    // Fails the test on a child's sanitizer report; prints the servers' output when it failed.
    void ReportChildOutput() const;

    std::filesystem::path path_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedVariables_;
};

// A GoogleTest fixture with its own machine root.
class MachineRootTest : public ::testing::Test {
protected:
    TempMachineRoot root_;
};

// The path of the running test program, for tests that start themselves as a second process.
std::filesystem::path SelfExecutable();

} // namespace testing_support
