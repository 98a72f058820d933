// The path the program is started with: a list, a folder and a file each land in their
// box, option and page, and nothing runs; a file whose reads hang holds up nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <fstream>
#include <sys/stat.h>

#include "support/script_mount.h"
#include "support/temp_tree.h"
#include "support/window_fixture.h"
#include "ui/start_path.h"

namespace {

// Every test's tree: a file, a folder and lists in several forms, written by md5sum and
// its peers where a list is another tool's.
class StartPath : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        tree.Write("data/a.bin", "alpha\n");
        tree.Write("data/notes.txt", "Shopping: bread, milk\n");
        tree.Write("data/list.md5", "");
        tree.Write("data/LIST.MD5SUM", "");
        tree.Write("data/Info_md5.txt", "");
        RunCommand("cd " + ShellQuoted(tree / "data") +
                   " && md5sum a.bin > sums.txt && md5sum --tag a.bin > tagged.txt"
                   " && rhash --md5 a.bin > rhash.txt && openssl md5 a.bin > openssl.txt"
                   " && { printf '\\357\\273\\277# made by hand\\r\\n\\r\\n'; md5sum -b a.bin; } > remarked.txt"
                   // Entries ended by NUL, the first name holding an LF, as md5sum writes it
                   // whenever such a file sorts first; a list saved as UTF-16, as Windows
                   // editors save it; names ended by NUL that are no list (find -print0).
                   " && n=$(printf 'line\\nfeed') && printf x > \"$n\""
                   " && md5sum --zero --tag \"$n\" a.bin > zero_tagged.txt && md5sum --zero \"$n\" a.bin > zero.txt"
                   " && md5sum a.bin | iconv -t UTF-16 > utf16.txt && md5sum a.bin | iconv -t UTF-16LE > utf16le.txt"
                   " && { printf '\\376\\377'; md5sum --tag a.bin | iconv -t UTF-16BE; } > utf16be.txt"
                   " && printf 'a.bin\\0notes.txt\\0' > names.txt");
        // The first entry holds its LF (md5sum verifies no list ended by NUL).
        ASSERT_TRUE(tree.Read("data/zero_tagged.txt").starts_with("MD5 (line\nfeed) = "));
        ASSERT_EQ(tree.Read("data/zero.txt").substr(32, 12), std::string("  line\nfeed\0", 12));
        tree.MakeDir("data/folder.md5"); // a folder, whatever its name
        ::mkfifo((tree / "data/pipe.txt").c_str(), 0600);
        ::mkfifo((tree / "data/pipe.md5").c_str(), 0600);
    }

    TempTree tree;
};

struct Row {
    const char* name; // under data/; empty: data itself
    StartPathKind kind;
};

} // namespace

TEST_F(StartPath, EachKindLandsInItsBoxAndOptionAndNothingRuns)
{
    const Row rows[] = {
        {"list.md5", StartPathKind::List},     {"LIST.MD5SUM", StartPathKind::List},
        {"Info_md5.txt", StartPathKind::List}, {"sums.txt", StartPathKind::List},
        {"tagged.txt", StartPathKind::List},   {"rhash.txt", StartPathKind::List},
        {"openssl.txt", StartPathKind::List},  {"remarked.txt", StartPathKind::List},
        {"pipe.md5", StartPathKind::List},     {"zero_tagged.txt", StartPathKind::List},
        {"zero.txt", StartPathKind::List},     {"utf16.txt", StartPathKind::List},
        {"utf16le.txt", StartPathKind::List},  {"utf16be.txt", StartPathKind::List},
        {"names.txt", StartPathKind::File},    {"", StartPathKind::Folder},
        {"folder.md5", StartPathKind::Folder}, {"a.bin", StartPathKind::File},
        {"notes.txt", StartPathKind::File},    {"pipe.txt", StartPathKind::File},
        {"missing.bin", StartPathKind::File},
    };
    const QString journal = form->Memo1->toPlainText(); // as the window starts without a path
    for (const Row& row : rows) {
        const std::string path =
            std::string(row.name).empty() ? tree / "data" : tree / ("data/" + std::string(row.name));
        SCOPED_TRACE(path);
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        const StartPathKind kind = KindOfStartPath(path, 5000);
        EXPECT_EQ(kind, row.kind);
        form->OpenStartPath(path, kind);
        form->show();
        QApplication::processEvents();
        TForm1& f = *form;
        const bool list = kind == StartPathKind::List, folder = kind == StartPathKind::Folder;
        EXPECT_EQ(f.PageControl1->currentWidget(), list ? static_cast<QWidget*>(f.TabSheet2) : f.TabSheet1);
        EXPECT_EQ(f.Edit3->Text(), list ? path : "");
        EXPECT_EQ(f.Edit2->Text(), folder ? path : "");
        EXPECT_EQ(f.Edit1->Text(), !list && !folder ? path : "");
        EXPECT_TRUE(f.RadioButton3->Checked());
        EXPECT_EQ(f.RadioButton2->Checked(), folder);
        EXPECT_EQ(f.RadioButton1->Checked(), !folder);
        EXPECT_EQ(f.Edit1->isEnabled(), !folder);
        EXPECT_EQ(f.Edit2->isEnabled(), folder);
        // Nothing started: no journal, no result, no status, no list written.
        EXPECT_EQ(f.Memo1->toPlainText(), journal);
        EXPECT_EQ(f.Edit_CalcMD5->Text(), "");
        EXPECT_EQ(f.Edit_Info->Text(), "");
        EXPECT_TRUE(f.BitBtn1->isEnabled());
        EXPECT_TRUE(f.BitBtn2->isEnabled());
    }
    EXPECT_EQ(tree.Read("data/Info_md5.txt"), "");
    EXPECT_FALSE(tree.Exists("Info_md5.txt"));
}

TEST(StartPathFirstLine, AListIsKnownByItsFirstLineThatIsNotARemark)
{
    EXPECT_EQ(KindOfFileStart(""), StartPathKind::File);
    EXPECT_EQ(KindOfFileStart("\n\n# only remarks\n; and more\n"), StartPathKind::File);
    EXPECT_EQ(KindOfFileStart("# remark\n\nd41d8cd98f00b204e9800998ecf8427e *empty\n"), StartPathKind::List);
    EXPECT_EQ(KindOfFileStart("prose first\nd41d8cd98f00b204e9800998ecf8427e *empty\n"), StartPathKind::File);
    EXPECT_EQ(KindOfFileStart("SHA256 (a) = " + std::string(64, '0') + "\n"), StartPathKind::File);
    // Cut by the read's bound: the first line is whole enough to say.
    EXPECT_EQ(KindOfFileStart("d41d8cd98f00b204e9800998ecf8427e *" + std::string(70000, 'n')), StartPathKind::List);
}

TEST(StartPathHanging, AFileWhoseReadsHangLeavesTheNameToDecide)
{
    TempTree control, tree;
    tree.MakeDir("mnt");
    ScriptMount fuse("hanging_fs.py", tree / "mnt", {control / "read", control / "listing", ""}, "ok.txt");
    if (!fuse.Mounted()) GTEST_SKIP() << fuse.why();
    const auto start = std::chrono::steady_clock::now();
    // Its first read waits until released: the start goes on after the wait it allows.
    EXPECT_EQ(KindOfStartPath(tree / "mnt/hang/slow.bin", 300), StartPathKind::File);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(KindOfStartPath(tree / "mnt/ok.txt", 5000), StartPathKind::File);
    std::ofstream(control / "read").put('x');
    std::ofstream(control / "listing").put('x');
}
