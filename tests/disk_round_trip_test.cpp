// The engine on real files: a folder tree collected from disk, compressed
// through the disk reader into an archive file, and extracted from that
// file through the disk writer, comes back identical.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "io/archive_files.h"
#include "io/collect_input.h"
#include "io/disk_reader.h"
#include "io/disk_writer.h"
#include "io/testing/scratch_dir_test_util.h"
#include "io/testing/tree_test_util.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

bool HasLeftovers(const fs::path& dir) {
  for (const auto& item : fs::recursive_directory_iterator(dir)) {
    std::string name = item.path().filename().string();
    if (name.rfind(".vorn-extract-", 0) == 0 || name.find(".partial") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Compresses `input` with the store codec into `archive`.
void CompressTree(const fs::path& input, const std::string& archive) {
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  ASSERT_TRUE(CollectInput(input.string(), &entries, &paths, &error)) << error;
  DiskReader reader(paths);
  Settings settings;
  settings.codec = "store";
  settings.threads = 4;
  FileArchiveSink sink(archive);
  ASSERT_TRUE(sink.file.IsOpen());
  ArchiveInfo info;
  ASSERT_TRUE(Compress(entries, reader, settings, sink, &info, &error)) << error;
  ASSERT_TRUE(sink.Commit());
}

TEST(DiskRoundTrip, EngineOverRealFiles) {
  ScratchDir scratch;
  const fs::path source = scratch / "tree";
  MakeTree(source, (64 << 20) + 4097);  // one file above 64 MiB
  const std::string archive = (scratch / "tree.qel").string();
  CompressTree(source, archive);

  const fs::path dest = scratch / "out";
  std::string error;
  {
    FileArchiveSource input(archive);
    ASSERT_TRUE(input.file.IsOpen());
    DiskWriter writer(dest.string(), false);
    ArchiveInfo info;
    ASSERT_TRUE(Decompress(input, 4, writer, &info, &error, nullptr, nullptr, 0)) << error;
    EXPECT_EQ(writer.written, 45);  // every file, the empty ones included
  }
  ExpectSameTree(source, dest / "tree");
  EXPECT_FALSE(HasLeftovers(scratch.path()));

  // A second extraction into the same place refuses to overwrite.
  {
    FileArchiveSource input(archive);
    DiskWriter writer(dest.string(), false);
    ArchiveInfo info;
    EXPECT_FALSE(Decompress(input, 2, writer, &info, &error, nullptr, nullptr, 0));
    EXPECT_NE(error.find(" exists (use -f to replace it)"), std::string::npos) << error;
  }
  EXPECT_FALSE(HasLeftovers(dest));
}

TEST(DiskRoundTrip, DamagedArchiveLeavesNoStaging) {
  ScratchDir scratch;
  const fs::path source = scratch / "tree";
  fs::create_directories(source / "sub");
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(WriteText(source / ("sub/f" + std::to_string(i)), std::string(100000, 'a' + i)));
  }
  const std::string archive = (scratch / "tree.qel").string();
  CompressTree(source, archive);
  // Spoil one byte of the last file's data, near the end of the archive.
  std::string bytes = ReadText(archive);
  bytes[bytes.size() - 1000] ^= 0x40;
  ASSERT_TRUE(WriteText(archive, bytes));

  const fs::path dest = scratch / "out";
  std::string error;
  {
    FileArchiveSource input(archive);
    DiskWriter writer(dest.string(), false);
    ArchiveInfo info;
    EXPECT_FALSE(Decompress(input, 1, writer, &info, &error, nullptr, nullptr, 0));
  }
  EXPECT_NE(error.find("checksum mismatch"), std::string::npos) << error;
  EXPECT_FALSE(HasLeftovers(scratch.path()));
  EXPECT_FALSE(fs::exists(dest / "tree/sub/f7"));
}

TEST(DiskRoundTrip, FailedCompressionLeavesNoPartialFile) {
  ScratchDir scratch;
  fs::create_directories(scratch / "tree");
  ASSERT_TRUE(WriteText(scratch / "tree/a", "aaaa"));
  ASSERT_TRUE(WriteText(scratch / "tree.qel", "previous archive"));
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  ASSERT_TRUE(CollectInput((scratch / "tree").string(), &entries, &paths, &error)) << error;
  fs::remove(scratch / "tree/a");  // vanishes before it is read
  {
    DiskReader reader(paths);
    Settings settings;
    settings.codec = "store";
    FileArchiveSink sink((scratch / "tree.qel").string());
    ArchiveInfo info;
    EXPECT_FALSE(Compress(entries, reader, settings, sink, &info, &error));
  }
  EXPECT_EQ(ReadText(scratch / "tree.qel"), "previous archive");
  EXPECT_FALSE(HasLeftovers(scratch.path()));
}

}  // namespace
}  // namespace vorn
