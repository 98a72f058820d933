// Stand-ins for the window in tests of the folder run and the list check: progress
// that goes nowhere, and a run's host that keeps what it is shown.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "digest/stream_digest.h"
#include "runs/folder_run.h"

// Progress that shows nothing and runs no events.
class NoProgress : public DigestProgress {
public:
    void ShowPercent(int) override {}
    void LetEventsRun() override {}
};

// A folder run's host that keeps its status and journal lines, and lets a test act
// while the run goes on.
class RecordingRunHost : public FolderRunHost {
public:
    std::vector<std::string> statuses, journal;
    bool lower = true;      // small letters in the digests
    int flipCaseAfter = -1; // the user picks capitals after this many entry lines
    // Runs once, at the first status line, with the path it shows.
    std::function<void(const std::string&)> atFirstStatus;

    void ShowStatus(const std::string& path) override
    {
        statuses.push_back(path);
        if (atFirstStatus) std::exchange(atFirstStatus, nullptr)(path);
    }
    void AddJournalLine(const std::string& line) override { journal.push_back(line); }
    bool LowerCaseDigests() override
    {
        const bool answer = lower;
        if (++lines_ == flipCaseAfter) lower = false;
        return answer;
    }
    DigestProgress& Progress() override { return progress; }
    NoProgress progress;

private:
    int lines_ = 0;
};

// The folder run of root, with its subfolders, as the command makes it, the list closed;
// the journal, one line after another.
inline std::string RunAndJournal(RecordingRunHost& host, const std::string& root)
{
    FolderRun run{host, root, nullptr};
    ScanFolder(run, "", true);
    if (run.ListCreated) run.ListFile->Close();
    std::string journal;
    for (const std::string& line : host.journal) journal += line + "\n";
    return journal;
}
