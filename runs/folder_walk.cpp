// Depth-first walk by descriptors with an explicit stack, the folders' listings taken
// from those made ahead, and the window of files opened ahead.
#include "runs/folder_walk.h"

#include "base/in_out_error.h"
#include "lists/list_format.h"
#include "lists/list_paths.h"
#include "lists/list_texts.h"
#include "lists/list_writer.h"
#include "runs/listing_ahead.h"

// A folder being walked: its sorted listing, read whole before it was entered (shared
// with the listing threads, which read its subfolders' names), and its descriptor (closed
// while the walk is deep below it).
struct FolderWalk::Frame {
    std::shared_ptr<const FileNames> listing;
    size_t next = 0;
    std::string prefix; // below the root, ending with "/" (empty for the root)
    std::string name;   // in the folder above
    // Its descriptor, shared with the files whose opens are deferred: they keep it open
    // after the walk has let it go, and no second one is spent where few are left.
    std::shared_ptr<const FolderDescriptor> folder;
    FileIdentity identity; // what it is, to know it again when it is opened again

    int Descriptor() const { return folder ? folder->Descriptor() : -1; }
    bool IsOpen() const { return Descriptor() >= 0; }
    void Hold(FolderDescriptor opened) { folder = std::make_shared<const FolderDescriptor>(std::move(opened)); }
};

namespace {

// Leaves out what the walk never lists: a list's temporaries, and in the root the
// list itself (the run replaces it), keeping the root's temporaries in kept.
void LeaveOut(FileNames& listing, bool root, std::vector<std::string>& kept)
{
    const size_t listNameLength = std::char_traits<char>::length(kListName);
    std::erase_if(listing, [&](const FileNameEntry& entry) {
        // Temporaries begin with a dot: no name is made for the others (most entries).
        const char first = entry.Name.empty() ? (entry.Ext.empty() ? '\0' : entry.Ext[0]) : entry.Name[0];
        if (first != '.' && !(root && entry.Name.size() + entry.Ext.size() == listNameLength)) return false;
        const std::string name = entry.Name + entry.Ext;
        if (ListWriter::IsTemporaryName(name)) {
            if (root) kept.push_back(name);
            return true;
        }
        return root && name == kListName;
    });
}

std::string WithoutFinalSeparator(const std::string& prefix)
{
    return prefix.empty() || prefix.back() != kPathDelimiter ? prefix : prefix.substr(0, prefix.size() - 1);
}

// A listing below the top folder in the walk's order (on the listing threads too).
void ArrangeBelow(FileNames& listing)
{
    std::vector<std::string> none; // only the root keeps its temporaries
    LeaveOut(listing, false, none);
    SortEntries(listing, 0, int(listing.size()) - 1);
}

} // namespace

FolderWalk::FolderWalk(int rootFd, const std::string& rootShown, const std::string& prefix, bool includeSubfolders,
                       DescriptorBudget& budget)
    : keptOpen_(budget.FoldersKeptOpen()), ahead_(budget.FilesOpenAhead()), aheadFolders_(budget.FoldersListedAhead())
{
    Frame top;
    top.prefix = prefix;
    top.Hold(prefix.empty() ? FolderDescriptor::Duplicate(rootFd)
                            : FolderDescriptor::Below(rootFd, WithoutFinalSeparator(prefix)));
    const std::string shown = prefix.empty() ? rootShown : JoinPath(rootShown, WithoutFinalSeparator(prefix));
    int error = top.folder->Error();
    FileNames listing;
    if (top.IsOpen()) listing = ListFolderAt(top.Descriptor(), includeSubfolders, error);
    if (error != 0) throw EInOutError(kCannotReadFolder + shown + ": " + ErrorReason(error));
    LeaveOut(listing, prefix.empty(), rootTemporaries_);
    SortEntries(listing, 0, int(listing.size()) - 1);
    top.listing = std::make_shared<const FileNames>(std::move(listing));
    top.identity = top.folder->Identity();
    ahead_.ReadsFrom(top.Descriptor());
    lastDevice_ = top.identity.device; // told by the folder (OpenAhead::ReadsFrom)
    stack_.push_back(std::move(top));
    budget.CountOff(1); // the first folder, held to the walk's end
}

FolderWalk::~FolderWalk() = default;

void FolderWalk::SetDescriptorWait(std::function<bool()> giveBack)
{
    giveBack_ = nullptr;
    if (giveBack)
        giveBack_ = [this, giveBack = std::move(giveBack)] { return (listing_ && listing_->LetGo()) || giveBack(); };
}

void FolderWalk::ListAhead(size_t folders, int threads)
{
    aheadFolders_ = folders;
    aheadThreads_ = threads;
}

size_t FolderWalk::ListingThreads() const { return listing_ ? listing_->Threads() : 0; }

void FolderWalk::StartListingAhead()
{
    aheadDecided_ = true;
    const size_t folders = aheadFolders_;
    const int threads = aheadThreads_ >= 0 ? aheadThreads_ : kFolderListers;
    if (folders == 0 || threads <= 0) return;
    listing_ = std::make_unique<ListingAhead>(folders, threads, ArrangeBelow);
    // The first folder entered is the top folder's first (the walk lists it): the rest of
    // its folders follow.
    const Frame& top = stack_.back();
    listing_->Entered(top.folder, top.listing, top.next, FoldersFirst(*top.listing), stack_.size());
}

void FolderWalk::Unreadable(const std::string& prefix) { unreadable_.push_back(WithoutFinalSeparator(prefix)); }

void FolderWalk::Enter(const std::string& name)
{
    Frame below;
    below.prefix = stack_.back().prefix + name + kPathDelimiter;
    below.name = name;
    // Its open and its listing, or the wait for the thread that lists it ahead.
    const WaitingOn waiting(watch_, below.prefix.substr(0, below.prefix.size() - 1));
    const bool first = !aheadDecided_;
    if (first) StartListingAhead(); // the top folder's other folders are listed ahead
    const int parentFd = stack_.back().Descriptor();
    ListedFolder listed;
    if (!first && listing_ && listing_->Take(parentFd, name, stack_.size(), listed)) {
        ++takenListed_;
    } else {
        // A folder is no more at fault than a file when the descriptors ran out: it is
        // opened and read again once a digest has given one back.
        listed = ListBelow(parentFd, name, ArrangeBelow, giveBack_);
        if (listing_ && listed.listing)
            listing_->Entered(listed.folder, listed.listing, 0, FoldersFirst(*listed.listing), stack_.size() + 1);
    }
    if (!listed.folder) return Unreadable(below.prefix);
    if (listed.error != 0) Unreadable(below.prefix);
    if (listed.listing->empty()) return;
    below.listing = std::move(listed.listing);
    below.folder = std::move(listed.folder);
    below.identity = listed.identity;
    stack_.push_back(std::move(below));
    // The root's descriptor stays; of the others, only the nearest few (the files waiting
    // in a folder let go keep it open as long as they wait).
    if (stack_.size() > keptOpen_ + 1) stack_[stack_.size() - 1 - keptOpen_].folder.reset();
}

bool FolderWalk::Reopen(size_t level)
{
    size_t from = level;
    while (from > 0 && !stack_[from].IsOpen()) --from;
    FolderDescriptor reached;
    int fd = stack_[from].Descriptor();
    for (size_t k = from + 1; k <= level; ++k) {
        FolderDescriptor next = FolderDescriptor::Below(fd, stack_[k].name);
        if (!next.IsOpen() || next.Identity() != stack_[k].identity) return false;
        reached = std::move(next);
        fd = reached.Descriptor();
    }
    stack_[level].Hold(std::move(reached));
    return true;
}

void FolderWalk::Leave()
{
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    while (!stack_.empty() && !stack_.back().IsOpen()) {
        Frame& up = stack_.back();
        // The way back is ".." of the folder just left, when that is still the folder
        // it was; else the names down from the nearest folder still open.
        FolderDescriptor parent = FolderDescriptor::Below(done.Descriptor(), "..");
        if (parent.IsOpen() && parent.Identity() == up.identity) {
            up.Hold(std::move(parent));
        } else if (!Reopen(stack_.size() - 1)) {
            Unreadable(up.prefix); // moved or replaced: the rest of it cannot be found
            if (listing_) listing_->Abandon(stack_.size() - 1);
            done = std::move(stack_.back());
            stack_.pop_back();
            continue;
        }
        if (listing_) listing_->OpenAgain(up.listing.get(), up.folder); // its subfolders left may be listed ahead
        return;
    }
}

bool FolderWalk::Walk(WalkedFile& out)
{
    while (!stack_.empty() || !unreadable_.empty()) {
        if (!unreadable_.empty()) {
            out = WalkedFile();
            out.relative = std::move(unreadable_.front());
            unreadable_.pop_front();
            out.unreadableFolder = true;
            return true;
        }
        Frame& frame = stack_.back();
        if (frame.next == frame.listing->size()) {
            Leave(); // the listing of this level is released
            continue;
        }
        const FileNameEntry& entry = (*frame.listing)[frame.next++];
        if (entry.Kind == EntryKind::Folder) {
            Enter(entry.Name);
            continue;
        }
        // Built in place: no text of its own made for either (the walk is the run's one thread).
        out.diskUnanswered.reset();
        if (frame.identity.device != lastDevice_ && frame.IsOpen()) {
            lastDevice_ = frame.identity.device;
            out.diskUnanswered = ProbesUnansweredAt(frame.Descriptor());
        }
        out.name.assign(entry.Name).append(entry.Ext);
        out.relative.reserve(frame.prefix.size() + out.name.size());
        out.relative.assign(frame.prefix).append(out.name);
        // Files are opened by the digest threads, those from the disk read ahead as they are
        // opened (OpenAhead::Passes); without DeferOpens, here, ahead, so that the kernel
        // reads them in the background meanwhile (ReadAhead).
        if (deferOpens_ && frame.IsOpen()) {
            out.folder = frame.folder;
        } else {
            const WaitingOn waiting(watch_, out.relative);
            out.file = OpenFile(frame.Descriptor(), out.name);
        }
        return true;
    }
    return false;
}

bool FolderWalk::Next(WalkedFile& file)
{
    if (ahead_.Passes(deferOpens_)) {
        // Files in memory are opened by whoever digests them: none is held ahead here.
        file.file = OpenFile();
        file.folder.reset();
        file.readAhead = file.unreadableFolder = false;
        if (!Walk(file)) return false;
        file.probe = !file.unreadableFolder && ahead_.NextIsProbe();
        file.readAhead = !file.unreadableFolder && ahead_.ReadingAhead() && !file.probe;
        if (file.readAhead && !file.folder) file.file.ReadAhead(); // opened here
    } else if (!NextAhead(file)) {
        return false;
    }
    // Opening ahead stopped at the file whose open found no descriptor, so the walk is
    // still in its folder.
    for (bool last = false; !file.file.IsOpen() && DescriptorBudget::TryAgain(file.file.Error(), giveBack_, last);) {
        const WaitingOn waiting(watch_, file.relative);
        file.file = OpenFile(stack_.back().Descriptor(), file.name);
        if (ahead_.ReadingAhead() && !file.probe) file.file.ReadAhead();
    }
    return true;
}

bool FolderWalk::NextAhead(WalkedFile& file)
{
    return ahead_.Next(file, [this](WalkedFile& next) {
        if (!Walk(next)) return false;
        if (!next.unreadableFolder) {
            next.probe = ahead_.NextIsProbe();
            next.readAhead = ahead_.ReadingAhead() && !next.probe;
            if (next.readAhead && !next.folder) next.file.ReadAhead();
        }
        return true;
    });
}
