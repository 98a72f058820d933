// Throughput of the MD5 engine and of the window's file digest, side by side with
// md5sum and OpenSSL in the same run; best of several interleaved rounds.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "digest/md5.h"
#include "lists/folder_listing.h"
#include "toolkit/application.h"
#include "ui/MD5Zolvane.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// -1 when the command fails, unless its exit status does not matter.
double TimeCommand(const std::string& command, bool anyExit = false)
{
    auto start = Clock::now();
    if (std::system((command + " > /dev/null").c_str()) != 0 && !anyExit) return -1;
    return Seconds(start);
}

// The engine alone, over the same number of bytes held in memory.
double TimeEngine(int64_t bytes)
{
    static std::vector<uint8_t> block(64 << 20, 0x5a);
    auto start = Clock::now();
    MD5Context context;
    MD5Init(context);
    for (int64_t done = 0; done < bytes; done += int64_t(block.size()))
        MD5Update(context, block.data(), uint32_t(std::min<int64_t>(int64_t(block.size()), bytes - done)));
    MD5Digest digest;
    MD5Final(digest, context);
    volatile uint8_t sink = digest.bytes[0];
    (void)sink;
    return Seconds(start);
}

// Listing and sorting one folder of many entries.
void BenchListing(const std::string& folder)
{
    double best = 1e9;
    size_t count = 0;
    for (int r = 0; r < 3; ++r) {
        auto start = Clock::now();
        FileNames listing = ListFolder(folder, "", true);
        SortEntries(listing, 0, int(listing.size()) - 1);
        best = std::min(best, Seconds(start));
        count = listing.size();
    }
    std::printf("list + sort %zu entries of one folder: %.3f s\n", count, best);
}

// A folder run through the window next to md5sum over the same files.
void BenchFolderRun(TForm1& form, const std::string& folder)
{
    form.RadioButton2->SetChecked(true);
    form.CheckBox2->SetChecked(true);
    form.Edit2->SetText(folder);
    double ours = 1e9, theirs = 1e9;
    const std::string files = "find '" + folder + "' -type f ! -name Info_md5.txt -print0";
    for (int r = 0; r < 3; ++r) {
        auto start = Clock::now();
        form.BitBtn1Click();
        ours = std::min(ours, Seconds(start));
        theirs = std::min(theirs, TimeCommand(files + " | xargs -0 md5sum"));
    }
    std::printf("folder run over %s: %.2f s through the window, md5sum %.2f s (%.2fx)\n", folder.c_str(), ours, theirs,
                theirs / ours);
}

// Peak resident memory of this process so far, in MB.
double PeakResidentMB()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    double kb = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lf", &kb) == 1) break;
    std::fclose(status);
    return kb / 1024;
}

// A list check through the window, to its closing box, next to md5sum -c on the same
// list; with the longest time the window went without answering events.
void BenchCheckList(TForm1& form, const std::string& list)
{
    form.RadioButton3->SetChecked(true);
    form.Edit3->SetText(list);
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
        // the closing box: answer it, so the command ends
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
    });
    const std::string folder = list.substr(0, list.rfind('/'));
    const std::string name = list.substr(list.rfind('/') + 1);
    auto start = Clock::now();
    sinceTick.start();
    ticker.start();
    form.BitBtn2Click();
    const double ours = Seconds(start);
    ticker.stop();
    const double theirs = TimeCommand("cd '" + folder + "' && md5sum -c '" + name + "' 2>/dev/null", true);
    std::printf("check of %s: %.2f s through the window to the closing box (status line: %s), md5sum -c %.2f s "
                "(%.2fx); longest gap between events %lld ms; peak memory %.0f MB\n",
                list.c_str(), ours, form.Edit_Info->Text().c_str(), theirs, theirs / ours,
                static_cast<long long>(longestGap), PeakResidentMB());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: md5_bench FILE [ROUNDS] [--listing FOLDER] [--folder-run FOLDER]...\n");
        return 2;
    }
    const std::string file = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return 2;
    const double megabytes = double(st.st_size) / 1e6;

    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    TApplication application(qtArgc, argv);
    TForm1 form;
    form.show();

    const bool haveOpenssl = TimeCommand("openssl version") >= 0;
    double best[4] = {1e9, 1e9, 1e9, 1e9};
    const char* names[4] = {"md5sum", "openssl md5", "engine (memory)", "HashFile (window)"};
    TimeCommand("cat '" + file + "'"); // into the page cache
    for (int r = 0; r < rounds; ++r) {
        double t[4] = {TimeCommand("md5sum '" + file + "'"),
                       haveOpenssl ? TimeCommand("openssl md5 '" + file + "'") : -1, TimeEngine(st.st_size), 0};
        auto start = Clock::now();
        form.HashFile(file);
        t[3] = Seconds(start);
        for (int i = 0; i < 4; ++i)
            if (t[i] > 0 && t[i] < best[i]) best[i] = t[i];
    }
    std::printf("%-20s %10s %8s\n", "", "MB/s", "ratio");
    for (int i = 0; i < 4; ++i) {
        if (best[i] >= 1e9) continue;
        std::printf("%-20s %10.0f %7.2fx\n", names[i], megabytes / best[i], best[0] / best[i]);
    }
    std::printf("(%.0f MB file, best of %d rounds; ratio = throughput / md5sum's)\n", megabytes, rounds);

    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--listing") BenchListing(argv[i + 1]);
        if (std::string(argv[i]) == "--folder-run") BenchFolderRun(form, argv[i + 1]);
        if (std::string(argv[i]) == "--check-list") BenchCheckList(form, argv[i + 1]);
    }
    return 0;
}
