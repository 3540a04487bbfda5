#include "io/archive_files.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include "io/testing/scratch_dir_test_util.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

const u8* Bytes(const char* text) { return reinterpret_cast<const u8*>(text); }

TEST(FileArchiveSink, UncommittedLeavesNothing) {
  ScratchDir scratch;
  const std::string target = (scratch / "x.qel").string();
  ASSERT_TRUE(WriteText(target, "previous"));
  {
    FileArchiveSink sink(target);
    ASSERT_TRUE(sink.file.IsOpen());
    EXPECT_TRUE(fs::exists(target + ".partial"));
    ASSERT_TRUE(sink.Write(Bytes("partial data"), 12));
  }
  EXPECT_FALSE(fs::exists(target + ".partial"));
  EXPECT_EQ(ReadText(target), "previous");
}

TEST(FileArchiveSink, CommitReplacesTheArchive) {
  ScratchDir scratch;
  const std::string target = (scratch / "x.qel").string();
  ASSERT_TRUE(WriteText(target, "previous"));
  {
    FileArchiveSink sink(target);
    ASSERT_TRUE(sink.Write(Bytes("fresh"), 5));
    EXPECT_EQ(ReadText(target), "previous");  // untouched until commit
    ASSERT_TRUE(sink.Commit());
  }
  EXPECT_EQ(ReadText(target), "fresh");
  EXPECT_FALSE(fs::exists(target + ".partial"));
}

TEST(FileArchiveSink, SecondWriterOfOneArchiveFailsAndHarmsNothing) {
  ScratchDir scratch;
  const std::string target = (scratch / "same.qel").string();
  FileArchiveSink first(target);
  ASSERT_TRUE(first.file.IsOpen());
  ASSERT_TRUE(first.Write(Bytes("VORN first"), 10));
  {
    // A lock is per open file, so a second sink in this process stands
    // for a second run.
    FileArchiveSink second(target);
    EXPECT_FALSE(second.file.IsOpen());
    EXPECT_EQ(second.failure(), target + " is already being written by another process");
    EXPECT_FALSE(second.Write(Bytes("x"), 1));
    std::string error;
    EXPECT_FALSE(second.Commit(&error));
  }
  // The first run's partial file survived the second's failure whole.
  EXPECT_TRUE(fs::exists(target + ".partial"));
  ASSERT_TRUE(first.Commit());
  EXPECT_EQ(ReadText(target), "VORN first");
  EXPECT_FALSE(fs::exists(target + ".partial"));
}

TEST(FileArchiveSink, AnArchiveThatAppearsMeanwhileIsReplacedOnlyWithReplace) {
  for (bool existed : {false, true}) {
    for (bool replace : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "existed " << existed << ", replace " << replace);
      ScratchDir scratch;
      const std::string target = (scratch / "x.qel").string();
      if (existed) {
        ASSERT_TRUE(WriteText(target, "before"));
      }
      FileArchiveSink sink(target, replace);
      ASSERT_TRUE(sink.Write(Bytes("ours"), 4));
      // Someone else puts an archive of that name in place meanwhile.
      ASSERT_TRUE(WriteText((scratch / "other").string(), "theirs"));
      fs::rename(scratch / "other", target);
      std::string error;
      EXPECT_EQ(sink.Commit(&error), replace);
      if (replace) {
        EXPECT_EQ(ReadText(target), "ours");
      } else {
        EXPECT_EQ(error, target + " appeared while it was being written (use -f to replace it)");
        EXPECT_EQ(ReadText(target), "theirs");
      }
    }
  }
}

TEST(FileArchiveSink, WriteAtAndTruncateBounds) {
  ScratchDir scratch;
  const std::string target = (scratch / "x.qel").string();
  {
    FileArchiveSink sink(target);
    ASSERT_TRUE(sink.Write(Bytes("0123456789"), 10));
    EXPECT_EQ(sink.Tell(), 10u);
    EXPECT_TRUE(sink.WriteAt(7, Bytes("abc"), 3));   // ends exactly at Tell
    EXPECT_FALSE(sink.WriteAt(8, Bytes("abc"), 3));  // one byte further
    EXPECT_FALSE(sink.WriteAt(11, Bytes(""), 0));
    EXPECT_TRUE(sink.WriteAt(10, Bytes(""), 0));
    ASSERT_TRUE(sink.Write(Bytes("Z"), 1));  // appends at the end
    EXPECT_EQ(sink.Tell(), 11u);
    EXPECT_TRUE(sink.Truncate(11));  // no change
    EXPECT_FALSE(sink.Truncate(12));
    EXPECT_TRUE(sink.Truncate(4));
    EXPECT_EQ(sink.Tell(), 4u);
    ASSERT_TRUE(sink.Write(Bytes("!"), 1));
    ASSERT_TRUE(sink.Commit());
    EXPECT_FALSE(sink.Commit());
  }
  EXPECT_EQ(ReadText(target), "0123!");
}

TEST(FileArchiveSink, StaleOrPlantedPartialFiles) {
  ScratchDir scratch;
  const std::string target = (scratch / "x.qel").string();
  // A partial file left by a killed run (empty, or an archive's beginning)
  // does not block the next one.
  ASSERT_TRUE(WriteText(target + ".partial", "VORN stale"));
  {
    FileArchiveSink sink(target);
    ASSERT_TRUE(sink.file.IsOpen());
    ASSERT_TRUE(sink.Write(Bytes("new"), 3));
    ASSERT_TRUE(sink.Commit());
  }
  EXPECT_EQ(ReadText(target), "new");
  // A link planted at the partial name is never written through.
  ASSERT_TRUE(WriteText(scratch / "victim", "keep"));
  fs::create_symlink(scratch / "victim", target + ".partial");
  {
    FileArchiveSink sink(target);
    ASSERT_TRUE(sink.Write(Bytes("archive"), 7));
  }
  EXPECT_EQ(ReadText(scratch / "victim"), "keep");
  EXPECT_FALSE(fs::exists(target + ".partial"));
}

TEST(FileArchiveSink, UsersFileOfThePartialNameIsKept) {
  // Anything else of that name is the user's: the sink fails to create its
  // file, and neither it nor an archive of the target's name is touched.
  ScratchDir scratch;
  const std::string target = (scratch / "x.qel").string();
  ASSERT_TRUE(WriteText(target, "old archive"));
  ASSERT_TRUE(WriteText(target + ".partial", "precious"));
  {
    FileArchiveSink sink(target);
    EXPECT_FALSE(sink.file.IsOpen());
    EXPECT_EQ(sink.reason, target + ".partial is in the way (not an archive of ours)");
    EXPECT_FALSE(sink.Write(Bytes("new"), 3));
    EXPECT_FALSE(sink.Commit());
  }
  EXPECT_EQ(ReadText(target + ".partial"), "precious");
  EXPECT_EQ(ReadText(target), "old archive");
  // An empty leftover is a run killed before its first write.
  ASSERT_TRUE(WriteText(scratch / "y.qel.partial", ""));
  FileArchiveSink sink((scratch / "y.qel").string());
  EXPECT_TRUE(sink.file.IsOpen());
}

TEST(FileArchiveSink, FailedCreationFailsEveryWrite) {
  ScratchDir scratch;
  FileArchiveSink sink((scratch / "missing/x.qel").string());
  EXPECT_FALSE(sink.file.IsOpen());
  EXPECT_EQ(sink.reason, "No such file or directory");
  EXPECT_FALSE(sink.Write(Bytes("x"), 1));
  EXPECT_FALSE(sink.Commit());
  EXPECT_EQ(sink.reason, "No such file or directory");
}

TEST(FileArchiveSink, FailuresSayWhy) {
  ScratchDir scratch;
  // A folder where the archive goes: found only when it is put in place.
  fs::create_directories(scratch / "x.qel/inside");
  {
    FileArchiveSink sink((scratch / "x.qel").string());
    ASSERT_TRUE(sink.Write(Bytes("data"), 4));
    EXPECT_FALSE(sink.Commit());
    EXPECT_EQ(sink.reason, "a folder of that name is in the way");
  }
  // A name too long for the file system.
  FileArchiveSink sink((scratch / std::string(300, 'n')).string());
  EXPECT_FALSE(sink.file.IsOpen());
  EXPECT_EQ(sink.reason, "File name too long");
}

// Every file and folder below `root`, by name ("/" ends a folder's).
std::vector<std::string> Listing(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    names.push_back(item.path().lexically_relative(root).string() +
                    (item.is_directory() && !item.is_symlink() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What keeps a name from becoming an archive is seen before any work, in
// the words the sink uses when it meets it, and asking creates nothing.
TEST(ArchivePathProblem, NamesWhatStandsInTheWay) {
  ScratchDir scratch;
  fs::create_directories(scratch / "folder.qel/inside");
  ASSERT_TRUE(WriteText(scratch / "old.qel", "previous"));
  ASSERT_TRUE(WriteText(scratch / "file", "x"));
  fs::create_directory_symlink(scratch / "folder.qel", scratch / "link.qel");
  struct Case {
    std::string name;
    const char* reason;  // null: the name may become the archive
  };
  const Case cases[] = {
      {"new.qel", nullptr},
      {"old.qel", nullptr},   // a file is replaced
      {"link.qel", nullptr},  // the link is replaced, not what it points to
      {"folder.qel", "a folder of that name is in the way"},
      {"folder.qel/", "a folder of that name is in the way"},
      {"missing/x.qel", "No such file or directory"},
      {"missing/", "No such file or directory"},
      {"file/x.qel", "Not a directory"},
      {std::string(300, 'n'), "File name too long"},
  };
  const std::vector<std::string> before = Listing(scratch.path());
  for (const Case& c : cases) {
    const std::string path = (scratch / c.name).string();
    EXPECT_EQ(ArchivePathProblem(path),
              c.reason == nullptr ? "" : "cannot write " + path + ": " + c.reason)
        << c.name;
  }
  EXPECT_EQ(ArchivePathProblem(""), "cannot write : No such file or directory");
  EXPECT_EQ(Listing(scratch.path()), before);

  // The sink says the same when it fails there: at the end for a folder,
  // at once for a missing one.
  const std::string folder = (scratch / "folder.qel").string();
  {
    FileArchiveSink sink(folder);
    ASSERT_TRUE(sink.Write(Bytes("data"), 4));
    std::string late;
    EXPECT_FALSE(sink.Commit(&late));
    EXPECT_EQ(late, ArchivePathProblem(folder));
  }
  const std::string missing = (scratch / "missing/x.qel").string();
  FileArchiveSink sink(missing);
  EXPECT_EQ(sink.failure(), ArchivePathProblem(missing));
}

TEST(ArchivePathProblem, AFolderThatCannotBeWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ScratchDir scratch;
  fs::create_directories(scratch / "closed");
  fs::permissions(scratch / "closed", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string path = (scratch / "closed/x.qel").string();
  EXPECT_EQ(ArchivePathProblem(path), "cannot write " + path + ": Permission denied");
  FileArchiveSink sink(path);
  EXPECT_EQ(sink.failure(), ArchivePathProblem(path));
  EXPECT_TRUE(fs::is_empty(scratch / "closed"));
}

TEST(FileArchiveSink, WriteFailureSaysWhy) {
  // A file size limit stands in for a full disk: writes beyond it fail
  // with the system's reason, and the signal it would send is ignored.
  ScratchDir scratch;
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit low = saved;
  low.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  bool wrote;
  std::string reason;
  {
    FileArchiveSink sink((scratch / "x.qel").string());
    std::vector<u8> block(4 << 20, 'a');
    wrote = sink.Write(block.data(), block.size());
    reason = sink.reason;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(reason, "File too large");
}

TEST(FileArchiveSource, ExactReadsOnly) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteText(scratch / "a.qel", "0123456789"));
  FileArchiveSource source((scratch / "a.qel").string());
  ASSERT_TRUE(source.file.IsOpen());
  EXPECT_EQ(source.Size(), 10u);
  u8 buffer[16] = {};
  EXPECT_TRUE(source.ReadAt(9, buffer, 1));
  EXPECT_EQ(buffer[0], '9');
  EXPECT_FALSE(source.ReadAt(9, buffer, 2));
  EXPECT_FALSE(source.ReadAt(11, buffer, 0));
  EXPECT_TRUE(source.ReadAt(10, buffer, 0));
  EXPECT_TRUE(source.ReadAt(2, buffer, 3));
  EXPECT_TRUE(source.ReadAt(5, buffer + 3, 2));  // continues without a seek
  EXPECT_EQ(std::string(buffer, buffer + 5), "23456");
  EXPECT_TRUE(source.ReadAt(0, buffer, 2));
  EXPECT_EQ(std::string(buffer, buffer + 2), "01");

  FileArchiveSource missing((scratch / "none.qel").string());
  EXPECT_FALSE(missing.file.IsOpen());
  EXPECT_EQ(missing.Size(), 0u);
  EXPECT_FALSE(missing.ReadAt(0, buffer, 1));
  EXPECT_EQ(missing.reason, "No such file or directory");
  fs::create_directory(scratch / "dir.qel");
  FileArchiveSource folder((scratch / "dir.qel").string());
  EXPECT_FALSE(folder.file.IsOpen());
  EXPECT_EQ(folder.Size(), 0u);
  EXPECT_EQ(folder.reason, "Is a directory");
  EXPECT_EQ(source.reason, "");
}

}  // namespace
}  // namespace vorn
