// The list's reading thread and the hand-over of its chunks of lines.
#include "runs/lines_ahead.h"

#include <algorithm>
#include <array>
#include <pthread.h>
#include <system_error>
#include <utility>

namespace {

// Room past this is given back before a string holds other lines: one long line does not
// keep its room in every place it passed through.
constexpr size_t kKeptRoom = 2 * LinesAhead::kChunkBytes;

void KeepRoomSmall(std::string& text)
{
    if (text.capacity() > kKeptRoom) text = std::string();
}

// The value of a hexadecimal digit (the parse let only those through).
constexpr auto kNibbles = [] {
    std::array<uint8_t, 256> nibbles{};
    for (int c = 0; c < 10; ++c) nibbles[size_t('0' + c)] = uint8_t(c);
    for (int c = 0; c < 6; ++c) nibbles[size_t('A' + c)] = nibbles[size_t('a' + c)] = uint8_t(10 + c);
    return nibbles;
}();

// 32 hexadecimal digits as the bytes they stand for.
MD5Digest DigestOfHex(std::string_view hex)
{
    MD5Digest digest{};
    const auto digit = [hex](size_t i) { return kNibbles[static_cast<unsigned char>(hex[i])]; };
    for (size_t i = 0; i < sizeof digest.bytes && 2 * i + 1 < hex.size(); ++i)
        digest.bytes[i] = uint8_t(digit(2 * i) << 4 | digit(2 * i + 1));
    return digest;
}

// The place at is asked into this core's cache to be written: the thread that took the
// chunk last read it there, and a store that waits for its line from that core costs more
// than the rest of a line's parse.
void PrefetchForWrite(const void* at) { __builtin_prefetch(at, 1, 3); }

// How far ahead of the line written its place and its text's are asked for (PrefetchForWrite).
constexpr size_t kWriteAhead = 8;
constexpr size_t kWriteAheadBytes = 512;
// How far ahead of the line taken its place and its text are asked for.
constexpr size_t kReadAhead = 8;

} // namespace

LinesAhead::LinesAhead(ListReader& reader, int64_t sizeAtOpen, std::function<void()> blockRead, size_t textsShown)
    : reader_(reader), sizeAtOpen_(sizeAtOpen), blockRead_(std::move(blockRead)), textsShown_(textsShown)
{
    reader_.SetBlockRead([this] { BlockRead(); });
    try {
        thread_ = std::thread([this] {
            ::pthread_setname_np(::pthread_self(), "md5z-lines"); // as ps and debuggers show it
            ReadAhead();
        });
    } catch (const std::system_error&) {
        reader_.SetBlockRead(blockRead_); // read here, as the lines are asked for
    }
}

LinesAhead::~LinesAhead()
{
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stop_.store(true, std::memory_order_relaxed);
    }
    taken_.notify_all();
    thread_.join();
}

void LinesAhead::BlockRead()
{
    {
        const std::lock_guard lock(mutex_);
        ++blocksRead_;
    }
    read_.notify_one();
}

void LinesAhead::Fill(Chunk& chunk)
{
    chunk.lines.clear();
    chunk.lines.reserve(kChunkLines);
    KeepRoomSmall(chunk.bytes);
    chunk.bytes.clear();
    chunk.bytes.reserve(kChunkBytes);
    chunk.last = false;
    chunk.error = nullptr;
    try {
        for (size_t counted = 0; chunk.lines.size() < kChunkLines && chunk.bytes.size() < kChunkBytes &&
                                 counted < kChunkCounted && !stop_.load(std::memory_order_relaxed);) {
            KeepRoomSmall(text_);
            if (!reader_.ReadLine(text_)) {
                chunk.last = true;
                return;
            }
            // Cut short while it was read: its last line may be a piece of one (an end before
            // the size a file system reports, whose size and times stand, is where it ends).
            if (reader_.EndFoundAt() >= 0 && reader_.EndFoundAt() < sizeAtOpen_ && reader_.ChangedSinceOpen()) {
                endedShort_ = true;
                chunk.last = true;
                return;
            }
            if (text_.empty()) continue; // skipped, as its parse would say
            PrefetchForWrite(chunk.lines.data() + std::min(chunk.lines.size() + kWriteAhead, kChunkLines - 1));
            if (chunk.bytes.size() + kWriteAheadBytes < chunk.bytes.capacity())
                PrefetchForWrite(chunk.bytes.data() + chunk.bytes.size() + kWriteAheadBytes);
            ListEntryView entry;
            KeepRoomSmall(unescaped_);
            const LineKind kind = ParseListLine(text_, entry, unescaped_);
            if (kind == LineKind::Skipped) continue;
            // Past those shown, lines of no list form in a row are one line, their count.
            if (kind == LineKind::NotAnEntry && ++notAListLines_ > textsShown_) {
                ++counted;
                if (!chunk.lines.empty() && chunk.lines.back().kind == uint8_t(kind) && chunk.lines.back().size == 0) {
                    ++chunk.lines.back().pathLength;
                    continue;
                }
                chunk.lines.push_back({uint32_t(chunk.bytes.size()), 0, 1, uint8_t(kind), false, MD5Digest{}});
                continue;
            }
            const std::string_view text = kind == LineKind::Entry ? entry.untrimmed : std::string_view(text_);
            chunk.lines.push_back({uint32_t(chunk.bytes.size()), uint32_t(text.size()), uint32_t(entry.pathLength),
                                   uint8_t(kind), reader_.Cut(),
                                   kind == LineKind::Entry ? DigestOfHex(entry.digest) : MD5Digest{}});
            chunk.bytes.append(text);
        }
    } catch (...) {
        chunk.error = std::current_exception(); // after the lines before it
        chunk.last = true;
    }
}

void LinesAhead::ReadAhead()
{
    for (bool last = false; !last;) {
        std::unique_ptr<Chunk> chunk;
        {
            std::unique_lock lock(mutex_);
            taken_.wait(lock, [this] {
                return stop_.load(std::memory_order_relaxed) ||
                       (ready_.size() < kChunksAhead && readyBytes_ < kBytesAhead);
            });
            if (stop_.load(std::memory_order_relaxed)) return;
            if (!spare_.empty()) {
                chunk = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        try {
            if (!chunk) chunk = std::make_unique<Chunk>();
        } catch (...) { // no room for a chunk: the lines end with that error
            {
                const std::lock_guard lock(mutex_);
                failed_ = std::current_exception();
            }
            read_.notify_one();
            return;
        }
        Fill(*chunk);
        last = chunk->last;
        {
            const std::lock_guard lock(mutex_);
            readyBytes_ += chunk->bytes.size();
            ready_.push_back(std::move(chunk));
        }
        read_.notify_one();
    }
}

void LinesAhead::TakeChunk()
{
    at_ = 0;
    if (!thread_.joinable()) { // read here
        if (!current_) current_ = std::make_unique<Chunk>();
        Fill(*current_);
        return;
    }
    std::unique_lock lock(mutex_);
    if (current_) spare_.push_back(std::move(current_));
    for (;;) {
        // The blocks read meanwhile are told here, each once.
        if (blocksTold_ < blocksRead_) {
            const uint64_t read = blocksRead_;
            lock.unlock();
            for (; blocksTold_ < read; ++blocksTold_)
                if (blockRead_) blockRead_();
            lock.lock();
            continue;
        }
        if (!ready_.empty()) break;
        if (failed_) { // the lines taken so far were all
            ended_ = true;
            lock.unlock();
            thread_.join();
            std::rethrow_exception(std::exchange(failed_, nullptr));
        }
        read_.wait(lock);
    }
    current_ = std::move(ready_.front());
    ready_.pop_front();
    readyBytes_ -= current_->bytes.size();
    lock.unlock();
    taken_.notify_one();
}

bool LinesAhead::Next(ParsedLine& line)
{
    while (!current_ || at_ == current_->lines.size()) {
        if (ended_) return false;
        if (current_ && current_->last) {
            ended_ = true;
            if (thread_.joinable()) thread_.join(); // it has ended: the reader is this thread's again
            if (current_->error) std::rethrow_exception(std::exchange(current_->error, nullptr));
            return false;
        }
        TakeChunk();
    }
    // Written on the reading thread's core: asked into this one's a few lines ahead.
    if (at_ + kReadAhead < current_->lines.size()) {
        const Line& ahead = current_->lines[at_ + kReadAhead];
        __builtin_prefetch(&ahead, 0, 3);
        __builtin_prefetch(current_->bytes.data() + ahead.at, 0, 3);
    }
    const Line& from = current_->lines[at_++];
    line.kind = LineKind(from.kind);
    line.cut = from.cut;
    line.text = std::string_view(current_->bytes).substr(from.at, from.size);
    // Lines of no list form only counted have no text (any other has some).
    const bool counted = line.kind == LineKind::NotAnEntry && from.size == 0;
    line.pathLength = counted ? 0 : from.pathLength;
    line.count = counted ? from.pathLength : 1;
    line.expected = from.expected;
    return true;
}
