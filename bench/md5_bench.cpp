// Side-by-side timings of the program's work and its peers' (md5sum, rhash, OpenSSL) in
// one run: interleaved rounds, medians, and each peer's time over ours.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/tree_floor.h"
#include "digest/md5.h"
#include "digest/md5_lanes.h"
#include "digest/worker_count.h"
#include "runs/folder_listing.h"
#include "toolkit/application.h"
#include "ui/MD5Zolvane.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A row's name for a folder: its last part.
std::string Label(const std::string& folder) { return folder.substr(folder.rfind('/') + 1); }

// Seconds the shell command took; its output is thrown away, its exit status ignored
// (md5sum -c fails on a list with missing files, which is what it is timed on).
double TimeCommand(const std::string& command)
{
    auto start = Clock::now();
    const int status = std::system((command + " > /dev/null 2>&1").c_str());
    (void)status;
    return Seconds(start);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Drops the page cache of every file under the folder (never the whole machine's).
void EvictTree(const std::string& folder)
{
    ::nftw(
        folder.c_str(),
        [](const char* path, const struct stat*, int type, FTW*) {
            if (type != FTW_F) return 0;
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd >= 0) {
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
            return 0;
        },
        64, FTW_PHYS);
}

// A field of /proc/self/status in MB: "VmHWM" the peak, "VmRSS" what is held now.
double StatusMB(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    const std::string format = std::string(field) + ": %lf";
    double kb = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, format.c_str(), &kb) == 1) break;
    std::fclose(status);
    return kb / 1024;
}

double PeakResidentMB() { return StatusMB("VmHWM"); }
double ResidentMB() { return StatusMB("VmRSS"); }

// One contestant of a row: a name and the work it times; a floor is what the machine
// allows (the same files read whole, no digest), not a peer.
struct Contestant {
    std::string name;
    std::function<double()> run;
    bool floor = false;
};

// Appended to every row's name (--tag): the conditions of this run, as "bridge on".
std::string rowTag;

// Each contestant's median over the rounds, run interleaved: a round runs every one once.
std::vector<double> Medians(const std::vector<Contestant>& contestants, int rounds,
                            const std::function<void()>& beforeEach)
{
    std::vector<std::vector<double>> times(contestants.size());
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < contestants.size(); ++i) {
            if (beforeEach) beforeEach();
            times[i].push_back(contestants[i].run());
        }
    std::vector<double> medians;
    for (const std::vector<double>& t : times) medians.push_back(Median(t));
    return medians;
}

// The fastest of the floors among the contestants: its index, or contestants.size().
size_t BestFloor(const std::vector<Contestant>& contestants, const std::vector<double>& medians)
{
    size_t best = contestants.size();
    for (size_t i = 0; i < contestants.size(); ++i)
        if (contestants[i].floor && (best == contestants.size() || medians[i] < medians[best])) best = i;
    return best;
}

// Runs the contestants interleaved for the rounds (the first is ours), prints the
// medians, each peer's median over ours, the fastest floor's and, given gap, the
// longest time the window went without events over all our rounds.
void Row(const std::string& what, const std::vector<Contestant>& contestants, int rounds,
         const std::function<void()>& beforeEach = {}, const std::function<std::string()>& gap = {})
{
    const std::vector<double> medians = Medians(contestants, rounds, beforeEach);
    const double ours = medians[0];
    std::printf("%-46s ours %7.3f s", (what + rowTag).c_str(), ours);
    for (size_t i = 1; i < contestants.size(); ++i)
        std::printf("   %s %7.3f s (%.2fx)", contestants[i].name.c_str(), medians[i], medians[i] / ours);
    if (const size_t best = BestFloor(contestants, medians); best < contestants.size())
        std::printf("   best: %s (%.2fx)", contestants[best].name.c_str(), medians[best] / ours);
    if (gap) std::printf("   longest gap %s", gap().c_str());
    std::printf("\n");
    std::fflush(stdout);
}

// The floors of files with `threads` threads, one contestant a way of holding the
// descriptors that runs here (a line says why where one does not); each read once
// first, and the bench stops if a floor does not read every byte of the files that open.
std::vector<Contestant> Floors(const std::vector<std::string>& files, unsigned threads,
                               const std::vector<FloorTable>& tables, const std::string& suffix = "", FloorWay way = {})
{
    const FloorRead readable = Readable(files);
    std::vector<Contestant> floors;
    for (const FloorTable table : tables) {
        const std::string name = std::string("floor, ") + FloorName(table) + FloorWayName(way) + suffix;
        if (const std::string refusal = FloorRefusal(table); !refusal.empty()) {
            std::printf("%s: not run here (%s)\n", name.c_str(), refusal.c_str());
            continue;
        }
        const FloorRead pass = ReadAll(files, threads, table, way);
        if (pass.bytes != readable.bytes || pass.unopened != readable.unopened) {
            std::fprintf(stderr, "%s: read %llu bytes of %llu, %zu files unopened of %zu (%zu unreadable)\n",
                         name.c_str(), static_cast<unsigned long long>(pass.bytes),
                         static_cast<unsigned long long>(readable.bytes), pass.unopened, files.size(),
                         readable.unopened);
            std::exit(1);
        }
        floors.push_back(
            {name, [&files, threads, table, way] { return ReadAll(files, threads, table, way).seconds; }, true});
    }
    return floors;
}

const std::vector<FloorTable> kAllFloors = {FloorTable::Shared, FloorTable::OwnEach, FloorTable::RingSlots,
                                            FloorTable::RingShared};

std::vector<Contestant> operator+(std::vector<Contestant> these, const std::vector<Contestant>& those)
{
    these.insert(these.end(), those.begin(), those.end());
    return these;
}

// The floors of a cold tree: those of a warm one, with one reader (one thread's reads, or
// one thread's ring with a batch of files in flight), as a rotating disk may read best;
// with each thread a run of the list far from the others' (as xargs -P hands them out) or
// runs of 32 files in turn; and with each file's first read of a page (the kernel's
// read-ahead of it then starts small and grows).
std::vector<Contestant> ColdFloors(const std::vector<std::string>& files, unsigned threads)
{
    return Floors(files, threads, kAllFloors) +
           Floors(files, 1, {FloorTable::Shared, FloorTable::RingSlots}, ", one reader") +
           Floors(files, threads, {FloorTable::Shared}, "", FloorWay{kOneRunEach, false}) +
           Floors(files, threads, {FloorTable::Shared}, "", FloorWay{32, false}) +
           Floors(files, threads, {FloorTable::OwnEach, FloorTable::RingSlots}, "", FloorWay{1, true});
}

// The window's commands, pressed through their handlers; message boxes answered.
class Window {
public:
    Window()
    {
        form_.show();
        qApp->installEventFilter(&answer_);
        // Painted once before any command is timed, as the program's window is before it can
        // be pressed: the first paint loads fonts and styles (on a machine busy with the
        // disk, 80-150 ms asleep in the first command's first gap).
        form_.repaint();
        QCoreApplication::processEvents();
    }
    double FolderRun(const std::string& folder)
    {
        form_.PageControl1->setCurrentIndex(0);
        form_.RadioButton2->SetChecked(true);
        form_.CheckBox2->SetChecked(true);
        form_.Edit2->SetText(folder);
        return Timed([this] { form_.BitBtn1Click(); });
    }
    double CheckList(const std::string& list)
    {
        form_.PageControl1->setCurrentIndex(1);
        form_.RadioButton3->SetChecked(true);
        form_.Edit3->SetText(list);
        return Timed([this] { form_.BitBtn2Click(); });
    }
    // A tree's run and check must find nothing to remark: a fast wrong answer is no answer.
    double Clean(double seconds, const char* what) const
    {
        const std::vector<std::string> journal = form_.Memo1->Lines();
        if (journal.empty()) return seconds;
        std::fprintf(stderr, "%s: the journal has remarks, the first: %s %s\n", what, journal[0].c_str(),
                     journal.size() > 1 ? journal[1].c_str() : "");
        std::exit(1);
    }
    double HashFile(const std::string& file)
    {
        return Timed([&] { form_.HashFile(file); });
    }
    // The longest time the window went without running events during the last command.
    qint64 LongestGapMs() const { return longestGap_; }
    // The longest of those since the last ResetRowGap.
    long long RowGapMs() const { return rowGap_.ms; }
    // That gap, with how long the window's thread ran in it and waited for a processor
    // (the rest it slept: its timer not yet due, or a lock), and which command of the row.
    std::string RowGap() const
    {
        char text[200];
        std::snprintf(text, sizeof text,
                      "%lld ms (ran %.1f, waited for a processor %.1f; command %d, from %lld ms; %lld of %lld "
                      "over 30 ms)",
                      rowGap_.ms, rowGap_.ranMs, rowGap_.waitedMs, rowGap_.command, rowGap_.fromMs, longTicks_, ticks_);
        return text;
    }
    void ResetRowGap() { rowGap_ = {}, commands_ = 0, ticks_ = longTicks_ = 0; }
    std::string Status() const { return form_.Edit_Info->Text(); }
    std::vector<std::string> Journal() const { return form_.Memo1->Lines(); }

private:
    // The window's thread's time on a processor and waiting in its run queue so far, in ms
    // (the scheduler's own counts); zeros where the kernel keeps none.
    struct ThreadTimes {
        double ranMs = 0, waitedMs = 0;
    };
    static ThreadTimes WindowThreadTimes()
    {
        ThreadTimes times;
        if (FILE* in = std::fopen("/proc/thread-self/schedstat", "r")) {
            unsigned long long ran = 0, waited = 0;
            if (std::fscanf(in, "%llu %llu", &ran, &waited) == 2) times = {double(ran) / 1e6, double(waited) / 1e6};
            std::fclose(in);
        }
        return times;
    }
    struct Gap {
        long long ms = 0;
        long long fromMs = 0; // since the command began
        double ranMs = 0, waitedMs = 0;
        int command = 0;
    };

    double Timed(const std::function<void()>& work)
    {
        QElapsedTimer sinceTick, sinceStart;
        longestGap_ = 0;
        ++commands_;
        ThreadTimes atTick = WindowThreadTimes();
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.restart();
            const ThreadTimes now = WindowThreadTimes();
            longestGap_ = std::max(longestGap_, gap);
            ++ticks_;
            longTicks_ += gap > 30;
            if (gap > rowGap_.ms)
                rowGap_ = {gap, sinceStart.elapsed() - gap, now.ranMs - atTick.ranMs, now.waitedMs - atTick.waitedMs,
                           commands_};
            atTick = now;
        });
        auto start = Clock::now();
        sinceStart.start();
        sinceTick.start();
        tick.start();
        answer_.on = true;
        work();
        answer_.on = false;
        return Seconds(start);
    }

    // Answers the closing box as soon as it is shown (a timer would add its interval).
    struct BoxAnswer : QObject {
        bool on = false;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (auto* box = qobject_cast<QMessageBox*>(watched); on && box && event->type() == QEvent::Show)
                QTimer::singleShot(0, box, &QMessageBox::accept);
            return false;
        }
    };

    TForm1 form_;
    BoxAnswer answer_;
    qint64 longestGap_ = 0;
    Gap rowGap_;
    int commands_ = 0;                    // since the last ResetRowGap
    long long ticks_ = 0, longTicks_ = 0; // intervals of the timer since then, and those over 30 ms
};

// The MD5 engine alone, over the same number of bytes held in memory.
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

// The lane engine alone, each form at several busy lanes, against the one-message
// engine over the same bytes: a 64 KiB buffer a lane as the lanes over files have,
// idle lanes transforming a copy into a spare state as they do there.
void BenchLaneForms(int rounds)
{
    constexpr size_t kBlocks = 1024, kCalls = 256; // 16 MiB a busy lane
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(64 * kBlocks * kMD5Lanes);
        for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i * 2654435761u) >> 13);
        return b;
    }();
    auto oneMessage = [&](int busy) {
        uint32_t state[4] = {kMD5InitialState[0], kMD5InitialState[1], kMD5InitialState[2], kMD5InitialState[3]};
        auto start = Clock::now();
        for (size_t c = 0; c < kCalls; ++c)
            for (int l = 0; l < busy; ++l) MD5Transform(state, bytes.data() + 64 * kBlocks * size_t(l), kBlocks);
        volatile uint32_t sink = state[0];
        (void)sink;
        return Seconds(start);
    };
    auto lanes = [&](const MD5LaneForm& form, int busy) {
        uint32_t words[kMD5Lanes][4] = {};
        uint32_t* state[kMD5Lanes];
        const uint8_t* data[kMD5Lanes];
        for (int l = 0; l < kMD5Lanes; ++l) {
            state[l] = words[l];
            data[l] = bytes.data() + 64 * kBlocks * size_t(l < busy ? l : 0);
        }
        auto start = Clock::now();
        for (size_t c = 0; c < kCalls; ++c) form.transform(state, data, kBlocks);
        volatile uint32_t sink = words[0][0];
        (void)sink;
        return Seconds(start);
    };
    for (const MD5LaneForm& form : MD5LaneForms()) {
        if (!form.usable) {
            std::printf("the lane engine, %s: not run here\n", form.name);
            continue;
        }
        for (int busy : {1, 4, 8, 16, 32}) {
            if (busy > kMD5Lanes) continue;
            std::vector<double> ours, theirs;
            for (int r = 0; r < rounds; ++r) {
                ours.push_back(lanes(form, busy));
                theirs.push_back(oneMessage(busy));
            }
            const double gb = double(64 * kBlocks * kCalls) * busy / 1e9;
            std::printf("the lane engine, %-8s %2d lanes busy: %6.2f GB/s   one message %5.2f GB/s (%.2fx)\n",
                        form.name, busy, gb / Median(ours), gb / Median(theirs), Median(theirs) / Median(ours));
            std::fflush(stdout);
        }
    }
}

void BenchFile(Window& window, const std::string& file, int rounds)
{
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return;
    TimeCommand("cat " + Quoted(file)); // into the page cache
    const double mb = double(st.st_size) / 1e6;
    window.ResetRowGap();
    auto gap = [&] { return window.RowGap(); };
    Row("one file, " + std::to_string(int(mb)) + " MB, through the window",
        {{"window", [&] { return window.HashFile(file); }},
         {"md5sum", [&] { return TimeCommand("md5sum " + Quoted(file)); }},
         {"rhash", [&] { return TimeCommand("rhash --md5 " + Quoted(file)); }},
         {"openssl", [&] { return TimeCommand("openssl md5 " + Quoted(file)); }}},
        rounds, {}, gap);
    Row("the MD5 engine alone, same bytes in memory",
        {{"engine", [&] { return TimeEngine(st.st_size); }},
         {"md5sum", [&] { return TimeCommand("md5sum " + Quoted(file)); }}},
        rounds);
}

// Where the multi-core peers' lists are made: a folder of this process's own, for
// another bench may run at the same time.
std::string PiecesFolder() { return "/tmp/md5z-bench-pieces." + std::to_string(::getpid()); }

void BenchTree(Window& window, const std::string& folder, int rounds, bool cold)
{
    const std::string files = "find " + Quoted(folder) + " -xtype f ! -name Info_md5.txt -print0 | xargs -0 ";
    const std::string inFolder = "cd " + Quoted(folder) + " && ";
    const std::string label = folder.substr(folder.rfind('/') + 1) + (cold ? ", cold" : "");
    std::function<void()> evict;
    if (cold) evict = [&] { EvictTree(folder); };
    window.FolderRun(folder); // the list the checks read; a fast wrong list would be no result
    const std::string listed = "grep -vc '^#' " + Quoted(folder + "/Info_md5.txt");
    if (std::system((inFolder + "md5sum -c --quiet Info_md5.txt > /dev/null 2>&1 && test \"$(" + listed + ")\" = \"$(" +
                     files.substr(0, files.find(" | ")) + " | tr -cd '\\0' | wc -c)\"")
                        .c_str()) != 0) {
        std::fprintf(stderr, "%s: the list does not pass md5sum -c or misses files\n", folder.c_str());
        std::exit(1);
    }
    // The multi-core peers: md5deep with a thread a core, and md5sum as one process a
    // core over an equal share of the files (or, for the check, of the list's lines).
    // They read the names from a list made here, as the floor does: no walk of theirs
    // is timed, so they are as fast as the machine lets them be.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<std::string> tree = TreeFiles(folder);
    const std::string share = std::to_string((tree.size() + cores - 1) / cores);
    const std::string pieces = PiecesFolder();
    // The check's peer gets the list cut in a piece a core.
    if (std::system(("rm -rf " + pieces + " && mkdir -p " + pieces + " && grep -v '^#' " +
                     Quoted(folder + "/Info_md5.txt") + " > " + pieces + "/all && split -n l/" + std::to_string(cores) +
                     " " + pieces + "/all " + pieces + "/p")
                        .c_str()) != 0) {
        std::fprintf(stderr, "%s: the list could not be cut in pieces\n", folder.c_str());
        std::exit(1);
    }
    if (FILE* names = std::fopen((pieces + "/names").c_str(), "wb")) {
        for (const std::string& file : tree) std::fwrite(file.c_str(), 1, file.size() + 1, names);
        std::fclose(names);
    }
    const std::string named = "xargs -0 -s 2000000 ";
    const std::string fromNames = " < " + pieces + "/names";
    const std::string parallel = named + "-n " + share + " -P " + std::to_string(cores) + " md5sum" + fromNames;
    const std::string parallelCheck =
        inFolder + "ls " + pieces + "/p* | xargs -P " + std::to_string(cores) + " -n 1 md5sum -c";
    const std::string jobs = "-j" + std::to_string(cores);
    const std::string coreCount = std::to_string(cores);
    // The floors with a thread a core, and cold the ways of reading a cold tree beside.
    const std::vector<Contestant> floors = cold ? ColdFloors(tree, cores) : Floors(tree, cores, kAllFloors);
    window.ResetRowGap();
    auto gap = [&] { return window.RowGap(); };
    Row("folder run, " + label,
        std::vector<Contestant>{{"window", [&] { return window.FolderRun(folder); }},
                                {"md5sum", [&] { return TimeCommand(files + "md5sum"); }},
                                {"rhash", [&] { return TimeCommand(files + "rhash --md5"); }},
                                {"md5deep " + jobs, [&] { return TimeCommand(named + "md5deep " + jobs + fromNames); }},
                                {"xargs -P" + coreCount + " md5sum", [&] { return TimeCommand(parallel); }}} +
            floors,
        rounds, evict, gap);
    window.ResetRowGap();
    Row("check, " + label,
        std::vector<Contestant>{
            {"window", [&] { return window.Clean(window.CheckList(folder + "/Info_md5.txt"), "check"); }},
            {"md5sum -c", [&] { return TimeCommand(inFolder + "md5sum -c Info_md5.txt"); }},
            {"rhash -c", [&] { return TimeCommand(inFolder + "rhash -c --md5 Info_md5.txt"); }},
            {"xargs -P" + coreCount + " md5sum -c", [&] { return TimeCommand(parallelCheck); }}} +
            floors,
        rounds, evict, gap);
}

// A folder on a slow file system (a FUSE one of the tests': support/slow_seek_fs.py, whose
// every open reads from its "disk" again): our folder run and check with every digest
// thread and with one, beside cat of the files one after another (one reader in the disk's
// order). No other peer: each round takes seconds there.
void BenchSlowTree(Window& window, const std::string& folder, int rounds)
{
    const std::string inFolder = "cd " + Quoted(folder) + " && ";
    const std::string label = folder.substr(folder.rfind('/') + 1);
    auto withOneThread = [](const std::function<double()>& run) {
        ForceWorkers(1);
        const double seconds = run();
        ForceWorkers(0);
        return seconds;
    };
    window.FolderRun(folder);
    if (std::system((inFolder + "md5sum -c --quiet Info_md5.txt > /dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "%s: the list does not pass md5sum -c\n", folder.c_str());
        std::exit(1);
    }
    const std::string cat = inFolder + "find . -xtype f ! -name Info_md5.txt | sort | xargs cat > /dev/null";
    window.ResetRowGap();
    auto gap = [&] { return window.RowGap(); };
    Row("folder run, slow file system, " + label,
        {{"window", [&] { return window.FolderRun(folder); }},
         {"window, one digest thread", [&] { return withOneThread([&] { return window.FolderRun(folder); }); }},
         {"cat", [&] { return TimeCommand(cat); }}},
        rounds, {}, gap);
    window.ResetRowGap();
    const std::string list = folder + "/Info_md5.txt";
    Row("check, slow file system, " + label,
        {{"window", [&] { return window.Clean(window.CheckList(list), "check"); }},
         {"window, one digest thread",
          [&] { return withOneThread([&] { return window.Clean(window.CheckList(list), "check"); }); }},
         {"cat", [&] { return TimeCommand(cat); }}},
        rounds, {}, gap);
}

// A folder of large files (no subfolders): our folder run against one md5sum a file, as
// many at once as there are cores, and md5deep with a thread a core; each file's pages
// read once before, so the row is of the cached files.
void BenchLargeFiles(Window& window, const std::string& folder, int rounds)
{
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const std::string cores = std::to_string(threads);
    const std::string inFolder = "cd " + Quoted(folder) + " && ";
    TimeCommand(inFolder + "cat $(ls | grep -v '^Info_md5.txt$') > /dev/null");
    const std::vector<std::string> tree = TreeFiles(folder); // the floors take a file a thread in turn
    const std::string files = "ls | grep -v '^Info_md5.txt$' | xargs ";
    window.ResetRowGap();
    auto gap = [&] { return window.RowGap(); };
    Row("folder run, large files, " + folder.substr(folder.rfind('/') + 1),
        std::vector<Contestant>{
            {"window", [&] { return window.FolderRun(folder); }},
            {"xargs -P" + cores + " -n1 md5sum",
             [&] { return TimeCommand(inFolder + files + "-P" + cores + " -n1 md5sum"); }},
            {"md5deep -j" + cores, [&] { return TimeCommand(inFolder + files + "md5deep -j" + cores); }}} +
            Floors(tree, threads, kAllFloors),
        rounds, {}, gap);
    if (std::system((inFolder + "md5sum -c --quiet Info_md5.txt > /dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "%s: the list does not pass md5sum -c\n", folder.c_str());
        std::exit(1);
    }
}

// Our folder run alone, one unmeasured run first and then rounds of it, each time and
// the median, with the floor of a table a thread and xargs -P<cores> md5sum in turns
// beside it (their times over ours): for telling two builds apart, run in turns as
// processes of their own.
void BenchFolderRuns(Window& window, const std::string& folder, int rounds)
{
    window.FolderRun(folder);
    window.ResetRowGap();
    const std::vector<std::string> tree = TreeFiles(folder);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::string names = PiecesFolder() + "/names";
    if (std::system(("mkdir -p " + PiecesFolder()).c_str()) != 0) std::exit(1);
    if (FILE* out = std::fopen(names.c_str(), "wb")) {
        for (const std::string& file : tree) std::fwrite(file.c_str(), 1, file.size() + 1, out);
        std::fclose(out);
    }
    const std::string parallel = "xargs -0 -s 2000000 -n " + std::to_string((tree.size() + cores - 1) / cores) +
                                 " -P " + std::to_string(cores) + " md5sum < " + names;
    std::vector<double> times, floors, peers;
    for (int r = 0; r < rounds; ++r) {
        times.push_back(window.FolderRun(folder));
        floors.push_back(ReadAll(tree, cores, FloorTable::OwnEach).seconds);
        peers.push_back(TimeCommand(parallel));
    }
    std::printf("%-46s median %7.3f s   own table %7.3f s (%.2fx)   xargs -P%u md5sum %7.3f s (%.2fx)   rounds",
                ("folder runs, " + Label(folder) + rowTag).c_str(), Median(times), Median(floors),
                Median(floors) / Median(times), cores, Median(peers), Median(peers) / Median(times));
    for (const double t : times) std::printf(" %.3f", t);
    std::printf("   floors");
    for (const double t : floors) std::printf(" %.3f", t);
    std::printf("   peers");
    for (const double t : peers) std::printf(" %.3f", t);
    std::printf("   longest gap %s\n", window.RowGap().c_str());
    std::fflush(stdout);
}

void BenchBigList(Window& window, const std::string& list)
{
    const std::string folder = list.substr(0, list.rfind('/'));
    const std::string name = list.substr(list.rfind('/') + 1);
    const double ours = window.CheckList(list);
    const qint64 gap = window.LongestGapMs();
    const double theirs = TimeCommand("cd " + Quoted(folder) + " && md5sum -c " + Quoted(name));
    std::printf("%-46s ours %7.3f s   md5sum -c %7.3f s (%.2fx)   longest gap %lld ms   peak %.0f MB   [%s]\n",
                ("check, " + name + rowTag).c_str(), ours, theirs, theirs / ours, static_cast<long long>(gap),
                PeakResidentMB(), window.Status().c_str());
}

// A file that is no list, picked as the list, in a process of its own: the time beside
// md5sum -c, the peak, what is still held once the box is answered, and the journal.
void BenchNotAList(Window& window, const std::string& list)
{
    const std::string folder = list.substr(0, list.rfind('/'));
    const std::string name = list.substr(list.rfind('/') + 1);
    TimeCommand("cat " + Quoted(list)); // into the page cache
    const double ours = window.CheckList(list);
    const double peak = PeakResidentMB();
    const double after = ResidentMB();
    const std::vector<std::string> journal = window.Journal();
    const double theirs = TimeCommand("cd " + Quoted(folder) + " && md5sum -c " + Quoted(name));
    std::printf("%-46s ours %7.3f s   md5sum -c %7.3f s (%.2fx)   peak %.0f MB   after the box %.0f MB   "
                "journal %zu lines, the last: %s\n",
                ("not a list, " + name + rowTag).c_str(), ours, theirs, theirs / ours, peak, after, journal.size(),
                journal.empty() ? "" : journal.back().c_str());
    std::fflush(stdout);
}

// folder/dN/fNNNNN for N folders of M files, each of min..max random bytes.
void MakeTree(const std::string& shape)
{
    char folder[4096];
    int folders = 0, files = 0;
    long minBytes = 0, maxBytes = 0;
    if (std::sscanf(shape.c_str(), "%4095[^:]:%d:%d:%ld:%ld", folder, &folders, &files, &minBytes, &maxBytes) != 5)
        return;
    std::vector<char> bytes(size_t(maxBytes) + 1);
    uint64_t seed = 88172645463325252ull;
    for (int d = 1; d <= folders; ++d) {
        const std::string sub = std::string(folder) + "/d" + std::to_string(d);
        ::mkdir(folder, 0755);
        ::mkdir(sub.c_str(), 0755);
        for (int f = 1; f <= files; ++f) {
            for (char& b : bytes) {
                seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
                b = char(seed);
            }
            const long size = minBytes + long(seed % uint64_t(maxBytes - minBytes + 1));
            char name[32];
            std::snprintf(name, sizeof name, "/f%05d", f);
            FILE* out = std::fopen((sub + name).c_str(), "wb");
            if (!out) continue;
            std::fwrite(bytes.data(), 1, size_t(size), out);
            std::fclose(out);
        }
    }
}

void BenchListing(const std::string& folder)
{
    std::vector<double> times;
    size_t count = 0;
    for (int r = 0; r < 3; ++r) {
        auto start = Clock::now();
        FileNames listing = ListFolder(folder, "", true);
        SortEntries(listing, 0, int(listing.size()) - 1);
        times.push_back(Seconds(start));
        count = listing.size();
    }
    std::printf("list + sort %zu entries of one folder: %.3f s\n", count, Median(times));
}

// The floor of a tree at several thread counts: how far reading small files in one
// process gains from more threads, each way of holding the descriptors in a row.
void BenchFloorThreads(const std::string& folder, int rounds)
{
    const std::vector<std::string> tree = TreeFiles(folder);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (const FloorTable table : kAllFloors) {
        const std::string what = std::string("floor by threads, ") + FloorName(table) + ", " + Label(folder);
        if (const std::string refusal = FloorRefusal(table); !refusal.empty()) {
            std::printf("%s: not run here (%s)\n", what.c_str(), refusal.c_str());
            continue;
        }
        std::printf("%-46s", what.c_str());
        for (unsigned threads : {1u, 2u, 4u, 8u, cores}) {
            std::vector<double> times;
            for (int r = 0; r < rounds; ++r) times.push_back(ReadAll(tree, threads, table).seconds);
            std::printf("   %u: %.3f s", threads, Median(times));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

// The program's own folder run and check alone (cold: every file's pages evicted before
// each), one line a round, for comparing builds run in turn; the check must find nothing
// to remark.
void BenchOurs(Window& window, const std::string& folder, int rounds, bool cold)
{
    window.FolderRun(folder);
    for (int r = 0; r < rounds; ++r) {
        if (cold) EvictTree(folder);
        const double run = window.FolderRun(folder);
        if (cold) EvictTree(folder);
        const double check = window.Clean(window.CheckList(folder + "/Info_md5.txt"), "check");
        std::printf("%s ours, %s%s: run %.3f s, check %.3f s, longest gap %s\n", cold ? "cold" : "warm",
                    Label(folder).c_str(), rowTag.c_str(), run, check, window.RowGap().c_str());
        std::fflush(stdout);
        window.ResetRowGap();
    }
}

// The floors alone, interleaved (cold: every file's pages evicted before each one's
// every round, and the one-reader floors beside): each floor's median, its time over
// the fastest one's, and which that is.
void BenchFloors(const std::string& folder, int rounds, bool cold)
{
    const std::vector<std::string> tree = TreeFiles(folder);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<Contestant> floors = cold ? ColdFloors(tree, cores) : Floors(tree, cores, kAllFloors);
    if (floors.empty()) return;
    std::function<void()> evict;
    if (cold) evict = [&] { EvictTree(folder); };
    const std::vector<double> medians = Medians(floors, rounds, evict);
    const size_t best = BestFloor(floors, medians);
    std::printf("%-46s", ("floors, " + Label(folder) + (cold ? ", cold" : "") + rowTag).c_str());
    for (size_t i = 0; i < floors.size(); ++i)
        std::printf("   %s %7.3f s (%.2fx)", floors[i].name.c_str(), medians[i], medians[i] / medians[best]);
    std::printf("   best: %s\n", floors[best].name.c_str());
    std::fflush(stdout);
}

// The floors of the digest threads' five calls a file (openat, fstat, read, fstat, close)
// in tables of their own, plain and through rings, beside the own table's and the slots'
// floors of three, interleaved (cold: the files' pages evicted before each).
void BenchCallFloors(const std::string& folder, int rounds, bool cold)
{
    const std::vector<std::string> tree = TreeFiles(folder);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<Contestant> floors = Floors(tree, cores,
                                                  {FloorTable::OwnFive, FloorTable::RingFive, FloorTable::RingFiveRead,
                                                   FloorTable::OwnEach, FloorTable::RingSlots});
    if (floors.empty()) return;
    std::function<void()> evict;
    if (cold) evict = [&] { EvictTree(folder); };
    const std::vector<double> medians = Medians(floors, rounds, evict);
    std::printf("%-46s", ("call floors, " + Label(folder) + (cold ? ", cold" : "") + rowTag).c_str());
    for (size_t i = 0; i < floors.size(); ++i)
        std::printf("   %s %7.4f s (%.2fx)", floors[i].name.c_str(), medians[i], medians[i] / medians[0]);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fprintf(stderr, "usage: md5_bench [--rounds N] [--file F] [--tree DIR] [--cold-tree DIR]\n"
                             "                 [--cold-ours DIR] [--warm-ours DIR]\n"
                             "                 [--folder-runs DIR]\n"
                             "                 [--check-list LIST] [--not-a-list FILE] [--listing DIR]\n"
                             "                 [--lane-forms ROUNDS]\n"
                             "                 [--floor-threads DIR] [--floors DIR] [--cold-floors DIR]\n"
                             "                 [--call-floors DIR] [--cold-call-floors DIR]\n"
                             "                 [--large-files DIR] [--slow-tree DIR]\n"
                             "                 [--tag TEXT]\n"
                             "                 [--memory-folder DIR | --memory-check LIST]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    TApplication application(qtArgc, argv);
    Window window;
    int rounds = 5;
    for (size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& option = args[i];
        const std::string& value = args[i + 1];
        if (option == "--make-tree") MakeTree(value);
        if (option == "--tag") rowTag = ", " + value;
        if (option == "--rounds") rounds = std::max(1, std::atoi(value.c_str()));
        if (option == "--file") BenchFile(window, value, rounds);
        if (option == "--tree") BenchTree(window, value, rounds, false);
        if (option == "--folder-runs") BenchFolderRuns(window, value, rounds);
        if (option == "--cold-tree") BenchTree(window, value, rounds, true);
        if (option == "--cold-ours") BenchOurs(window, value, rounds, true);
        if (option == "--warm-ours") BenchOurs(window, value, rounds, false);
        if (option == "--large-files") BenchLargeFiles(window, value, rounds);
        if (option == "--slow-tree") BenchSlowTree(window, value, rounds);
        if (option == "--check-list") BenchBigList(window, value);
        if (option == "--not-a-list") BenchNotAList(window, value);
        if (option == "--listing") BenchListing(value);
        if (option == "--floor-threads") BenchFloorThreads(value, rounds);
        if (option == "--floors") BenchFloors(value, rounds, false);
        if (option == "--cold-floors") BenchFloors(value, rounds, true);
        if (option == "--call-floors") BenchCallFloors(value, rounds, false);
        if (option == "--cold-call-floors") BenchCallFloors(value, rounds, true);
        if (option == "--lane-forms") BenchLaneForms(std::max(1, std::atoi(value.c_str())));
        // Peak memory of one command in a process of its own.
        if (option == "--memory-folder")
            std::printf("%-46s %7.3f s, peak %.0f MB\n", ("memory, folder run, " + value).c_str(),
                        window.FolderRun(value), PeakResidentMB());
        if (option == "--memory-check")
            std::printf("%-46s %7.3f s, peak %.0f MB\n", ("memory, check, " + value).c_str(), window.CheckList(value),
                        PeakResidentMB());
    }
    const int status = std::system(("rm -rf " + PiecesFolder()).c_str());
    (void)status;
    return 0;
}
