// A real folder tree collected, read through the disk reader in plan order
// and written through the disk writer into another folder comes back the
// same: names, folders, contents and modification times.
#include <gtest/gtest.h>

#include "io/collect_input.h"
#include "io/disk_reader.h"
#include "io/disk_writer.h"
#include "io/testing/scratch_dir_test_util.h"
#include "io/testing/tree_test_util.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(DiskRoundTrip, TreeThroughReaderAndWriter) {
  ScratchDir scratch;
  const fs::path source = scratch / "tree";
  // Above 16 MiB: never buffered, and read in several disk pieces. (The
  // engine round trip in tests/ takes a file above 64 MiB.)
  MakeTree(source, (20 << 20) + 12345);

  std::vector<Entry> entries;
  std::vector<fs::path> paths;
  std::string error;
  ASSERT_TRUE(CollectInput(source.string(), &entries, &paths, &error)) << error;

  DiskReader reader(paths);
  std::vector<std::pair<u32, u64>> plan;
  for (u32 i = 0; i < entries.size(); ++i) {
    if (!entries[i].folder) plan.push_back({i, entries[i].size});
  }
  reader.ReadAhead(plan);

  const fs::path dest = scratch / "out";
  {
    DiskWriter writer(dest.string(), false);
    std::vector<u8> piece(5 << 20);
    for (u32 i = 0; i < entries.size(); ++i) {
      const Entry& entry = entries[i];
      if (entry.folder) {
        ASSERT_TRUE(writer.Directory(entry, &error)) << error;
        continue;
      }
      ASSERT_TRUE(writer.Open(i, entry, &error)) << error;
      for (u64 offset = 0; offset < entry.size; offset += piece.size()) {
        u64 n = std::min<u64>(piece.size(), entry.size - offset);
        ASSERT_TRUE(reader.Read(i, offset, piece.data(), n)) << entry.name;
        ASSERT_TRUE(writer.Write(i, piece.data(), n, &error)) << error;
      }
      ASSERT_TRUE(writer.Close(i, &error)) << error;
      ASSERT_TRUE(writer.Commit(i, &error)) << error;
    }
  }
  ExpectSameTree(source, dest / "tree");
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vorn
