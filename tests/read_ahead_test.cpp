// When the folder run and the check ask the kernel to read files ahead, and the window of
// files opened ahead that both walks hand their files on through.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "runs/open_ahead.h"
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

// An item of the window as the walks' are: numbered in the walk's order.
struct AheadItem {
    int n = -1;
    bool probe = false;
    bool outOfDescriptors = false;
    bool readAhead = false;
    bool WaitsForADescriptor() const { return outOfDescriptors; }
    void StartReadAhead() { readAhead = true; }
};

TEST(OpenAhead, FillsToItsMostButNotPastAnOpenThatFoundNoDescriptor)
{
    OpenAhead<AheadItem> window(4);
    int made = 0;
    // Ten items; the seventh's open finds no descriptor.
    const auto make = [&made](AheadItem& item) {
        if (made == 10) return false;
        item.n = made++;
        item.outOfDescriptors = item.n == 6;
        return true;
    };
    std::string taken; // each item taken, and how many were made by then
    for (AheadItem item; window.Next(item, make);) taken += std::to_string(item.n) + ":" + std::to_string(made) + " ";
    // Four ahead, one more made for each taken, none past the seventh until it is taken,
    // then up to four again.
    EXPECT_EQ(taken, "0:4 1:5 2:6 3:7 4:7 5:7 6:7 7:10 8:10 9:10 ");
    AheadItem none;
    EXPECT_FALSE(window.Next(none, make));
    OpenAhead<AheadItem> least(0); // holds one all the same
    int madeThere = 0;
    ASSERT_TRUE(least.Next(none, [&madeThere](AheadItem&) { return ++madeThere < 3; }));
    EXPECT_EQ(madeThere, 1);
}

TEST(OpenAhead, OnceFilesWaitForTheDiskThoseInTheWindowButProbesAreReadAhead)
{
    OpenAhead<AheadItem> window(8);
    int made = 0;
    const auto make = [&](AheadItem& item) {
        item.n = made++;
        item.probe = window.NextIsProbe();
        item.readAhead = window.ReadingAhead() && !item.probe;
        return true;
    };
    AheadItem item;
    ASSERT_TRUE(window.Next(item, make)); // items 0 to 7 made, item 0 taken
    EXPECT_FALSE(window.ReadingAhead());
    window.ProbeRead(true);
    EXPECT_FALSE(window.ReadingAhead()); // one probe that waited is not yet the disk
    window.ProbeRead(true);
    EXPECT_TRUE(window.ReadingAhead());
    std::string readAhead;
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(window.Next(item, make));
        readAhead += item.probe ? (item.readAhead ? 'p' : 'P') : (item.readAhead ? 'R' : '.'); // p: a probe read ahead
    }
    EXPECT_EQ(readAhead, "RRRRRRP"); // the eighth file made is a probe (one in eight)
    // No disk was named: none that rotates.
    EXPECT_FALSE(window.Rotating());
}

} // namespace
