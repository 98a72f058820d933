// Depth-first walk with an explicit stack, and the window of files opened ahead.
#include "lists/folder_walk.h"

#include "lists/list_paths.h"

// A folder being walked: its sorted listing, and its descriptor once its files begin.
struct FolderWalk::Frame {
    FileNames listing;
    size_t next = 0;
    std::string prefix;
    std::unique_ptr<OpenFolder> folder; // closed with the frame
};

FolderWalk::FolderWalk(const std::string& root, const std::string& prefix, bool includeSubfolders, size_t ahead)
    : root_(root), ahead_(ahead < 1 ? 1 : ahead)
{
    Frame top;
    top.listing = ListFolder(root, prefix, includeSubfolders);
    SortEntries(top.listing, 0, int(top.listing.size()) - 1);
    top.prefix = prefix;
    stack_.push_back(std::move(top));
}

FolderWalk::~FolderWalk() = default;

bool FolderWalk::Walk(WalkedFile& out)
{
    while (!stack_.empty()) {
        Frame& frame = stack_.back();
        if (frame.next == frame.listing.size()) {
            stack_.pop_back(); // the listing of this level is released
            continue;
        }
        const FileNameEntry& entry = frame.listing[frame.next++];
        if (entry.Kind == kKindFolder) {
            Frame below;
            below.prefix = frame.prefix + entry.Name + kPathDelimiter;
            below.listing = ListFolder(root_, below.prefix, true);
            SortEntries(below.listing, 0, int(below.listing.size()) - 1);
            stack_.push_back(std::move(below));
            continue;
        }
        // Folders sort first, so the folder's own files begin here.
        if (!frame.folder) frame.folder = std::make_unique<OpenFolder>(root_ + kPathDelimiter + frame.prefix);
        out.name = entry.Name + entry.Ext;
        out.relative = frame.prefix + out.name;
        const int folder = frame.folder->Descriptor();
        out.file = folder >= 0 ? OpenFile(folder, out.name) : OpenFile(root_ + kPathDelimiter + out.relative);
        return true;
    }
    return false;
}

bool FolderWalk::Next(WalkedFile& file)
{
    // No more are opened ahead once an open found no descriptor: it is opened again when
    // its turn comes, and the window shrinks to the descriptors there are.
    while (opened_.size() < ahead_ && (opened_.empty() || !opened_.back().file.OutOfDescriptors())) {
        WalkedFile next;
        if (!Walk(next)) break;
        next.probe = readAhead_.NextIsProbe();
        if (readAhead_.ReadingAhead() && !next.probe) next.file.ReadAhead();
        opened_.push_back(std::move(next));
    }
    if (opened_.empty()) return false;
    file = std::move(opened_.front());
    opened_.pop_front();
    while (file.file.OutOfDescriptors() && giveBack_ && giveBack_()) {
        file.file = OpenFile(root_ + kPathDelimiter + file.relative);
        if (readAhead_.ReadingAhead() && !file.probe) file.file.ReadAhead();
    }
    return true;
}

void FolderWalk::ProbeRead(bool waited)
{
    if (!readAhead_.ProbeRead(waited)) return;
    for (const WalkedFile& file : opened_)
        if (!file.probe) file.file.ReadAhead();
}
