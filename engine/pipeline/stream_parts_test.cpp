// The small pieces between members, codecs and the archive: the parts
// reader, the stream input, the byte sources and sinks, the stream writer.
#include <gtest/gtest.h>

#include "base/crc32c.h"
#include "engine/pipeline/byte_streams.h"
#include "engine/testing/engine_test_util.h"
#include "engine/plan/parts_reader.h"
#include "engine/pipeline/stream_input.h"
#include "engine/pipeline/stream_writer.h"

namespace vorn {
namespace {

using test::InputFile;
using test::MemoryReader;
using test::RandomBytes;
using test::RecordingWriter;

// Keeps the read-ahead plan it is handed, so the test can see what PartsReader passes on.
class PlanRecorder : public MemoryReader {
 public:
  using MemoryReader::MemoryReader;
  void ReadAhead(const std::vector<std::pair<u32, u64>>& plan) override { plan_ = plan; }
  std::vector<std::pair<u32, u64>> plan_;
};

TEST(PartsReaderTest, PartsFromMemoryOthersPassedOn) {
  const std::vector<InputFile> files = {{"a", {1, 2, 3}}, {"b", {4, 5}}};
  PlanRecorder inner(files);
  PartsReader parts(inner);
  u8 out[4] = {};
  EXPECT_TRUE(parts.Read(1, 0, out, 2));  // no parts yet: everything is the caller's
  // Entry 2 does not exist in the two-file inner reader, so even a zero-byte read fails.
  EXPECT_FALSE(parts.Read(2, 0, out, 0));
  parts.SetFirst(2);
  parts.AddPart({7, 8, 9});
  // Entry 2 is now the first part, {7, 8, 9}; offset 1 yields 8.
  EXPECT_TRUE(parts.Read(2, 1, out, 2));
  EXPECT_EQ(out[0], 8);
  // A zero-byte read at the part's end succeeds; one past it fails, as does a 2-byte read from
  // offset 2 of 3 bytes.
  EXPECT_TRUE(parts.ReadAt(2, 3, out, 0));
  EXPECT_FALSE(parts.ReadAt(2, 4, out, 0));
  EXPECT_FALSE(parts.Read(2, 2, out, 2));
  EXPECT_FALSE(parts.Read(3, 0, out, 0));
  auto handle = parts.OpenFile(2);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->ReadAt(0, out, 3));
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(parts.OpenFile(5), nullptr);
  // Both requests for entry 2, a part, are dropped; the others pass on in their order.
  parts.ReadAhead({{2, 3}, {1, 2}, {2, 3}, {0, 3}});
  EXPECT_EQ(inner.plan_, (std::vector<std::pair<u32, u64>>{{1, 2}, {0, 3}}));
}

TEST(StreamInputTest, JoinsSkipsAndNamesTheFailedMember) {
  const std::vector<InputFile> files = {{"a", {1, 2, 3}}, {"b", {}}, {"c", {4, 5, 6, 7}}};
  const std::vector<Entry> entries = test::EntriesOf(files);
  StreamReport stream;
  // Entry b is left out of the stream, so its members are a then c, 7 bytes in all.
  stream.files = {0, 2};
  StreamPlan plan;
  MemoryReader reader(files);
  {
    StreamInput input(reader, entries, stream, plan);
    u8 out[8] = {};
    EXPECT_TRUE(input.Skip(0));
    EXPECT_TRUE(input.Skip(2));
    // After skipping 1 and 2, the read crosses from a's last byte into c: 3, then 4 to 7.
    EXPECT_EQ(input.Read(out, 8), 5u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[4], 7);
    EXPECT_EQ(input.Read(out, 8), 0u);
    EXPECT_FALSE(input.Skip(1));
    EXPECT_EQ(input.Failure(), "a file changed while being read");
  }
  // Entry 2 is c; a fresh input reads a's 3 bytes, then stops and names c through the reader's
  // message.
  reader.FailEntry(2);
  {
    StreamInput input(reader, entries, stream, plan);
    u8 out[8] = {};
    EXPECT_EQ(input.Read(out, 8), 3u);
    EXPECT_EQ(input.Read(out, 8), 0u);
    EXPECT_TRUE(input.Failed());
    EXPECT_EQ(input.Failure(), "cannot read c");
  }
}

// An archive whose writes and reads can be made to fail, counting every write that reaches it.
class FailingArchive : public MemoryArchive {
 public:
  bool Write(const u8* source, u64 n) override {
    ++writes;
    return fail ? false : MemoryArchive::Write(source, n);
  }
  bool ReadAt(u64 position, u8* destination, u64 n) override {
    return fail ? false : MemoryArchive::ReadAt(position, destination, n);
  }
  bool fail = false;
  int writes = 0;
};

TEST(ByteStreamsTest, LimitsChecksumsAndStickyFailures) {
  const std::vector<u8> bytes = RandomBytes(100, 1);
  MemorySource memory(bytes.data(), bytes.size());
  BlockSource block(memory, 10);
  u8 out[100];
  // The block stops at 10 of the 100 bytes, checksums just those, and takes no more than 10 from
  // its source.
  EXPECT_EQ(block.Read(out, 100), 10u);
  EXPECT_EQ(block.Read(out, 100), 0u);
  EXPECT_EQ(block.crc(), Crc32c(bytes.data(), 10));
  EXPECT_EQ(memory.consumed(), 10u);

  FailingArchive archive;
  CheckedSink checked(archive);
  EXPECT_TRUE(checked.Write(bytes.data(), 5));
  archive.fail = true;
  EXPECT_FALSE(checked.Write(bytes.data(), 5));
  archive.fail = false;
  // The failure sticks: the third write is refused without reaching the archive, so it saw only 2
  // writes.
  EXPECT_FALSE(checked.Write(bytes.data(), 5));
  EXPECT_EQ(archive.writes, 2);

  // Positions 3 to 13 run past the 5 bytes written, so the range reads nothing and is marked
  // failed.
  RangeSource past(archive, 3, 10);  // the archive holds 5 bytes
  EXPECT_EQ(past.Read(out, 10), 0u);
  EXPECT_TRUE(past.failed());

  std::vector<u8> collected;
  VectorSink vector(collected);
  CrcSink crc(vector);
  EXPECT_TRUE(crc.Write(bytes.data(), 60));
  EXPECT_TRUE(crc.Write(bytes.data() + 60, 40));
  EXPECT_EQ(crc.total(), 100u);
  EXPECT_EQ(crc.crc(), Crc32c(bytes.data(), 100));
  EXPECT_EQ(collected, bytes);
}

struct PartsWriterFixture {
  // 0 "a" (10), 1 "b" (20), 2 copy of a, 3 copy of a, 4 "c" (5).
  PartsWriterFixture() {
    for (auto [name, size] : {std::pair{"a", 10}, {"b", 20}, {"a2", 10}, {"a3", 10}, {"c", 5}}) {
      Entry e;
      e.name = name;
      e.size = size;
      entries.push_back(e);
    }
    // The stream's files are 10, 20 and 5 bytes, 35 in all; a is also written as entries 2 and 3.
    entries[2].duplicate_of = entries[3].duplicate_of = 0;
    copies[0] = {2, 3};
    stream.files = {0, 1, 4};
  }
  std::vector<Entry> entries;
  std::vector<std::vector<u32>> copies = std::vector<std::vector<u32>>(5);
  StreamReport stream;
  RecordingWriter writer;
  std::atomic<u64> progress{0};
};

TEST(StreamWriterTest, CommitsOnlyWhatWasVerified) {
  PartsWriterFixture f;
  const std::vector<u8> bytes = RandomBytes(35, 2);
  StreamWriter w(f.writer, f.entries, f.stream, f.copies, &f.progress, 1);
  ASSERT_TRUE(w.Write(bytes.data(), 25));  // a complete, b half
  // Nothing commits before the bytes are verified.
  EXPECT_TRUE(f.writer.committed.empty());
  ASSERT_TRUE(w.Verified());
  EXPECT_EQ(f.writer.committed.size(), 3u);  // a and its two copies
  EXPECT_EQ(f.writer.committed["a3"], std::vector<u8>(bytes.begin(), bytes.begin() + 10));
  EXPECT_EQ(f.progress.load(), 20u);  // the copies' sizes
  // These 10 bytes finish b and c, yet neither commits until Finish verifies.
  ASSERT_TRUE(w.Write(bytes.data() + 25, 10));
  EXPECT_EQ(f.writer.committed.size(), 3u);
  ASSERT_TRUE(w.Finish());
  EXPECT_EQ(f.writer.committed.size(), 5u);
  EXPECT_EQ(f.writer.committed["c"], std::vector<u8>(bytes.begin() + 30, bytes.end()));
  EXPECT_TRUE(f.writer.Clean());
}

TEST(StreamWriterTest, EndsEarlyOrOverflows) {
  const std::vector<u8> bytes = RandomBytes(40, 3);
  {
    PartsWriterFixture f;
    StreamWriter w(f.writer, f.entries, f.stream, f.copies, nullptr, 1);
    // 34 bytes leaves c one byte short, so Finish reports the early end.
    ASSERT_TRUE(w.Write(bytes.data(), 34));
    EXPECT_FALSE(w.Finish());
    EXPECT_EQ(w.message(), "the blocks end before the stream's files do");
    w.Abort();
    EXPECT_TRUE(f.writer.Clean());
    EXPECT_TRUE(f.writer.committed.empty());
    // All five opened entries, a's copies included, are aborted since none was committed.
    EXPECT_EQ(f.writer.aborted.size(), 5u);
  }
  {
    PartsWriterFixture f;
    {
      StreamWriter w(f.writer, f.entries, f.stream, f.copies, nullptr, 1);
      // 36 bytes is one past the 35 the files hold.
      EXPECT_FALSE(w.Write(bytes.data(), 36));
      EXPECT_EQ(w.message(), "a block holds more bytes than the stream's files");
      EXPECT_FALSE(w.Write(bytes.data(), 1));
    }  // the destructor aborts what is still open
    EXPECT_TRUE(f.writer.Clean());
  }
}

}  // namespace
}  // namespace vorn
