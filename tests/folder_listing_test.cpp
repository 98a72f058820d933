// Which entries a folder listing takes, how names split, and the order they sort into.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unistd.h>

#include "runs/folder_listing.h"
#include "support/temp_tree.h"

namespace {

std::vector<std::string> Names(const FileNames& listing)
{
    std::vector<std::string> names;
    for (const FileNameEntry& e : listing) names.push_back((e.Kind == EntryKind::Folder ? "[" : "") + e.Name + e.Ext);
    return names;
}

TEST(FolderListing, SplitsFileNamesAtTheLastDot)
{
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"archive.tar.gz", "archive.tar", ".gz"},
        {".profile", "", ".profile"},
        {"Makefile", "Makefile", ""},
        {"trailing.", "trailing", "."},
    };
    for (const auto& [name, base, ext] : cases) {
        FileNameEntry e = MakeFileEntry(name);
        EXPECT_EQ(e.Name, base) << name;
        EXPECT_EQ(e.Ext, ext) << name;
    }
}

TEST(FolderListing, TheExampleOrderWhateverTheEnumerationOrder)
{
    FileNames listing = {{EntryKind::Folder, "Zeta", ""}, {EntryKind::Folder, "alpha", ""}};
    for (const char* file : {"readme.txt", "Makefile", "a.txt", "b.TXT", "notes.doc", "-x", "z.tx"})
        listing.push_back(MakeFileEntry(file));
    const std::vector<std::string> expected = {"[alpha", "[Zeta",      "-x",   "notes.doc", "a.txt",
                                               "b.TXT",  "readme.txt", "z.tx", "Makefile"};
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(listing.begin(), listing.end(), random);
        SortEntries(listing, 0, int(listing.size()) - 1);
        EXPECT_EQ(Names(listing), expected);
    }
}

TEST(FolderListing, KeysThatDifferAtTheirEighthByteOrLaterSortAsStrings)
{
    // A key's first eight bytes are compared as one number: ties there and keys that are
    // the start of others go on to the whole key.
    FileNames listing;
    for (const char* file : {"abcdefgi", "яabcdef", "abcdefgh1", "abcdef", "abcdefgh", "abcdefg", "abcdefgh0"})
        listing.push_back(MakeFileEntry(file));
    const std::vector<std::string> expected = {"abcdef",    "abcdefg",  "abcdefgh", "abcdefgh0",
                                               "abcdefgh1", "abcdefgi", "яabcdef"};
    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(listing.begin(), listing.end(), random);
        SortEntries(listing, 0, int(listing.size()) - 1);
        EXPECT_EQ(Names(listing), expected);
    }
}

TEST(FolderListing, KeysUpperCaseCyrillicAndPutKindFirst)
{
    FileNames listing = {MakeFileEntry("файл.txt"), {EntryKind::Folder, "my.photos", ""}};
    EXPECT_EQ(EntryKey(listing, 0), "\x02.TXTФАЙЛ");
    EXPECT_EQ(EntryKey(listing, 1), "\x01MY.PHOTOS");
}

TEST(FolderListing, EqualKeysAreExchanged)
{
    FileNames two = {MakeFileEntry("b.txt"), MakeFileEntry("tb.tx")}; // both .TXTB
    SortEntries(two, 0, 1);
    EXPECT_EQ(Names(two), (std::vector<std::string>{"tb.tx", "b.txt"}));

    FileNames one = {MakeFileEntry("x")};
    SortEntries(one, 0, 0);
    FileNames none;
    SortEntries(none, 0, -1);
    EXPECT_EQ(Names(one), std::vector<std::string>{"x"});
}

TEST(FolderListing, AHundredThousandEntriesInAnyOrderSortWithoutDeepRecursion)
{
    FileNames listing;
    for (int i = 0; i < 100000; ++i) listing.push_back(MakeFileEntry("f" + std::to_string(100000 + i) + ".dat"));
    std::vector<std::string> sorted = Names(listing);
    std::reverse(listing.begin(), listing.end());
    SortEntries(listing, 0, int(listing.size()) - 1);
    EXPECT_EQ(Names(listing), sorted);
    // Many equal keys: every element equal to the pivot.
    FileNames same(100000, MakeFileEntry("same.txt"));
    SortEntries(same, 0, int(same.size()) - 1);
    EXPECT_EQ(same.size(), 100000u);
}

TEST(FolderListing, TakesHiddenEntriesAndLinksToFilesButNotLinksToFolders)
{
    TempTree tree;
    tree.Write(".hidden", "h");
    tree.Write("plain.txt", "p");
    tree.Write("my.photos/inner.jpg", "i");
    ASSERT_EQ(::symlink("plain.txt", (tree / "link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("my.photos", (tree / "folderlink").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (tree / "dangling").c_str()), 0);

    FileNames with = ListFolder(tree.path(), "", true);
    SortEntries(with, 0, int(with.size()) - 1);
    EXPECT_EQ(Names(with), (std::vector<std::string>{"[my.photos", ".hidden", "link.txt", "plain.txt", "dangling"}));
    EXPECT_EQ(with[0].Ext, "");

    FileNames without = ListFolder(tree.path(), "", false);
    SortEntries(without, 0, int(without.size()) - 1);
    EXPECT_EQ(Names(without), (std::vector<std::string>{".hidden", "link.txt", "plain.txt", "dangling"}));

    EXPECT_EQ(Names(ListFolder(tree.path(), "my.photos/", true)), std::vector<std::string>{"inner.jpg"});
    EXPECT_TRUE(ListFolder(tree.path(), "missing/", true).empty());
}

TEST(FolderListing, KeepsWholeLongNames)
{
    TempTree tree;
    std::string longName;
    for (int i = 0; i < 126; ++i) longName += "я";      // 252 bytes, no extension
    const std::string longExt = "a.длинное_расширение"; // an extension of 38 bytes
    tree.Write(longName, "x");
    tree.Write(longExt, "x");
    FileNames listing = ListFolder(tree.path(), "", true);
    SortEntries(listing, 0, int(listing.size()) - 1);
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].Name + listing[0].Ext, longExt);
    EXPECT_EQ(listing[1].Name, longName);
}

} // namespace
