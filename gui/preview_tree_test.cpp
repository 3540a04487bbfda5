/*
 * Exercises the tree builder and the panel texts with hand-made entries. File and Folder build
 * Entry values with only a name and a size, or a name and the folder flag. Shape prints the whole
 * tree as one string, "name(size)[children]" with a '/' after each folder name, so a single
 * expectation checks structure, order, folder flags and summed sizes together.
 */
#include "gui/preview_tree.h"

#include <gtest/gtest.h>

namespace vorn::gui {
namespace {

Entry File(const std::string& name, u64 size) {
  Entry entry;
  entry.name = name;
  entry.size = size;
  return entry;
}

Entry Folder(const std::string& name) {
  Entry entry;
  entry.name = name;
  entry.folder = 1;
  return entry;
}

// "name(size)[children]" of the whole tree, in display order.
std::string Shape(const TreeNode& node) {
  // The root's name is empty, so the root prints as "/(size)".
  std::string text = node.name + (node.folder ? "/" : "") + "(" + std::to_string(node.size) + ")";
  if (!node.children.empty()) {
    text += "[";
    for (size_t i = 0; i < node.children.size(); ++i) {
      if (i) text += " ";
      text += Shape(*node.children[i]);
    }
    text += "]";
  }
  return text;
}

TEST(PreviewTree, BuildsSortedTreeWithSummedSizes) {
  ArchivePreview preview;
  BuildTree(preview, {File("top/c.txt", 3), File("top/B.txt", 2), File("top/a.txt", 1),
                      Folder("top/sub"), File("top/sub/abcd", 5), File("top/sub/abc", 4),
                      Folder("top")});
  // Folders come first ("sub" before the files), a prefix sorts first ("abc" before "abcd"), and
  // case is folded (a < B < c). "top" sums to 1+2+3+9 = 15.
  EXPECT_EQ(Shape(preview.root),
            "/(15)[top/(15)[sub/(9)[abc(4) abcd(5)] a.txt(1) B.txt(2) c.txt(3)]]");
  EXPECT_EQ(preview.files, 5u);
  // Only the two explicit Folder entries are counted; the five files are counted separately.
  EXPECT_EQ(preview.folders, 2u);
}

TEST(PreviewTree, OrderOfEntriesDoesNotMatter) {
  ArchivePreview a, b;
  BuildTree(a, {Folder("d"), File("d/x", 1), File("d/e/y", 2)});
  // The explicit folder entry comes first in one list and last in the other, and both lists must
  // give the same tree.
  BuildTree(b, {File("d/e/y", 2), File("d/x", 1), Folder("d")});
  EXPECT_EQ(Shape(a.root), Shape(b.root));
}

TEST(PreviewTree, ImpliedFoldersAreNotCountedAndPartsAreSkipped) {
  Entry part = File("a/b/c.txt.part", 99);
  part.part = 1;
  ArchivePreview preview;
  BuildTree(preview, {File("a/b/c.txt", 7), part});
  // The implied folders a and b carry the file's 7 bytes, and the part entry's 99 bytes appear
  // nowhere.
  EXPECT_EQ(Shape(preview.root), "/(7)[a/(7)[b/(7)[c.txt(7)]]]");
  EXPECT_EQ(preview.files, 1u);
  EXPECT_EQ(preview.folders, 0u);
}

TEST(PreviewTree, OddSlashesGiveTheCleanTree) {
  ArchivePreview clean, odd;
  BuildTree(clean, {File("a/b", 1)});
  // A leading '/' and a doubled '/' both produce empty components, which are dropped.
  BuildTree(odd, {File("/a//b", 1)});
  EXPECT_EQ(Shape(clean.root), Shape(odd.root));
  // A trailing '/' makes the last component a folder; its size is not kept.
  ArchivePreview trailing;
  BuildTree(trailing, {File("a/b/", 5)});
  EXPECT_EQ(Shape(trailing.root), "/(0)[a/(0)[b/(0)]]");
}

TEST(PreviewTree, EmptyListGivesBareRoot) {
  ArchivePreview preview;
  BuildTree(preview, {});
  EXPECT_TRUE(preview.root.folder);
  EXPECT_TRUE(preview.root.children.empty());
  // Even with no entries, the root is marked as a folder and every count stays zero.
  EXPECT_EQ(preview.files + preview.folders + preview.root.size, 0u);
}

TEST(PreviewTree, FlattenShowsOnlyOpenFolders) {
  ArchivePreview preview;
  BuildTree(preview, {File("d/e/y", 2), File("d/x", 1), File("z", 3)});
  std::vector<Row> rows;
  FlattenTree(preview.root, 0, rows);
  EXPECT_EQ(rows.size(), 1u);  // the root is closed
  preview.root.open = true;
  rows.clear();
  FlattenTree(preview.root, 0, rows);
  // With the root open, the rows are the root, "d" and "z": "d" is a folder, so it precedes the
  // file "z", and the closed "d" hides its contents.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].node->name, "d");
  EXPECT_EQ(rows[1].depth, 1);
  preview.root.children[0]->open = true;
  rows.clear();
  FlattenTree(preview.root, 0, rows);
  // Opening "d" adds "e" and "x" between "d" and "z". "e" stays closed, so its file "y" is not
  // shown.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].node->name, "e");
  EXPECT_EQ(rows[2].depth, 2);
  EXPECT_EQ(rows[3].node->name, "x");
}

TEST(PreviewTree, SizeAndSpeedTexts) {
  const std::pair<u64, const char*> cases[] = {
      {0, "0 bytes"},        {10239, "10239 bytes"}, {10240, "10.0 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},    {10 * 1048576ull + 104858, "10.1 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
  EXPECT_EQ(SpeedText(3 * 1048576, 2.0), "1.50 MB/s");
}

TEST(PreviewTree, StatsRowsSkipUnknownFacts) {
  ArchivePreview preview;
  preview.path = "/tmp/some/photos.qel";
  preview.total = 20480;
  preview.files = 12;
  ArchiveFacts facts;
  // Default facts give "0 bytes" for the size and no Modified row. The empty tier also leaves out
  // the Tier row, and 20480 bytes shows as "20.0 KB".
  auto rows = StatsRows(preview, facts);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].second, "photos.qel");
  EXPECT_EQ(rows[1].second, "0 bytes");
  EXPECT_EQ(rows[2].second, "20.0 KB");
  EXPECT_EQ(rows[3].second, "12");
  preview.folders = 3;
  preview.tier = "fast";
  facts.modified = "2026-01-02 03:04";
  rows = StatsRows(preview, facts);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[3].second, "12  (3 folders)");
  EXPECT_EQ(rows[4], (std::pair<std::string, std::string>("Tier:", "fast")));
  EXPECT_EQ(rows[5].first, "Modified:");
}

}  // namespace
}  // namespace vorn::gui
