// Test fixture support: a fresh machine root per test, removed afterwards.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

namespace testing_support {

// Makes a new empty machine root under the temp folder, points this process (and, through
// PLATFORM_ROOT, its children) at it, and removes it on destruction.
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
    std::filesystem::path path_;
};

// A GoogleTest fixture with its own machine root.
class MachineRootTest : public ::testing::Test {
protected:
    TempMachineRoot root_;
};

// The path of the running test program, for tests that start themselves as a second process.
std::filesystem::path SelfExecutable();

} // namespace testing_support
