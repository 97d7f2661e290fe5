// Main of every test program: runs a child entry point when asked, else the tests.
#include <gtest/gtest.h>

#include "child_process.h"

int main(int argc, char** argv)
{
    if (int code = testing_support::RunChildIfAsked(argc, argv); code >= 0)
        return code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
