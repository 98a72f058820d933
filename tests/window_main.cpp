// Test main for the window tests: one QApplication for all on the offscreen platform,
// skipped when gtest only lists the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "toolkit/application.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    ::setenv("LC_ALL", "ru_RU.UTF-8", 1); // the expectations use Russian regional formats
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("XDG_RUNTIME_DIR")) ::setenv("XDG_RUNTIME_DIR", "/tmp/md5z-runtime", 1);
    ::mkdir(std::getenv("XDG_RUNTIME_DIR"), 0700);
    ::chmod(std::getenv("XDG_RUNTIME_DIR"), 0700);
    TApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
