// Main of every test program: runs a child entry point when asked, else the tests; whatever
// they leave running ends with the program.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "child_process.h"
#include "leftover_processes.h"
#include "temp_machine_root.h"

namespace {

// A program started without a machine root works in one of its own for the tests that make
// none, never in its user's default root.
class ProgramMachineRoot : public ::testing::Environment {
public:
    void SetUp() override { root_ = std::make_unique<testing_support::TempMachineRoot>(); }
    void TearDown() override { root_.reset(); }

private:
    std::unique_ptr<testing_support::TempMachineRoot> root_;
};

} // namespace

int main(int argc, char** argv)
{
    if (int code = testing_support::RunChildIfAsked(argc, argv); code >= 0)
        return code;
    testing_support::EndLeftoversWhenThisProgramEnds();
    ::testing::InitGoogleTest(&argc, argv);
    const char* root = std::getenv("PLATFORM_ROOT");
    if (root == nullptr || *root == '\0')
        ::testing::AddGlobalTestEnvironment(new ProgramMachineRoot);
    return RUN_ALL_TESTS();
}
