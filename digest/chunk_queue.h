// A first-in first-out queue whose elements stay where they are from their push to their
// pop, in chunks that are kept for reuse once emptied: once it has grown, a push and a pop
// allocate and free nothing (the digest threads pop what the run's thread pushed, and
// memory freed on a thread that did not allocate it costs the allocator more than the
// hand-over).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

template <class T>
class ChunkQueue {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    T& front() { return chunks_.front()->items[head_]; }
    const T& front() const { return chunks_.front()->items[head_]; }
    T& operator[](size_t i) { return At(head_ + i); }
    const T& operator[](size_t i) const { return const_cast<ChunkQueue&>(*this).At(head_ + i); }
    // A new element at the back: default-constructed, or as an element with a Reset was
    // left by it.
    T& emplace_back()
    {
        const size_t at = head_ + size_;
        if (at == chunks_.size() * kChunk) {
            if (spare_.empty()) {
                chunks_.push_back(std::make_unique<Chunk>());
            } else {
                chunks_.push_back(std::move(spare_.back()));
                spare_.pop_back();
            }
        }
        ++size_;
        PrefetchForWrite(at + kAhead);
        return At(at);
    }
    void push_back(T&& value) { emplace_back() = std::move(value); }
    // What the front element holds is destroyed here (or, for an element with a Reset,
    // emptied by it, which may keep its room), and its place is kept for reuse.
    void pop_front()
    {
        PrefetchForWrite(head_ + kAhead);
        if constexpr (requires(T & t) { t.Reset(); })
            front().Reset();
        else
            front() = T{};
        --size_;
        if (++head_ < kChunk && size_ > 0) return;
        if (head_ < kChunk) { // emptied within the first chunk: it starts again at its beginning
            head_ = 0;
            return;
        }
        head_ = 0;
        spare_.push_back(std::move(chunks_.front()));
        chunks_.pop_front();
    }
    void swap(ChunkQueue& other) noexcept
    {
        chunks_.swap(other.chunks_);
        spare_.swap(other.spare_);
        std::swap(head_, other.head_);
        std::swap(size_, other.size_);
    }

private:
    static constexpr size_t kChunk = 64;
    // Elements this far ahead are asked into this core's cache to be written, as one is
    // pushed or popped: the other side's core wrote them last, and a store that waits for
    // its line from there cost more than the rest of a push.
    static constexpr size_t kAhead = 8;
    struct Chunk {
        T items[kChunk];
    };
    // The element at (counted from the first chunk's start), where its room is there already.
    void PrefetchForWrite(size_t at) const
    {
        const size_t chunk = at / kChunk;
        const Chunk* in = chunk < chunks_.size()                       ? chunks_[chunk].get()
                          : chunk == chunks_.size() && !spare_.empty() ? spare_.back().get()
                                                                       : nullptr;
        if (!in) return;
        const char* bytes = reinterpret_cast<const char*>(&in->items[at % kChunk]);
        for (size_t offset = 0; offset < sizeof(T); offset += 64) __builtin_prefetch(bytes + offset, 1, 3);
    }
    T& At(size_t at) { return chunks_[at / kChunk]->items[at % kChunk]; }

    std::deque<std::unique_ptr<Chunk>> chunks_; // the first holds the front at head_
    std::vector<std::unique_ptr<Chunk>> spare_; // emptied, for the next pushes
    size_t head_ = 0;
    size_t size_ = 0;
};
