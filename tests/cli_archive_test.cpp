// The native road end to end: compress a tree, list, test and extract it,
// and the failures a user meets on the way (existing outputs, damaged and
// missing archives).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "engine/plan/tiers.h"
#include "tests/vorn_runner.h"

namespace vorn::testing {
namespace {

class CliArchiveTest : public VornTest {
 protected:
  // A small tree: nested and empty folders, an empty file, text, random
  // bytes, a duplicate and a non-ASCII name.
  void MakeTree() {
    std::mt19937 random(7);
    std::string noise(300000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    Write("tree/a.txt", "alpha\nbeta\ngamma\n");
    Write("tree/sub/deeper/noise.bin", noise);
    Write("tree/sub/copy.bin", noise);
    Write("tree/sub/empty.txt", "");
    Write("tree/caf\xc3\xa9.txt", "caf\xc3\xa9\n");
    fs::create_directories(Path("tree/nothing/here"));
  }
};

TEST_F(CliArchiveTest, CompressListTestExtract) {
  MakeTree();
  RunResult c = Run({"c", kStore, "tree"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_EQ(c.err, "");
  // Four banner lines, an empty line, five time-stamped lines.
  const std::string frame = "(*)=------------------------------------------------=(*)\n";
  ASSERT_TRUE(StartsWith(c.out, frame + "\tOndrel v0.8 - Archival Compressor\n")) << c.out;
  const std::string stamp = "[^^:^^:^^] ";
  ASSERT_TRUE(MatchesShape(
      c.out, frame + "\t|\n\t|\n" + frame + "\n" +
                 stamp + "Compressing tree\n" +
                 stamp + "Level : -balanced\n" +
                 stamp + "Starting compression...\n" +
                 stamp + "Done: 600023 -> ~ bytes (x~.^^^, ~.^^^ bpb) in ~.^^ s (~.^^ MB/s)\n" +
                 stamp + "Wrote tree.qel\n"))
      << c.out;
  const size_t out_at = c.out.find("Done: 600023 -> ") + 16;
  EXPECT_EQ(std::stoull(c.out.substr(out_at)), fs::file_size(Path("tree.qel")));
  EXPECT_FALSE(fs::exists(Path("tree.qel.partial")));

  RunResult l = Run({"l", kStore, "tree.qel"});
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_TRUE(StartsWith(l.out, "tree.qel:\n  5 files, 5 folders, 600023 bytes, ")) << l.out;
  EXPECT_NE(l.out.find(", tier explicit codec\n"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("  1 duplicate (300000 bytes) stored as references\n"), std::string::npos)
      << l.out;
  EXPECT_NE(l.out.find("\n                            tree/nothing/here/\n"), std::string::npos)
      << l.out;
  EXPECT_NE(l.out.find("  (same as tree/sub/copy.bin)\n"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find("\n             0  "), std::string::npos) << l.out;  // the empty file
  EXPECT_EQ(l.out.find("    block "), std::string::npos);  // blocks only with -v

  // -v adds the blocks; l never prints the cores line of the other commands.
  RunResult lv = Run({"l", kStore, "-v", "tree.qel"});
  ASSERT_EQ(lv.code, 0) << lv.err;
  EXPECT_TRUE(StartsWith(lv.out, "tree.qel:\n")) << lv.out;
  EXPECT_NE(lv.out.find("\n    block   0 stream   0 @          0 "), std::string::npos) << lv.out;

  RunResult t = Run({"t", kStore, "tree.qel"});
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_TRUE(MatchesShape(t.out, "tree.qel: ~ -> 600023 bytes in ~.^^ s (~.^^ MB/s), all blocks OK\n"))
      << t.out;

  RunResult d = Run({"d", kStore, "tree.qel", "out"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_TRUE(MatchesShape(d.out, "tree.qel: ~ -> 600023 bytes in ~.^^ s (~.^^ MB/s)\n")) << d.out;
  EXPECT_EQ(TreeOf(Path("out/tree")), TreeOf(Path("tree")));
  EXPECT_EQ(fs::last_write_time(Path("out/tree/a.txt")), fs::last_write_time(Path("tree/a.txt")));
  for (const auto& item : fs::directory_iterator(Path("out"))) {
    EXPECT_EQ(item.path().filename(), "tree");  // no staging folder left
  }
}

TEST_F(CliArchiveTest, ExtractsIntoTheCurrentFolderByDefault) {
  Write("one.txt", "only one\n");
  ASSERT_EQ(Run({"c", kStore, "one.txt"}).code, 0);
  ASSERT_TRUE(fs::exists(Path("one.qel")));
  fs::remove(Path("one.txt"));
  RunResult d = Run({"d", kStore, "one.qel"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(Read("one.txt"), "only one\n");
}

// Reading an archive never needs the default tier's codecs: d, t and l
// without a level work whatever codecs this build has, while a misspelt
// explicit codec is still refused.
TEST_F(CliArchiveTest, ReadingNeedsNoLevel) {
  MakeTree();
  ASSERT_EQ(Run({"c", kStore, "tree"}).code, 0);
  RunResult l = Run({"l", "tree.qel"});
  EXPECT_EQ(l.code, 0) << l.err;
  RunResult t = Run({"t", "tree.qel"});
  EXPECT_EQ(t.code, 0) << t.err;
  RunResult d = Run({"d", "tree.qel", "out"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(Read("out/tree/a.txt"), "alpha\nbeta\ngamma\n");
  RunResult bad = Run({"t", "-codec=nosuch", "tree.qel"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(StartsWith(bad.err, "unknown codec nosuch (this build has store, ")) << bad.err;
}

TEST_F(CliArchiveTest, ExistingDefaultArchiveNeedsForce) {
  MakeTree();
  ASSERT_EQ(Run({"c", kStore, "tree/"}).code, 0);
  const std::string first = Read("tree.qel");
  Write("tree/new.txt", "added\n");

  RunResult again = Run({"c", kStore, "tree"});
  EXPECT_EQ(again.code, 2);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "tree.qel already exists: name the archive, or use -f to replace it\n");
  EXPECT_EQ(Read("tree.qel"), first);

  RunResult forced = Run({"c", kStore, "-f", "tree"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_NE(Read("tree.qel"), first);

  // A named archive is replaced without asking.
  Write("named.qel", "old");
  RunResult named = Run({"c", kStore, "tree", "named.qel"});
  EXPECT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(Read("named.qel"), Read("tree.qel"));
}

TEST_F(CliArchiveTest, InputNamedLikeTheTemporaryArchiveIsNeverLost) {
  // The archive "data" is built as "data.partial", which is the input here:
  // whatever the input holds (a text, or itself an archive), it is refused
  // and kept.
  Write("data.partial", "precious\n");
  RunResult c = Run({"c", kStore, "data.partial", "data"});
  EXPECT_EQ(c.code, 2);
  EXPECT_EQ(c.err,
            "cannot write data: data.partial is a file being compressed; name another archive\n");
  EXPECT_EQ(Read("data.partial"), "precious\n");
  ASSERT_EQ(Run({"c", kStore, "data.partial", "a.qel"}).code, 0);
  fs::rename(Path("a.qel"), Path("data.partial"));
  const std::string archive = Read("data.partial");
  c = Run({"c", kStore, "data.partial", "data"});
  EXPECT_EQ(c.code, 2);
  EXPECT_EQ(c.err,
            "cannot write data: data.partial is a file being compressed; name another archive\n");
  EXPECT_EQ(Read("data.partial"), archive);
  EXPECT_FALSE(fs::exists(Path("data")));
}

TEST_F(CliArchiveTest, ArchiveNamedLikeItsDefaultGetsASecondExtension) {
  Write("notes.qel", "not really an archive\n");
  RunResult c = Run({"c", kStore, "notes.qel"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_TRUE(fs::exists(Path("notes.qel.qel")));
  EXPECT_EQ(Read("notes.qel"), "not really an archive\n");
}

TEST_F(CliArchiveTest, EmptyFileReportsZeroRatio) {
  Write("empty.bin", "");
  RunResult c = Run({"c", kStore, "empty.bin"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_NE(c.out.find("] Done: 0 -> "), std::string::npos) << c.out;
  EXPECT_NE(c.out.find(" bytes (x0.000, 0.000 bpb) in "), std::string::npos) << c.out;
}

TEST_F(CliArchiveTest, VerboseAddsDetails) {
  MakeTree();
  RunResult c = Run({"c", kStore, "-v", "-T2", "tree"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_TRUE(StartsWith(c.out, "  cores: ")) << c.out;
  EXPECT_NE(c.out.find("; 2 threads\n"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("\n  planning "), std::string::npos) << c.out;
  EXPECT_NE(c.out.find(", reading blocks "), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("\n    block   0 stream   0 "), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("\n  peak memory "), std::string::npos) << c.out;
  RunResult plain = Run({"c", kStore, "-f", "tree"});
  EXPECT_EQ(plain.out.find("planning"), std::string::npos);
  EXPECT_EQ(plain.out.find("peak memory"), std::string::npos);
}

// The lines that describe the streams in a listing or report.
std::vector<std::string> StreamLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  stream ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Verbose testing and extraction describe the streams as the listing does,
// codec included.
TEST_F(CliArchiveTest, VerboseExtractionNamesEachStreamsCodec) {
  MakeTree();
  ASSERT_EQ(Run({"c", kStore, "tree"}).code, 0);
  RunResult l = Run({"l", "tree.qel"});
  ASSERT_EQ(l.code, 0) << l.err;
  const std::vector<std::string> listed = StreamLines(l.out);
  ASSERT_GE(listed.size(), 2u) << l.out;
  for (const std::string& line : listed) {
    EXPECT_TRUE(line.size() > 7 && line.compare(line.size() - 7, 7, "  store") == 0) << line;
  }
  RunResult t = Run({"t", "-v", "tree.qel"});
  ASSERT_EQ(t.code, 0) << t.err;
  EXPECT_EQ(StreamLines(t.out), listed) << t.out;
  RunResult d = Run({"d", "-v", "tree.qel", "out"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(StreamLines(d.out), listed) << d.out;
}

TEST_F(CliArchiveTest, ExtractOverExistingFilesNeedsForce) {
  MakeTree();
  ASSERT_EQ(Run({"c", kStore, "tree"}).code, 0);
  Write("out/tree/a.txt", "mine\n");
  RunResult d = Run({"d", kStore, "tree.qel", "out"});
  EXPECT_EQ(d.code, 3);
  EXPECT_TRUE(StartsWith(d.err, "tree.qel: ")) << d.err;
  EXPECT_NE(d.err.find("tree/a.txt exists (use -f to replace it)"), std::string::npos) << d.err;
  EXPECT_EQ(Read("out/tree/a.txt"), "mine\n");

  RunResult forced = Run({"d", kStore, "-f", "tree.qel", "out"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(TreeOf(Path("out/tree")), TreeOf(Path("tree")));
}

TEST_F(CliArchiveTest, DamagedArchivesFailWithTheEnginesMessage) {
  MakeTree();
  ASSERT_EQ(Run({"c", kStore, "tree"}).code, 0);
  std::string bytes = Read("tree.qel");
  // The stored noise sits in the middle of the archive: flip one of its bytes.
  std::string flipped = bytes;
  flipped[flipped.size() / 2] ^= 0x40;
  Write("flipped.qel", flipped);
  RunResult t = Run({"t", kStore, "flipped.qel"});
  EXPECT_EQ(t.code, 3);
  EXPECT_EQ(t.out, "");
  EXPECT_TRUE(StartsWith(t.err, "flipped.qel: ")) << t.err;
  EXPECT_NE(t.err.find("checksum mismatch"), std::string::npos) << t.err;

  RunResult d = Run({"d", kStore, "flipped.qel", "out"});
  EXPECT_EQ(d.code, 3);
  if (fs::exists(Path("out"))) {
    for (const auto& item : fs::recursive_directory_iterator(Path("out"))) {
      EXPECT_EQ(item.path().filename().string().find(".vorn-extract-"), std::string::npos);
    }
  }

  Write("short.qel", bytes.substr(0, bytes.size() - 100));
  for (const char* command : {"t", "l"}) {
    RunResult r = Run({command, kStore, "short.qel"});
    if (std::string(command) == "l") {
      // Listing reads the tables alone, which a cut tail leaves whole.
      EXPECT_TRUE(r.code == 0 || r.code == 3) << r.err;
    } else {
      EXPECT_EQ(r.code, 3) << r.err;
      EXPECT_TRUE(StartsWith(r.err, "short.qel: ")) << r.err;
    }
  }
  Write("header.qel", bytes.substr(0, 6));
  RunResult l = Run({"l", kStore, "header.qel"});
  EXPECT_EQ(l.code, 3);
  EXPECT_TRUE(StartsWith(l.err, "header.qel: ")) << l.err;
}

// The header checksum trailer cannot be dropped or spoiled to get changed
// tables past the check: testing and extracting both refuse.
TEST_F(CliArchiveTest, HeaderChecksumCannotBeSwitchedOff) {
  MakeTree();
  ASSERT_EQ(Run({"c", kStore, "tree"}).code, 0);
  const std::string bytes = Read("tree.qel");
  ASSERT_GT(bytes.size(), 8u);
  Write("cut.qel", bytes.substr(0, bytes.size() - 8));
  std::string untagged = bytes;
  untagged[bytes.size() - 8] ^= 0x01;
  Write("untagged.qel", untagged);
  for (const char* name : {"cut.qel", "untagged.qel"}) {
    for (const char* command : {"t", "d"}) {
      std::vector<std::string> args = {command, kStore, name};
      if (std::string(command) == "d") args.push_back("out");
      RunResult r = Run(args);
      EXPECT_EQ(r.code, 3) << command << " " << name << ": " << r.err;
      EXPECT_EQ(r.err, std::string(name) + ": header checksum missing\n") << command;
    }
  }
  EXPECT_FALSE(fs::exists(Path("out/tree")));
  RunResult whole = Run({"t", kStore, "tree.qel"});
  EXPECT_EQ(whole.code, 0) << whole.err;
}

// A member that cannot be read is named as the user would find it, from
// the file or folder given, with the system's reason.
TEST_F(CliArchiveTest, UnreadableInputSaysWhich) {
  Write("in/a.txt", "alpha\n");
  Write("in/locked.txt", "secret, and longer\n");
  fs::permissions(Path("in/locked.txt"), fs::perms::none);
  if (access(Path("in/locked.txt").c_str(), R_OK) == 0) {
    GTEST_SKIP() << "file permissions do not bind this user";
  }
  for (const std::string input : {"in", "in/", "in/locked.txt"}) {
    RunResult c = Run({"c", kStore, "-f", input, "x.qel"});
    EXPECT_EQ(c.code, 3) << input;
    EXPECT_EQ(c.err, "compression failed: cannot read in/locked.txt: Permission denied\n")
        << input;
    EXPECT_FALSE(fs::exists(Path("x.qel"))) << input;
    EXPECT_FALSE(fs::exists(Path("x.qel.partial"))) << input;
  }
}

// A folder that cannot be listed stops the collection with the reason.
TEST_F(CliArchiveTest, UnlistableFolderSaysWhy) {
  Write("in/a.txt", "alpha\n");
  Write("in/closed/b.txt", "beta\n");
  fs::permissions(Path("in/closed"), fs::perms::none);
  if (access(Path("in/closed").c_str(), R_OK) == 0) {
    fs::permissions(Path("in/closed"), fs::perms::owner_all);
    GTEST_SKIP() << "file permissions do not bind this user";
  }
  RunResult c = Run({"c", kStore, "in", "x.qel"});
  fs::permissions(Path("in/closed"), fs::perms::owner_all);
  EXPECT_EQ(c.code, 2);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "cannot list in/closed: Permission denied\n");
  EXPECT_FALSE(fs::exists(Path("x.qel")));
}

// The same for a user whom permissions do not stop: a file the system
// lists with a size it then does not deliver (sysfs), reached through a
// link the user gave.
TEST_F(CliArchiveTest, ShortInputSaysWhich) {
  const std::string probe = "/sys/kernel/mm/transparent_hugepage/enabled";
  std::error_code error;
  if (fs::file_size(probe, error) != 4096 || error) GTEST_SKIP() << "no sysfs file to fail on";
  fs::create_directories(Path("in"));
  fs::create_symlink(probe, Path("in/enabled"));
  RunResult c = Run({"c", kStore, "in/enabled", "x.qel"});
  EXPECT_EQ(c.code, 3);
  EXPECT_EQ(c.err, "compression failed: cannot read in/enabled: the file ended early\n");
  EXPECT_FALSE(fs::exists(Path("x.qel.partial")));
}

// With -M, a level whose blocks need more than it allows is refused before
// any input is read: a file that would fail when read (sysfs, when there is
// one) is never reached. A level that fits writes an archive that t takes
// at the same -M.
TEST_F(CliArchiveTest, MemoryLimitALevelCannotKeepIsRefusedFirst) {
  Write("in/a.txt", "alpha\nbeta\n");
  std::string input = "in/a.txt";
  const std::string probe = "/sys/kernel/mm/transparent_hugepage/enabled";
  std::error_code error;
  if (fs::file_size(probe, error) == 4096 && !error) {
    fs::create_symlink(probe, Path("enabled"));
    input = "enabled";
  }
  RunResult c = Run({"c", "-supermax", "-M1000", input, "x.qel"});
  EXPECT_EQ(c.code, 3);
  EXPECT_TRUE(StartsWith(c.err, "compression failed: a block of tcm-supermax needs ")) << c.err;
  EXPECT_NE(c.err.find(" GiB to encode; allow it with -M"), std::string::npos) << c.err;
  EXPECT_FALSE(fs::exists(Path("x.qel")));
  EXPECT_FALSE(fs::exists(Path("x.qel.partial")));

  RunResult fits = Run({"c", "-fast", "-M100", "in/a.txt", "y.qel"});
  ASSERT_EQ(fits.code, 0) << fits.err;
  RunResult t = Run({"t", "-M100", "y.qel"});
  EXPECT_EQ(t.code, 0) << t.err;
}

TEST_F(CliArchiveTest, MissingInputsAndOutputs) {
  RunResult t = Run({"t", kStore, "missing.qel"});
  EXPECT_EQ(t.code, 2);
  EXPECT_EQ(t.err, "cannot read missing.qel: No such file or directory\n");
  RunResult l = Run({"l", kStore, "missing.qel"});
  EXPECT_EQ(l.code, 2);
  EXPECT_EQ(l.err, "cannot read missing.qel: No such file or directory\n");
  RunResult d = Run({"d", kStore, "missing.qel"});
  EXPECT_EQ(d.code, 2);
  EXPECT_EQ(d.err, "cannot read missing.qel: No such file or directory\n");
  fs::create_directories(Path("folder.qel"));
  RunResult folder = Run({"t", kStore, "folder.qel"});
  EXPECT_EQ(folder.code, 2);
  EXPECT_EQ(folder.err, "cannot read folder.qel: Is a directory\n");
  RunResult c = Run({"c", kStore, "missing"});
  EXPECT_EQ(c.code, 2);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "cannot find missing\n");
  Write("in.txt", "x");
  RunResult w = Run({"c", kStore, "in.txt", "no/such/folder/x.qel"});
  EXPECT_EQ(w.code, 2);
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(w.err, "cannot write no/such/folder/x.qel: No such file or directory\n");
}

// An archive name that cannot become the archive is refused before the
// input is read: here the input does not exist, which reading it would
// report ("cannot find missing"). Nothing is printed to standard output
// and nothing is left behind.
TEST_F(CliArchiveTest, ArchiveNameRefusedBeforeTheInputIsRead) {
  fs::create_directories(Path("adir/inside"));
  fs::create_directories(Path("missing.qel"));
  Write("file", "x");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"c", "-max", "missing", "adir"},
       "cannot write adir: a folder of that name is in the way\n"},
      {{"c", "missing", "adir/"}, "cannot write adir/: a folder of that name is in the way\n"},
      // The default archive, with -f to replace it.
      {{"c", "-f", "missing"}, "cannot write missing.qel: a folder of that name is in the way\n"},
      {{"c", "missing", "no/such/x.qel"},
       "cannot write no/such/x.qel: No such file or directory\n"},
      {{"c", "missing", "file/x.qel"}, "cannot write file/x.qel: Not a directory\n"},
  };
  const auto before = TreeOf(work_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(TreeOf(work_), before);
  }

  // With an input that exists: no banner, no partial archive.
  Write("in/a.txt", "alpha\n");
  const auto with_input = TreeOf(work_);
  RunResult r = Run({"c", "-max", "in", "adir"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cannot write adir: a folder of that name is in the way\n");
  EXPECT_EQ(TreeOf(work_), with_input);
}

TEST_F(CliArchiveTest, ArchiveInAFolderThatCannotBeWrittenIsRefusedFirst) {
  fs::create_directories(Path("closed"));
  fs::permissions(Path("closed"), fs::perms::owner_read | fs::perms::owner_exec);
  if (access(Path("closed").c_str(), W_OK) == 0) {
    GTEST_SKIP() << "file permissions do not bind this user";
  }
  RunResult closed = Run({"c", "missing", "closed/x.qel"});
  EXPECT_EQ(closed.code, 2);
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(closed.err, "cannot write closed/x.qel: Permission denied\n");
  EXPECT_TRUE(fs::is_empty(Path("closed")));
  fs::permissions(Path("closed"), fs::perms::owner_all);
}

// Every tier compresses and extracts the tree.
TEST_F(CliArchiveTest, EveryTierRoundTrips) {
  MakeTree();
  for (const Tier& tier : Tiers()) {
    const std::string archive = tier.name + ".qel";
    RunResult c = Run({"c", "-" + tier.name, "tree", archive});
    ASSERT_EQ(c.code, 0) << tier.name << c.err;
    EXPECT_NE(c.out.find("] Level : -" + tier.name + "\n"), std::string::npos) << c.out;
    RunResult l = Run({"l", "-" + tier.name, archive});
    EXPECT_NE(l.out.find(", tier " + tier.name + "\n"), std::string::npos) << l.out;
    ASSERT_EQ(Run({"d", "-" + tier.name, archive, tier.name}).code, 0);
    EXPECT_EQ(TreeOf(Path(tier.name + "/tree")), TreeOf(Path("tree")));
  }
}

TEST_F(CliArchiveTest, EmptyCodecOptionLeavesTheTierInCharge) {
  // "-codec=" after "-codec=store" undoes it: the result is that of no
  // codec option at all (the tier's codecs decide, built or not).
  RunResult reset = Run({"l", kStore, "-codec=", "missing.qel"});
  RunResult plain = Run({"l", "missing.qel"});
  EXPECT_EQ(reset.code, plain.code);
  EXPECT_EQ(reset.err, plain.err);
}

}  // namespace
}  // namespace vorn::testing
