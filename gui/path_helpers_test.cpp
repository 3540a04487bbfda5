/*
 * Checks the path helpers against literal cases and against a real scratch folder. The string-only
 * helpers are driven by tables of input and expected output, while the filesystem questions first
 * build folders, files and links inside a ScratchDir and then ask about them by their string
 * paths. Each table loop streams its input into the failure message, so a failing case names
 * itself.
 */
#include "gui/path_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "io/testing/scratch_dir_test_util.h"

namespace vorn::gui {
namespace {

TEST(PathHelpers, FileName) {
  // "C:\\data\\photos\\" gives "photos" because backslashes count as separators here, and "C:/"
  // gives "C:" because trailing separators are dropped before the last component is taken.
  const std::pair<const char*, const char*> cases[] = {
      {"/data/photos/", "photos"}, {"/data/photos//", "photos"}, {"C:\\data\\photos\\", "photos"},
      {"archive.qel", "archive.qel"}, {"///", ""}, {"", ""}, {"C:/", "C:"},
      {"/a/b.qel", "b.qel"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(FileName(path), name) << path;
}

TEST(PathHelpers, DirOf) {
  // "/a/" comes back whole because its last separator is the final byte; "b.qel" has no separator
  // at all, so it gives ".".
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b.qel", "/a/"}, {"C:\\a\\b.qel", "C:\\a\\"}, {"b.qel", "."}, {"/a/", "/a/"},
  };
  for (const auto& [path, folder] : cases) EXPECT_EQ(DirOf(path), folder) << path;
}

TEST(PathHelpers, FoldersFilesAndLinks) {
  ScratchDir dir;
  const std::string root = dir.path().string();
  std::filesystem::create_directory(dir / "sub");
  ASSERT_TRUE(WriteText(dir / "file.txt", "x"));
  // The link points at a name that never exists, so ExistsAsNonFolder must look at the link itself
  // rather than follow it; "sublink" is a link to a folder and so counts as a folder.
  std::filesystem::create_symlink(dir / "missing", dir / "dangling");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "sublink");

  EXPECT_TRUE(IsFolder(root + "/sub"));
  // A trailing separator must still name the folder.
  EXPECT_TRUE(IsFolder(root + "/sub/"));
  EXPECT_FALSE(IsFolder(root + "/file.txt"));
  EXPECT_FALSE(IsFolder(root + "/nothing"));
  EXPECT_FALSE(IsFolder(""));

  EXPECT_TRUE(ExistsAsNonFolder(root + "/file.txt"));
  EXPECT_TRUE(ExistsAsNonFolder(root + "/dangling"));  // replacing it would still replace a name
  EXPECT_FALSE(ExistsAsNonFolder(root + "/sub"));
  EXPECT_FALSE(ExistsAsNonFolder(root + "/sublink"));
  EXPECT_FALSE(ExistsAsNonFolder(root + "/nothing"));
}

TEST(PathHelpers, ListFolderSortsFoldersFirstAndHidesDotNames) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "Zeta");
  std::filesystem::create_directory(dir / "alpha");
  ASSERT_TRUE(WriteText(dir / "b.txt", "12345"));
  ASSERT_TRUE(WriteText(dir / "A.qel", "1"));
  ASSERT_TRUE(WriteText(dir / ".hidden", "1"));
  std::vector<FolderItem> items;
  std::string error;
  ASSERT_TRUE(ListFolder(dir.path().string(), false, &items, &error)) << error;
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  // "alpha" sorts before "Zeta" only because ASCII case is folded, and both folders come before
  // both files; items[3] is "b.txt", written with five bytes.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Zeta", "A.qel", "b.txt"}));
  EXPECT_EQ(items[3].size, 5u);
  // The vector still holds the four earlier items, so expecting five here checks that ListFolder
  // replaces its contents rather than appending, and that ".hidden" now shows.
  ASSERT_TRUE(ListFolder(dir.path().string(), true, &items, &error));
  EXPECT_EQ(items.size(), 5u);
  EXPECT_FALSE(ListFolder((dir / "none").string(), false, &items, &error));
  EXPECT_NE(error.find("cannot list"), std::string::npos);
}

TEST(PathHelpers, PatternsAndJoins) {
  // "x.QEL" matches because case is ignored; "x.qel.txt" fails because only the ending of the name
  // is compared.
  EXPECT_TRUE(MatchesPatterns("x.QEL", "*.qel;*.vorn"));
  EXPECT_TRUE(MatchesPatterns("x.vorn", "*.qel;*.vorn"));
  EXPECT_FALSE(MatchesPatterns("x.qel.txt", "*.qel;*.vorn"));
  // The test expects "*.*" to match even a name without a dot.
  EXPECT_TRUE(MatchesPatterns("anything", "*.*"));
  EXPECT_EQ(ParentFolder("/a/b"), "/a");
  EXPECT_EQ(ParentFolder("/a/b/"), "/a");
  EXPECT_EQ(ParentFolder("/a"), "/");
  EXPECT_EQ(ParentFolder("/"), "/");
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
}

TEST(PathHelpers, PickerStartsInTheFormsFolderThenTheLastOneThenHome) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "form");
  std::filesystem::create_directories(dir / "last");
  std::filesystem::create_directories(dir / "home");
  ASSERT_TRUE(WriteText(dir / "file", "x"));
  const std::string form = (dir / "form").string(), last = (dir / "last").string(),
                    home = (dir / "home").string(), missing = (dir / "gone").string(),
                    file = (dir / "file").string();
  struct Case {
    std::string wanted, last_used, home, start;
  };
  // The start folder falls through wanted, then last_used, then home, and reaches "." only when
  // none of the three is an existing folder; a missing path or a plain file is skipped like "".
  const Case cases[] = {
      {form, last, home, form},
      {"", last, home, last},
      {missing, last, home, last},
      {file, last, home, last},  // a file is no folder to open in
      {"", "", home, home},
      {"", missing, home, home},  // the last folder was removed since
      {missing, missing, missing, "."},
      {"", "", "", "."},
  };
  for (const Case& c : cases) {
    // The failure message names all three inputs, since several cases share the same expected
    // start.
    EXPECT_EQ(PickerStartFolder(c.wanted, c.last_used, c.home), c.start)
        << "wanted " << c.wanted << ", last " << c.last_used << ", home " << c.home;
  }
}

}  // namespace
}  // namespace vorn::gui
