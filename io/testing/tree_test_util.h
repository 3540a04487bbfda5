// A real folder tree for round-trip tests, and a snapshot to compare trees.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "io/testing/scratch_dir_test_util.h"

namespace vorn {

struct TreeItem {
  bool folder = false;
  std::string content;
  i64 mtime = 0;
};

// Every item below `root`, by relative name: folders, contents and times.
inline std::map<std::string, TreeItem> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, TreeItem> items;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = item.path().lexically_relative(root).string();
    bool folder = item.is_directory();
    items[name] = {folder, folder ? "" : ReadText(item.path()),
                   folder ? 0 : FileMTime(item.path())};
  }
  return items;
}

// Nested and empty folders, empty and small files, non-ASCII names, one
// file of `big_bytes` pseudo-random bytes, and distinct modification times
// (one before 1970).
inline void MakeTree(const std::filesystem::path& root, u64 big_bytes) {
  namespace fs = std::filesystem;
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
  std::string big(big_bytes, '\0');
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
  SetFileMTime(root / "empty file", -86400LL * 1000000000 - 5);
}

inline void ExpectSameTree(const std::filesystem::path& want, const std::filesystem::path& got) {
  auto before = Snapshot(want);
  auto after = Snapshot(got);
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [name, item] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_EQ(after[name].folder, item.folder) << name;
    EXPECT_TRUE(after[name].content == item.content) << name;
    EXPECT_EQ(after[name].mtime, item.mtime) << name;
  }
}

}  // namespace vorn
