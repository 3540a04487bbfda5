// LZP: the exact token streams of known inputs, the container, round trips
// with every encoder variant, and decoders facing crafted streams.
#include <gtest/gtest.h>

#include "codecs/bwt/testing/test_data.h"
#include "codecs/bwt/sorb/block_format.h"
#include "codecs/bwt/sorb/lzp.h"

namespace sorb {
namespace {

using bwt_test::Bytes;

int Compress(const Bytes& in, Bytes& out, int hash_bits = 15, int min_len = 72) {
  out.assign(in.size(), 0);
  const int r = sorb_lzp_compress(in.data(), out.data(), static_cast<int>(in.size()), hash_bits,
                                  min_len, 0);
  out.resize(r < 0 ? 0 : static_cast<size_t>(r));
  return r;
}

Bytes Decompress(const Bytes& in, size_t capacity, int hash_bits = 15, int min_len = 72,
                 int* result = nullptr) {
  Bytes out(capacity);
  const int r = sorb_lzp_decompress(in.data(), out.data(), static_cast<int>(in.size()),
                                    static_cast<int>(capacity), hash_bits, min_len, 0);
  if (result) *result = r;
  out.resize(r < 0 ? 0 : static_cast<size_t>(r));
  return out;
}

TEST(Lzp, ThousandEqualBytes) {
  const Bytes in(1000, 'a');
  Bytes out;
  ASSERT_EQ(Compress(in, out), 110);
  Bytes want = {1, 'a', 'a', 'a', 'a', 'a', 0xF2, 254, 254, 254, 62};
  want.insert(want.end(), 99, 'a');
  EXPECT_EQ(out, want);
  EXPECT_EQ(Decompress(out, 1000), in);
}

TEST(Lzp, ThousandFlagBytes) {
  const Bytes in(1000, 0xF2);
  Bytes out;
  ASSERT_EQ(Compress(in, out), 209);
  Bytes want = {1, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 0xF2, 254, 254, 254, 62};
  for (int i = 0; i < 99; ++i) {
    want.push_back(0xF2);
    want.push_back(0xFF);
  }
  EXPECT_EQ(out, want);
  EXPECT_EQ(Decompress(out, 1000), in);
}

TEST(Lzp, ShortChunksAreRefused) {
  Bytes out(200);
  const Bytes in(104, 'a');  // 4 context bytes + 100 literals: not shorter
  EXPECT_EQ(sorb_lzp_encode_block(in.data(), in.data() + 103, out.data(), out.data() + 200, 15, 72),
            kSorbNotCompressible);
  EXPECT_EQ(sorb_lzp_encode_block(in.data(), in.data() + 104, out.data(), out.data() + 102, 15, 72),
            kSorbNotCompressible);
  Bytes container;
  EXPECT_EQ(Compress(in, container), kSorbNotCompressible);
}

TEST(Lzp, RepeatedPatternIsOneLongMatch) {
  const Bytes unit = bwt_test::RandomBytes(300, 1);
  Bytes in;
  while (in.size() < 100000) in.insert(in.end(), unit.begin(), unit.end());
  in.resize(100000);
  Bytes out;
  const int r = Compress(in, out);
  ASSERT_GT(r, 0);
  EXPECT_LT(r, 1000);
  EXPECT_EQ(Decompress(out, in.size()), in);
}

TEST(Lzp, LengthBytes) {
  // Build a chunk where the match at position 5 of a run has a chosen length:
  // a run of 'a' that the scan end cuts at a known place.
  for (int extra : {0, 253, 254, 508}) {
    // A match from position 5 runs to the first multiple of 8 past E - 5,
    // E = n - 104; choose n so that L - 72 = extra (L a multiple of 8 here).
    const int len = 72 + extra;
    if (len % 8 != 0) continue;
    const int n = 5 + len + 104;
    const Bytes in(static_cast<size_t>(n), 'b');
    Bytes out;
    ASSERT_GT(Compress(in, out), 0);
    Bytes code(out.begin() + 7, out.end());
    const int k = extra / 254;
    for (int i = 0; i < k; ++i) EXPECT_EQ(code[static_cast<size_t>(i)], 254);
    EXPECT_EQ(code[static_cast<size_t>(k)], extra % 254);
    EXPECT_EQ(Decompress(out, in.size()), in);
  }
  // The exact pairs from the format: 72 -> 0, 72+253 -> 253, 72+254 -> 254 0.
  for (auto [len, bytes] : std::vector<std::pair<int, Bytes>>{{72, {0}}, {325, {253}}, {326, {254, 0}}}) {
    // Token stream by hand: 4 context bytes, a literal, then the match.
    Bytes stream = {'c', 'c', 'c', 'c', 'c', 0xF2};
    for (u8 b : bytes) stream.push_back(b);
    Bytes out(static_cast<size_t>(5 + len));
    ASSERT_EQ(sorb_lzp_decode_block(stream.data(), stream.data() + stream.size(), out.data(),
                                    out.data() + out.size(), 15, 72),
              5 + len);
    EXPECT_EQ(out, Bytes(out.size(), 'c'));
  }
}

TEST(Lzp, ChunkCounts) {
  EXPECT_EQ(sorb_lzp_num_blocks(262143), 1);
  EXPECT_EQ(sorb_lzp_num_blocks(262144), 2);
  EXPECT_EQ(sorb_lzp_num_blocks(1048575), 2);
  EXPECT_EQ(sorb_lzp_num_blocks(1048576), 4);
  EXPECT_EQ(sorb_lzp_num_blocks(268435456), 64);
  EXPECT_EQ(sorb_lzp_num_blocks(1073741824), 128);

  for (int n : {262144, 262145}) {
    const Bytes in = bwt_test::RepetitiveText(static_cast<size_t>(n), 2);
    Bytes out;
    ASSERT_GT(Compress(in, out), 0);
    ASSERT_EQ(out[0], 2);
    EXPECT_EQ(LoadI32(out.data() + 1), 131072);
    EXPECT_EQ(LoadI32(out.data() + 9), n - 131072);
    EXPECT_EQ(Decompress(out, in.size()), in);
  }
}

TEST(Lzp, AllRawChunksFail) {
  const Bytes in = bwt_test::RandomBytes(300000, 3);
  Bytes out;
  EXPECT_EQ(Compress(in, out), kSorbNotCompressible);
}

TEST(Lzp, MixedChunksStoreRawWhereNeeded) {
  Bytes in = bwt_test::RandomBytes(262144, 4);
  const Bytes text = bwt_test::RepetitiveText(800000, 5);
  in.insert(in.end(), text.begin(), text.end());
  Bytes out;
  ASSERT_GT(Compress(in, out), 0);
  ASSERT_EQ(out[0], 4);
  EXPECT_EQ(LoadI32(out.data() + 1), LoadI32(out.data() + 5)) << "random chunk stored raw";
  EXPECT_EQ(Decompress(out, in.size()), in);
}

TEST(Lzp, EveryVariantRoundTrips) {
  Bytes in;
  for (int i = 0; i < 40; ++i) {
    const Bytes t = bwt_test::TextBytes(1500, static_cast<uint32_t>(i % 7));
    in.insert(in.end(), t.begin(), t.end());
    in.push_back(0xF2);
  }
  for (int min_len : {4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 40, 72, 255}) {
    for (int hash_bits : {10, 12, 15, 17, 18, 20}) {
      Bytes out;
      const int r = Compress(in, out, hash_bits, min_len);
      ASSERT_GT(r, 0) << min_len << " " << hash_bits;
      EXPECT_EQ(Decompress(out, in.size(), hash_bits, min_len), in) << min_len << " " << hash_bits;
    }
  }
}

TEST(Lzp, DecoderBoundsCraftedStreams) {
  const Bytes in(1000, 'a');
  Bytes good;
  ASSERT_GT(Compress(in, good), 0);
  int r = 0;
  // Output capacity one byte short.
  Decompress(good, 999, 15, 72, &r);
  EXPECT_EQ(r, kSorbDataCorrupt);
  // A stream ending inside a match code, or right after a predicted flag.
  for (size_t cut : {size_t{7}, size_t{8}, size_t{10}}) {
    Bytes b(good.begin(), good.begin() + static_cast<long>(cut));
    Decompress(b, 1000, 15, 72, &r);
    EXPECT_LT(r, 0) << cut;
  }
  // A length far beyond the output.
  Bytes longer = {1, 'a', 'a', 'a', 'a', 'a', 0xF2};
  longer.insert(longer.end(), 100, 254);
  longer.push_back(5);
  Decompress(longer, 1000, 15, 72, &r);
  EXPECT_EQ(r, kSorbDataCorrupt);
  // 255 is never a length byte.
  Bytes bad_len = {1, 'a', 'a', 'a', 'a', 'a', 0xF2, 254, 0xFF};
  Decompress(bad_len, 1000, 15, 72, &r);
  EXPECT_EQ(r, kSorbDataCorrupt);
  // Under 4 bytes, an empty container, a chunk table past the input.
  Decompress(Bytes{1, 'a', 'a'}, 1000, 15, 72, &r);
  EXPECT_EQ(r, kSorbUnexpectedEob);
  EXPECT_TRUE(Decompress(Bytes{0}, 10, 15, 72, &r).empty());
  EXPECT_EQ(r, 0);
  Decompress(Bytes{5, 0, 0, 0}, 1000, 15, 72, &r);
  EXPECT_EQ(r, kSorbDataCorrupt);
  // Chunk records that overrun the input or the output, or lie about sizes.
  Bytes table = {2};
  auto put = [&](i32 v) {
    table.resize(table.size() + 4);
    StoreI32(table.data() + table.size() - 4, v);
  };
  for (auto rec : std::vector<std::array<i32, 4>>{{10, 10, 10, 40}, {500, 10, -1, 5}, {600, 10, 600, 10},
                                                   {4, 4, 0x7FFFFFFF, 1}}) {
    table.resize(1);
    for (i32 v : rec) put(v);
    Bytes body = table;
    body.insert(body.end(), 30, 'a');
    Decompress(body, 1000, 15, 72, &r);
    EXPECT_EQ(r, kSorbDataCorrupt) << rec[0] << " " << rec[1] << " " << rec[2];
  }
}

}  // namespace
}  // namespace sorb
