/*
 * Checks the plain streams and buffered helpers: end of data as -1, the get-based default read,
 * unsupported operations throwing Failure, eight-bit truncation on write, the buffered reader
 * retrying after the end, the writer's whole-buffer flushes, and MemMap's zeroed resizing.
 */
#include "codecs/tcm/stream.h"

#include <gtest/gtest.h>

#include "codecs/tcm/mem_map.h"

namespace tcm {
namespace {

TEST(TcmStream, ReadMemoryStreamEndsWithMinusOne) {
  const u8 data[3] = {1, 2, 255};
  ReadMemoryStream s(data, data + 3);
  EXPECT_EQ(s.get(), 1);
  EXPECT_EQ(s.get(), 2);
  EXPECT_EQ(s.get(), 255);
  EXPECT_EQ(s.get(), -1);
  EXPECT_EQ(s.tell(), 3u);
  ReadMemoryStream again(data, data + 3);
  u8 out[10];
  EXPECT_EQ(again.read(out, 10), 3u);
}

// A stream that only has get(): exercises the default read.
class TwoBytes final : public ReadStream {
 public:
  u64 tell() const override { return pos_; }
  // Yields 10, then 11, then -1 on every later call, so read(out, 5) must stop after two bytes.
  int get() override { return pos_ < 2 ? static_cast<int>(10 + pos_++) : -1; }

 private:
  u64 pos_ = 0;
};

TEST(TcmStream, DefaultReadStopsAtTheEnd) {
  TwoBytes s;
  u8 out[5] = {};
  EXPECT_EQ(s.read(out, 5), 2u);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 11);
}

TEST(TcmStream, UnsupportedOperationsFail) {
  TwoBytes reader;
  EXPECT_THROW(reader.put(1), Failure);
  EXPECT_THROW(reader.seek(0), Failure);
  std::vector<u8> v;
  WriteVectorStream writer(&v);
  EXPECT_THROW(writer.get(), Failure);
  u8 b;
  // readat seeks first, so the unsupported seek throws before any byte is read.
  EXPECT_THROW(reader.readat(0, &b, 1), Failure);
}

TEST(TcmStream, WriteVectorStreamCountsWhatWasThere) {
  std::vector<u8> v(5, 0);
  WriteVectorStream s(&v);
  EXPECT_EQ(s.tell(), 5u);
  // Only the low eight bits are kept, so 0x1FF is stored as 0xFF.
  s.put(0x1FF);
  const u8 more[2] = {1, 2};
  s.write(more, 2);
  EXPECT_EQ(v, (std::vector<u8>{0, 0, 0, 0, 0, 0xFF, 1, 2}));
}

TEST(TcmStream, BufferedReaderOverEmptyStreamAsksAgain) {
  ReadMemoryStream empty(nullptr, nullptr);
  BufferedStreamReader<4096> r(&empty);
  // The -1 of an ended stream has 0xFF in its low bits, the value the models take.
  EXPECT_EQ(r.get() & 0xFF, 0xFF);
  EXPECT_TRUE(r.eof());
  // A later get asks the stream again instead of trusting eof, and still finds nothing.
  EXPECT_EQ(r.get(), -1);
}

// Records the size of each write it gets.
class WriteSizes final : public WriteStream {
 public:
  u64 tell() const override { return 0; }
  void put(int) override { sizes.push_back(1); }
  void write(const u8*, u64 n) override { sizes.push_back(n); }
  std::vector<u64> sizes;
};

TEST(TcmStream, BufferedWriterWritesWholeBuffers) {
  WriteSizes sink;
  {
    BufferedStreamWriter<4096> w(&sink);
    for (int i = 0; i < 4096; ++i) w.put(i);
    EXPECT_TRUE(sink.sizes.empty());
    // The 4097th put finds the buffer full and first flushes all 4096 bytes.
    w.put(0);
    EXPECT_EQ(sink.sizes, std::vector<u64>{4096});
    w.flush();
    EXPECT_EQ(sink.sizes, (std::vector<u64>{4096, 1}));
  }
  EXPECT_EQ(sink.sizes, (std::vector<u64>{4096, 1, 0}));  // the destructor flushes too
}

TEST(TcmMemMap, ResizeGivesZeroedBlocks) {
  MemMap m;
  EXPECT_EQ(m.data(), nullptr);
  // Each size's last byte is set to 7, so every later resize must hand back a block that is zero
  // again.
  for (u64 n : {u64{0}, u64{100}, u64{16777215}, u64{16777216}, u64{17825792}}) {
    m.resize(n);
    ASSERT_NE(m.data(), nullptr) << n;
    EXPECT_EQ(m.size(), n);
    const u8* p = static_cast<const u8*>(m.data());
    for (u64 i = 0; i < n; i += 4093) ASSERT_EQ(p[i], 0) << n;
    if (n != 0) static_cast<u8*>(m.data())[n - 1] = 7;
  }
  void* before = m.data();
  // Resizing to the current size keeps the address and clears the 7 written at the end.
  m.resize(17825792);  // the same size: zeroed in place
  EXPECT_EQ(m.data(), before);
  EXPECT_EQ(static_cast<const u8*>(m.data())[17825791], 0);
  m.release();
  EXPECT_EQ(m.data(), nullptr);
  EXPECT_EQ(m.size(), 0u);
}

}  // namespace
}  // namespace tcm
