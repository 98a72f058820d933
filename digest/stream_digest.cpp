// The block loop of the file digest: read, show, feed, let events run, test the end.
#include "digest/stream_digest.h"

#include <memory>

#include "digest/file_stream.h"

namespace {

// Puts the stream back where it was, however the digest loop is left.
class PositionGuard {
public:
    PositionGuard(ReadStream& stream, int64_t position) : stream_(stream), position_(position) {}
    ~PositionGuard() { stream_.Seek(position_); }

private:
    ReadStream& stream_;
    int64_t position_;
};

} // namespace

MD5Digest DigestStream(ReadStream& stream, DigestProgress& progress)
{
    MD5Context context;
    MD5Init(context);
    // One buffer per call, reused for every block (on the heap: handlers may nest), and
    // not zeroed: every byte fed to the engine was read first.
    const DigestBlocks buffer = AllocateDigestBlocks(1);

    const int64_t entry = stream.Position();
    bool whole = false;
    progress.ShowPercent(0);
    {
        PositionGuard restore(stream, entry);
        stream.Seek(0);
        StreamEnd end(stream);
        for (;;) {
            StreamEnd::Step step;
            const int32_t n = end.ReadBlock(buffer.get(), step);
            if (step == StreamEnd::Step::StopNow) break;
            if (end.HasPercent()) progress.ShowPercent(end.Percent());
            MD5Update(context, buffer.get(), uint32_t(n));
            progress.LetEventsRun();
            if (step == StreamEnd::Step::LastRead) {
                whole = end.Whole();
                break;
            }
        }
    }
    MD5Digest digest;
    MD5Final(digest, context);
    // Never pass off as the file's a digest of bytes that were not its content.
    return whole ? digest : MD5Digest{};
}

MD5Digest DigestFile(const std::string& path, DigestProgress& progress)
{
    std::unique_ptr<FileStream> stream;
    try {
        stream = std::make_unique<FileStream>(path);
    } catch (...) {
        return MD5Digest{};
    }
    return DigestStream(*stream, progress);
}
