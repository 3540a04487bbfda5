// MemoryArchive's bounds and the default EntryReader operations.
#include "base/interfaces.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorn {
namespace {

using Bytes = std::vector<u8>;

// Write appends at Tell. WriteAt only overwrites bytes already written: it rejects any range whose
// end passes Tell or wraps past 2^64, and leaves the bytes untouched when it fails.
TEST(MemoryArchiveTest, WriteTellAndPatch) {
  MemoryArchive a;
  const u8 abc[] = {'a', 'b', 'c'};
  EXPECT_TRUE(a.Write(abc, 3));
  EXPECT_TRUE(a.Write(abc, 0));
  EXPECT_EQ(a.Tell(), 3u);
  EXPECT_EQ(a.Size(), 3u);
  const u8 z[] = {'z', 'z'};
  EXPECT_TRUE(a.WriteAt(1, z, 2));
  EXPECT_EQ(a.bytes(), (Bytes{'a', 'z', 'z'}));
  EXPECT_TRUE(a.WriteAt(3, z, 0));   // at the end, nothing
  EXPECT_FALSE(a.WriteAt(3, z, 1));  // past the end
  EXPECT_FALSE(a.WriteAt(2, z, 2));
  EXPECT_FALSE(a.WriteAt(~u64{0}, z, 2));  // no wrap-around
  EXPECT_FALSE(a.WriteAt(1, z, ~u64{0}));
  EXPECT_EQ(a.bytes(), (Bytes{'a', 'z', 'z'}));
  EXPECT_TRUE(a.Write(abc, 1));      // still appends
  EXPECT_EQ(a.Tell(), 4u);
}

// Truncate may keep or shrink the size but never grow it. ReadAt allows zero bytes exactly at the
// end, but not one position past it.
TEST(MemoryArchiveTest, TruncateAndReadAt) {
  MemoryArchive a;
  const u8 data[] = {1, 2, 3, 4, 5};
  a.Write(data, 5);
  EXPECT_FALSE(a.Truncate(6));
  EXPECT_EQ(a.Size(), 5u);
  EXPECT_TRUE(a.Truncate(5));
  EXPECT_TRUE(a.Truncate(3));
  EXPECT_EQ(a.bytes(), (Bytes{1, 2, 3}));
  u8 out[4] = {0, 0, 0, 0};
  EXPECT_TRUE(a.ReadAt(3, out, 0));  // 0 bytes at the end
  EXPECT_FALSE(a.ReadAt(4, out, 0));
  EXPECT_FALSE(a.ReadAt(2, out, 2));
  EXPECT_FALSE(a.ReadAt(1, out, ~u64{0}));
  EXPECT_TRUE(a.ReadAt(1, out, 2));
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  // Reading while writing sees what was written so far.
  a.Write(data, 1);
  EXPECT_TRUE(a.ReadAt(3, out, 1));
  EXPECT_EQ(out[0], 1);
}

// A reader that implements Read alone and notices overlapping calls.
class OnlyRead : public EntryReader {
 public:
  // exchange returns true when another Read is still inside, which sets overlapped; the yield
  // widens that window. Byte i is index * 31 + offset + i so callers can check it, and a range
  // ending past 1000 fails.
  bool Read(u64 index, u64 offset, u8* destination, u64 n) override {
    if (busy_.exchange(true)) overlapped = true;
    std::this_thread::yield();
    bool ok = offset + n <= 1000;
    for (u64 i = 0; ok && i < n; ++i) destination[i] = static_cast<u8>(index * 31 + offset + i);
    busy_ = false;
    return ok;
  }
  std::atomic<bool> overlapped{false};

 private:
  std::atomic<bool> busy_{false};
};

// Eight threads call ReadAt 500 times each; the default mutex must keep Read from ever
// overlapping. Every checked byte must also match: thread 2 at k = 901 reads offset 1 and expects
// byte 5 to be 2 * 31 + 1 + 5 = 68.
TEST(EntryReaderTest, DefaultReadAtSerialisesRead) {
  OnlyRead reader;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      u8 buffer[16];
      for (int k = 0; k < 500; ++k) {
        if (!reader.ReadAt(t, k % 900, buffer, 16) ||
            buffer[5] != static_cast<u8>(t * 31 + k % 900 + 5)) {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(reader.overlapped.load());
  EXPECT_EQ(wrong.load(), 0);
  reader.ReadAhead({{1, 100}});  // ignored by default
}

TEST(EntryReaderTest, DefaultHandleReadsLikeReadAt) {
  OnlyRead reader;
  std::unique_ptr<EntryReader::Handle> h = reader.OpenFile(3);
  u8 a[10], b[10];
  ASSERT_TRUE(h->ReadAt(50, a, 10));
  ASSERT_TRUE(reader.ReadAt(3, 50, b, 10));
  EXPECT_EQ(Bytes(a, a + 10), Bytes(b, b + 10));
  // 995 + 10 passes 1000, so OnlyRead fails and the handle returns that false.
  EXPECT_FALSE(h->ReadAt(995, a, 10));
}

}  // namespace
}  // namespace vorn
