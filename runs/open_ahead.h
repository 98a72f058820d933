// The window of files opened ahead of their digest, one for both walks: the items opened
// and not yet handed on, the read-ahead policy that makes some of them probes and has the
// kernel read the others ahead once files wait for the disk, and the rotating-disk rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <sys/stat.h>
#include <utility>

#include "digest/worker_count.h"
#include "runs/read_ahead.h"

// Item (WalkedFile, WalkedLine) has: bool probe; bool WaitsForADescriptor() const, its
// open found none; void StartReadAhead(), the kernel asked to read its file ahead (or,
// where its open is left to the digest threads, the item marked to be).
template <class Item>
class OpenAhead {
public:
    // At most most items (at least one) wait in the window.
    explicit OpenAhead(size_t most) : most_(most < 1 ? 1 : most) {}

    // Whether the next item goes past the window: none waits in it, and its open is left to
    // whoever digests it (deferOpens), so that none is held ahead. Once files come from
    // the disk too: the digest threads then ask the kernel for each share's files as they
    // open them (its item marked to be read ahead), many threads at once, where the
    // walk's one thread asking for each in turn was the bound of a cold tree of small files.
    bool Passes(bool deferOpens) const { return opened_.empty() && deferOpens; }
    // The oldest item of the window, filled first by make(item) (the next one, its file
    // opened now; false after the last) while fewer than the most wait. No more are opened
    // ahead once an open found no descriptor: it is opened again when its turn comes, and
    // the window shrinks to the descriptors there are. False when it is empty.
    template <class Make>
    bool Next(Item& item, Make make)
    {
        while (opened_.size() < most_ && (opened_.empty() || !opened_.back().WaitsForADescriptor())) {
            Item next;
            if (!make(next)) break;
            opened_.push_back(std::move(next));
        }
        if (opened_.empty()) return false;
        item = std::move(opened_.front());
        opened_.pop_front();
        return true;
    }

    // ReadAheadPolicy's, for the next file opened.
    bool NextIsProbe() { return policy_.NextIsProbe(); }
    // Whether the files now wait for the disk (ReadAheadPolicy::ReadingAhead).
    bool ReadingAhead() const { return policy_.ReadingAhead(); }
    // Whether the first read of a file taken as a probe had to wait for the disk; when
    // reading ahead starts with it, the items waiting here, but probes, are read ahead too.
    void ProbeRead(bool waited)
    {
        if (!policy_.ProbeRead(waited)) return;
        for (Item& item : opened_)
            if (!item.probe) item.StartReadAhead();
    }

    // The files come from the disk of the folder open as folderFd (one the walk holds).
    void ReadsFrom(int folderFd)
    {
        struct stat st {};
        device_ = ::fstat(folderFd, &st) == 0 ? uint64_t(st.st_dev) : 0;
        rotating_ = OnRotatingDiskAt(folderFd);
        unanswered_ = ProbesUnansweredAt(folderFd);
    }
    // That disk's device (st_dev; 0 where it could not be told).
    uint64_t Device() const { return device_; }
    // Whether that disk says it rotates: the reads from it then start with one reader
    // (ReaderTuning).
    bool Rotating() const { return rotating_; }
    // Whether its files cannot say whether they wait for it (ProbesUnansweredAt).
    bool ProbesUnanswered() const { return unanswered_; }

private:
    size_t most_;
    ReadAheadPolicy policy_;
    std::deque<Item> opened_;
    uint64_t device_ = 0;
    bool rotating_ = false;
    bool unanswered_ = false;
};
