// Main of every test program: runs a child entry point when asked, else the tests; whatever
// they leave running ends with the program.
#include <gtest/gtest.h>

#include "child_process.h"
#include "leftover_processes.h"

int main(int argc, char** argv)
{
    if (int code = testing_support::RunChildIfAsked(argc, argv); code >= 0)
        return code;
    testing_support::EndLeftoversWhenThisProgramEnds();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
