// When the folder run and the check ask the kernel to read files ahead.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runs/read_ahead.h"

namespace {

// Feeds files to the policy; waits[i] says whether the i-th probe waited for the disk.
// Returns, for each file, whether it was read ahead.
std::string Feed(ReadAheadPolicy& policy, int files, const std::function<bool(int probe)>& waits)
{
    std::string readAhead;
    int probe = 0;
    for (int i = 0; i < files; ++i) {
        const bool isProbe = policy.NextIsProbe();
        readAhead += !isProbe && policy.ReadingAhead() ? 'R' : '.';
        if (isProbe) policy.ProbeRead(waits(probe++));
    }
    return readAhead;
}

TEST(ReadAheadPolicy, StartsWhenFilesWaitAndStopsWhenTheyNoLongerDo)
{
    // A tree in memory with one stray wait: never read ahead.
    ReadAheadPolicy inMemory;
    EXPECT_EQ(Feed(inMemory, 200, [](int probe) { return probe == 3; }), std::string(200, '.'));

    // A cold tree: probes every 8 files; from the second waiting probe on (file 15) the
    // files are read ahead, but for one probe in 64.
    ReadAheadPolicy policy;
    const std::string cold = Feed(policy, 128, [](int) { return true; });
    EXPECT_EQ(cold.substr(0, 16), std::string(16, '.'));
    EXPECT_EQ(cold.substr(16, 47), std::string(47, 'R'));
    EXPECT_EQ(cold[63], '.');
    EXPECT_EQ(cold.substr(64, 63), std::string(63, 'R'));
    // In memory again: the next probe (64 files on) stops it for good.
    const std::string warm = Feed(policy, 128, [](int) { return false; });
    EXPECT_EQ(warm, std::string(63, 'R') + std::string(65, '.'));
}

TEST(ReadAheadPolicy, CountsTheWaitsOfTheLastEightProbesWhereverTheyFall)
{
    struct Case {
        const char* name;
        int first, second; // the probes that wait, counted from 1
        int startsAt;      // the file from which files are read ahead (-1: never)
    };
    const Case cases[] = {
        {"the seventh and eighth", 7, 8, 64},
        {"the eighth and ninth", 8, 9, 72},
        {"the second and ninth: both among the last eight", 2, 9, 72},
        {"the first and ninth: eight probes apart", 1, 9, -1},
    };
    for (const Case& c : cases) {
        ReadAheadPolicy policy;
        const std::string files =
            Feed(policy, 200, [&c](int probe) { return probe + 1 == c.first || probe + 1 == c.second; });
        const size_t start = files.find('R');
        EXPECT_EQ(start == std::string::npos ? -1 : int(start), c.startsAt) << c.name;
    }
}

} // namespace
