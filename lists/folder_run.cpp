// The recursive folder run.
#include "lists/folder_run.h"

#include "base/ansi_text.h"
#include "digest/file_stream.h"
#include "lists/folder_walk.h"
#include "lists/list_format.h"
#include "lists/list_texts.h"

std::string FolderRun::ListPath() const { return root + kPathDelimiter + kListName; }

namespace {

// A line break inside a name would read back as another path, and a Ctrl+Z as the
// end of the list.
bool ListCanCarry(const std::string& path) { return path.find_first_of("\r\n\x1A") == std::string::npos; }

} // namespace

void ScanFolder(FolderRun& run, const std::string& prefix, bool includeSubfolders)
{
    FolderWalk walk(run.root, prefix, includeSubfolders);
    WalkedFile file;
    while (walk.Next(file)) {
        if (ListWriter::IsTemporaryName(file.name)) continue; // a list in the making, or left by a killed run
        run.host.ShowStatus(file.relative);
        if (!run.ListCreated) {
            run.ListFile = std::make_unique<ListWriter>(run.ListPath());
            WriteListHeader(*run.ListFile);
            run.ListCreated = true;
        }
        if (!ListCanCarry(file.relative)) {
            run.host.AddJournalLine(kUnlistableRemark);
            run.host.AddJournalLine(file.relative);
            continue;
        }
        MD5Digest digest{};
        if (file.file.IsOpen()) {
            FileStream stream(std::move(file.file));
            if (file.probe) stream.ProbeTheFirstRead();
            digest = run.host.HashStream(stream);
            walk.FirstReadWaited(stream.FirstReadWaited());
        }
        if (digest.IsZero()) {
            run.host.AddJournalLine(kUnreadableRemark);
            run.host.AddJournalLine(file.relative);
            continue;
        }
        std::string text = DigestToHex(digest);
        if (run.host.LowerCaseDigests()) text = AnsiLowerCase(text);
        run.ListFile->WriteLine(FormatListEntry(text, file.relative));
    }
}
