// QLFC: the rank transform, the fixed tables, the three coders and the
// block front, on valid input and on streams that were cut or scrambled.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codecs/bwt/testing/test_data.h"
#include "codecs/bwt/sorb/block_format.h"
#include "codecs/bwt/sorb/coder.h"
#include "codecs/bwt/sorb/qlfc.h"
#include "codecs/bwt/sorb/sorb.h"

namespace sorb {
namespace {

using bwt_test::Bytes;

// Collects what the rank transform produced: only the rank bytes that were actually written, and
// the full 256-entry symbol table.
struct Transformed {
  std::vector<int> ranks;
  Bytes table;
};

// The transform fills the buffer from its end backwards and returns the first index written, so
// buffer[first, n) holds exactly one rank per run of equal bytes.
Transformed Transform(const std::string& s) {
  Bytes buffer(s.size());
  u8 table[256];
  const int first = sorb_qlfc_transform(reinterpret_cast<const u8*>(s.data()), buffer.data(),
                                        static_cast<int>(s.size()), table);
  Transformed t;
  t.ranks.assign(buffer.begin() + first, buffer.end());
  t.table.assign(table, table + 256);
  return t;
}

TEST(QlfcTransform, Examples) {
  // Trace for "abab": the runs are taken back to front. 'b' is new and gets rank 0, then 'a' is
  // new and gets rank 1, and the two repeats each sit at position 1 of the list. The final rank is
  // then forced to 1, which gives {1,1,1,1}. The table is the list a,b,0,… with the first unseen
  // value replaced by the previous entry, giving "abb".
  Transformed t = Transform("abab");
  EXPECT_EQ(t.ranks, (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(std::string(t.table.begin(), t.table.begin() + 3), "abb");
  t = Transform("abcab");
  EXPECT_EQ(t.ranks, (std::vector<int>{2, 2, 2, 1, 1}));
  EXPECT_EQ(std::string(t.table.begin(), t.table.begin() + 4), "abcc");
  // A single run collapses to one rank, 0, which is overwritten with 1. The list is z,0,1,…, so
  // the unseen 0 at index 1 becomes 'z'.
  t = Transform("zzzz");
  EXPECT_EQ(t.ranks, (std::vector<int>{1}));
  EXPECT_EQ(t.table[0], 'z');
  EXPECT_EQ(t.table[1], 'z');
  // Unused values follow in ascending order after the repeat.
  EXPECT_EQ(t.table[2], 1);
  // The bytes run 255 down to 0, so every byte is new when reached. Walking backwards, the value
  // at index i gets rank 255−i. The front is therefore 255, and the back rank 0 is forced to 1.
  std::string all;
  for (int i = 255; i >= 0; --i) all.push_back(static_cast<char>(i));
  t = Transform(all);
  EXPECT_EQ(t.ranks.front(), 255);
  EXPECT_EQ(t.ranks.back(), 1);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(t.table[static_cast<size_t>(k)], 255 - k);
}

// Pins a few entries and checks that both tables are non-decreasing over indices 0..4096. Every
// index read here, up to 4096, must be valid.
TEST(QlfcTables, StretchAndSquash) {
  EXPECT_EQ(sorb_stretch_table[0], -2047);
  EXPECT_EQ(sorb_stretch_table[1], -2047);
  EXPECT_EQ(sorb_stretch_table[2], -1952);
  EXPECT_EQ(sorb_stretch_table[2046], 0);
  EXPECT_EQ(sorb_stretch_table[2048], 0);
  EXPECT_EQ(sorb_stretch_table[2050], 0);
  EXPECT_EQ(sorb_stretch_table[2054], 1);
  EXPECT_EQ(sorb_stretch_table[4080], 1419);
  EXPECT_EQ(sorb_stretch_table[4095], 2047);
  EXPECT_EQ(sorb_stretch_table[4096], 2047);
  EXPECT_EQ(sorb_squash_table[2048], 2048);
  EXPECT_EQ(sorb_squash_table[2049], 2052);
  EXPECT_EQ(sorb_squash_table[2051], 2059);
  EXPECT_EQ(sorb_squash_table[4095], 4095);
  EXPECT_EQ(sorb_squash_table[4096], 4095);
  for (int i = 0; i <= 95; ++i) EXPECT_EQ(sorb_squash_table[i], 1) << i;
  for (int i = 0; i < 4096; ++i) {
    ASSERT_LE(sorb_squash_table[i], sorb_squash_table[i + 1]) << i;
    ASSERT_LE(sorb_stretch_table[i], sorb_stretch_table[i + 1]) << i;
  }
}

// Every byte value must appear at least once as an entry of both state tables.
TEST(QlfcTables, StateTablesUseEveryState) {
  bool rank[256] = {}, run[256] = {};
  for (u8 s : model_rank_state_table) rank[s] = true;
  for (u8 s : model_run_state_table) run[s] = true;
  for (int s = 0; s < 256; ++s) {
    EXPECT_TRUE(rank[s]) << s;
    EXPECT_TRUE(run[s]) << s;
  }
}

TEST(QlfcTables, Rank16ShuffleRotates) {
  // QlfcRotateList(list, r) must move list[0] to index r and shift list[1..r] down by one, leaving
  // the rest alone. This is the same result as the memmove reference built in want. r steps by 7,
  // so both full 16-byte groups and every remainder within a group get covered.
  for (int r = 0; r < 256; r += 7) {
    u8 list[256], want[256];
    for (int i = 0; i < 256; ++i) list[i] = want[i] = static_cast<u8>(i * 3);
    const u8 c = want[0];
    std::memmove(want, want + 1, static_cast<size_t>(r));
    want[r] = c;
    QlfcRotateList(list, r);
    EXPECT_EQ(0, std::memcmp(list, want, 256)) << r;
  }
  // Row k of rank16_shuffle pulls lanes 1..k down by one and puts lane 0 at lane k. For example,
  // k=4 gives 1,2,3,4,0,5,6,….
  for (int k = 0; k < 16; ++k) {
    for (int lane = 0; lane < 16; ++lane) {
      const int want = lane < k ? lane + 1 : lane == k ? 0 : lane;
      EXPECT_EQ(rank16_shuffle[k][lane], want);
    }
  }
}

using EncodeFn = int (*)(const u8*, u8*, int, int, i64);
using DecodeFn = int (*)(const u8*, const u8*, u8*, i64);
struct Coder {
  const char* name;
  EncodeFn encode;
  DecodeFn decode;
};
// kCoders[1] and kCoders[2] are paired below with the non-half and half header codings
// respectively.
const Coder kCoders[] = {
    {"static", sorb_qlfc_static_encode_block, sorb_qlfc_static_decode_block},
    {"adaptive", sorb_qlfc_adaptive_encode_block, sorb_qlfc_adaptive_decode_block},
    {"fast", sorb_qlfc_fast_encode_block, sorb_qlfc_fast_decode_block},
};

// Encode arguments are input, output, size, room, then capacity. A negative result, such as
// kSorbNotCompressible, becomes an empty output.
Bytes EncodeWith(const Coder& c, const Bytes& in, int room) {
  Bytes out(in.size() + 4096);
  const int m = c.encode(in.data(), out.data(), static_cast<int>(in.size()), room,
                         static_cast<i64>(out.size()));
  out.resize(m < 0 ? 0 : static_cast<size_t>(m));
  return out;
}

std::vector<Bytes> CoderInputs() {
  // Covers a single byte, one long run, text, binary and random data.
  std::vector<Bytes> v = {Bytes{7},          Bytes(1000, 'x'), bwt_test::TextBytes(20000, 1),
                          bwt_test::BinaryBytes(10000, 2), bwt_test::RandomBytes(3000, 3)};
  Bytes two;
  for (int i = 0; i < 5000; ++i) two.push_back(i % 2 ? 'a' : 'b');
  v.push_back(two);
  Bytes runs;  // long runs of many values: exercises run lengths up to 2^17
  for (int i = 0; i < 40; ++i) runs.insert(runs.end(), static_cast<size_t>(1) << (i % 18), static_cast<u8>(i * 37));
  v.push_back(runs);
  Bytes spread;  // ranks near the top of the list: escape coding
  // 101 is coprime with 251, so all 250 other values occur between two equal bytes. After the
  // first cycle every rank is 250.
  for (int i = 0; i < 20000; ++i) spread.push_back(static_cast<u8>((i * 101) % 251));
  v.push_back(spread);
  return v;
}

TEST(QlfcCoders, RoundTrip) {
  for (const Coder& c : kCoders) {
    for (const Bytes& in : CoderInputs()) {
      SCOPED_TRACE(testing::Message() << c.name << " n=" << in.size());
      // Room and capacity both exceed the input by 4096, so compression never fails here for lack
      // of space.
      const Bytes coded = EncodeWith(c, in, static_cast<int>(in.size()) + 4096);
      ASSERT_GE(coded.size(), 6u);
      EXPECT_EQ(coded[0], 0);  // the first word is always 0
      EXPECT_EQ(coded[1], 0);
      EXPECT_EQ(coded.size() % 2, 0u);
      // One extra byte set to 0x5A acts as a guard. It must survive, which shows the decoder
      // writes no more than the requested size.
      Bytes out(in.size() + 1, 0x5A);
      ASSERT_EQ(c.decode(coded.data(), coded.data() + coded.size(), out.data(),
                         static_cast<i64>(in.size())),
                static_cast<int>(in.size()));
      EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
      EXPECT_EQ(out.back(), 0x5A);
    }
  }
}

// 256 distinct bytes must be rejected when the room is only 255.
TEST(QlfcCoders, DistinctBytesDoNotFitTheirOwnSize) {
  Bytes in;
  for (int i = 0; i < 256; ++i) in.push_back(static_cast<u8>(i));
  for (const Coder& c : kCoders) {
    Bytes out(256 + 4096);
    EXPECT_EQ(c.encode(in.data(), out.data(), 256, 255, static_cast<i64>(out.size())),
              kSorbNotCompressible)
        << c.name;
  }
}

TEST(QlfcCoders, EncoderNeverWritesPastCapacity) {
  const Bytes in = bwt_test::RandomBytes(5000, 4);
  for (const Coder& c : kCoders) {
    // Random data cannot fit any of these capacities. The 64 guard bytes of 0xCC past the capacity
    // must stay untouched.
    for (i64 capacity : {i64{0}, i64{1}, i64{10}, i64{100}, i64{3000}}) {
      Bytes out(static_cast<size_t>(capacity) + 64, 0xCC);
      const int m = c.encode(in.data(), out.data(), 5000, 5000, capacity);
      EXPECT_EQ(m, kSorbNotCompressible) << c.name << " " << capacity;
      for (size_t i = static_cast<size_t>(capacity); i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC);
    }
  }
}

TEST(QlfcCoders, EmptyBlockDecodesToNothing) {
  for (bool half : {false, true}) {
    Bytes buf(64);
    RangeEncoder rc(buf.data(), 64, 64);
    u8 table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<u8>(i);
    // The header coder stops the table as soon as an entry repeats the previous one. Here table[1]
    // repeats table[0], so the table holds a single entry, with n = 0.
    table[1] = 0;
    QlfcEncodeHeader(rc, 0, table, half);
    buf.resize(static_cast<size_t>(rc.Finish()));
    u8 out[1];
    // The header must be decoded with the same bit coding it was written with: EncodeHalf for the
    // fast coder, the 2048-probability Encode<12> for the adaptive one.
    const Coder& c = half ? kCoders[2] : kCoders[1];
    EXPECT_EQ(c.decode(buf.data(), buf.data() + buf.size(), out, 0), 0);
  }
}

TEST(QlfcCoders, StaticRunOneLeavesItsGlobalCounter) {
  auto model = std::make_unique<QlfcStatisticalModel1>();
  const Bytes in = bwt_test::TextBytes(5000, 5);
  Bytes buffer(in.size()), out(in.size() + 4096);
  // Drives the static coder with a caller-owned model so its counters can be inspected afterwards.
  ASSERT_GT(sorb_qlfc_static_encode(in.data(), out.data(), buffer.data(), 5000, 9000,
                                    static_cast<i64>(out.size()), model.get()),
            0);
  // The run model's one.global[0] must end where it started, while the rank model's must have
  // moved.
  EXPECT_EQ(model->Run.one.global[0], 2048);
  EXPECT_NE(model->Rank.one.global[0], 2048);
}

TEST(QlfcCoders, DecodersRejectCutAndScrambledStreams) {
  const Bytes in = bwt_test::TextBytes(8000, 6);
  for (const Coder& c : kCoders) {
    const Bytes coded = EncodeWith(c, in, 12000);
    Bytes out(in.size());
    // Every strict prefix either fails or (rarely, when the missing words
    // were not needed) decodes; it never reads past its end.
    for (size_t cut = 0; cut < coded.size(); cut += 1 + coded.size() / 50) {
      Bytes part(coded.begin(), coded.begin() + static_cast<long>(cut));
      const int r = c.decode(part.data(), part.data() + part.size(), out.data(), 8000);
      EXPECT_TRUE(r == kSorbDataCorrupt || r == 8000) << c.name << " cut " << cut;
    }
    for (int trial = 0; trial < 60; ++trial) {
      Bytes b = coded;
      // Flips one bit, chosen by trial, at a position spread across the stream.
      b[static_cast<size_t>(trial * 97 + 5) % b.size()] ^= static_cast<u8>(1 << (trial % 8));
      const int r = c.decode(b.data(), b.data() + b.size(), out.data(), 8000);
      EXPECT_TRUE(r == kSorbDataCorrupt || r == 8000) << c.name << " trial " << trial;
    }
    const Bytes noise = bwt_test::RandomBytes(3000, 7);
    // Random bytes fed in as a stream must either be rejected or produce no more than the given
    // capacity, including capacity 0.
    for (i64 capacity : {i64{0}, i64{100}, i64{8000}}) {
      const int r = c.decode(noise.data(), noise.data() + noise.size(), out.data(), capacity);
      EXPECT_TRUE(r == kSorbDataCorrupt || (r >= 0 && r <= capacity)) << c.name;
    }
  }
}

TEST(QlfcFront, SubBlockCounts) {
  // 2^18 − 1 bytes stay in one sub-block. 2^18 and 2^20 − 1 give two, 2^20 gives four, and 2^28
  // gives 64.
  EXPECT_EQ(sorb_coder_num_blocks(262143), 1);
  EXPECT_EQ(sorb_coder_num_blocks(262144), 2);
  EXPECT_EQ(sorb_coder_num_blocks(1048575), 2);
  EXPECT_EQ(sorb_coder_num_blocks(1048576), 4);
  EXPECT_EQ(sorb_coder_num_blocks(268435456), 64);
}

TEST(QlfcFront, CutsBalanceSampledChanges) {
  // With no changes at all the cut falls at the middle: 262145 gives 131072 and 131073.
  const Bytes same(262145, 'r');
  i32 starts[2], sizes[2];
  sorb_coder_split_blocks(same.data(), 262145, 2, starts, sizes);
  EXPECT_EQ(starts[1], 131072);
  EXPECT_EQ(sizes[0], 131072);
  EXPECT_EQ(sizes[1], 131073);

  // Changes only in the first quarter: the cut lands inside it, at 32k + 1.
  Bytes skewed(400000, 'r');
  for (size_t i = 0; i < 100000; ++i) skewed[i] = static_cast<u8>(i * 13 / 7);
  sorb_coder_split_blocks(skewed.data(), 400000, 2, starts, sizes);
  EXPECT_LT(starts[1], 100001);
  EXPECT_EQ(starts[1] % 32, 1);
  EXPECT_EQ(sizes[0] + sizes[1], 400000);

  // A change at an even (unsampled) position is never counted.
  Bytes even(300000, 'r');
  // Index 1000 is even.
  even[1000] = 'q';
  sorb_coder_split_blocks(even.data(), 300000, 2, starts, sizes);
  EXPECT_EQ(starts[1], 150000);
}

TEST(QlfcFront, RoundTripAndRawSubBlocks) {
  // Random bytes change at almost every sampled pair, so the cut falls
  // inside them and the first sub-block, all random, is stored raw.
  Bytes in = bwt_test::RandomBytes(300000, 8);
  const Bytes text = bwt_test::TextBytes(60000, 9);
  in.insert(in.end(), text.begin(), text.end());
  const int n = static_cast<int>(in.size());
  // Coder ids 1 to 3 are valid; 0 and 4 are rejected below with kSorbBadParameter.
  for (int coder = 1; coder <= 3; ++coder) {
    Bytes out(in.size() + kCoderSlack);
    const int m = sorb_coder_compress(in.data(), out.data(), n, coder, 0);
    ASSERT_GT(m, 0);
    ASSERT_EQ(out[0], 2);
    // The two 32-bit words after the leading byte must be equal.
    EXPECT_EQ(LoadI32(out.data() + 1), LoadI32(out.data() + 5)) << "random part stored raw";
    Bytes back(in.size());
    EXPECT_EQ(sorb_coder_decompress(out.data(), m, back.data(), n, coder, 0), n);
    EXPECT_TRUE(back == in);
    EXPECT_EQ(sorb_coder_decompress(out.data(), m, back.data(), n, 0, 0), kSorbBadParameter);
    // Asking for one byte less than was compressed must be reported as corrupt, not truncated.
    EXPECT_EQ(sorb_coder_decompress(out.data(), m, back.data(), n - 1, coder, 0), kSorbDataCorrupt);
  }
  const Bytes random = bwt_test::RandomBytes(600000, 10);
  Bytes out(random.size() + kCoderSlack);
  // 600000 random bytes cannot shrink, so the whole compression reports kSorbNotCompressible.
  EXPECT_EQ(sorb_coder_compress(random.data(), out.data(), 600000, 2, 0), kSorbNotCompressible);
  EXPECT_EQ(sorb_coder_compress(random.data(), out.data(), 600000, 4, 0), kSorbBadParameter);
  const Bytes zero = {0};
  // A stream of just one zero byte decodes to zero bytes, even with a capacity of 10.
  EXPECT_EQ(sorb_coder_decompress(zero.data(), 1, out.data(), 10, 2, 0), 0);
}

}  // namespace
}  // namespace sorb
