#include "io/disk_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/testing/no_threads_test_util.h"
#include "io/testing/scratch_dir_test_util.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

std::vector<u8> Pattern(u64 n, u32 seed) {
  std::vector<u8> bytes(n);
  u32 x = seed * 2654435761u + 1;
  for (u64 i = 0; i < n; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    bytes[i] = static_cast<u8>(x);
  }
  return bytes;
}

// Files of the given sizes in a scratch folder, with their contents.
struct Tree {
  ScratchDir scratch;
  std::vector<fs::path> paths;
  std::vector<std::vector<u8>> contents;

  explicit Tree(const std::vector<u64>& sizes) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      paths.push_back(scratch / ("f" + std::to_string(i)));
      contents.push_back(Pattern(sizes[i], static_cast<u32>(i)));
      EXPECT_TRUE(WriteWholeFile(paths.back(), contents.back().data(), sizes[i]));
    }
  }
  std::vector<std::pair<u32, u64>> Plan() const {
    std::vector<std::pair<u32, u64>> plan;
    for (size_t i = 0; i < paths.size(); ++i) plan.push_back({u32(i), contents[i].size()});
    return plan;
  }
};

// Reads member i in pieces of `piece` bytes and compares.
void ExpectReads(DiskReader& reader, const Tree& tree, u32 i, u64 piece) {
  const std::vector<u8>& want = tree.contents[i];
  std::vector<u8> got(want.size());
  for (u64 offset = 0; offset < want.size(); offset += piece) {
    u64 n = std::min(piece, want.size() - offset);
    ASSERT_TRUE(reader.Read(i, offset, got.data() + offset, n)) << i << " at " << offset;
  }
  EXPECT_TRUE(got == want) << "member " << i;
}

TEST(DiskReader, WithoutPlanReadsFromDisk) {
  Tree tree({0, 10, 100000});
  DiskReader reader(tree.paths);
  ExpectReads(reader, tree, 2, 777);
  ExpectReads(reader, tree, 1, 3);
  u8 byte;
  u8 buffer[16];
  EXPECT_TRUE(reader.Read(0, 0, &byte, 0));
  EXPECT_FALSE(reader.Read(1, 5, buffer, 6));  // past the end
  ExpectReads(reader, tree, 1, 10);           // starts clean after a failure
  EXPECT_FALSE(reader.Read(3, 0, &byte, 0));
  EXPECT_FALSE(reader.ReadAt(3, 0, &byte, 0));
  EXPECT_EQ(reader.OpenFile(3), nullptr);
}

TEST(DiskReader, PlannedFilesComeFromMemory) {
  Tree tree({5, 0, 4 << 20, 70000, (4 << 20) + 1});
  DiskReader reader(tree.paths);
  reader.ReadAhead(tree.Plan());
  // Every buffered slot is ready once the threads settle; then the files
  // are taken away.
  reader.WaitUntilIdle();
  for (u64 s = 0; s < 4; ++s) ASSERT_EQ(reader.SlotState(s).first, DiskReader::kReady) << s;
  ASSERT_EQ(reader.SlotState(4).first, DiskReader::kFinished);  // warmed, not kept
  EXPECT_EQ(reader.SlotState(2).second, u64{4} << 20);
  for (u32 i = 0; i < 4; ++i) fs::remove(tree.paths[i]);

  ExpectReads(reader, tree, 0, 2);
  EXPECT_EQ(reader.SlotState(0).first, DiskReader::kFinished);  // freed at its end
  u8 byte;
  ASSERT_TRUE(reader.Read(1, 0, &byte, 0));  // n = 0 at the end frees it
  EXPECT_EQ(reader.SlotState(1).first, DiskReader::kFinished);
  ExpectReads(reader, tree, 2, 1 << 20);
  ExpectReads(reader, tree, 3, 70000);
  ExpectReads(reader, tree, 4, 3 << 20);  // from disk
  // Served and freed: the deleted files are not readable again.
  EXPECT_FALSE(reader.Read(0, 0, &byte, 1));
}

TEST(DiskReader, OutOfOrderReleasesEarlierSlots) {
  Tree tree({1000, 2000, 3000, 4000});
  DiskReader reader(tree.paths);
  reader.ReadAhead(tree.Plan());
  reader.WaitUntilIdle();
  for (u64 s = 0; s < 4; ++s) ASSERT_EQ(reader.SlotState(s).first, DiskReader::kReady) << s;
  ExpectReads(reader, tree, 2, 1000);
  EXPECT_EQ(reader.SlotState(0).second, 0u);  // released
  EXPECT_EQ(reader.SlotState(1).second, 0u);
  EXPECT_EQ(reader.SlotState(3).second, 4000u);
  ExpectReads(reader, tree, 0, 999);  // from disk, still right
  ExpectReads(reader, tree, 3, 4000);
}

TEST(DiskReader, EntryPlannedTwiceAndVanishedFiles) {
  Tree tree({100, 200, 300});
  fs::remove(tree.paths[1]);
  DiskReader reader(tree.paths);
  reader.ReadAhead({{0, 100}, {1, 200}, {0, 100}, {2, 300}});
  reader.WaitUntilIdle();
  ASSERT_EQ(reader.SlotState(1).first, DiskReader::kFinished);
  ASSERT_EQ(reader.SlotState(3).first, DiskReader::kReady);
  // The second slot of entry 0 is never used.
  ExpectReads(reader, tree, 0, 100);
  u8 byte;
  EXPECT_FALSE(reader.Read(1, 0, &byte, 1));
  ExpectReads(reader, tree, 2, 300);
}

TEST(DiskReader, WindowOfFilesAhead) {
  // 4096 files ahead at most: the next one waits until the consumer moves.
  std::vector<u64> sizes(4100, 1);
  Tree tree(sizes);
  DiskReader reader(tree.paths);
  reader.ReadAhead(tree.Plan());
  reader.WaitUntilIdle();
  ASSERT_EQ(reader.SlotState(4095).first, DiskReader::kReady);
  EXPECT_EQ(reader.SlotState(4096).first, DiskReader::kWaiting);
  ExpectReads(reader, tree, 4, 1);  // front moves to slot 4: up to 4099
  reader.WaitUntilIdle();
  EXPECT_EQ(reader.SlotState(4099).first, DiskReader::kReady);
}

TEST(DiskReader, WindowOfBytesAhead) {
  // Planned bytes count, at most 256 MiB per file: 200 + 100 MiB exceed the
  // window, so the third file waits for the consumer to reach the second.
  Tree tree({1000, 1000, 1000});
  DiskReader reader(tree.paths);
  reader.ReadAhead({{0, u64{200} << 20}, {1, u64{100} << 20}, {2, 1000}});
  reader.WaitUntilIdle();
  ASSERT_EQ(reader.SlotState(0).first, DiskReader::kFinished);
  ASSERT_EQ(reader.SlotState(1).first, DiskReader::kFinished);
  EXPECT_EQ(reader.SlotState(2).first, DiskReader::kWaiting);
  ExpectReads(reader, tree, 1, 1000);
  reader.WaitUntilIdle();
  ASSERT_EQ(reader.SlotState(2).first, DiskReader::kReady);
  ExpectReads(reader, tree, 2, 1000);
}

TEST(DiskReader, NewPlanAndEmptyPlan) {
  Tree tree({10, 20});
  DiskReader reader(tree.paths);
  reader.ReadAhead({});
  ExpectReads(reader, tree, 0, 10);
  reader.ReadAhead({{1, 20}});
  reader.WaitUntilIdle();
  ASSERT_EQ(reader.SlotState(0).first, DiskReader::kReady);
  ExpectReads(reader, tree, 1, 7);
}

TEST(DiskReader, ConcurrentReadAtAndHandles) {
  Tree tree({300000, 500000, 1});
  DiskReader reader(tree.paths);
  reader.ReadAhead(tree.Plan());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto handle = reader.OpenFile(t % 2);
      const std::vector<u8>& want = tree.contents[t % 2];
      std::vector<u8> got(4096);
      for (u64 offset = 7 * t; offset + got.size() <= want.size(); offset += 40000) {
        bool ok = t < 2 ? handle->ReadAt(offset, got.data(), got.size())
                        : reader.ReadAt(t % 2, offset, got.data(), got.size());
        if (!ok || !std::equal(got.begin(), got.end(), want.begin() + offset)) ++failures;
      }
      if (handle->ReadAt(want.size() - 1, got.data(), 2)) ++failures;  // past the end
    });
  }
  ExpectReads(reader, tree, 0, 65536);
  ExpectReads(reader, tree, 1, 65536);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(DiskReader, DestroyWhileReadingAhead) {
  Tree tree({6 << 20, 1000, 2000});
  auto reader = std::make_unique<DiskReader>(tree.paths);
  reader->ReadAhead(tree.Plan());
  reader.reset();  // returns once the threads finished their files
}

// A failed read is told with the member's path and the system's reason,
// whichever call failed; members that never failed have no reason.
TEST(DiskReader, ReadFailureSaysWhy) {
  Tree tree({10, 20});
  std::vector<fs::path> paths = tree.paths;
  paths.push_back(tree.scratch / "gone");
  fs::create_directory(tree.scratch / "folder");
  paths.push_back(tree.scratch / "folder");
  const std::string base = tree.scratch.path().string();
  DiskReader reader(paths);
  u8 buffer[64];
  EXPECT_FALSE(reader.Read(2, 0, buffer, 1));
  EXPECT_EQ(reader.ReadFailure(2, "x"), "cannot read " + base + "/gone: No such file or directory");
  EXPECT_FALSE(reader.ReadAt(3, 0, buffer, 1));
  EXPECT_EQ(reader.ReadFailure(3, "x"), "cannot read " + base + "/folder: Is a directory");
  EXPECT_EQ(reader.OpenFile(2), nullptr);
  // A member shorter than asked for: no system reason, but still a reason.
  EXPECT_FALSE(reader.Read(0, 5, buffer, 6));
  EXPECT_EQ(reader.ReadFailure(0, "x"), "cannot read " + base + "/f0: the file ended early");
  std::unique_ptr<EntryReader::Handle> handle = reader.OpenFile(1);
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(handle->ReadAt(15, buffer, 6));
  EXPECT_EQ(reader.ReadFailure(1, "x"), "cannot read " + base + "/f1: the file ended early");

  // Named from the input the user gave, members read as the user spelt them.
  DiskReader named(paths, "in/");
  EXPECT_FALSE(named.Read(2, 0, buffer, 1));
  EXPECT_EQ(named.ReadFailure(2, "in/sub/gone"), "cannot read in/sub/gone: No such file or directory");
  EXPECT_EQ(named.ReadFailure(0, "in/f0"), "cannot read in/f0");
}

// Read-ahead is an optimisation: a process that may start no thread still
// reads every member, through the plan, without an exception escaping.
TEST(DiskReader, NoThreadToBeHadReadsFromDisk) {
  if (test::kNoThreadsUntestable) GTEST_SKIP() << "the sanitizers need the address space";
  Tree tree({10, 0, 100000, 3});
  const std::vector<std::pair<u32, u64>> plan = tree.Plan();
  std::vector<std::vector<u8>> got;
  for (const std::vector<u8>& want : tree.contents) got.emplace_back(want.size());
  EXPECT_EXIT(
      {
        test::StartNoMoreThreads();
        DiskReader reader(tree.paths);
        reader.ReadAhead(plan);
        bool ok = true;
        for (u32 i = 0; i < got.size(); ++i) {
          ok = ok && reader.Read(i, 0, got[i].data(), got[i].size()) && got[i] == tree.contents[i];
        }
        reader.WaitUntilIdle();
        reader.ReadAhead(plan);  // a second plan tries again and still reads
        ok = ok && reader.Read(2, 5, got[2].data(), 10) &&
             std::equal(got[2].begin(), got[2].begin() + 10, tree.contents[2].begin() + 5);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorn
