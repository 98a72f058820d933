// Several digests at once: the lane engine, streams in lanes, and the queue that keeps order.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <unistd.h>

#include "base/ansi_text.h"
#include "digest/digest_queue.h"
#include "digest/file_outcome.h"
#include "digest/lane_digest.h"
#include "digest/md5_lanes.h"
#include "support/memory_stream.h"
#include "support/temp_tree.h"

namespace {

TEST(MD5Lanes, EachLaneMatchesTheOneMessageEngineInEveryForm)
{
    for (auto* transform : {MD5TransformLanes, MD5TransformLanesBaseline}) {
        const size_t blocks = 5;
        std::string bytes = Pattern(64 * blocks * kMD5Lanes);
        uint32_t lanes[kMD5Lanes][4], alone[kMD5Lanes][4];
        uint32_t* state[kMD5Lanes];
        const uint8_t* data[kMD5Lanes];
        for (int l = 0; l < kMD5Lanes; ++l) {
            for (int w = 0; w < 4; ++w)
                lanes[l][w] = alone[l][w] = kMD5InitialState[w] + uint32_t(l); // states of their own
            state[l] = lanes[l];
            // The last two lanes share the message of lane 0: shared data must not mix the states.
            data[l] = reinterpret_cast<const uint8_t*>(bytes.data()) + 64 * blocks * size_t(l >= kMD5Lanes - 2 ? 0 : l);
            MD5Transform(alone[l], data[l], blocks);
        }
        transform(state, data, blocks);
        for (int l = 0; l < kMD5Lanes; ++l)
            for (int w = 0; w < 4; ++w) EXPECT_EQ(lanes[l][w], alone[l][w]) << "lane " << l << " word " << w;
    }
}

// Runs streams through the lanes the way the queue does: a free lane takes the next
// stream, a step follows; returns each tag's outcome, checking that every tag ends once.
std::map<uint64_t, FileOutcome> RunLanes(std::vector<std::unique_ptr<MemoryStream>>& streams, DigestProgress& progress)
{
    LaneDigest lanes(progress);
    std::map<uint64_t, FileOutcome> digests;
    std::vector<LaneDigest::Ended> ended;
    size_t next = 0;
    while (next < streams.size() || !lanes.Idle()) {
        while (next < streams.size() && lanes.HasFreeLane()) {
            lanes.Start(*streams[next], next);
            ++next;
        }
        ended.clear();
        lanes.Step(ended);
        for (const LaneDigest::Ended& end : ended) EXPECT_TRUE(digests.emplace(end.tag, end.outcome).second) << end.tag;
    }
    EXPECT_EQ(digests.size(), streams.size());
    return digests;
}

TEST(LaneDigest, EveryLengthAtTheBlockAndBufferBordersMatchesTheOneStreamDigest)
{
    const size_t lengths[] = {0,     1,     55,    56,     63,     64,     65,     119,   120,  127,
                              128,   4096,  65535, 65536,  65537,  131072, 200000, 3,     1000, 70000,
                              65472, 65473, 65600, 262144, 500000, 12,     64000,  65536, 777,  1 << 20};
    std::vector<std::unique_ptr<MemoryStream>> streams;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        streams.push_back(std::make_unique<MemoryStream>(Pattern(lengths[i] + i).substr(i)));
        if (i % 5 == 4) streams.back()->mostPerRead = i % 10 == 4 ? 1000 : 24; // short reads that split blocks
        streams.back()->Seek(7);
    }
    RecordingProgress progress;
    std::map<uint64_t, FileOutcome> digests = RunLanes(streams, progress);
    for (size_t i = 0; i < std::size(lengths); ++i) {
        const std::string bytes = Pattern(lengths[i] + i).substr(i);
        EXPECT_TRUE(digests[i].Whole()) << lengths[i];
        EXPECT_EQ(DigestToHex(digests[i].digest), DigestToHex(MD5Of(bytes.data(), bytes.size()))) << lengths[i];
        EXPECT_EQ(streams[i]->Position(), 7) << lengths[i]; // left where it was
    }
}

TEST(LaneDigest, EachStreamEndsAsTheOneStreamDigestWouldEndIt)
{
    struct Case {
        const char* name;
        size_t length;
        int64_t reportedSize; // -1: the real size
        int failAtRead;
        int changeAtRead;
        FileOutcome::Kind ends;
    };
    constexpr FileOutcome::Kind kWhole = FileOutcome::Kind::Whole, kFailed = FileOutcome::Kind::ReadFailed,
                                kChanged = FileOutcome::Kind::ChangedWhileRead;
    const Case cases[] = {
        {"healthy", 300000, -1, -1, -1, kWhole},
        {"read error at the second read", 300000, -1, 2, -1, kFailed},
        {"read error at the first read", 10, -1, 1, -1, kFailed},
        {"a size larger than its bytes", 100000, 200000, -1, -1, kWhole},
        {"a size a little smaller", 65536 + 1000, 65536, -1, -1, kWhole},
        {"a size far smaller", 1 << 20, 100, -1, -1, kWhole},
        {"no size, yet content (/proc)", 100, 0, -1, -1, kWhole},
        {"empty", 0, -1, -1, -1, kWhole},
        {"changed while it was read", 300000, -1, -1, 3, kChanged},
        {"changed at the end", 300000, -1, -1, 5, kChanged},
        {"grown past its size", 1 << 20, 65536, -1, 2, kChanged},
        {"a read error and a change", 300000, -1, 2, 1, kFailed},
    };
    // Each case twice, among healthy streams, so that lanes end while others go on; the
    // second time those of a true size say it is their own, as files of ext4 do.
    std::vector<std::unique_ptr<MemoryStream>> streams, alone;
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
            for (auto* list : {&streams, &alone}) {
                list->push_back(std::make_unique<MemoryStream>(Pattern(c.length)));
                list->back()->reportedSize = c.reportedSize;
                list->back()->sizeIsItsOwn = round == 1 && c.reportedSize < 0;
                list->back()->failAtRead = c.failAtRead;
                list->back()->changeAtRead = c.changeAtRead;
            }
    RecordingProgress progress;
    std::map<uint64_t, FileOutcome> outcomes = RunLanes(streams, progress);
    for (size_t i = 0; i < alone.size(); ++i) {
        const Case& c = cases[i % std::size(cases)];
        RecordingProgress one;
        const MD5Digest expected = DigestStream(*alone[i], one);
        EXPECT_EQ(int(outcomes[i].kind), int(c.ends)) << c.name;
        EXPECT_EQ(outcomes[i].error, c.ends == kFailed ? EIO : 0) << c.name;
        EXPECT_EQ(DigestToHex(outcomes[i].digest), DigestToHex(expected)) << c.name;
        const std::string bytes = Pattern(c.length);
        EXPECT_EQ(expected, c.ends != kWhole ? MD5Digest{} : MD5Of(bytes.data(), bytes.size())) << c.name;
        EXPECT_LE(streams[i]->reads, alone[i]->reads) << c.name << ": no read past where the one stream stops";
    }
}

TEST(LaneDigest, TheBarFollowsTheOldestStreamAndEventsRunAfterEveryStep)
{
    std::vector<std::unique_ptr<MemoryStream>> streams;
    streams.push_back(std::make_unique<MemoryStream>(Pattern(1 << 20))); // 16 blocks
    for (int i = 0; i < 40; ++i) streams.push_back(std::make_unique<MemoryStream>(Pattern(100)));
    RecordingProgress progress;
    RunLanes(streams, progress);
    ASSERT_FALSE(progress.percents.empty());
    EXPECT_EQ(progress.percents.front(), 6);
    EXPECT_EQ(progress.percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
    EXPECT_GE(progress.blocks, 17); // a step at least for every read of the long stream
}

// Reads that wait for a slow disk.
class SlowStream : public MemoryStream {
public:
    using MemoryStream::MemoryStream;
    int32_t Read(void* buffer, int32_t count) override
    {
        ::usleep(4000);
        return MemoryStream::Read(buffer, count);
    }
};

TEST(LaneDigest, EventsRunBetweenReadsThatWait)
{
    std::vector<std::unique_ptr<MemoryStream>> streams;
    for (int i = 0; i < kMD5Lanes; ++i) streams.push_back(std::make_unique<SlowStream>(Pattern(100)));
    RecordingProgress progress;
    RunLanes(streams, progress);   // one step: a read of 4 ms in every lane
    EXPECT_GE(progress.blocks, 6); // 64 ms of reads or more: a pass every 10 ms, and one at the end
}

// Whether this process holds the file open, by the links in /proc/self/fd.
bool OpenHere(const std::string& path)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) return true;
    }
    return false;
}

TEST(DigestQueue, HandsItemsBackInTheOrderTheyWerePut)
{
    TempTree tree;
    RecordingProgress progress;
    DigestQueue<int> queue(progress);
    // A long file first, then short ones and items with nothing to digest: all wait for
    // the long one, and come back in order.
    std::map<int, std::string> contents;
    int put = 0, taken = 0;
    DigestQueue<int>::Slot slot;
    while (taken < 60) {
        while (put < 60 && queue.HasRoom()) {
            std::unique_ptr<FileStream> stream;
            if (put % 3 != 2) {
                contents[put] = Pattern(put == 0 ? 3 << 20 : size_t(put) * 997);
                tree.Write(std::to_string(put), contents[put]);
                stream = std::make_unique<FileStream>(tree / std::to_string(put));
            }
            queue.Put(put++, std::move(stream));
        }
        while (queue.Take(slot)) {
            ASSERT_EQ(slot.item, taken++);
            EXPECT_FALSE(OpenHere(tree / std::to_string(slot.item))) << "closed once digested";
            EXPECT_EQ(slot.digested, slot.item % 3 != 2);
            if (!slot.digested) continue;
            EXPECT_TRUE(slot.outcome.Whole()) << slot.item;
            EXPECT_EQ(AnsiLowerCase(DigestToHex(slot.outcome.digest)), Md5sumOf(tree / std::to_string(slot.item)))
                << slot.item;
        }
        queue.Step();
    }
    EXPECT_TRUE(queue.Empty());
}

} // namespace
