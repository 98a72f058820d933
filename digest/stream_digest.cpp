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
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kDigestBlockSize);

    const int64_t size = stream.Size();
    const int64_t entry = stream.Position();
    int64_t total = 0;
    progress.ShowPercent(0);
    {
        PositionGuard restore(stream, entry);
        stream.Seek(0);
        int32_t n;
        do {
            n = stream.Read(buffer.get(), kDigestBlockSize);
            total += n;
            if (total > size) break; // the file grew (or reports no size): no end to wait for
            if (size > 0) progress.ShowPercent(int(total * 100 / size));
            MD5Update(context, buffer.get(), uint32_t(n));
            progress.BlockDone();
            // A short read at the size is the end; a full one may hide growth, so the
            // next read must come back empty.
        } while (n != 0 && !(total == size && n < kDigestBlockSize));
    }
    MD5Digest digest;
    MD5Final(digest, context);
    // A failed read, or a file cut or grown while it was read: the digest is of no
    // content the file ever had whole, so never pass it off as the file's.
    if (stream.Failed() || total != size) return MD5Digest{};
    return digest;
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
