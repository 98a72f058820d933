// Test main for the window tests: one QApplication for all on the offscreen platform, in a
// home of the process's own; skipped when gtest only lists the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/file_services.h"
#include "support/own_home.h"
#include "toolkit/application.h"

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    RaiseOpenFileLimit();                 // as the program does at its start
    ::setenv("LC_ALL", "ru_RU.UTF-8", 1); // the expectations use Russian regional formats
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The file dialog's history and Qt's caches go to a home of this process's own, with
    // the private runtime folder Qt wants.
    const OwnHome home;
    TApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
