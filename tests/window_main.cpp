// Test main for the window tests: one QApplication for all on the offscreen platform,
// skipped when gtest only lists the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "base/file_services.h"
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
    // Qt wants a private runtime folder; give each test process its own.
    char runtime[] = "/tmp/md5z-runtime-XXXXXX";
    const bool ownRuntime = !std::getenv("XDG_RUNTIME_DIR") && ::mkdtemp(runtime);
    if (ownRuntime) ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    int result;
    {
        TApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    if (ownRuntime) std::filesystem::remove_all(runtime, ignored);
    return result;
}
