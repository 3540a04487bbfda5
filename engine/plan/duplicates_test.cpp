// Duplicate detection: only identical bytes make a duplicate, always of the
// earliest copy, and unreadable or cancelled runs change nothing.
#include "engine/plan/duplicates.h"

#include <gtest/gtest.h>

#include <unordered_map>

#include "base/crc32c.h"
#include "engine/testing/engine_test_util.h"

namespace vorn {
namespace {

using test::InputFile;
using test::MemoryReader;
using test::RandomBytes;

// Builds the candidate list FindDuplicates asks for: ascending entry indices, with folders and
// empty files left out.
std::vector<u32> AllFiles(const std::vector<Entry>& entries) {
  std::vector<u32> out;
  for (u32 i = 0; i < entries.size(); ++i) {
    if (!entries[i].folder && entries[i].size != 0) out.push_back(i);
  }
  return out;
}

// What one run leaves: whether it returned kOk, the error text, every entry's duplicate_of in
// entry order, the progress total and the reader's planning_bytes count.
struct Outcome {
  bool ok;
  std::string error;
  std::vector<u32> targets;
  u64 progress;
  u64 planning_bytes;
};

// Runs FindDuplicates over every candidate of `files`; `failing` goes to the reader's FailEntry,
// and `parts` sets the part flag of the first parts.size() entries.
Outcome Detect(const std::vector<InputFile>& files, int threads, u64 failing = ~u64{0},
            const std::vector<u8>& parts = {}) {
  std::vector<Entry> entries = test::EntriesOf(files);
  for (u64 p = 0; p < parts.size(); ++p) entries[p].part = parts[p];
  MemoryReader reader(files);
  reader.FailEntry(failing);
  std::atomic<u64> progress{0};
  Settings settings;
  settings.progress = &progress;
  Outcome out;
  out.ok = FindDuplicates(entries, reader, AllFiles(entries), settings, threads, &out.error) ==
           Status::kOk;
  for (const Entry& e : entries) out.targets.push_back(e.duplicate_of);
  out.progress = progress.load();
  out.planning_bytes = reader.planning_bytes();
  return out;
}

constexpr u32 kNone = kNotDuplicate;

TEST(DuplicatesTest, EarliestIdenticalCopy) {
  const std::vector<u8> ten = RandomBytes(10, 1);
  std::vector<u8> other = ten;
  // One flipped bit keeps `other` at 10 bytes, in the same size group as `ten`, while its CRC-32C
  // differs, since that CRC catches every single-bit change.
  other[9] ^= 1;
  const std::vector<InputFile> files = {
      {"0", {}},       {"1", RandomBytes(10, 2)}, {"2", ten}, {"3", {}, true},
      {"4", other},    {"5", ten},                {"6", {}}, {"7", RandomBytes(11, 3)},
      {"8", other},    {"9", ten},
  };
  // Both thread counts must give the same targets, because each copy points to the earliest
  // identical candidate.
  for (int threads : {1, 4}) {
    const Outcome out = Detect(files, threads);
    ASSERT_TRUE(out.ok) << out.error;
    // Empty files and folders are never duplicates; A, B, C with C = B
    // makes C a copy of B.
    EXPECT_EQ(out.targets, (std::vector<u32>{kNone, kNone, kNone, kNone, kNone, 2, kNone, kNone,
                                             4, 2}));
    // Entries 5, 8 and 9 are copies of 10 bytes each, and none is a part: 3 × 10 = 30.
    EXPECT_EQ(out.progress, 30u);
  }
}

TEST(DuplicatesTest, LargeFilesDifferingAtTheEnd) {
  std::vector<u8> a = RandomBytes(1 << 20, 5);
  std::vector<u8> b = a;
  // Only the last byte differs, so the 64 KiB heads of a and b agree and both need their whole
  // CRC. Those CRCs then differ, so no byte comparison is read.
  b.back() ^= 0x80;
  const std::vector<InputFile> files = {{"a", a}, {"b", b}, {"c", RandomBytes(1 << 20, 6)}};
  const Outcome out = Detect(files, 2);
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.targets, (std::vector<u32>{kNone, kNone, kNone}));
  // a and b share their head, so both are read whole; c only to 64 KiB.
  EXPECT_EQ(out.planning_bytes, 3u * 65536 + 2u * (1 << 20));
}

TEST(DuplicatesTest, EqualChecksumsAreComparedByteByByte) {
  // Birthday search for two 100-byte messages with one CRC-32C.
  std::unordered_map<u32, u32> seen;
  std::vector<u8> first;
  std::vector<u8> second;
  // With 2^32 CRC values a repeat is expected after about 2^16 seeds; the first message is rebuilt
  // from its stored seed, which relies on RandomBytes giving the same bytes for the same seed.
  for (u32 seed = 1;; ++seed) {
    std::vector<u8> m = RandomBytes(100, seed);
    auto [it, fresh] = seen.emplace(Crc32c(m.data(), m.size()), seed);
    if (!fresh) {
      first = RandomBytes(100, it->second);
      second = std::move(m);
      break;
    }
  }
  ASSERT_NE(first, second);
  const Outcome out = Detect({{"x", first}, {"y", second}, {"z", second}}, 1);
  ASSERT_TRUE(out.ok);
  // x and y have the same size and CRC, so y is compared with x byte by byte, differs and becomes
  // a second representative; z then fails against x and matches y.
  EXPECT_EQ(out.targets, (std::vector<u32>{kNone, kNone, 1}));
}

TEST(DuplicatesTest, PartsAddNoProgress) {
  const std::vector<u8> bytes = RandomBytes(50, 7);
  // b is a part, so of the two copies only c's 50 bytes reach the progress counter.
  const Outcome out = Detect({{"a", bytes}, {"b", bytes}, {"c", bytes}}, 1, ~u64{0}, {0, 1, 0});
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.targets, (std::vector<u32>{kNone, 0, 0}));
  EXPECT_EQ(out.progress, 50u);
}

TEST(DuplicatesTest, UnreadableCandidateChangesNothing) {
  const std::vector<u8> bytes = RandomBytes(50, 8);
  const std::vector<InputFile> files = {{"a", bytes}, {"b", bytes}, {"c", RandomBytes(50, 9)}};
  // Entry 2 fails, and it shares size 50 with a and b, so it is read; the run stops with nothing
  // changed.
  const Outcome out = Detect(files, 3, 2);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "cannot read c");
  EXPECT_EQ(out.targets, (std::vector<u32>{kNone, kNone, kNone}));
  EXPECT_EQ(out.progress, 0u);
  // A file of a size nobody else has is never read, so it cannot fail.
  EXPECT_TRUE(Detect({{"a", bytes}, {"b", bytes}, {"d", RandomBytes(7, 1)}}, 1, 2).ok);
}

TEST(DuplicatesTest, Cancelled) {
  const std::vector<u8> bytes = RandomBytes(50, 8);
  const std::vector<InputFile> files = {{"a", bytes}, {"b", bytes}};
  std::vector<Entry> entries = test::EntriesOf(files);
  MemoryReader reader(files);
  std::atomic<bool> cancel{false};
  // The flag goes to the reader for use during planning reads, so cancellation lands mid-run and
  // entry 1 must stay unmarked.
  reader.CancelOnPlanningRead(&cancel);
  Settings settings;
  settings.cancel = &cancel;
  std::string error;
  EXPECT_EQ(FindDuplicates(entries, reader, {0, 1}, settings, 1, &error), Status::kCancelled);
  EXPECT_EQ(entries[1].duplicate_of, kNone);
}

}  // namespace
}  // namespace vorn
