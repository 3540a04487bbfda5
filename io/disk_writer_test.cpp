/*
 * Tests for DiskWriter, which stages each opened member in a private ".vorn-extract-" folder
 * inside the destination and moves it to its final name only on Commit. The tests drive Open,
 * Write, Close and Commit, and the Directory, Abort and destructor paths, through small entry
 * builders and then check the disk directly. They cover several things: that nothing is visible
 * before Commit, that uncommitted members and abandoned staging folders disappear, how existing
 * names are handled with and without replace, that nothing ever escapes the destination by name or
 * by planted link, and the exact wording of every refusal.
 */
#include "io/disk_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "io/testing/scratch_dir_test_util.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

// Builds a file entry; an mtime of 0 means unknown, so the writer keeps the write time.
Entry FileEntry(const std::string& name, i64 mtime = 0) {
  Entry entry;
  entry.name = name;
  entry.mtime = mtime;
  return entry;
}

// Setting folder to 1 is what makes the entry a folder for Directory.
Entry Folder(const std::string& name) {
  Entry entry;
  entry.name = name;
  entry.folder = 1;
  return entry;
}

// Open, write, close and commit one member.
bool Put(DiskWriter& writer, u64 index, const Entry& entry, const std::string& text,
         std::string* error) {
  // The && chain stops at the first failing step, so `error` holds that step's message; a member
  // left opened or closed but uncommitted is deleted when the writer is destroyed.
  return writer.Open(index, entry, error) &&
         writer.Write(index, reinterpret_cast<const u8*>(text.data()), text.size(), error) &&
         writer.Close(index, error) && writer.Commit(index, error);
}

// True when any entry directly under `dir` starts with the staging prefix. The error_code form
// makes a missing `dir` an empty listing, so the result is then false instead of an exception.
bool HasStaging(const fs::path& dir) {
  std::error_code code;
  for (const auto& item : fs::directory_iterator(dir, code)) {
    if (item.path().filename().string().rfind(".vorn-extract-", 0) == 0) return true;
  }
  return false;
}

TEST(DiskWriter, FoldersOnlyMakeNoStaging) {
  ScratchDir scratch;
  const fs::path dest = scratch / "out";
  std::string error;
  {
    DiskWriter writer(dest.string(), false);
    ASSERT_TRUE(writer.Directory(Folder("a"), &error)) << error;
    ASSERT_TRUE(writer.Directory(Folder("a/b/c"), &error)) << error;
    // Making a folder that already exists succeeds, so repeated folder entries in an archive do no
    // harm.
    ASSERT_TRUE(writer.Directory(Folder("a"), &error)) << error;  // existing: fine
    // Folders are made in place, so no staging folder appears until a file member is opened.
    EXPECT_FALSE(HasStaging(dest));
  }
  EXPECT_TRUE(fs::is_directory(dest / "a/b/c"));
  EXPECT_FALSE(HasStaging(dest));
}

TEST(DiskWriter, StagesUntilCommitThenCleansUp) {
  ScratchDir scratch;
  // Neither "new" nor "dest" exists yet; Open must create both before it can create the staging
  // folder inside.
  const fs::path dest = scratch / "new/dest";  // does not exist yet
  std::string error;
  // A nanosecond time with a nonzero sub-second part, so the check at the end shows that full
  // precision survives Close and Commit.
  const i64 mtime = 1234567890123456789LL;
  {
    DiskWriter writer(dest.string(), false);
    ASSERT_TRUE(writer.Open(0, FileEntry("dir/f.txt", mtime), &error)) << error;
    EXPECT_TRUE(HasStaging(dest));
    // The staging folder is private.
    for (const auto& item : fs::directory_iterator(dest)) {
      // lstat judges each entry itself rather than a link target, and every entry here must carry
      // mode 0700.
      struct stat status;
      ASSERT_EQ(lstat(item.path().c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    ASSERT_TRUE(writer.Write(0, reinterpret_cast<const u8*>("hello"), 5, &error));
    ASSERT_TRUE(writer.Close(0, &error)) << error;
    // After Close the bytes exist only under the staging folder, under the entry index.
    EXPECT_FALSE(fs::exists(dest / "dir/f.txt"));  // not visible before commit
    ASSERT_TRUE(writer.Commit(0, &error)) << error;
    EXPECT_EQ(writer.written, 1);
    EXPECT_EQ(writer.replaced, 0);
  }
  EXPECT_EQ(ReadText(dest / "dir/f.txt"), "hello");
  EXPECT_EQ(FileMTime(dest / "dir/f.txt"), mtime);
  EXPECT_FALSE(HasStaging(dest));
  // Files get 0666 less the umask.
  mode_t mask = umask(0);
  umask(mask);
  struct stat status;
  ASSERT_EQ(stat((dest / "dir/f.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask);
}

TEST(DiskWriter, InterruptedExtractionKeepsOnlyCommitted) {
  ScratchDir scratch;
  const fs::path dest = scratch.path();
  std::string error;
  {
    DiskWriter writer(dest.string(), false);
    // Index 0 is committed. Index 1 is closed but never committed, index 2 is still open with
    // data, and index 3 is aborted; only index 0 may survive the writer's destruction.
    ASSERT_TRUE(Put(writer, 0, FileEntry("done.txt"), "ok", &error)) << error;
    ASSERT_TRUE(writer.Open(1, FileEntry("closed.txt"), &error));
    ASSERT_TRUE(writer.Close(1, &error));
    ASSERT_TRUE(writer.Open(2, FileEntry("open.txt"), &error));
    ASSERT_TRUE(writer.Write(2, reinterpret_cast<const u8*>("x"), 1, &error));
    ASSERT_TRUE(writer.Open(3, FileEntry("aborted.txt"), &error));
    writer.Abort(3);
  }
  EXPECT_EQ(ReadText(dest / "done.txt"), "ok");
  EXPECT_FALSE(fs::exists(dest / "closed.txt"));
  EXPECT_FALSE(fs::exists(dest / "open.txt"));
  EXPECT_FALSE(fs::exists(dest / "aborted.txt"));
  EXPECT_FALSE(HasStaging(dest));
}

TEST(DiskWriter, RemovesAbandonedStagingFoldersButNeverOneInUse) {
  ScratchDir scratch;
  const fs::path dest = scratch / "out";
  // What a killed extraction leaves: a staging folder of temporary files.
  fs::create_directories(dest / ".vorn-extract-123");
  ASSERT_TRUE(WriteText(dest / ".vorn-extract-123/0", "half"));
  ASSERT_TRUE(WriteText(dest / ".vorn-extract-123/7", "written"));
  // The second folder name has a negative number after the prefix, which must also count as a
  // staging folder.
  fs::create_directories(dest / ".vorn-extract--45");
  // A live extraction's folder: its writer holds it locked.
  std::string error;
  DiskWriter live(dest.string(), false);
  // Opening makes the live writer create and lock its own staging folder, which must never be
  // swept.
  ASSERT_TRUE(live.Open(0, FileEntry("live.txt"), &error)) << error;
  fs::path live_staging;
  // The live staging folder has a generated name, so it is found by elimination. This only works
  // because the look-alike name and the link below are created after this loop.
  for (const auto& item : fs::directory_iterator(dest)) {
    const std::string name = item.path().filename().string();
    if (name != ".vorn-extract-123" && name != ".vorn-extract--45" &&
        name.rfind(".vorn-extract-", 0) == 0) {
      live_staging = item.path();
    }
  }
  ASSERT_FALSE(live_staging.empty());
  ASSERT_TRUE(fs::exists(live_staging / "0"));
  // Names that only look alike, and a link, are not ours to remove.
  fs::create_directories(dest / ".vorn-extract-12x");
  fs::create_directories(scratch / "elsewhere");
  ASSERT_TRUE(WriteText(scratch / "elsewhere/0", "keep"));
  fs::create_directory_symlink(scratch / "elsewhere", dest / ".vorn-extract-999");

  {
    // A second writer on the same destination: it must clear the unlocked folders but leave the
    // locked one of `live` alone.
    DiskWriter writer(dest.string(), false);
    ASSERT_TRUE(Put(writer, 1, FileEntry("a.txt"), "a", &error)) << error;
  }
  EXPECT_FALSE(fs::exists(dest / ".vorn-extract-123"));
  EXPECT_FALSE(fs::exists(dest / ".vorn-extract--45"));
  EXPECT_TRUE(fs::exists(live_staging / "0"));
  EXPECT_TRUE(fs::is_directory(dest / ".vorn-extract-12x"));
  EXPECT_TRUE(fs::is_symlink(dest / ".vorn-extract-999"));
  EXPECT_EQ(ReadText(scratch / "elsewhere/0"), "keep");
  EXPECT_EQ(ReadText(dest / "a.txt"), "a");

  // The live writer goes on undisturbed.
  ASSERT_TRUE(live.Write(0, reinterpret_cast<const u8*>("live"), 4, &error)) << error;
  ASSERT_TRUE(live.Close(0, &error)) << error;
  ASSERT_TRUE(live.Commit(0, &error)) << error;
  EXPECT_EQ(ReadText(dest / "live.txt"), "live");
}

TEST(DiskWriter, ExistingNamesWithoutReplace) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteText(scratch / "f", "old"));
  std::string error;
  DiskWriter writer(scratch.path().string(), false);
  // Without replace, an existing final name makes Open fail before any staging folder is made, so
  // nothing is left behind.
  EXPECT_FALSE(writer.Open(0, FileEntry("f"), &error));
  EXPECT_EQ(error, "f exists (use -f to replace it)");
  EXPECT_FALSE(HasStaging(scratch.path()));  // nothing created for it
  EXPECT_EQ(ReadText(scratch / "f"), "old");

  // A name that appears between Open and Commit is not overwritten either.
  ASSERT_TRUE(writer.Open(1, FileEntry("g"), &error));
  ASSERT_TRUE(writer.Close(1, &error));
  ASSERT_TRUE(WriteText(scratch / "g", "theirs"));
  EXPECT_FALSE(writer.Commit(1, &error));
  EXPECT_EQ(error, "g exists (use -f to replace it)");
  EXPECT_EQ(ReadText(scratch / "g"), "theirs");
}

TEST(DiskWriter, ReplaceFilesAndEmptyFoldersOnly) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteText(scratch / "f", "old"));
  fs::create_directory(scratch / "empty");
  fs::create_directories(scratch / "full/x");
  std::string error;
  DiskWriter writer(scratch.path().string(), true);
  // The time given is 1000000000 ns, one second after 1970; the check after the commit shows it
  // replaced the write time.
  ASSERT_TRUE(Put(writer, 0, FileEntry("f", 1000000000), "new", &error)) << error;
  EXPECT_EQ(ReadText(scratch / "f"), "new");
  EXPECT_EQ(FileMTime(scratch / "f"), 1000000000);
  // A file may replace an empty folder, but not a folder with content, as the next member shows.
  ASSERT_TRUE(Put(writer, 1, FileEntry("empty"), "was a folder", &error)) << error;
  EXPECT_EQ(ReadText(scratch / "empty"), "was a folder");
  EXPECT_FALSE(Put(writer, 2, FileEntry("full"), "no", &error));
  EXPECT_EQ(error, "cannot write full: a folder of that name is in the way");
  EXPECT_TRUE(fs::is_directory(scratch / "full/x"));
  // Index 2 failed, so two files were written, and both had a name that existed at Open, so both
  // count as replaced.
  EXPECT_EQ(writer.written, 2);
  EXPECT_EQ(writer.replaced, 2);
}

TEST(DiskWriter, OutOfOrderCalls) {
  ScratchDir scratch;
  std::string error;
  DiskWriter writer(scratch.path().string(), false);
  // Index 7 was never opened, so each later step is refused with its own message, and Abort of an
  // unknown index does nothing.
  EXPECT_FALSE(writer.Write(7, reinterpret_cast<const u8*>("x"), 1, &error));
  EXPECT_EQ(error, "file written out of order");
  EXPECT_FALSE(writer.Close(7, &error));
  EXPECT_EQ(error, "file closed out of order");
  EXPECT_FALSE(writer.Commit(7, &error));
  EXPECT_EQ(error, "file committed out of order");
  writer.Abort(7);  // nothing to do

  ASSERT_TRUE(writer.Open(1, FileEntry("a"), &error));
  // Commit needs a closed member; an open one is refused.
  EXPECT_FALSE(writer.Commit(1, &error));  // still open
  EXPECT_EQ(error, "file committed out of order");
  ASSERT_TRUE(writer.Close(1, &error));
  EXPECT_FALSE(writer.Write(1, reinterpret_cast<const u8*>("x"), 1, &error));
  EXPECT_EQ(error, "file written out of order");
  EXPECT_FALSE(writer.Close(1, &error));
  EXPECT_EQ(error, "file closed out of order");
  // Opening the same index again starts the member over.
  ASSERT_TRUE(writer.Open(1, FileEntry("a"), &error)) << error;
  ASSERT_TRUE(writer.Write(1, reinterpret_cast<const u8*>("2nd"), 3, &error));
  ASSERT_TRUE(writer.Close(1, &error));
  ASSERT_TRUE(writer.Commit(1, &error));
  EXPECT_EQ(ReadText(scratch / "a"), "2nd");
}

TEST(DiskWriter, UnknownTimeKeepsTheWriteTime) {
  ScratchDir scratch;
  std::string error;
  DiskWriter writer(scratch.path().string(), false);
  const i64 before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  ASSERT_TRUE(Put(writer, 0, FileEntry("f", 0), "x", &error));
  // With time 0 the file keeps the time it was written. The 2 s (2000000000 ns) allowance lets a
  // timestamp rounded down by the file system still pass.
  EXPECT_GE(FileMTime(scratch / "f"), before - 2000000000LL);
}

// Nothing may be written outside the destination, whatever the name or
// whatever was planted below the destination beforehand.
TEST(DiskWriter, NeverLeavesTheDestination) {
  ScratchDir scratch;
  const fs::path dest = scratch / "dest";
  const fs::path outside = scratch / "outside";
  fs::create_directories(dest);
  fs::create_directories(outside);
  // Planted beforehand: a link to a folder outside the destination, and a link to a file outside
  // that does not exist yet.
  fs::create_directory_symlink(outside, dest / "link");
  fs::create_symlink(outside / "target", dest / "filelink");
  std::string error;
  {
    DiskWriter writer(dest.string(), false);
    const std::pair<const char*, const char*> unsafe[] = {
        {"../x", "the name has a . or .. component"},
        {"/abs", "the name begins with /"},
        {"a/../../x", "the name has a . or .. component"},
        {"..", "the name has a . or .. component"},
        {"a/./b", "the name has a . or .. component"},
        {"a\nb", "the name holds a control character"},
        {"", "the name is empty"},
        {"a//b", "the name has an empty component"},
        {"bad\xc0\xaf", "the name is not valid UTF-8"},
    };
    for (const auto& [name, reason] : unsafe) {
      // Every unsafe name is refused by both Open and Directory, with the same "NAME: unsafe name,
      // REASON" message.
      EXPECT_FALSE(writer.Open(0, FileEntry(name), &error)) << name;
      EXPECT_EQ(error, std::string(name) + ": unsafe name, " + reason);
      EXPECT_FALSE(writer.Directory(Folder(name), &error)) << name;
      EXPECT_EQ(error, std::string(name) + ": unsafe name, " + reason);
    }
    // Through a planted link to a folder: refused at every step.
    EXPECT_FALSE(writer.Directory(Folder("link/sub"), &error));
    EXPECT_EQ(error, "cannot create folder link/sub: link is a symbolic link");
    EXPECT_FALSE(writer.Open(1, FileEntry("link/x"), &error));
    EXPECT_EQ(error, "cannot write link/x: link is a symbolic link");
    // A link where the member itself goes is an existing name...
    EXPECT_FALSE(writer.Open(2, FileEntry("filelink"), &error));
    EXPECT_EQ(error, "filelink exists (use -f to replace it)");
    // ...and a link planted after Open is not followed at Commit.
    ASSERT_TRUE(writer.Open(3, FileEntry("late/x"), &error)) << error;
    ASSERT_TRUE(writer.Close(3, &error));
    // The link appears only after Open has staged the file, so Commit must walk the path again
    // without following links.
    fs::create_directory_symlink(outside, dest / "late");
    EXPECT_FALSE(writer.Commit(3, &error));
    EXPECT_EQ(error, "cannot write late/x: late is a symbolic link");
  }
  {
    // With replace, the link itself is replaced, never its target.
    DiskWriter writer(dest.string(), true);
    // With replace, the link itself is swapped for a regular file, and nothing is written to its
    // target.
    ASSERT_TRUE(Put(writer, 0, FileEntry("filelink"), "inside", &error)) << error;
    EXPECT_FALSE(fs::is_symlink(dest / "filelink"));
    EXPECT_EQ(ReadText(dest / "filelink"), "inside");
    EXPECT_FALSE(Put(writer, 1, FileEntry("link/y"), "no", &error));
  }
  // "outside" staying empty shows that no member reached it by any route, including the dangling
  // link's target.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(HasStaging(dest));
}

TEST(DiskWriter, DestinationThatCannotBeMade) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteText(scratch / "file", "x"));
  std::string error;
  // The destination lies below a regular file, so it can never be created.
  DiskWriter writer((scratch / "file/dest").string(), false);
  EXPECT_FALSE(writer.Open(0, FileEntry("a"), &error));
  // Open reports the destination because the staging folder cannot be made there; Directory wraps
  // the same reason with the member's name.
  EXPECT_EQ(error, "cannot write in " + (scratch / "file/dest").string() + ": Not a directory");
  EXPECT_FALSE(writer.Directory(Folder("a"), &error));
  EXPECT_EQ(error, "cannot create folder a: cannot write in " + (scratch / "file/dest").string() +
                       ": Not a directory");
}

// Every refusal ends with why: the system's reason, or what stands in the
// way when the refusal is ours.
TEST(DiskWriter, FailuresSayWhy) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteText(scratch / "f", "a file"));
  fs::create_directories(scratch / "d");
  fs::create_directory_symlink(scratch / "d", scratch / "dl");
  // 300 bytes is more than a common file system allows in one name component (255), so the system
  // refuses it.
  const std::string long_name(300, 'n');
  std::string error;
  DiskWriter writer(scratch.path().string(), false);
  struct Case {
    std::string folder;  // made with Directory
    std::string message;
  };
  const Case folders[] = {
      {"f", "cannot create folder f: f is not a folder"},
      {"f/x", "cannot create folder f/x: f is not a folder"},
      {"dl", "cannot create folder dl: dl is a symbolic link"},
      {"d/" + long_name, "cannot create folder d/" + long_name + ": File name too long"},
  };
  for (const Case& c : folders) {
    EXPECT_FALSE(writer.Directory(Folder(c.folder), &error)) << c.folder;
    EXPECT_EQ(error, c.message);
  }
  EXPECT_FALSE(writer.Open(0, FileEntry("f/y"), &error));
  EXPECT_EQ(error, "cannot write f/y: f is not a folder");
  // An over-long file name is accepted at Open because the staged file uses its index, and it
  // fails only when Commit moves it to its final name.
  EXPECT_FALSE(Put(writer, 1, FileEntry(long_name), "x", &error));
  EXPECT_EQ(error, "cannot write " + long_name + ": File name too long");
  EXPECT_FALSE(Put(writer, 2, FileEntry(long_name + "/x"), "x", &error));
  EXPECT_EQ(error, "cannot write " + long_name + "/x: File name too long");
  // The earlier failures leave the writer usable for later members.
  EXPECT_TRUE(Put(writer, 3, FileEntry("d/ok"), "x", &error)) << error;
}

TEST(DiskWriter, ReadOnlyFolderSaysWhy) {
  // Root ignores permission bits, so the test would not see the refusal.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ScratchDir scratch;
  fs::create_directories(scratch / "ro");
  fs::permissions(scratch / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  std::string error;
  DiskWriter writer((scratch / "ro").string(), false);
  EXPECT_FALSE(writer.Directory(Folder("sub"), &error));
  EXPECT_EQ(error, "cannot create folder sub: Permission denied");
  EXPECT_FALSE(writer.Open(0, FileEntry("x"), &error));
  // Directory names the folder member, while Open names the destination, because what fails first
  // for a file is creating the staging folder there.
  EXPECT_EQ(error, "cannot write in " + (scratch / "ro").string() + ": Permission denied");
}

}  // namespace
}  // namespace vorn
