// Every form of the lane engine against the one-message engine, and the choice among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "digest/md5.h"
#include "digest/md5_lanes.h"
#include "support/memory_stream.h"

namespace {

// How the lanes' messages are laid out for one call.
struct Shape {
    const char* name;
    size_t blocks;
    size_t shift;   // bytes each message starts past a 64-byte boundary
    bool shareAll;  // every lane reads the message of lane 0
    int sharedTail; // the last lanes that read lane 0's message (their own states)
};

const Shape kShapes[] = {
    {"OneBlock", 1, 0, false, 0},
    {"SevenBlocks", 7, 0, false, 0},
    {"NoBlocks", 0, 0, false, 0},
    {"UnalignedMessages", 3, 5, false, 0},
    {"LastLanesShareTheFirstMessage", 5, 0, false, 2},
    {"AllLanesShareOneMessage", 2, 0, true, 0},
};

class MD5LaneFormTest : public testing::TestWithParam<MD5LaneForm> {};

TEST_P(MD5LaneFormTest, EachLaneMatchesTheOneMessageEngine)
{
    const MD5LaneForm& form = GetParam();
    if (!form.usable) GTEST_SKIP() << "the " << form.name << " form: this processor or its system does not run it";
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const size_t length = 64 * shape.blocks;
        const std::string bytes = Pattern(shape.shift + (length + 64) * kMD5Lanes);
        const uint8_t* base = reinterpret_cast<const uint8_t*>(bytes.data()) + shape.shift;
        uint32_t lanes[kMD5Lanes][4], alone[kMD5Lanes][4];
        uint32_t* state[kMD5Lanes];
        const uint8_t* data[kMD5Lanes];
        for (int l = 0; l < kMD5Lanes; ++l) {
            for (int w = 0; w < 4; ++w)
                lanes[l][w] = alone[l][w] = kMD5InitialState[w] + uint32_t(l * 0x01010101); // states of their own
            state[l] = lanes[l];
            const bool shared = shape.shareAll || l >= kMD5Lanes - shape.sharedTail;
            data[l] = base + (length + 64) * size_t(shared ? 0 : l);
            MD5Transform(alone[l], data[l], shape.blocks);
        }
        form.transform(state, data, shape.blocks);
        for (int l = 0; l < kMD5Lanes; ++l)
            for (int w = 0; w < 4; ++w) EXPECT_EQ(lanes[l][w], alone[l][w]) << "lane " << l << " word " << w;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, MD5LaneFormTest, testing::ValuesIn(MD5LaneForms().begin(), MD5LaneForms().end()),
                         [](const testing::TestParamInfo<MD5LaneForm>& row) { return std::string(row.param.name); });

// The processor flags the kernel reports: it leaves out those whose registers it does not save.
std::vector<std::string> CpuFlags()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::vector<std::string> flags;
        for (std::string flag; words >> flag;) flags.push_back(flag);
        return flags;
    }
    return {};
}

TEST(MD5LaneForms, TheWidestFormTheKernelReportsIsTheOneUsed)
{
    const std::vector<std::string> flags = CpuFlags();
    if (flags.empty()) GTEST_SKIP() << "no processor flags in /proc/cpuinfo";
    auto has = [&](const char* flag) { return std::find(flags.begin(), flags.end(), flag) != flags.end(); };
#if defined(__x86_64__)
    const std::string expected = has("avx512f") && has("avx512vl") ? "avx512" : has("avx2") ? "avx2" : "baseline";
#else
    const std::string expected = "baseline";
#endif
    const MD5LaneForm* chosen = nullptr;
    for (const MD5LaneForm& form : MD5LaneForms())
        if (form.usable && !chosen) chosen = &form;
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->name, expected);
    EXPECT_EQ(MD5LanesWorthIt(), chosen->worthIt);
    EXPECT_GE(chosen->worthIt, 1);
    EXPECT_LE(chosen->worthIt, kMD5Lanes);
}

} // namespace
