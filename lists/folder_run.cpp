// The recursive folder run.
#include "lists/folder_run.h"

#include "base/ansi_text.h"
#include "digest/digest_queue.h"
#include "digest/file_stream.h"
#include "lists/folder_walk.h"
#include "lists/list_format.h"
#include "lists/list_texts.h"

std::string FolderRun::ListPath() const { return root + kPathDelimiter + kListName; }

namespace {

// A line break inside a name would read back as another path, and a Ctrl+Z as the
// end of the list.
bool ListCanCarry(const std::string& path) { return path.find_first_of("\r\n\x1A") == std::string::npos; }

// A file of the walk waiting for its digest.
struct QueuedFile {
    std::string relative;
    bool listable = true;
    bool probe = false;
};

void Record(FolderRun& run, FolderWalk& walk, DigestQueue<QueuedFile>::Slot& slot)
{
    const QueuedFile& file = slot.item;
    if (!file.listable) {
        run.host.AddJournalLine(kUnlistableRemark);
        run.host.AddJournalLine(file.relative);
        return;
    }
    if (slot.digested && file.probe) walk.ProbeRead(slot.firstReadWaited);
    if (slot.digest.IsZero()) {
        run.host.AddJournalLine(kUnreadableRemark);
        run.host.AddJournalLine(file.relative);
        return;
    }
    std::string text = DigestToHex(slot.digest);
    if (run.host.LowerCaseDigests()) text = AnsiLowerCase(text);
    run.ListFile->WriteLine(FormatListEntry(text, file.relative));
}

} // namespace

void ScanFolder(FolderRun& run, const std::string& prefix, bool includeSubfolders)
{
    FolderWalk walk(run.root, prefix, includeSubfolders);
    DigestQueue<QueuedFile> queue(run.host.Progress());
    walk.SetDescriptorWait([&queue] { return queue.GiveBackADescriptor(); });
    WalkedFile file;
    const auto putNext = [&] {
        do {
            if (!walk.Next(file)) return false;
        } while (ListWriter::IsTemporaryName(file.name)); // a list in the making, or left by a killed run
        run.host.ShowStatus(file.relative);
        if (!run.ListCreated) {
            run.ListFile = std::make_unique<ListWriter>(run.ListPath());
            WriteListHeader(*run.ListFile);
            run.ListCreated = true;
        }
        QueuedFile queued{file.relative, ListCanCarry(file.relative), file.probe};
        std::unique_ptr<FileStream> stream;
        if (queued.listable && file.file.IsOpen()) {
            stream = std::make_unique<FileStream>(std::move(file.file));
            if (file.probe) stream->ProbeTheFirstRead();
        }
        queue.Put(std::move(queued), std::move(stream));
        return true;
    };
    queue.Run(
        putNext, [&](DigestQueue<QueuedFile>::Slot& slot) { Record(run, walk, slot); },
        // The status line names the file that takes the time.
        [&](const QueuedFile& oldest) { run.host.ShowStatus(oldest.relative); });
}
