// The window answers during every run: a read that hangs, a folder listing that hangs,
// files whose reads end out of order, a list of a great many missing entries, a start
// folder whose reads hang, a file's list whose creation hangs; and beside the runs, while
// the look-up of a picker's folder or of a dragged path hangs.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMimeData>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

#include "base/path_look.h"
#include "support/hanging_mount.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

namespace {

// The longest time the window's thread ran no event while it lived.
class EventGaps {
public:
    EventGaps()
    {
        ticks_.setInterval(2);
        QObject::connect(&ticks_, &QTimer::timeout, [this] { longest_ = std::max(longest_, since_.restart()); });
        since_.start();
        ticks_.start();
    }
    qint64 LongestMs() const { return longest_; }

private:
    QTimer ticks_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

// The window's bound; the sanitizers' build runs every step several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 kMostWithoutEvents = 200;
#else
constexpr qint64 kMostWithoutEvents = 50;
#endif

class WindowAnswers : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        form->RadioButton2->click();
        form->CheckBox2->SetChecked(true);
    }
};

using Clock = std::chrono::steady_clock;

TEST_F(WindowAnswers, WhileAReadHangsTheStatusNamesItsFileAndTheRunEndsWhenTheReadReturns)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    HangingMount mount(tree);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    mount.ReleaseListing();
    form->Edit2->SetText(tree.path());
    std::string shownWhileHanging;
    Clock::time_point released;
    QTimer::singleShot(400, [&] {
        shownWhileHanging = form->Edit_Info->Text();
        released = Clock::now();
        mount.ReleaseRead();
    });
    EventGaps gaps;
    EXPECT_TRUE(Calculate().empty());
    const auto ended = Clock::now();
    EXPECT_LE(gaps.LongestMs(), kMostWithoutEvents);
    EXPECT_EQ(shownWhileHanging, "mnt/hang/slow.bin");
    // The run ends as soon as the read returns (the FUSE server's answer, the last files'
    // digests and the list's two flushes take their time on a busy machine: 262 and 325 ms
    // seen in fresh roots beside other builds), never after a patience of its own.
    EXPECT_LT(ended - released, std::chrono::milliseconds(600));
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
    EXPECT_EQ(RunCommand("grep -c ' \\*' " + ShellQuoted(tree / "Info_md5.txt")), "5");
}

// (Closing the window ends the program at once: window_close_test.cpp.)
TEST_F(WindowAnswers, QuittingWhileAReadHangsLetsTheCommandFinishFirst)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    HangingMount mount(tree);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    mount.ReleaseListing();
    form->Edit2->SetText(tree.path());
    const bool quits = QApplication::quitOnLastWindowClosed();
    QApplication::setQuitOnLastWindowClosed(false);
    QTimer::singleShot(100, [&] { QCoreApplication::quit(); }); // every loop that runs is told to end
    QTimer::singleShot(300, [&] { mount.ReleaseRead(); });
    EXPECT_TRUE(Calculate().empty());
    QApplication::setQuitOnLastWindowClosed(quits);
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
    EXPECT_EQ(RunCommand("grep -c ' \\*' " + ShellQuoted(tree / "Info_md5.txt")), "5");
}

TEST_F(WindowAnswers, WhileAListingHangsTheWindowAnswersAndTheRunEndsWhenItReturns)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    HangingMount mount(tree);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    mount.ReleaseRead();
    form->Edit2->SetText(tree.path());
    Clock::time_point released;
    QTimer::singleShot(300, [&] {
        released = Clock::now();
        mount.ReleaseListing();
    });
    EventGaps gaps;
    EXPECT_TRUE(Calculate().empty());
    const auto ended = Clock::now();
    EXPECT_LE(gaps.LongestMs(), kMostWithoutEvents);
    // The run ends as soon as the read returns (the FUSE server's answer, the last files'
    // digests and the list's two flushes take their time on a busy machine: 262 and 325 ms
    // seen in fresh roots beside other builds), never after a patience of its own.
    EXPECT_LT(ended - released, std::chrono::milliseconds(600));
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
}

TEST_F(WindowAnswers, WhileTheCreationOfAFilesListHangsTheWindowAnswersAndItsRefusalIsReported)
{
    TempTree tree;
    HangingMount mount(tree, "", true);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    form->RadioButton1->click();
    form->CheckBox1->SetChecked(true);
    form->Edit1->SetText(tree / "mnt/ok.txt");
    const auto started = Clock::now();
    // Released from a thread of its own: a window's thread that waits in the creation runs
    // no timer.
    const std::jthread release([&mount] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        mount.ReleaseOpen();
    });
    EventGaps gaps;
    const std::vector<ShownBox> boxes = Calculate();
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(300)); // the creation waited
    EXPECT_LE(gaps.LongestMs(), kMostWithoutEvents);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.find("Не удалось создать файл " + tree / "mnt/Info_md5.txt" + ": "), 0u) << boxes[0].text;
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
}

TEST_F(WindowAnswers, FilesWhoseReadsEndOutOfOrderAreListedAndCheckedInTheWalksOrder)
{
    TempTree tree;
    // The first files the slowest: with several threads the later ones end first.
    HangingMount mount(tree, "150,0,120,0,90,5,60,0,30,0,10,0");
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    mount.ReleaseRead();
    mount.ReleaseListing();
    form->Edit2->SetText(tree.path());
    {
        EventGaps gaps;
        EXPECT_TRUE(Calculate().empty());
        EXPECT_LE(gaps.LongestMs(), kMostWithoutEvents);
    }
    // Every line, in the walk's order (folders first, then files by extension and name), with
    // md5sum's digest: a file that ended early is listed where it was walked, not where it ended.
    std::string walked;
    for (int i = 0; i < 12; ++i)
        walked += " mnt/delayed/d" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".bin";
    walked += " mnt/hang/slow.bin mnt/hang/after.txt mnt/listing/inside.txt mnt/ok.txt";
    const std::string expected =
        RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum -b" + walked + " | sed 's/$/\\r/'") + "\n";
    std::string listed = ReadFileBytes(tree / "Info_md5.txt");
    while (listed.starts_with("#")) listed.erase(0, listed.find('\n') + 1); // the header's comment lines
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
    // The check of the same list, against the same delays: every entry passes, in order.
    form->PageControl1->setCurrentIndex(1);
    form->RadioButton3->click();
    form->Edit3->SetText(tree / "Info_md5.txt");
    EventGaps gaps;
    ExpectOneBox(Check(), "Всё в порядке!", " Проверка файлов по md5-суммам", QMessageBox::Information);
    EXPECT_LE(gaps.LongestMs(), kMostWithoutEvents);
}

TEST_F(WindowAnswers, AListOfAMillionMissingEntriesLeavesTheWindowAnswering)
{
    TempTree tree;
    {
        std::ofstream list(tree / "million.md5", std::ios::binary);
        for (int i = 0; i < 1000000; ++i) list << "d41d8cd98f00b204e9800998ecf8427e *gone/" << i << ".txt\r\n";
    }
    form->PageControl1->setCurrentIndex(1);
    form->RadioButton3->click();
    form->Edit3->SetText(tree / "million.md5");
    EventGaps gaps;
    const std::vector<ShownBox> boxes = Check();
    EXPECT_LE(gaps.LongestMs(), kMostWithoutEvents);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Есть замечания - смотрите журнал!");
    EXPECT_EQ(form->Memo1->LineCount(), 2000000);
}

// The current folder for a scope, set back in every ending.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& path) : before_(::get_current_dir_name())
    {
        EXPECT_EQ(::chdir(path.c_str()), 0) << path;
    }
    ~CurrentFolder()
    {
        if (before_ && ::chdir(before_) != 0) ADD_FAILURE() << "cannot go back to " << before_;
        std::free(before_);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    char* before_;
};

TEST_F(WindowAnswers, StartedFromAFolderWhoseReadsHangItAnswersRunsAnotherFolderAndOpensItsFileDialog)
{
    TempTree tree, other;
    other.Write("a.txt", "a");
    other.Write("sub/b.bin", std::string(200000, 'b'));
    HangingMount mount(tree);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    // Released only by the watchdog: a window that waits for them would hang the test.
    std::atomic<bool> done = false, released = false;
    std::thread watchdog([&] {
        for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return;
        released = true;
        mount.ReleaseRead();
        mount.ReleaseListing();
    });
    // A folder whose files' first reads hang, and one whose listing hangs.
    for (const char* start : {"mnt/hang", "mnt/listing"}) {
        SCOPED_TRACE(start);
        CurrentFolder current(tree / start);
        form = std::make_unique<TForm1>(); // the window started there
        Form1 = form.get();
        form->show();
        QApplication::processEvents();
        form->RadioButton2->click();
        form->CheckBox2->SetChecked(true);
        form->Edit2->SetText(other.path());
        {
            EventGaps gaps;
            EXPECT_TRUE(Calculate().empty());
            EXPECT_LE(gaps.LongestMs(), kMostWithoutEvents);
        }
        EXPECT_TRUE(PassesMd5sumCheck(other.path()));
        // The file dialog shows the folder; its first read there waits for nothing of the window's.
        form->RadioButton1->click();
        bool shown = false;
        qint64 longest = -1;
        QTimer::singleShot(0, [&] {
            QElapsedTimer waited;
            waited.start();
            QFileDialog* dialog = nullptr;
            while (!dialog && waited.elapsed() < 3000) {
                QApplication::processEvents(QEventLoop::AllEvents, 10);
                dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            }
            shown = dialog != nullptr;
            if (!dialog) return;
            {
                EventGaps gaps;
                QElapsedTimer open;
                open.start();
                while (open.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 10);
                longest = gaps.LongestMs();
            }
            dialog->reject();
        });
        form->SpeedButton1->click();
        EXPECT_TRUE(shown);
        EXPECT_GE(longest, 0);
        EXPECT_LE(longest, kMostWithoutEvents);
    }
    done = true;
    watchdog.join();
    EXPECT_FALSE(released) << "the window waited for the hanging file system";
}

// Releases a hanging mount's waits after a while of its own, so that a window that waits
// for them fails the test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(const HangingMount& mount)
        : thread_([this, &mount] {
              for (int i = 0; i < 1000 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (done_) return;
              released_ = true;
              mount.ReleaseStat();
              mount.ReleaseRead();
              mount.ReleaseListing();
          })
    {
    }
    ~Watchdog()
    {
        done_ = true;
        thread_.join();
        EXPECT_FALSE(released_) << "the window waited for the hanging file system";
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::atomic<bool> done_ = false, released_ = false;
    std::thread thread_;
};

// What a picker showed: the folder it opened at, how long after the click, and the
// longest the window ran no event while it stood open.
struct Opened {
    std::string folder;
    qint64 afterMs = -1;
    qint64 longestGapMs = -1;
};

Opened OpenAndCancel(QAbstractButton* picker)
{
    Opened opened;
    QElapsedTimer since;
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = nullptr;
        while (!dialog && since.elapsed() < 3000) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        }
        if (!dialog) return;
        opened.afterMs = since.elapsed();
        opened.folder = dialog->directory().absolutePath().toStdString();
        {
            EventGaps gaps;
            QElapsedTimer open;
            open.start();
            while (open.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 10);
            opened.longestGapMs = gaps.LongestMs();
        }
        dialog->reject();
    });
    since.start();
    picker->click();
    return opened;
}

// Generous beside the window's bound: the dialog's own widgets take their time to be made.
constexpr qint64 kMostToOpen = 1000;

TEST_F(WindowAnswers, APickerWhoseFolderDoesNotAnswerOpensAtOnceAtHomeAndAtItOnceItAnswers)
{
    TempTree tree;
    HangingMount mount(tree, "", false, true);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    const Watchdog watchdog(mount);
    const std::string stuck = tree / "mnt/stuck";
    const std::string home = QDir::homePath().toStdString();
    // The folder option's pre-fill from the file box gives the folder up at once.
    form->RadioButton1->click();
    form->Edit1->SetText(stuck + "/file.txt");
    form->Edit2->SetText("");
    QElapsedTimer clicked;
    clicked.start();
    form->RadioButton2->click();
    EXPECT_LE(clicked.elapsed(), kMostWithoutEvents);
    EXPECT_EQ(form->Edit2->Text(), "");
    // The folder picker, from the file box's folder and from the folder box; the file
    // picker, from the file confirmed last.
    struct Row {
        const char* name;
        std::string folderBox;
        QAbstractButton* picker;
    };
    const Row rows[] = {
        {"folder picker from the file box", "", form->SpeedButton2},
        {"folder picker from the folder box", stuck, form->SpeedButton2},
        {"file picker", "", form->SpeedButton1},
    };
    form->OpenDialog1->FileName = stuck + "/file.txt";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.picker == form->SpeedButton1) form->RadioButton1->click();
        form->Edit2->SetText(row.folderBox);
        const Opened opened = OpenAndCancel(row.picker);
        EXPECT_EQ(opened.folder, home);
        EXPECT_GE(opened.afterMs, 0);
        EXPECT_LE(opened.afterMs, kMostToOpen);
        EXPECT_GE(opened.longestGapMs, 0);
        EXPECT_LE(opened.longestGapMs, kMostWithoutEvents);
    }
    // Once it answers, the pre-fill and the pickers take it.
    mount.ReleaseStat();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ", answering");
        // Answered, and kept by the kernel a while: quick however busy the server is.
        ASSERT_EQ(PathLook(stuck).Answer(std::chrono::seconds(10)), PathLook::Kind::Folder);
        ASSERT_EQ(PathLook(stuck + "/file.txt").Answer(std::chrono::seconds(10)), PathLook::Kind::Other);
        form->RadioButton1->click();
        if (row.picker == form->SpeedButton2) {
            form->Edit2->SetText(row.folderBox);
            form->RadioButton2->click();
            EXPECT_EQ(form->Edit2->Text(), stuck);
        }
        EXPECT_EQ(OpenAndCancel(row.picker).folder, stuck);
    }
}

// Sends one local path's drag to the page of box, over box; true when the event was taken.
bool SendDrag(QEvent::Type type, QWidget* box, const std::string& path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    const QPoint at = box->geometry().center();
    if (type == QEvent::DragEnter) {
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box->parentWidget(), &enter);
        return enter.isAccepted();
    }
    if (type == QEvent::DragMove) {
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(box->parentWidget(), &move);
        return move.isAccepted();
    }
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->parentWidget(), &drop);
    return drop.isAccepted();
}

// Drags path over box and drops it there, each event answered within the window's bound.
void DragAndDrop(QWidget* box, const std::string& path)
{
    for (QEvent::Type type : {QEvent::DragEnter, QEvent::DragMove, QEvent::DragMove, QEvent::Drop}) {
        QElapsedTimer taken;
        taken.start();
        EXPECT_TRUE(SendDrag(type, box, path)) << int(type);
        EXPECT_LE(taken.elapsed(), kMostWithoutEvents) << int(type);
    }
}

// Runs the window's events until done or for at most waitMs; the longest gap between them.
qint64 RunEventsUntil(const std::function<bool()>& done, int waitMs)
{
    EventGaps gaps;
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < waitMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return gaps.LongestMs();
}

TEST_F(WindowAnswers, AFolderDraggedWhileItsLookUpHangsIsTakenAndLandsInTheFolderBoxWhenItAnswers)
{
    TempTree tree;
    HangingMount mount(tree, "", false, true);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    const Watchdog watchdog(mount);
    const std::string stuck = tree / "mnt/stuck";
    form->RadioButton1->click();
    form->Edit2->SetText("");
    DragAndDrop(form->Edit1, stuck);
    EXPECT_EQ(form->Edit1->Text(), ""); // nothing lands before the look-up answers
    EXPECT_EQ(form->Edit2->Text(), "");
    QTimer::singleShot(300, [&] { mount.ReleaseStat(); });
    const qint64 longest = RunEventsUntil([&] { return !form->Edit2->Text().empty(); }, 3000);
    EXPECT_LE(longest, kMostWithoutEvents);
    EXPECT_EQ(form->Edit2->Text(), stuck);
    EXPECT_TRUE(form->RadioButton2->Checked());
    EXPECT_EQ(form->Edit1->Text(), "");
}

TEST_F(WindowAnswers, APathDroppedWhoseLookUpNeverAnswersLandsByItsNameAsAFile)
{
    TempTree tree;
    HangingMount mount(tree, "", false, true);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    const Watchdog watchdog(mount);
    const std::string stuck = tree / "mnt/stuck";
    DragAndDrop(form->Edit2, stuck);
    const auto dropped = Clock::now();
    const qint64 longest = RunEventsUntil([&] { return !form->Edit1->Text().empty(); }, 3000);
    EXPECT_GE(Clock::now() - dropped, kPatientLook - std::chrono::milliseconds(50));
    EXPECT_LE(longest, kMostWithoutEvents);
    EXPECT_EQ(form->Edit1->Text(), stuck);
    EXPECT_TRUE(form->RadioButton1->Checked());
    EXPECT_EQ(form->Edit2->Text(), "");
}

TEST_F(WindowAnswers, APathDroppedAfterOneThatWaitsForItsLookUpReplacesIt)
{
    TempTree tree;
    tree.Write("local.txt", "a");
    HangingMount mount(tree, "", false, true);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    const Watchdog watchdog(mount);
    form->Edit2->SetText("");
    DragAndDrop(form->Edit1, tree / "mnt/stuck");
    DragAndDrop(form->Edit1, tree / "local.txt"); // answers at once: lands at once
    EXPECT_EQ(form->Edit1->Text(), tree / "local.txt");
    EXPECT_TRUE(form->RadioButton1->Checked());
    mount.ReleaseStat(); // the first one's answer comes, and lands nowhere
    RunEventsUntil([] { return false; }, 300);
    EXPECT_EQ(form->Edit2->Text(), "");
    EXPECT_EQ(form->Edit1->Text(), tree / "local.txt");
    EXPECT_TRUE(form->RadioButton1->Checked());
}

TEST_F(WindowAnswers, TheFirstFileDialogOpensAtOnceThoughQtsSettingsKeepAFolderThatHangsAsItsLast)
{
    TempTree tree;
    HangingMount mount(tree, "", false, true);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    const Watchdog watchdog(mount);
    // Where Qt's dialogs of another session were left, on a file system that hangs now.
    const std::string settings =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() + "/QtProject.conf";
    std::ofstream(settings) << "[FileDialog]\nlastVisited=file://" << tree / "mnt/stuck"
                            << "\n";
    form->RadioButton1->click();
    const Opened opened = OpenAndCancel(form->SpeedButton1);
    EXPECT_GE(opened.afterMs, 0);
    EXPECT_LE(opened.afterMs, kMostToOpen);
    EXPECT_NE(opened.folder, tree / "mnt/stuck");
    EXPECT_LE(opened.longestGapMs, kMostWithoutEvents);
    std::remove(settings.c_str());
}

} // namespace
