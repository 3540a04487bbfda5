// What a new user meets with names: an archive that would replace its own
// input, "vorn c .", names with ':' or '\', links and special files left
// out, hostile names that must not steer the terminal, and failures that
// must say why.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/vorn_runner.h"

namespace vorn::testing {
namespace {

// True when no byte of `text` is a control byte other than a line break,
// nor a byte of a C1 or bidirectional control, nor invalid UTF-8 of the
// kinds the tests plant.
bool TerminalSafe(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || c == 0xFF) return false;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return false;  // U+0080..U+009F
    }
    if (text.compare(i, 3, "\xe2\x80\xae") == 0) return false;  // U+202E
  }
  return true;
}

using CliNamesTest = VornTest;

TEST_F(CliNamesTest, ArchiveThatNamesAnInputIsRefused) {
  Write("f.txt", "precious\n");
  Write("dir/a.txt", "alpha\n");
  Write("dir/sub/b.txt", "beta\n");
  ASSERT_EQ(::link(Path("dir/a.txt").c_str(), Path("hard.qel").c_str()), 0);
  fs::create_symlink("dir/sub/b.txt", Path("soft.qel"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"f.txt", "f.txt"},
       "cannot write f.txt: f.txt is a file being compressed; name another archive\n"},
      {{"f.txt", "./f.txt"},
       "cannot write ./f.txt: ./f.txt is a file being compressed; name another archive\n"},
      {{"dir", "dir/sub/../a.txt"},
       "cannot write dir/sub/../a.txt: dir/sub/../a.txt is a file being compressed; name "
       "another archive\n"},
      {{"dir", "hard.qel"},
       "cannot write hard.qel: hard.qel is a file being compressed; name another archive\n"},
      {{"dir", "soft.qel"},
       "cannot write soft.qel: soft.qel is a file being compressed; name another archive\n"},
      // A folder is refused as any folder in the way is, before the input
      // is read.
      {{"dir", "dir/sub"}, "cannot write dir/sub: a folder of that name is in the way\n"},
  };
  const auto before = TreeOf(work_);
  for (const Case& c : cases) {
    std::vector<std::string> args = {"c", "-fast", kStore};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 2) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(TreeOf(work_), before) << c.args[1];
  }
  // An archive inside the input folder that is not one of its files is fine:
  // it did not exist when the folder was read.
  RunResult inside = Run({"c", kStore, "dir", "dir/new.qel"});
  ASSERT_EQ(inside.code, 0) << inside.err;
  RunResult l = Run({"l", "dir/new.qel"});
  EXPECT_EQ(l.out.find("  dir/new.qel"), std::string::npos) << l.out;
}

TEST_F(CliNamesTest, DotNamesTheFolderItStandsFor) {
  Write("photos/a.txt", "alpha\n");
  Write("photos/sub/b.txt", "beta\n");
  // Run inside "photos": vorn runs in `work`, so make work the folder.
  const fs::path parent = work_.parent_path();
  for (const char* input : {".", "./", "photos/.."}) {
    const std::string archive = (parent / "work.qel").string();
    RunResult c = Run({"c", kStore, input});
    ASSERT_EQ(c.code, 0) << input << ": " << c.err;
    EXPECT_NE(c.out.find("Wrote " + archive + "\n"), std::string::npos) << c.out;
    EXPECT_TRUE(fs::exists(archive)) << input;
    // Nothing was written inside the folder being archived.
    EXPECT_FALSE(fs::exists(Path("..qel")));
    EXPECT_FALSE(fs::exists(Path("...qel")));
    EXPECT_FALSE(fs::exists(Path("photos/...qel")));
    RunResult l = Run({"l", archive});
    EXPECT_NE(l.out.find("  work/\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("  work/photos/sub/b.txt\n"), std::string::npos) << l.out;
    // Without -f the default archive is not replaced.
    RunResult again = Run({"c", kStore, input});
    EXPECT_EQ(again.code, 2);
    EXPECT_EQ(again.err, archive + " already exists: name the archive, or use -f to replace it\n");
    fs::remove(archive);
  }
  RunResult sub = Run({"c", kStore, "photos/sub/."});
  ASSERT_EQ(sub.code, 0) << sub.err;
  EXPECT_TRUE(fs::exists(Path("photos/sub.qel")));
}

TEST_F(CliNamesTest, ColonsAndBackslashesAreOrdinaryCharacters) {
  const std::string colon = "Dpkg::BuildTypes.3perl.gz";
  const std::string back = "back\\slash";
  Write("man/" + colon, "colon\n");
  Write("man/" + back, "backslash\n");
  Write("man/c:/d", "inside\n");
  RunResult c = Run({"c", kStore, "man"});
  ASSERT_EQ(c.code, 0) << c.err;
  RunResult l = Run({"l", "man.qel"});
  EXPECT_NE(l.out.find("  man/" + colon + "\n"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("  man/" + back + "\n"), std::string::npos) << l.out;
  RunResult d = Run({"d", "man.qel", "out"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(TreeOf(Path("out/man")), TreeOf(Path("man")));
}

TEST_F(CliNamesTest, LinksAndSpecialFilesAreCountedThenListed) {
  Write("in/a.txt", "alpha\n");
  fs::create_symlink("a.txt", Path("in/link1"));
  fs::create_directory_symlink("..", Path("in/up"));
  ASSERT_EQ(::mkfifo(Path("in/pipe").c_str(), 0600), 0);
  RunResult c = Run({"c", kStore, "in"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_EQ(c.err,
            "skipped 2 symbolic links, 1 named pipe (not kept in archives; -v lists them)\n");
  const std::string dir = Path("in").string();
  RunResult v = Run({"c", kStore, "-v", "-f", "in"});
  ASSERT_EQ(v.code, 0) << v.err;
  EXPECT_EQ(v.err, "skipped 2 symbolic links, 1 named pipe:\n"
                   "  symbolic link " + dir + "/link1\n"
                   "  named pipe " + dir + "/pipe\n"
                   "  symbolic link " + dir + "/up\n");
  RunResult d = Run({"d", "in.qel", "out"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(TreeOf(Path("out")), (std::map<std::string, std::string>{
                                     {"in", "/"}, {"in/a.txt", "alpha\n"}}));
  // The speed test reads the same way and says the same.
  RunResult b = Run({"b", kStore, "in", "store"});
  ASSERT_EQ(b.code, 0) << b.err;
  EXPECT_EQ(b.err,
            "skipped 2 symbolic links, 1 named pipe (not kept in archives; -v lists them)\n");
  // Nothing to say about a folder without them.
  fs::remove(Path("in/link1"));
  fs::remove(Path("in/up"));
  fs::remove(Path("in/pipe"));
  RunResult quiet = Run({"c", kStore, "-f", "in"});
  EXPECT_EQ(quiet.err, "");
}

TEST_F(CliNamesTest, HostileNamesNeverSteerTheTerminal) {
  // Refused names: the message names the file, escaped, and says why.
  Write("bad/esc\x1b]0;PWNED\x07", "x");
  RunResult c = Run({"c", kStore, "bad"});
  EXPECT_EQ(c.code, 2);
  EXPECT_EQ(c.err, "unsupported name " + Path("bad").string() +
                       "/esc\\x1b]0;PWNED\\x07: the name holds a control character\n");
  fs::remove_all(Path("bad"));
  Write("bad/raw\xff\x9b", "x");
  c = Run({"c", kStore, "bad"});
  EXPECT_EQ(c.code, 2);
  EXPECT_EQ(c.err, "unsupported name " + Path("bad").string() +
                       "/raw\\xff\\x9b: the name is not valid UTF-8\n");

  // Accepted names with C1 and bidirectional controls: stored as they are,
  // shown escaped wherever they are printed.
  const std::string c1 = "csi\xc2\x9b" "31m";
  const std::string bidi = "evil\xe2\x80\xaetxt.exe";
  Write("ok/" + c1, "one");
  Write("ok/" + bidi, "one");  // a duplicate: "same as" names both
  const std::string input = "ok/\xe2\x80\xae/..";
  fs::create_directories(Path("ok/\xe2\x80\xae"));
  c = Run({"c", kStore, input, "ok.qel"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_NE(c.out.find("Compressing ok/\\u202e/..\n"), std::string::npos) << c.out;
  EXPECT_TRUE(TerminalSafe(c.out + c.err)) << c.out << c.err;
  RunResult l = Run({"l", "ok.qel"});
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_NE(l.out.find("  ok/csi\\u009b31m\n"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("  ok/evil\\u202etxt.exe"), std::string::npos) << l.out;
  EXPECT_TRUE(TerminalSafe(l.out + l.err)) << l.out;
  // Extracting where those names already exist fails with a message that
  // names one of them, escaped.
  RunResult d = Run({"d", "ok.qel", "."});
  EXPECT_EQ(d.code, 3);
  EXPECT_NE(d.err.find("exists (use -f to replace it)"), std::string::npos) << d.err;
  EXPECT_TRUE(TerminalSafe(d.out + d.err)) << d.err;
  RunResult d2 = Run({"d", "ok.qel", "copy"});
  ASSERT_EQ(d2.code, 0) << d2.err;
  EXPECT_EQ(Read("copy/ok/" + c1), "one");
  EXPECT_EQ(Read("copy/ok/" + bidi), "one");
  // An archive path or option that is itself hostile is shown escaped too.
  RunResult missing = Run({"l", "no\x1b[2J.qel"});
  EXPECT_EQ(missing.err, "cannot read no\\x1b[2J.qel: No such file or directory\n");
  RunResult option = Run({"c", "-\x1b[2J", "ok"});
  EXPECT_NE(option.err.find("unknown option -\\x1b[2J\n"), std::string::npos) << option.err;
}

TEST_F(CliNamesTest, FailuresSayWhy) {
  Write("in/src/a.txt", "alpha\n");
  ASSERT_EQ(Run({"c", kStore, "in"}).code, 0);
  // A file where the extracted folder goes.
  Write("dest1/in", "a file");
  RunResult file = Run({"d", "in.qel", "dest1"});
  EXPECT_EQ(file.code, 3);
  EXPECT_EQ(file.err, "in.qel: cannot create folder in: in is not a folder\n");
  // A symbolic link where the extracted folder goes: never followed.
  fs::create_directories(Path("elsewhere"));
  fs::create_directories(Path("dest2"));
  fs::create_directory_symlink(Path("elsewhere"), Path("dest2/in"));
  RunResult link = Run({"d", "in.qel", "dest2"});
  EXPECT_EQ(link.code, 3);
  EXPECT_EQ(link.err, "in.qel: cannot create folder in: in is a symbolic link\n");
  EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
  // A destination below a file.
  RunResult below = Run({"d", "in.qel", "in.qel/x"});
  EXPECT_EQ(below.code, 3);
  EXPECT_EQ(below.err, "in.qel: cannot create folder in: cannot write in in.qel/x: Not a "
                       "directory\n");
  // An archive name too long for the file system.
  const std::string long_name(300, 'n');
  RunResult too_long = Run({"c", kStore, "in", long_name + ".qel"});
  EXPECT_EQ(too_long.code, 2);
  EXPECT_EQ(too_long.err, "cannot write " + long_name + ".qel: File name too long\n");
}

TEST_F(CliNamesTest, FailedSpeedTestRowShowsNoFigures) {
  // sysfs reports a size of a page for files that hold a few bytes, so
  // reading one fails; that is the only way to make a row fail for sure.
  const std::string probe = "/sys/kernel/mm/transparent_hugepage/enabled";
  std::error_code error;
  if (fs::file_size(probe, error) != 4096 || error) GTEST_SKIP() << "no sysfs file to fail on";
  RunResult b = Run({"b", kStore, probe, "store"});
  EXPECT_EQ(b.code, 3);
  EXPECT_TRUE(MatchesShape(b.out, probe + " (4096 bytes in 1 entries), ~ thread|\n"
                                          "  store            failed: cannot read " +
                                          probe + ": the file ended early\n"
                                          "  peak memory ~ MB\n"))
      << b.out;
  EXPECT_EQ(b.out.find("MB/s"), std::string::npos) << b.out;
}

}  // namespace
}  // namespace vorn::testing
