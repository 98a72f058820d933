// Through the window when the machine says no: a thread the system will not start, an
// address-space limit, a tight open-file limit, and a list that changes while it is
// checked. Each run ends or goes on, never hangs; a box says why in Russian, the old list kept.
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QMimeDatabase>
#include <QTimer>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "digest/worker_count.h"
#include "support/child_process.h"
#include "support/hanging_mount.h"
#include "support/open_file_limit.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

namespace {

const std::string kPointer = " См. файл \"Info_md5.txt\"";
const std::string kOld = "#   File created: 01.01.2024  10:00:00\r\n#\r\n0cc175b9c0f1b6a831c399e269772661 *old.txt\r\n";
const std::string kThreadRefused = "Не удалось запустить поток обработки: Ресурс временно недоступен.";

// The seam set for a test, taken away in every ending.
struct RefusedThreads {
    explicit RefusedThreads(int from) { RefuseThread(from); }
    ~RefusedThreads() { RefuseThread(0); }
};

class LimitedWindow : public WindowTest {
protected:
    // A folder of files of several sizes and an old list.
    static void MakeFolder(const TempTree& tree, int files = 40)
    {
        for (int i = 0; i < files; ++i)
            tree.Write("sub/f" + std::to_string(i) + ".bin", std::string(size_t(5000 * i), char('a' + i % 26)));
        tree.Write("Info_md5.txt", kOld);
    }
    // Presses Calculate on the folder and tells what the window shows: its boxes and
    // whether it shows the pointer.
    std::string CalculateAndTell(const std::string& root)
    {
        form->RadioButton2->click();
        form->CheckBox2->SetChecked(true);
        form->Edit2->SetText(root);
        std::string told;
        for (const ShownBox& box : Calculate()) told += "box: " + box.text + "\n";
        if (form->Edit_CalcMD5->Text() == kPointer) told += "pointer\n";
        return told;
    }
    std::string CheckAndTell(const std::string& list)
    {
        form->RadioButton3->click();
        form->Edit3->SetText(list);
        std::string told;
        for (const ShownBox& box : Check()) told += "box: " + box.text + "\n";
        for (const std::string& line : form->Memo1->Lines()) told += "journal: " + line + "\n";
        return told;
    }
};

TEST_F(LimitedWindow, AThreadThatCannotBeStartedEndsTheRunWithTheReasonOrLeavesItToThoseMade)
{
    struct Row {
        const char* what;
        // The thread start refused: the path box is checked on a thread first, and the check
        // opens its list on a thread before it runs.
        int calculating, checking;
        bool ends;
    };
    // Four digest threads, whatever the environment says: the second is one of them.
    struct FourWorkers {
        FourWorkers() { ForceWorkers(4); }
        ~FourWorkers() { ForceWorkers(0); }
    } four;
    for (const Row& row : {Row{"the path check's thread", 1, 1, true}, Row{"the run's thread", 2, 3, true},
                           Row{"the first digest thread", 3, 4, true}, Row{"the second digest thread", 4, 5, false}}) {
        TempTree tree;
        MakeFolder(tree);
        {
            const RefusedThreads refused(row.calculating);
            const std::string told = CalculateAndTell(tree.path());
            if (row.ends) {
                EXPECT_EQ(told, "box: " + kThreadRefused + "\n") << row.what;
                EXPECT_EQ(tree.Read("Info_md5.txt"), kOld) << row.what;
                EXPECT_EQ(RunCommand("ls -A " + ShellQuoted(tree.path()) + " | grep -c Info_md5"), "1") << row.what;
            } else {
                EXPECT_EQ(told, "pointer\n") << row.what;
                EXPECT_TRUE(PassesMd5sumCheck(tree.path())) << row.what;
            }
            EXPECT_TRUE(form->BitBtn1->isEnabled()) << row.what;
        }
        // The check the same way.
        tree.Write("list.md5", RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum sub/*"));
        const RefusedThreads refused(row.checking);
        EXPECT_EQ(CheckAndTell(tree / "list.md5"), row.ends ? "box: " + kThreadRefused + "\n" : "box: Всё в порядке!\n")
            << row.what;
    }
}

TEST_F(LimitedWindow, AnOrdinaryUserWhoseProcessLimitLeavesFewThreadsGetsTheListOrTheReason)
{
    if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to run the window as uid 65534";
    TempTree tree;
    MakeFolder(tree);
    ASSERT_EQ(RunCommand("chown -R 65534:65534 " + ShellQuoted(tree.path()) + " && echo ok"), "ok");
    // Room for two threads beside those the user runs already (the run's and one digest
    // thread), for one, and for none.
    for (const int room : {2, 1, 0}) {
        tree.Write("Info_md5.txt", kOld);
        const long running = std::atol(RunCommand("ps -L -u 65534 -o lwp= | wc -l").c_str()) + 1; // with the child
        const ChildEnd end = RunInChild([&] {
            rlimit limit{};
            ::getrlimit(RLIMIT_NPROC, &limit);
            limit.rlim_cur = rlim_t(running + room);
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || !BecomeNobody()) return std::string("no");
            return CalculateAndTell(tree.path());
        });
        ASSERT_TRUE(end.exited && end.status == 0) << room << ": " << end.said;
        ASSERT_NE(end.said, "no") << "the process limit could not be set";
        // Others may run as that user meanwhile: the list or the reason, never a hang; with
        // no room at all, the reason.
        if (end.said == "pointer\n" && room > 0) {
            EXPECT_TRUE(PassesMd5sumCheck(tree.path())) << room;
        } else {
            EXPECT_EQ(end.said, "box: " + kThreadRefused + "\n") << room;
            EXPECT_EQ(tree.Read("Info_md5.txt"), kOld) << room;
        }
    }
}

TEST_F(LimitedWindow, UnderAnAddressSpaceLimitTheRunCompletesOrEndsWithTheRussianBox)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves terabytes of address space";
#endif
    TempTree tree;
    MakeFolder(tree, 200);
    tree.Write("list.md5", RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum sub/*"));
    for (const long long megabytes : {500LL, 200LL}) {
        const ChildEnd end = RunInChild([&] {
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = rlim_t(megabytes << 20);
            ::setrlimit(RLIMIT_AS, &limit);
            return CalculateAndTell(tree.path()) + CheckAndTell(tree / "list.md5");
        });
        ASSERT_TRUE(end.exited && end.status == 0) << megabytes << " MB: " << end.said;
        const bool listed = end.said.starts_with("pointer\n");
        if (listed) {
            EXPECT_TRUE(PassesMd5sumCheck(tree.path())) << megabytes << " MB";
        } else {
            EXPECT_EQ(tree.Read("Info_md5.txt"), kOld) << megabytes << " MB";
        }
        EXPECT_EQ(end.said.find("std::"), std::string::npos) << megabytes << " MB: " << end.said;
        EXPECT_TRUE(end.said.ends_with("box: Всё в порядке!\n") ||
                    end.said.find("box: Недостаточно памяти: ") != std::string::npos)
            << megabytes << " MB: " << end.said;
        // What fits with one thread fits with every count.
        if (megabytes == 500) {
            EXPECT_EQ(end.said, "pointer\nbox: Всё в порядке!\n");
        }
        tree.Write("Info_md5.txt", kOld);
    }
}

TEST_F(LimitedWindow, UnderTwentyOpenFilesAListOfThreeThousandFilesHasMd5sumsVerdicts)
{
    TempTree tree;
    for (int i = 0; i < 3000; ++i)
        tree.Write("d" + std::to_string(i % 30) + "/f" + std::to_string(i), std::to_string(i));
    tree.Write("list.md5", RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum d*/*"));
    ASSERT_EQ(RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum -c --quiet list.md5 && echo passes"), "passes");
    // The window holds its own (a desktop session's window holds more than one here: its
    // display's, its bus's, its event loops'), down to the two that the list and one file
    // need: md5sum needs those two.
    for (const size_t windowHolds : {0, 13, 16, 17, 18}) {
        const ChildEnd end = RunInChild([&] {
            const OpenFileLimit limit = OpenFileLimit::Total(20);
            const HeldDescriptors held(windowHolds);
            return CheckAndTell(tree / "list.md5");
        });
        EXPECT_TRUE(end.exited && end.status == 0) << windowHolds;
        EXPECT_EQ(end.said.substr(0, 300), "box: Всё в порядке!\n") << windowHolds << " held";
    }
}

// The list's bytes: its first entry is the file whose read hangs, then many of a.txt.
std::string ListHeldByAHangingRead(const std::string& mountedSlowBin, int entries)
{
    // The hanging file's bytes as hanging_fs.py makes them, digested by md5sum.
    const std::string slow = RunCommand("python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 131 + 1) % 251 "
                                        "for i in range(300000)))' | md5sum | cut -c1-32");
    std::string list = slow + "  " + mountedSlowBin + "\n";
    for (int i = 0; i < entries; ++i) list += "0cc175b9c0f1b6a831c399e269772661  ./a.txt\n";
    return list;
}

TEST_F(LimitedWindow, AListThatChangesWhileItIsCheckedEndsTheCheckWithTheRemarkThatSaysSo)
{
    struct Row {
        const char* what;
        std::function<void(const TempTree&)> change;
    };
    const Row rows[] = {
        {"cut short",
         [](const TempTree& tree) { EXPECT_EQ(::truncate((tree / "list.md5").c_str(), 2'500'000 + 7), 0); }},
        {"extended",
         [](const TempTree& tree) {
             RunCommand("echo 0cc175b9c0f1b6a831c399e269772661 '*a.txt' >> " + ShellQuoted(tree / "list.md5"));
         }},
        {"replaced", [](const TempTree& tree) {
             tree.Write("other.md5", "0cc175b9c0f1b6a831c399e269772661 *a.txt\n");
             ::rename((tree / "other.md5").c_str(), (tree / "list.md5").c_str());
         }}};
    for (const Row& row : rows) {
        TempTree tree;
        tree.Write("a.txt", "a");
        HangingMount mount(tree);
        if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
        mount.ReleaseListing();
        // About 3 MB: the check reads some 16,000 entries ahead of the one that hangs.
        tree.Write("list.md5", ListHeldByAHangingRead("mnt/hang/slow.bin", 70'000));
        QTimer poll;
        bool changed = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (changed || form->Edit_Info->Text() != "mnt/hang/slow.bin") return;
            changed = true;
            row.change(tree);
            mount.ReleaseRead();
        });
        poll.start(5);
        EXPECT_EQ(CheckAndTell(tree / "list.md5"), "box: Есть замечания - смотрите журнал!\n"
                                                   "journal:    Список изменился во время проверки:\n"
                                                   "journal: " +
                                                       tree / "list.md5" + "\n")
            << row.what;
        EXPECT_TRUE(changed) << row.what;
    }
}

TEST_F(LimitedWindow, TheStatusLineNamesTheFileWhoseOpenHangsAndTheFolderWhoseListingHangs)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    HangingMount mount(tree, "", true);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    mount.ReleaseRead();
    // The listing of mnt/listing hangs first (folders come before files), then the open of
    // mnt/opening/x.bin.
    std::string shownListing, shownOpen;
    QTimer::singleShot(400, [&] {
        shownListing = form->Edit_Info->Text();
        mount.ReleaseListing();
        QTimer::singleShot(400, [&] {
            shownOpen = form->Edit_Info->Text();
            mount.ReleaseOpen();
        });
    });
    EXPECT_EQ(CalculateAndTell(tree.path()), "pointer\n");
    EXPECT_EQ(shownListing, "mnt/listing");
    EXPECT_EQ(shownOpen, "mnt/opening/x.bin");
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
}

TEST_F(LimitedWindow, TheStatusLineNamesTheCheckedFileWhoseOpenHangs)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    HangingMount mount(tree, "", true);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    tree.Write("list.md5", "401b30e3b8b5d629635a5c613cdb7919  mnt/opening/x.bin\n"
                           "0cc175b9c0f1b6a831c399e269772661  a.txt\n");
    std::string shown;
    QTimer::singleShot(400, [&] {
        shown = form->Edit_Info->Text();
        mount.ReleaseOpen();
    });
    const std::string told = CheckAndTell(tree / "list.md5");
    EXPECT_EQ(shown, "mnt/opening/x.bin");
    EXPECT_EQ(told, "box: Всё в порядке!\n");
}

// Qt converts large images on threads of a pool while it paints (a style's cached frames,
// the window's backing store), started when it needs them: each takes a descriptor for
// its event loop as it starts, and GLib ends the process where there is none. A run may
// hold every descriptor left (an open that finds none waits for one to come back), so
// painting must then start no thread.
TEST_F(LimitedWindow, PaintingNeedsNoDescriptorWhileARunHoldsEveryOneLeft)
{
    QImage large(4000, 3000, QImage::Format_ARGB32);
    large.fill(Qt::darkCyan);
    const OpenFileLimit none = OpenFileLimit::More(0);
    for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGBA64, QImage::Format_Grayscale16,
                                        QImage::Format_RGB16, QImage::Format_ARGB32_Premultiplied})
        EXPECT_EQ(large.convertToFormat(format).size(), large.size()) << format;
    form->resize(1600, 1200);
    form->repaint();
    QApplication::processEvents();
    EXPECT_TRUE(form->isVisible());
}

// Qt's file dialogs start a thread each as they are made (their model's), and it takes a
// descriptor for its event loop as it starts: GLib ends the process where there is none.
// The pickers stay usable while a run goes on, and a run may hold every descriptor left.
TEST_F(LimitedWindow, PickersNeedNoDescriptorWhileARunHoldsEveryOneLeft)
{
    // Started in an empty folder, with the folders' type read in: the MIME database keeps
    // what it could not read under the limit as empty for the process's life.
    const TempTree empty;
    const std::string started = RunCommand("pwd");
    ASSERT_EQ(::chdir(empty.path().c_str()), 0);
    EXPECT_FALSE(QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory")).comment().isEmpty());
    int shown = 0;
    {
        // Every descriptor under the limit held, as a run may hold them.
        const OpenFileLimit limit = OpenFileLimit::More(8);
        rlimit most{};
        ::getrlimit(RLIMIT_NOFILE, &most);
        const HeldDescriptors held(size_t(most.rlim_cur));
        ASSERT_EQ(DescriptorsLeft(), 0u);
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                ++shown;
                dialog->reject();
            }
        });
        closer.start(20);
        form->SpeedButton1->click(); // the file dialog, made and kept
        form->RadioButton2->click();
        form->SpeedButton2->click(); // the folder dialog, made each time
        form->SpeedButton2->click();
    }
    EXPECT_EQ(::chdir(started.c_str()), 0);
    EXPECT_EQ(shown, 3);
    EXPECT_TRUE(form->isVisible());
}

} // namespace
