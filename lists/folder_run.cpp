// The recursive folder run.
#include "lists/folder_run.h"

#include "base/ansi_text.h"
#include "lists/folder_listing.h"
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
    FileNames listing = ListFolder(run.root, prefix, includeSubfolders);
    SortEntries(listing, 0, int(listing.size()) - 1);

    for (const FileNameEntry& entry : listing) {
        if (entry.Kind == kKindFolder) {
            ScanFolder(run, prefix + entry.Name + kPathDelimiter, true);
            continue;
        }
        if (ListWriter::IsTemporaryName(entry.Name, entry.Ext))
            continue; // a list in the making, or left by a killed run
        const std::string relative = prefix + entry.Name + entry.Ext;
        const std::string full = run.root + kPathDelimiter + relative;
        run.host.ShowStatus(relative);
        if (!run.ListCreated) {
            run.ListFile = std::make_unique<ListWriter>(run.ListPath());
            WriteListHeader(*run.ListFile);
            run.ListCreated = true;
        }
        if (!ListCanCarry(relative)) {
            run.host.AddJournalLine(kUnlistableRemark);
            run.host.AddJournalLine(relative);
            continue;
        }
        MD5Digest digest = run.host.HashFile(full);
        if (digest.IsZero()) {
            run.host.AddJournalLine(kUnreadableRemark);
            run.host.AddJournalLine(relative);
            continue;
        }
        std::string text = DigestToHex(digest);
        if (run.host.LowerCaseDigests()) text = AnsiLowerCase(text);
        run.ListFile->WriteLine(FormatListEntry(text, relative));
    }
}
