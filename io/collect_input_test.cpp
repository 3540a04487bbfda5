/*
 * Exercises input collection against real files in a fresh ScratchDir per test: entry names,
 * order, sizes and times, the skipped-item report, failure messages, name spelling through
 * PathAsGiven, and matching a target to a collected path. Names reduces entries to their names for
 * whole-list comparisons, and InFolder moves the process's working folder so relative inputs can
 * be tested. The one permission test skips itself under root.
 */
#include "io/collect_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "io/testing/scratch_dir_test_util.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  return names;
}

// Runs a test body with the working folder moved, and moves it back.
class InFolder {
 public:
  // The working folder is process-wide, so the destructor restores it even when an ASSERT leaves
  // the test early, and later tests see the saved folder again.
  explicit InFolder(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(CollectInput, SingleFile) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteText(scratch / "report.txt", "twelve bytes"));
  // The value set here must come back unchanged in the entry's mtime.
  SetFileMTime(scratch / "report.txt", 1500000000123456789LL);
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  ASSERT_TRUE(CollectInput((scratch / "report.txt").string(), &entries, &paths, &error)) << error;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "report.txt");
  EXPECT_EQ(entries[0].folder, 0);
  EXPECT_EQ(entries[0].size, 12u);
  EXPECT_EQ(entries[0].mtime, 1500000000123456789LL);
  // Given as a string, the input still yields an absolute path equal to the scratch path.
  EXPECT_EQ(paths[0], scratch / "report.txt");
}

TEST(PathAsGiven, SpellsEntriesFromTheInput) {
  struct Case {
    const char* input;
    const char* name;
    const char* shown;
  };
  // Traces: ".." with "work/a.txt" keeps ".." and appends the text from the first slash, giving
  // "../a.txt"; "in/a.txt" with "a.txt" has no slash and returns the input; "./in//" loses its
  // trailing slashes but keeps its "./".
  const Case cases[] = {
      {"in", "in/a.txt", "in/a.txt"},
      {"in/", "in/sub/a.txt", "in/sub/a.txt"},
      {"./in//", "in/a.txt", "./in/a.txt"},
      {"in/a.txt", "a.txt", "in/a.txt"},
      {"a.txt", "a.txt", "a.txt"},
      {"..", "work/a.txt", "../a.txt"},
      {"/srv/data", "data/x/y", "/srv/data/x/y"},
  };
  for (const Case& c : cases) EXPECT_EQ(PathAsGiven(c.input, c.name), c.shown) << c.input;
}

TEST(CollectInput, FolderInByteOrder) {
  ScratchDir scratch;
  fs::create_directories(scratch / "photos/sub");
  ASSERT_TRUE(WriteText(scratch / "photos/a.jpg", "jpg"));
  ASSERT_TRUE(WriteText(scratch / "photos/sub b.jpg", ""));
  ASSERT_TRUE(WriteText(scratch / "photos/sub/x.jpg", "x"));
  // An empty folder still becomes an entry of its own.
  fs::create_directories(scratch / "photos/empty");
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  // Trailing separators change nothing.
  ASSERT_TRUE(CollectInput((scratch / "photos").string() + "//", &entries, &paths, &error))
      << error;
  // ' ' sorts before '/', so "sub b.jpg" comes before "sub/x.jpg".
  EXPECT_EQ(Names(entries),
            (std::vector<std::string>{"photos", "photos/a.jpg", "photos/empty", "photos/sub",
                                      "photos/sub b.jpg", "photos/sub/x.jpg"}));
  ASSERT_EQ(paths.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // Each path is the scratch folder plus the entry name: names are relative to the input's
    // parent, and each path still sits beside its entry after sorting.
    EXPECT_EQ(paths[i], scratch.path() / entries[i].name);
    EXPECT_TRUE(paths[i].is_absolute());
    EXPECT_EQ(entries[i].folder, fs::is_directory(paths[i]) ? 1 : 0);
  }
  // entries[1] is photos/a.jpg with 3 bytes; entries[3] is the folder photos/sub, whose size is
  // expected to be 0.
  EXPECT_EQ(entries[1].size, 3u);
  EXPECT_EQ(entries[3].size, 0u);
}

TEST(CollectInput, DotAndRelativeInputs) {
  ScratchDir scratch;
  fs::create_directories(scratch / "work/d");
  ASSERT_TRUE(WriteText(scratch / "work/d/f", "f"));
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  // From work/d, "." normalizes to that folder and is named "d"; "../d/./f" normalizes to the file
  // and is named just "f".
  InFolder in(scratch / "work/d");
  ASSERT_TRUE(CollectInput(".", &entries, &paths, &error)) << error;
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"d", "d/f"}));
  ASSERT_TRUE(CollectInput("../d/./f", &entries, &paths, &error)) << error;
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"f"}));
}

TEST(CollectInput, FailuresLeaveTheListsAlone) {
  ScratchDir scratch;
  ASSERT_TRUE(mkfifo((scratch / "pipe").c_str(), 0600) == 0);
  // Lists prefilled with one "kept" item show that each failing call leaves the caller's vectors
  // as they were.
  std::vector<Entry> entries(1);
  entries[0].name = "kept";
  std::vector<fs::path> paths(1, "kept");
  std::string error;
  struct Case {
    std::string input;
    std::string message;
  };
  const std::string missing = (scratch / "missing").string();
  const std::string pipe = (scratch / "pipe").string();
  // Both spellings of the root have no filename once normalized; the missing path and the named
  // pipe fail at the status check instead.
  const Case cases[] = {
      {"/", "cannot archive / (give a file or a folder)"},
      {"//", "cannot archive // (give a file or a folder)"},
      {missing, "cannot find " + missing},
      {pipe, pipe + " is neither a file nor a folder"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CollectInput(c.input, &entries, &paths, &error)) << c.input;
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(Names(entries), std::vector<std::string>{"kept"});
    EXPECT_EQ(paths.size(), 1u);
  }
}

TEST(CollectInput, SkipsLinksAndSpecialFiles) {
  ScratchDir scratch;
  fs::create_directories(scratch / "in/real");
  fs::create_directories(scratch / "elsewhere/deep");
  ASSERT_TRUE(WriteText(scratch / "elsewhere/deep/secret", "s"));
  ASSERT_TRUE(WriteText(scratch / "in/real/f", "f"));
  // This link is not followed: nothing from elsewhere, deep/secret included, may appear among the
  // entries.
  fs::create_directory_symlink(scratch / "elsewhere", scratch / "in/dirlink");
  fs::create_symlink(scratch / "in/real/f", scratch / "in/filelink");
  ASSERT_EQ(mkfifo((scratch / "in/pipe").c_str(), 0600), 0);
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  std::vector<SkippedItem> skipped;
  ASSERT_TRUE(CollectInput((scratch / "in").string(), &entries, &paths, &error, &skipped))
      << error;
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"in", "in/real", "in/real/f"}));
  // Left out, but not without a word: each item with its kind, in path order.
  ASSERT_EQ(skipped.size(), 3u);
  EXPECT_EQ(skipped[0].path, scratch / "in/dirlink");
  EXPECT_EQ(skipped[0].kind, SkippedKind::kSymbolicLink);
  EXPECT_EQ(skipped[1].path, scratch / "in/filelink");
  EXPECT_EQ(skipped[1].kind, SkippedKind::kSymbolicLink);
  EXPECT_EQ(skipped[2].path, scratch / "in/pipe");
  EXPECT_EQ(skipped[2].kind, SkippedKind::kNamedPipe);
  EXPECT_EQ(SkippedSummary(skipped), "skipped 2 symbolic links, 1 named pipe");
  EXPECT_EQ(SkippedSummary({}), "");
}

TEST(CollectInput, SkippedSummaryCountsEachKind) {
  std::vector<SkippedItem> skipped = {{"a", SkippedKind::kSocket},
                                      {"b", SkippedKind::kSymbolicLink},
                                      {"c", SkippedKind::kSocket},
                                      {"d", SkippedKind::kCharacterDevice},
                                      {"e", SkippedKind::kUnreadable}};
  EXPECT_EQ(SkippedSummary(skipped),
            "skipped 1 symbolic link, 2 sockets, 1 character device, 1 unreadable item");
}

TEST(InputNamedBy, SameFileHoweverSpelt) {
  ScratchDir scratch;
  fs::create_directories(scratch / "in/sub");
  ASSERT_TRUE(WriteText(scratch / "in/sub/f.txt", "f"));
  ASSERT_TRUE(WriteText(scratch / "other.txt", "o"));
  // The hard link shares the file's device and inode; the symbolic link resolves to the file
  // through stat.
  fs::create_hard_link(scratch / "in/sub/f.txt", scratch / "hard.qel");
  fs::create_symlink(scratch / "in/sub/f.txt", scratch / "soft.qel");
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  ASSERT_TRUE(CollectInput((scratch / "in").string(), &entries, &paths, &error)) << error;
  const long file = std::find(paths.begin(), paths.end(), scratch / "in/sub/f.txt") - paths.begin();
  const std::string root = scratch.path().string();
  EXPECT_EQ(InputNamedBy(root + "/in/sub/f.txt", paths), file);
  EXPECT_EQ(InputNamedBy(root + "/in/./sub/../sub//f.txt", paths), file);
  EXPECT_EQ(InputNamedBy(root + "/hard.qel", paths), file);
  EXPECT_EQ(InputNamedBy(root + "/soft.qel", paths), file);
  EXPECT_EQ(InputNamedBy(root + "/in/sub", paths), 1);  // a folder: in, in/sub, in/sub/f.txt
  EXPECT_EQ(InputNamedBy(root + "/other.txt", paths), -1);
  // A target that does not exist yet gives -1 rather than an error.
  EXPECT_EQ(InputNamedBy(root + "/in/new.qel", paths), -1);
}

TEST(CollectInput, NamesAnArchiveCannotHold) {
  ScratchDir scratch;
  fs::create_directories(scratch / "in");
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  // Each bad name is created alone, checked and removed again, so every call fails on exactly that
  // name, and the message carries the file's full path.
  const std::pair<const char*, const char*> refused[] = {
      {"bad\xff", "the name is not valid UTF-8"},
      {"new\nline", "the name holds a control character"},
      {"esc\x1b]0;PWNED\x07", "the name holds a control character"},
  };
  for (const auto& [name, reason] : refused) {
    fs::path file = scratch / "in" / name;
    ASSERT_TRUE(WriteText(file, "x"));
    EXPECT_FALSE(CollectInput((scratch / "in").string(), &entries, &paths, &error)) << name;
    EXPECT_EQ(error, "unsupported name " + file.string() + ": " + reason);
    fs::remove(file);
  }
  // ':' and '\\' are ordinary characters of a Linux name.
  ASSERT_TRUE(WriteText(scratch / "in/Dpkg::BuildTypes.3perl.gz", "x"));
  ASSERT_TRUE(WriteText(scratch / "in/back\\slash", "x"));
  EXPECT_TRUE(CollectInput((scratch / "in").string(), &entries, &paths, &error)) << error;
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"in", "in/Dpkg::BuildTypes.3perl.gz",
                                                      "in/back\\slash"}));
}

TEST(CollectInput, UnreadableSubfolderFails) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ScratchDir scratch;
  fs::create_directories(scratch / "in/locked");
  ASSERT_TRUE(WriteText(scratch / "in/locked/f", "x"));
  // With no permissions the subfolder cannot be listed, so the walk must fail rather than quietly
  // leave its file out.
  fs::permissions(scratch / "in/locked", fs::perms::none);
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  EXPECT_FALSE(CollectInput((scratch / "in").string(), &entries, &paths, &error));
  EXPECT_EQ(error, "cannot list " + (scratch / "in/locked").string() + ": Permission denied");
  // Spelt as the input was given.
  {
    InFolder in_scratch(scratch.path());
    // A relative input with a trailing slash: PathAsGiven drops the slash and appends the rest of
    // the entry name, giving "in/locked".
    EXPECT_FALSE(CollectInput("in/", &entries, &paths, &error));
    EXPECT_EQ(error, "cannot list in/locked: Permission denied");
  }
  // Only EXPECT checks follow the permission change, so this restore always runs and the folder
  // can be read again.
  fs::permissions(scratch / "in/locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace vorn
