// The recursive folder run.
#include "runs/folder_run.h"

#include <cerrno>
#include <exception>
#include <unistd.h>

#include "base/in_out_error.h"
#include "digest/digest_queue.h"
#include "digest/file_stream.h"
#include "lists/list_format.h"
#include "lists/list_texts.h"
#include "runs/descriptor_budget.h"
#include "runs/folder_walk.h"
#include "runs/walk_feed.h"

std::string FolderRun::ListPath() const { return Root + kPathDelimiter + kListName; }

void FolderRun::Finish()
{
    if (ListCreated) return ListFile->Close();
    // No file was met: an old list would name files that are not there, so it goes,
    // unless a folder could not be read (its files may well be there).
    if (FoldersUnread || !RootFolder.IsOpen()) return;
    int error = 0; // the program ending at once keeps the old list
    ListWriter::UnlessAbandoned([&] { error = ::unlinkat(RootFolder.Descriptor(), kListName, 0) == 0 ? 0 : errno; });
    if (error != 0 && error != ENOENT) throw EInOutError(kCannotRemove + ListPath() + ": " + ErrorReason(error));
}

namespace {

// A file of the walk waiting for its digest.
struct QueuedFile {
    std::string relative;
    size_t nameAt = 0; // where the name in its folder starts
    bool listable = true;
    bool probe = false;
    bool unreadableFolder = false; // not a file: a folder that could not be read
};

void Record(FolderRun& run, const DigestQueue<QueuedFile>::Slot& slot)
{
    const QueuedFile& file = slot.item;
    if (file.unreadableFolder) {
        run.FoldersUnread = true;
        run.Host.AddJournalLine(kUnreadableFolderRemark);
        run.Host.AddJournalLine(file.relative);
        return;
    }
    if (!file.listable) {
        run.Host.AddJournalLine(kUnlistableRemark);
        run.Host.AddJournalLine(file.relative);
        return;
    }
    // Not opened, changed while it was read, or a read failed: the same remark.
    if (!slot.outcome.Whole()) {
        run.Host.AddJournalLine(kUnreadableRemark);
        run.Host.AddJournalLine(file.relative);
        return;
    }
    run.ListFile->WriteEntry(slot.outcome.digest, run.Host.LowerCaseDigests(), file.relative);
}

} // namespace

void ScanFolder(FolderRun& run, const std::string& prefix, bool includeSubfolders)
{
    if (!run.RootFolder.IsOpen()) {
        run.RootFolder = FolderDescriptor::AtPath(run.Root);
        if (!run.RootFolder.IsOpen())
            throw EInOutError(kCannotReadFolder + run.Root + ": " + ErrorReason(run.RootFolder.Error()));
    }
    DescriptorBudget budget;
    FolderWalk walk(run.RootFolder.Descriptor(), run.Root, prefix, includeSubfolders, budget);
    // Left by a killed run of this folder (a running one holds its lock).
    for (const std::string& name : walk.RootTemporaries())
        ListWriter::RemoveAbandoned(run.RootFolder.Descriptor(), name);
    DigestQueue<QueuedFile> queue(run.Host.Progress(), budget.ForDigests());
    walk.SetWaitWatch(&run.Waiting);
    walk.DeferOpens();
    const auto put = [&](WalkedFile& file) {
        if (file.unreadableFolder) return queue.Put(QueuedFile{file.relative, 0, true, false, true}, nullptr);
        run.Host.ShowStatus(file.relative);
        if (!run.ListCreated) {
            run.ListFile = std::make_unique<ListWriter>(run.RootFolder.Descriptor(), kListName, run.ListPath());
            WriteListHeader(*run.ListFile);
            run.ListCreated = true;
        }
        // The walk makes the next path anew: this one moves to the queue.
        const size_t nameAt = file.relative.size() - file.name.size();
        const bool listable = ListWriter::CanCarry(file.relative);
        QueuedFile queued{std::move(file.relative), nameAt, listable, file.probe};
        if (queued.listable && file.folder) { // opened by the digest threads
            // The file hands its folder's descriptor to its open, which lets it go at once;
            // its name is the one the queue keeps.
            return queue.PutToOpen(std::move(queued), [&](const QueuedFile& kept) {
                return DigestWorkers::ToOpen{std::move(file.folder), kept.relative.c_str() + kept.nameAt, file.probe,
                                             file.readAhead};
            });
        }
        std::unique_ptr<FileStream> stream;
        if (queued.listable && file.file.IsOpen()) {
            stream = std::make_unique<FileStream>(std::move(file.file));
            if (file.probe) stream->ProbeTheFirstRead();
        }
        queue.Put(std::move(queued), std::move(stream));
    };
    const std::exception_ptr walkError = FeedWalk<WalkedFile>(
        walk, queue, put, [&](const DigestQueue<QueuedFile>::Slot& slot) { Record(run, slot); },
        // The status line names the file that takes the time.
        [&](const QueuedFile& oldest) { run.Host.ShowStatus(oldest.relative); });
    if (walkError) std::rethrow_exception(walkError);
}
