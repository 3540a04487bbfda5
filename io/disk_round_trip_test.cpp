// A real folder tree collected, read through the disk reader in plan order
// and written through the disk writer into another folder comes back the
// same: names, folders, contents and modification times.
#include <gtest/gtest.h>

#include <map>

#include "io/collect_input.h"
#include "io/disk_reader.h"
#include "io/disk_writer.h"
#include "io/scratch_dir.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

struct Item {
  bool folder;
  std::string content;
  i64 mtime;
};

// Every item below `root`, by relative name.
std::map<std::string, Item> Snapshot(const fs::path& root) {
  std::map<std::string, Item> items;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string name = item.path().lexically_relative(root).string();
    bool folder = item.is_directory();
    items[name] = {folder, folder ? "" : ReadText(item.path()),
                   folder ? 0 : FileMTime(item.path())};
  }
  return items;
}

void MakeTree(const fs::path& root) {
  fs::create_directories(root / "nested/deeper/deepest");
  fs::create_directories(root / "empty folder");
  fs::create_directories(root / "nested/empty");
  ASSERT_TRUE(WriteText(root / "empty file", ""));
  ASSERT_TRUE(WriteText(root / "nested/deeper/deepest/leaf.txt", "leaf"));
  ASSERT_TRUE(WriteText(root / "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "unicode"));
  ASSERT_TRUE(WriteText(root / "nested/\xf0\x9f\x98\x80", "emoji"));
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(WriteText(root / ("nested/small" + std::to_string(i)),
                          std::string(i * 997, static_cast<char>('a' + i % 26))));
  }
  // One file above 64 MiB, so that it is never buffered and crosses the
  // 16 MiB read pieces.
  std::string big((64 << 20) + 12345, '\0');
  u32 x = 1;
  for (char& c : big) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  ASSERT_TRUE(WriteText(root / "nested/big.bin", big));
  i64 mtime = 1000000000123456789LL;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_directory()) SetFileMTime(item.path(), mtime += 1000000007);
  }
  SetFileMTime(root / "empty file", -86400LL * 1000000000 - 5);  // before 1970
}

TEST(DiskRoundTrip, TreeThroughReaderAndWriter) {
  ScratchDir scratch;
  const fs::path source = scratch / "tree";
  MakeTree(source);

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
  auto before = Snapshot(source);
  auto after = Snapshot(dest / "tree");
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [name, item] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_EQ(after[name].folder, item.folder) << name;
    EXPECT_TRUE(after[name].content == item.content) << name;
    EXPECT_EQ(after[name].mtime, item.mtime) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vorn
