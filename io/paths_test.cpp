/*
 * Table tests cover the name rules and the extension check, and example tests cover
 * DefaultArchivePath and Utf8Name. The DefaultArchivePath tests build folders in a ScratchDir so
 * that is_directory sees them. One of them changes the current directory so that "." and ".."
 * resolve to known folders.
 */
#include "io/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "io/testing/scratch_dir_test_util.h"

namespace vorn {
namespace {

TEST(SafeArchiveName, Table) {
  struct Case {
    std::string name;
    bool safe;
  };
  // Each unsafe case trips one rule: an empty name, a leading '/', an empty or dot component, a
  // control or NUL byte, or bad UTF-8 (a cut lead, an overlong form, a surrogate, a code point too
  // big).
  const Case cases[] = {
      // ':' and '\\' are ordinary characters of a Linux name.
      {"a/b.txt", true},   {"", false},          {"/a", false},     {"a\\b", true},
      {"c:x", true},       {"a//b", false},      {"a/", false},     {"./a", false},
      {"Dpkg::BuildTypes.3perl.gz", true},       {"..\\..\\x", true},
      {"a/../b", false},   {"..", false},        {"..a", true},     {"a/.b", true},
      {"a/b c", true},     {"\xc3\xa9t\xc3\xa9", true},  // été
      {"a\nb", false},     {std::string("a\0b", 3), false}, {"a\x7f", false},
      {"\xc3", false},     {"\xc0\xaf", false},  // overlong '/'
      {"\xed\xa0\x80", false},                   // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", false},               // above U+10FFFF
      {"\xf0\x9f\x98\x80.txt", true},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeArchiveName(c.name), c.safe) << c.name;
}

TEST(ArchiveNameProblem, SaysWhy) {
  struct Case {
    std::string name;
    std::string problem;
  };
  const Case cases[] = {
      {"a:b\\c", ""},
      {"", "the name is empty"},
      {"/etc/x", "the name begins with /"},
      {std::string("a\0b", 3), "the name holds a NUL byte"},
      {"esc\x1b]0;x\x07", "the name holds a control character"},
      {"a\x7f", "the name holds a control character"},
      {"bad\xff", "the name is not valid UTF-8"},
      {"a//b", "the name has an empty component"},
      {"a/", "the name has an empty component"},
      {"a/../b", "the name has a . or .. component"},
      {".", "the name has a . or .. component"},
  };
  // The message and SafeArchiveName must agree, so this table covers SafeArchiveName too.
  for (const Case& c : cases) {
    EXPECT_EQ(ArchiveNameProblem(c.name), c.problem) << c.name;
    EXPECT_EQ(SafeArchiveName(c.name), c.problem.empty()) << c.name;
  }
}

TEST(HasArchiveExtension, Table) {
  EXPECT_TRUE(HasArchiveExtension("x.QEL"));
  EXPECT_TRUE(HasArchiveExtension("x.Vorn"));
  EXPECT_TRUE(HasArchiveExtension(".qel"));
  EXPECT_TRUE(HasArchiveExtension(".vorn"));
  EXPECT_FALSE(HasArchiveExtension("x.qe"));
  EXPECT_FALSE(HasArchiveExtension("qel"));
  EXPECT_FALSE(HasArchiveExtension("x.qel.gz"));
  EXPECT_FALSE(HasArchiveExtension("x.q\xc3\x89l"));  // only ASCII folds
}

TEST(DefaultArchivePath, Examples) {
  ScratchDir scratch;
  std::filesystem::create_directories(scratch / "photos/2024");
  std::filesystem::create_directories(scratch / "photos.v2");
  std::filesystem::create_directories(scratch / "a.b");
  // Ends in '/' so names join straight onto it; the relative inputs below resolve against the
  // current directory, where they do not exist.
  const std::string root = scratch.path().string() + "/";

  // Missing paths count as files.
  EXPECT_EQ(DefaultArchivePath("data/report.txt"), "data/report.qel");
  // A dot at the start is not an extension.
  EXPECT_EQ(DefaultArchivePath(".profile"), ".profile.qel");
  // The result would equal the input ignoring case, so the extension is appended rather than
  // replaced.
  EXPECT_EQ(DefaultArchivePath("NOTES.QEL"), "NOTES.QEL.qel");
  EXPECT_EQ(DefaultArchivePath("notes.qel"), "notes.qel.qel");
  EXPECT_EQ(DefaultArchivePath("notes"), "notes.qel");
  // A colon and a backslash are parts of a name, not a drive or a separator.
  EXPECT_EQ(DefaultArchivePath("D:"), "D:.qel");
  EXPECT_EQ(DefaultArchivePath("/"), "/archive.qel");
  EXPECT_EQ(DefaultArchivePath("dir\\file.txt"), "dir\\file.qel");
  // The backslash is part of the name "a.b\\", which as a missing path is a file, so its last
  // extension ".b\\" goes.
  EXPECT_EQ(DefaultArchivePath("a.b\\"), "a.qel");
  EXPECT_EQ(DefaultArchivePath("a.b/c"), "a.b/c.qel");
  // Folders keep their whole name, trailing separators dropped.
  EXPECT_EQ(DefaultArchivePath(root + "photos/2024/"), root + "photos/2024.qel");
  EXPECT_EQ(DefaultArchivePath(root + "photos.v2"), root + "photos.v2.qel");
  EXPECT_EQ(DefaultArchivePath(root + "photos///"), root + "photos.qel");
  // The same name as the backslash case, but here it is a folder, so it keeps its dot.
  EXPECT_EQ(DefaultArchivePath(root + "a.b"), root + "a.b.qel");
}

// "." and ".." stand for a folder whose name is further up the path: the
// archive takes that name and goes beside that folder, never inside it.
TEST(DefaultArchivePath, DotsNameTheFolderTheyStandFor) {
  ScratchDir scratch;
  std::filesystem::create_directories(scratch / "home/photos/2024");
  const std::filesystem::path saved = std::filesystem::current_path();
  // The expected archives below rely on the current directory being scratch/home/photos.
  std::filesystem::current_path(scratch / "home/photos");
  // Taken after the change, from current_path, the same source that absolute uses inside
  // DefaultArchivePath.
  const std::string home = Utf8Name(std::filesystem::current_path().parent_path());
  struct Case {
    std::string input;
    std::string archive;
  };
  // "2024/.." normalises to photos itself, so its archive lands beside photos, not inside it; "/."
  // and "/.." normalise to the root, which has no name.
  const Case cases[] = {
      {".", home + "/photos.qel"},
      {"./", home + "/photos.qel"},
      {".//", home + "/photos.qel"},
      {"./.", home + "/photos.qel"},
      {"2024/..", home + "/photos.qel"},
      {"2024/../", home + "/photos.qel"},
      {"2024/.", home + "/photos/2024.qel"},
      {"..", Utf8Name(std::filesystem::path(home).parent_path()) + "/home.qel"},
      {"/.", "/archive.qel"},
      {"/..", "/archive.qel"},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultArchivePath(c.input), c.archive) << c.input;
  // EXPECT failures do not end the test, so this restore still runs after one.
  std::filesystem::current_path(saved);
}

TEST(Utf8Name, SingleSlashes) {
  // Repeated separators collapse to one.
  EXPECT_EQ(Utf8Name("a//b/c"), "a/b/c");
  EXPECT_EQ(Utf8Name("/x/y"), "/x/y");
  // The trailing separator comes back as an empty last part and is kept.
  EXPECT_EQ(Utf8Name("a/b/"), "a/b/");
  EXPECT_EQ(Utf8Name(""), "");
  // Non-ASCII bytes pass through unchanged in both directions.
  EXPECT_EQ(Utf8Name(PathFromUtf8("d\xc3\xa9j\xc3\xa0/x")), "d\xc3\xa9j\xc3\xa0/x");
  EXPECT_EQ(Utf8Name(std::filesystem::path("photos") / "sub" / "a.jpg"), "photos/sub/a.jpg");
}

}  // namespace
}  // namespace vorn
