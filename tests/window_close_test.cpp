// Closing the window ends the program at once, whatever runs: a folder run, a check, a read
// that hangs on a file system that does not answer. The old list stays byte for byte, no
// temporary is left, the process is gone within a second and the window never comes back.
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/child_process.h"
#include "support/hanging_mount.h"
#include "support/script_mount.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kOld = "#   File created: 01.01.2024  10:00:00\r\n#\r\n0cc175b9c0f1b6a831c399e269772661 *old.txt\r\n";

struct ClosedEnd {
    bool closed = false; // the window was closed in the middle of the run
    bool exited = false;
    int status = -1;
    std::chrono::milliseconds afterClose{0};
};

// Whether the process has ended: its threads gone but those the kernel keeps in a request
// already sent to a FUSE server, which wait for its answer whatever signal comes (the
// process is a zombie until then, or, where that thread is its first, has SIGKILL pending:
// the kernel is ending it).
bool Ended(pid_t child)
{
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    stat >> pid >> name >> state; // the name has no blank here
    if (!stat || state == "Z" || state == "X") return true;
    std::ifstream status("/proc/" + std::to_string(child) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigPnd:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGKILL - 1)) & 1;
    return false;
}

// In a child, presses button and closes the window once ready() holds (asked every
// millisecond on the window's thread), or with a signal sends the child that signal
// instead (as a logout, Ctrl+C or a closed terminal does) and lets its loop go on; with
// namedTemporary the child cannot make unnamed temporaries, so the list's temporary has a
// name. Once the child has ended, release() lets a hanging file system answer; the child
// that has not ended 10 s after the close is killed. Exit statuses of the child's own: 4 no
// refusal of unnamed temporaries, 6 the command ended first, 7 the close returned.
ClosedEnd ClosedMidRun(QAbstractButton* button, const std::function<bool()>& ready, bool namedTemporary,
                       const std::function<void()>& release = {}, int signal = 0)
{
    int told[2];
    if (::pipe(told) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(told[0]);
        if (namedTemporary && !RefuseUnnamedTemporaries().empty()) ::_exit(4);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!ready()) return;
            if (::write(told[1], "c", 1) != 1) ::_exit(5);
            if (signal != 0) {
                poll.stop();
                ::kill(::getpid(), signal);
                return;
            }
            button->window()->close();
            ::_exit(7);
        });
        poll.start(1);
        button->click();
        ::_exit(6);
    }
    ::close(told[1]);
    ClosedEnd end;
    char byte = 0;
    end.closed = ::read(told[0], &byte, 1) == 1;
    const Clock::time_point closedAt = Clock::now();
    ::close(told[0]);
    int status = 0;
    bool reaped = false;
    for (;;) {
        reaped = ::waitpid(child, &status, WNOHANG) == child;
        if (reaped || Ended(child)) break;
        if (Clock::now() - closedAt > std::chrono::seconds(10)) ::kill(child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    end.afterClose = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closedAt);
    if (release) release();
    if (!reaped) ::waitpid(child, &status, 0);
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return end;
}

// The child ended by the close alone, within a second.
void ExpectEndedByTheClose(const ClosedEnd& end)
{
    EXPECT_TRUE(end.closed) << "the run ended before the close";
    EXPECT_TRUE(end.exited && end.status == 0) << (end.exited ? "exit status " : "signal ") << end.status;
    EXPECT_LT(end.afterClose, std::chrono::milliseconds(1000));
}

// The list's names in folder: the list alone, no temporary beside it.
std::string ListNames(const std::string& folder)
{
    return RunCommand("ls -A " + ShellQuoted(folder) + " | grep Info_md5 | tr '\\n' ' '");
}

class ClosedWindow : public WindowTest {
protected:
    // A folder of 300 files of 200,000 bytes and an old list.
    void MakeFolder(const TempTree& tree)
    {
        for (int i = 0; i < 300; ++i)
            tree.Write("f" + std::to_string(100 + i) + ".bin", std::string(200000, char('a' + i % 26)));
        tree.Write("Info_md5.txt", kOld);
    }
    // The folder page set to run over folder, not yet pressed.
    void PickFolder(const std::string& folder)
    {
        form->RadioButton2->click();
        form->Edit2->SetText(folder);
    }
    // Whether the run's progress shows and folder holds a named temporary of the list.
    bool RunningWithANamedTemporaryIn(const std::string& folder)
    {
        return form->ProgressBar1->isVisible() &&
               RunCommand("ls -A " + ShellQuoted(folder) + " | grep -c '^\\.Info_md5\\.txt\\.'") != "0";
    }
};

TEST_F(ClosedWindow, DuringAFolderRunEndsTheProgramAtOnceAndKeepsTheOldList)
{
    for (const bool named : {false, true}) {
        TempTree tree;
        MakeFolder(tree);
        PickFolder(tree.path());
        const ClosedEnd end = ClosedMidRun(
            form->BitBtn1,
            [&] {
                // Closed once the list's temporary exists (where it has a name, once it is seen).
                return named ? RunningWithANamedTemporaryIn(tree.path()) : form->ProgressBar1->isVisible();
            },
            named);
        if (named && end.exited && end.status == 4) GTEST_SKIP() << "unnamed temporaries cannot be refused here";
        ExpectEndedByTheClose(end);
        EXPECT_EQ(tree.Read("Info_md5.txt"), kOld) << (named ? "named temporary" : "unnamed temporary");
        EXPECT_EQ(ListNames(tree.path()), "Info_md5.txt ") << (named ? "named temporary" : "unnamed temporary");
    }
}

TEST_F(ClosedWindow, ALogoutAnInterruptOrAHangUpDuringAFolderRunKeepsTheOldListAndLeavesNoTemporary)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempTree tree;
        MakeFolder(tree);
        PickFolder(tree.path());
        const ClosedEnd end = ClosedMidRun(
            form->BitBtn1, [&] { return RunningWithANamedTemporaryIn(tree.path()); }, true, {}, signal);
        if (end.exited && end.status == 4) GTEST_SKIP() << "unnamed temporaries cannot be refused here";
        EXPECT_TRUE(end.closed) << "the run ended before the signal";
        EXPECT_TRUE(!end.exited && end.status == signal) << (end.exited ? "exit status " : "signal ") << end.status;
        EXPECT_LT(end.afterClose, std::chrono::milliseconds(1000));
        EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
        EXPECT_EQ(ListNames(tree.path()), "Info_md5.txt ");
    }
}

TEST_F(ClosedWindow, OrALogoutWhileTheListsFolderDoesNotAnswerEndTheProgramWithinTwoSeconds)
{
    // The server stops answering when the list's temporary is taken away: its removal
    // waits, and the program ends all the same, closed (0) or by a logout's signal.
    for (const int signal : {0, int(SIGTERM)}) {
        SCOPED_TRACE(signal);
        TempTree tree, control;
        tree.MakeDir("root");
        for (int i = 0; i < 40; ++i) tree.Write("root/f" + std::to_string(100 + i) + ".bin", std::string(200000, 'a'));
        tree.Write("root/Info_md5.txt", kOld);
        tree.MakeDir("mnt");
        const std::string release = control / "release";
        ScriptMount fuse("stuck_removal_fs.py", tree / "mnt", {tree / "root", release, "100"}, "Info_md5.txt");
        if (!fuse.Mounted()) GTEST_SKIP() << fuse.why();
        PickFolder(tree / "mnt");
        const ClosedEnd end = ClosedMidRun(
            form->BitBtn1, [&] { return RunningWithANamedTemporaryIn(tree / "root"); }, false,
            [&] { std::ofstream(release).put('x'); }, signal);
        EXPECT_TRUE(end.closed) << "the run ended before the signal";
        EXPECT_LT(end.afterClose, std::chrono::milliseconds(2000));
        EXPECT_EQ(tree.Read("root/Info_md5.txt"), kOld);
    }
}

TEST_F(ClosedWindow, DuringACheckEndsTheProgramAtOnceWithoutItsVerdict)
{
    TempTree tree;
    MakeFolder(tree);
    tree.Write("list.md5", RunCommand("cd " + ShellQuoted(tree.path()) + " && md5sum *.bin"));
    const std::string list = tree.Read("list.md5");
    form->RadioButton3->click();
    form->Edit3->SetText(tree / "list.md5");
    // Exit 6 would be a verdict box answered by no one (a child that hangs is killed).
    const ClosedEnd end = ClosedMidRun(
        form->BitBtn2, [&] { return form->ProgressBar1->isVisible(); }, false);
    ExpectEndedByTheClose(end);
    EXPECT_EQ(tree.Read("list.md5"), list);
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
}

TEST_F(ClosedWindow, WhileAReadHangsEndsTheProgramWithinASecondAndKeepsTheOldList)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write("Info_md5.txt", kOld);
    HangingMount mount(tree);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    mount.ReleaseListing();
    form->RadioButton2->click();
    form->CheckBox2->SetChecked(true);
    form->Edit2->SetText(tree.path());
    // Closed once the status line names the file whose read hangs (it hangs until released).
    const ClosedEnd end = ClosedMidRun(
        form->BitBtn1, [&] { return form->Edit_Info->Text() == "mnt/hang/slow.bin"; }, true,
        [&] { mount.ReleaseRead(); });
    if (end.exited && end.status == 4) GTEST_SKIP() << "unnamed temporaries cannot be refused here";
    ExpectEndedByTheClose(end);
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
    EXPECT_EQ(ListNames(tree.path()), "Info_md5.txt ");
}

TEST_F(ClosedWindow, WhileACheckedFilesReadHangsEndsTheProgramWithinASecond)
{
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write("Info_md5.txt", kOld);
    HangingMount mount(tree);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    mount.ReleaseListing();
    tree.Write("list.md5", std::string(32, '0') + "  mnt/hang/slow.bin\r\n" + std::string(32, '0') + "  a.txt\r\n");
    form->RadioButton3->click();
    form->Edit3->SetText(tree / "list.md5");
    const ClosedEnd checked = ClosedMidRun(
        form->BitBtn2, [&] { return form->Edit_Info->Text() == "mnt/hang/slow.bin"; }, false,
        [&] { mount.ReleaseRead(); });
    ExpectEndedByTheClose(checked);
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
}

TEST_F(ClosedWindow, WhileACheckedFilesOpenHangsEndsTheProgramWithinASecond)
{
    // The list's folder is local and its entry leads into a mount whose open hangs: the
    // digest thread's ring sends that open to a thread of its own, which hangs in it.
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write("Info_md5.txt", kOld);
    HangingMount mount(tree, "", true);
    if (!mount.fuse().Mounted()) GTEST_SKIP() << mount.fuse().why();
    mount.ReleaseListing();
    mount.ReleaseRead();
    tree.Write("list.md5", "0cc175b9c0f1b6a831c399e269772661  a.txt\r\n" + std::string(32, '0') +
                               "  mnt/opening/x.bin\r\n0cc175b9c0f1b6a831c399e269772661  a.txt\r\n");
    form->RadioButton3->click();
    form->Edit3->SetText(tree / "list.md5");
    const ClosedEnd checked = ClosedMidRun(
        form->BitBtn2, [&] { return form->Edit_Info->Text() == "mnt/opening/x.bin"; }, false,
        [&] { mount.ReleaseOpen(); });
    ExpectEndedByTheClose(checked);
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
}

} // namespace
