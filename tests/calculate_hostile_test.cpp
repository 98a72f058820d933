// The Calculate command's folder run through the window in a hostile world: another
// user, folders it cannot read, a tree deeper than PATH_MAX, no /proc, a kill from
// another process. Every list passes md5sum -c (or its descriptor-wise equivalent)
// and names exactly the files find reads; every failure keeps the old list.
#include <QApplication>
#include <QTimer>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/deep_tree.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"
#include "toolkit/application.h"

namespace {

const std::string kPointer = " См. файл \"Info_md5.txt\"";
const std::string kOld = "#   File created: 01.01.2024  10:00:00\r\n#\r\n0cc175b9c0f1b6a831c399e269772661 *old.txt\r\n";

class HostileCalculate : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        form->RadioButton2->click();
        form->CheckBox2->SetChecked(true);
    }

    // Presses Calculate on the folder and tells what the window then shows: its boxes,
    // its journal, the pointer and whether it is at rest, one item to a line.
    std::string CalculateAndTell(const std::string& root)
    {
        form->Edit2->SetText(root);
        std::string told;
        for (const ShownBox& box : Calculate()) told += "box: " + box.text + "\n";
        for (const std::string& line : form->Memo1->Lines()) told += "journal: " + line + "\n";
        if (form->Edit_CalcMD5->Text() == kPointer) told += "pointer\n";
        const bool resting =
            form->Edit_CalcMD5->isVisible() && !form->ProgressBar1->isVisible() && form->ProgressBar1->Position() == 0;
        if (!resting) told += "not at rest\n";
        return told;
    }
};

TEST_F(HostileCalculate, AnOrdinaryUsersRunRemarksTheFoldersItCannotRead)
{
    if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to run the window as uid 65534";
    TempTree tree;
    tree.Write("closed/inside.txt", "c");
    tree.Write("writeonly/inside.txt", "w");
    tree.Write("open/ok.txt", "o");
    tree.Write("top.txt", "t");
    tree.Write("Info_md5.txt", kOld);
    ::chmod((tree / "closed").c_str(), 0000);
    ::chmod((tree / "writeonly").c_str(), 0300);
    ::chmod(tree.path().c_str(), 0755);
    ASSERT_EQ(::chown(tree.path().c_str(), kNobody, kNobody), 0);
    const ChildEnd end = RunInChild([&] {
        if (!BecomeNobody()) return std::string("not nobody");
        return CalculateAndTell(tree.path());
    });
    EXPECT_TRUE(end.exited && end.status == 0) << end.said;
    EXPECT_EQ(end.said, "journal:    Проблемы с чтением папки:\njournal: closed\n"
                        "journal:    Проблемы с чтением папки:\njournal: writeonly\npointer\n");
    EXPECT_EQ(ListedPaths(tree.path()), FilesFoundByFind(tree.path(), "65534"));
    EXPECT_EQ(ListedPaths(tree.path()), (std::vector<std::string>{"open/ok.txt", "top.txt"}));
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
    ::chmod((tree / "closed").c_str(), 0755);
    ::chmod((tree / "writeonly").c_str(), 0755);
}

TEST_F(HostileCalculate, ARootThatCannotBeListedShowsTheReasonAndKeepsTheOldList)
{
    if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root to run the window as uid 65534";
    TempTree tree;
    tree.Write("a.txt", "a");
    tree.Write("Info_md5.txt", kOld);
    ::chmod(tree.path().c_str(), 0333); // others may enter and write, never list
    const ChildEnd end = RunInChild([&] {
        if (!BecomeNobody()) return std::string("not nobody");
        return CalculateAndTell(tree.path()) + "status: " + form->Edit_Info->Text() + "\n";
    });
    ::chmod(tree.path().c_str(), 0700);
    EXPECT_TRUE(end.exited && end.status == 0) << end.said;
    EXPECT_EQ(end.said, "box: Не удалось прочитать папку " + tree.path() + ": Отказано в доступе.\nstatus: \n");
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
    EXPECT_EQ(RunCommand("ls -A " + ShellQuoted(tree.path())), "Info_md5.txt\na.txt");
}

TEST_F(HostileCalculate, ATreeDeeperThanPathMaxIsListedWhole)
{
    TempTree tree;
    tree.Write("top.txt", "top");
    const std::string deep = MakeDeepChain(tree.path(), "", 3000, "d", "bottom.txt", "bottom");
    EXPECT_EQ(CalculateAndTell(tree.path()), "pointer\n");
    EXPECT_EQ(ListedPaths(tree.path()), FilesFoundByFind(tree.path()));
    EXPECT_EQ(CheckedByDescriptors(tree.path()), deep + ": OK\ntop.txt: OK");
    RemoveTree(tree / "d");
}

TEST_F(HostileCalculate, WithoutProcTheListIsWrittenAllTheSame)
{
    if (!CanPlayOtherUsers()) GTEST_SKIP() << "needs root for a mount namespace";
    TempTree tree;
    for (int i = 0; i < 50; ++i) tree.Write("sub/f" + std::to_string(i) + ".txt", std::to_string(i));
    tree.Write("Info_md5.txt", kOld);
    const ChildEnd end = RunInChild([&] {
        const std::string why = HideProc();
        return why.empty() ? CalculateAndTell(tree.path()) : "skip: " + why;
    });
    if (end.said.starts_with("skip: ")) GTEST_SKIP() << end.said;
    EXPECT_TRUE(end.exited && end.status == 0) << end.said;
    EXPECT_EQ(end.said, "pointer\n");
    EXPECT_EQ(RunCommand("ls -A " + ShellQuoted(tree.path())), "Info_md5.txt\nsub"); // no temporary left
    EXPECT_EQ(ListedPaths(tree.path()), FilesFoundByFind(tree.path()));
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
}

// Runs the window's folder run in a child whose window stops once the run is under way
// (the bar shown, and with namedTemporary the temporary made; the list replaces the old
// one only once the window has shown the run), kills it with signal from here, and
// returns how it ended; with namedTemporary the child cannot make unnamed temporary
// files, as on a file system without them.
ChildEnd KilledMidRun(TForm1& form, const std::string& root, bool namedTemporary, int signal = SIGTERM)
{
    int ready[2];
    if (::pipe(ready) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        if (namedTemporary && !RefuseUnnamedTemporaries().empty()) ::_exit(4);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!form.ProgressBar1->isVisible()) return;
            if (namedTemporary &&
                RunCommand("ls -A " + ShellQuoted(root) + " | grep -c '^\\.Info_md5\\.txt\\.'") == "0")
                return;
            if (::write(ready[1], "r", 1) != 1) ::_exit(5);
            for (;;) ::pause(); // the kill lands here, in the middle of the run
        });
        poll.start(1);
        form.Edit2->SetText(root);
        form.BitBtn1->click();
        ::_exit(6); // the run ended before the kill
    }
    ::close(ready[1]);
    char byte = 0;
    ChildEnd end;
    if (::read(ready[0], &byte, 1) == 1) ::kill(child, signal);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    end.exited = WIFEXITED(status);
    end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return end;
}

TEST_F(HostileCalculate, ARunKilledByAnotherProcessKeepsTheOldList)
{
    TempTree tree;
    for (int i = 0; i < 300; ++i)
        tree.Write("f" + std::to_string(100 + i) + ".bin", std::string(200000, char('a' + i % 26)));
    tree.Write("Info_md5.txt", kOld);
    const ChildEnd end = KilledMidRun(*form, tree.path(), false);
    EXPECT_FALSE(end.exited) << "exit status " << end.status;
    EXPECT_EQ(end.status, SIGTERM);
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
    EXPECT_EQ(RunCommand("ls -A " + ShellQuoted(tree.path()) + " | grep -c Info_md5"), "1"); // nothing left behind
}

TEST_F(HostileCalculate, ATemporaryLeftByAKilledRunIsRemovedByTheNextRun)
{
    // Where the file system has no unnamed temporaries, the list is written to a named
    // hidden one, which a kill no handler sees leaves behind; the next run of the folder
    // removes it and never lists it.
    TempTree tree;
    for (int i = 0; i < 300; ++i)
        tree.Write("f" + std::to_string(100 + i) + ".bin", std::string(200000, char('a' + i % 26)));
    tree.Write("Info_md5.txt", kOld);
    const ChildEnd end = KilledMidRun(*form, tree.path(), true, SIGKILL);
    if (end.exited && end.status == 4) GTEST_SKIP() << "unnamed temporaries cannot be refused here";
    EXPECT_EQ(end.status, SIGKILL);
    EXPECT_EQ(tree.Read("Info_md5.txt"), kOld);
    EXPECT_EQ(RunCommand("ls -A " + ShellQuoted(tree.path()) + " | grep -c '^\\.Info_md5\\.txt\\.'"), "1");
    EXPECT_EQ(CalculateAndTell(tree.path()), "pointer\n");
    EXPECT_EQ(RunCommand("ls -A " + ShellQuoted(tree.path()) + " | grep -c Info_md5"), "1");
    EXPECT_EQ(ListedPaths(tree.path()), FilesFoundByFind(tree.path()));
    EXPECT_TRUE(PassesMd5sumCheck(tree.path()));
}

} // namespace
