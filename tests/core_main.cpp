// Test main for the core tests: Russian regional formats, as the expectations use, in a
// home of the process's own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/file_services.h"
#include "support/own_home.h"

int main(int argc, char** argv)
{
    RaiseOpenFileLimit(); // as the program does at its start
    ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
    const OwnHome home;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
