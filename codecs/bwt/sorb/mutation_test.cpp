// Crafted blocks with valid checksums: every inner stage must fail cleanly
// (or, where the change happens not to matter, decode the original bytes).
// The checksums are recomputed after each change so the corruption reaches
// the QLFC front and coders, the BWT indexes, the sort transform and LZP.
// Output buffers are exactly the data size, so the sanitizer build sees any
// write past them.
#include <gtest/gtest.h>

#include <random>

#include "codecs/bwt/testing/test_data.h"
#include "codecs/bwt/sorb/block_format.h"
#include "codecs/bwt/sorb/coder.h"
#include "codecs/bwt/sorb/lzp.h"
#include "codecs/bwt/sorb/sorb.h"
#include "codecs/bwt/sorb/sorb_bwt.h"

namespace sorb {
namespace {

using bwt_test::Bytes;

void ResealHeader(Bytes& b) {
  StoreI32(b.data() + kBlockSizeOffset, static_cast<i32>(b.size()));
  StoreLe32(b.data() + kPayloadCheckOffset,
            Adler32(b.data() + kHeaderSize, static_cast<int>(b.size()) - kHeaderSize, 0));
  StoreLe32(b.data() + kHeaderCheckOffset, Adler32(b.data(), 24, 0));
}

// Decodes into a buffer of exactly the header's data size.
int Decode(const Bytes& b) {
  const int data_size = LoadI32(b.data() + kDataSizeOffset);
  if (data_size < 0 || data_size > (1 << 26)) return kSorbDataCorrupt;
  std::vector<u8> out(static_cast<size_t>(data_size));
  return sorb::Decompress(b.data(), static_cast<int>(b.size()), out.data(), data_size, 0);
}

Bytes CodedBlock(const Bytes& in, int sorter, int coder) {
  Bytes out(in.size() + kHeaderSize);
  const int r = sorb::Compress(in.data(), out.data(), static_cast<int>(in.size()), 15, 72, sorter,
                              coder, 0);
  EXPECT_GT(r, 0);
  out.resize(static_cast<size_t>(r));
  EXPECT_NE(LoadI32(out.data() + kModeOffset), 0) << "expected a coded block";
  return out;
}

// Flips, overwrites and cuts payload bytes of `block`; returns how many of
// the changed blocks still decoded.
int MutatePayload(const Bytes& block, int trials, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t payload = block.size() - kHeaderSize;
  int decoded = 0;
  for (int t = 0; t < trials; ++t) {
    Bytes b = block;
    const size_t at = kHeaderSize + rng() % payload;
    switch (t % 4) {
      case 0:
        b[at] ^= static_cast<u8>(1u << (rng() % 8));
        break;
      case 1:
        for (size_t i = at; i < std::min(b.size(), at + 1 + rng() % 16); ++i) b[i] = static_cast<u8>(rng());
        break;
      case 2:  // early bytes: counts, tables, the range coder's start
        b[kHeaderSize + rng() % std::min<size_t>(payload, 64)] = static_cast<u8>(rng());
        break;
      case 3:
        b.resize(at);
        break;
    }
    ResealHeader(b);
    const int r = Decode(b);
    EXPECT_LE(r, 0);
    decoded += r == 0;
  }
  return decoded;
}

TEST(Mutation, PayloadBytesOfEveryCoder) {
  const Bytes text = bwt_test::TextBytes(70000, 1);  // > 65,535: aux indexes
  const Bytes repetitive = bwt_test::RepetitiveText(20000, 2);      // LZP applies
  for (int coder = 1; coder <= 3; ++coder) {
    for (const Bytes* in : {&text, &repetitive}) {
      const Bytes block = CodedBlock(*in, 1, coder);
      EXPECT_LE(MutatePayload(block, 120, static_cast<uint32_t>(coder)), 3);
    }
  }
}

TEST(Mutation, SubBlocksAndChunks) {
  const Bytes big = bwt_test::RepetitiveText(300000, 3);  // two LZP chunks
  const Bytes block = CodedBlock(big, 1, 2);
  ASSERT_NE(UnpackMode(LoadI32(block.data() + kModeOffset)).lzp_min_len, 0);
  MutatePayload(block, 40, 4);
  const Bytes wide = bwt_test::TextBytes(600000, 5);  // two QLFC sub-blocks
  const Bytes block2 = CodedBlock(wide, 1, 3);
  ASSERT_EQ(block2[kHeaderSize], 2);
  // The sub-block table: sizes and stored sizes.
  std::mt19937 rng(6);
  for (int t = 0; t < 60; ++t) {
    Bytes b = block2;
    const size_t at = kHeaderSize + 1 + rng() % 16;
    b[at] = t % 3 == 0 ? static_cast<u8>(rng()) : static_cast<u8>(b[at] ^ (1u << (rng() % 8)));
    ResealHeader(b);
    EXPECT_LT(Decode(b), 0);
  }
  Bytes zero = block2;
  zero[kHeaderSize] = 0;
  ResealHeader(zero);
  EXPECT_LT(Decode(zero), 0);
  MutatePayload(block2, 20, 7);
}

TEST(Mutation, TrailerAndHeaderFields) {
  const Bytes in = bwt_test::TextBytes(100000, 8);
  const Bytes block = CodedBlock(in, 1, 2);
  const int k = block.back();
  ASSERT_GE(k, 7);
  const size_t trailer = block.size() - 1 - 4 * static_cast<size_t>(k);
  std::mt19937 rng(9);
  for (int t = 0; t < 40; ++t) {
    Bytes b = block;
    const size_t j = trailer + 4 * (rng() % static_cast<size_t>(k));
    const i32 values[] = {-1, 0, 99999, 100000, 1 << 30, static_cast<i32>(rng() % 100000)};
    StoreI32(b.data() + j, values[t % 6]);
    ResealHeader(b);
    EXPECT_LT(Decode(b), 0);
  }
  // A count that does not match r: the indexes are ignored (and the coded
  // stream merely gets a longer tail), or the trailer does not fit.
  for (int count : {0, 1, 6, 16, 200, 255}) {
    Bytes b = block;
    b.back() = static_cast<u8>(count);
    ResealHeader(b);
    EXPECT_LE(Decode(b), 0) << count;
  }
  for (int t = 0; t < 40; ++t) {  // the primary index
    Bytes b = block;
    StoreI32(b.data() + kIndexOffset, static_cast<i32>(rng() % 100001));
    ResealHeader(b);
    const int r = Decode(b);
    EXPECT_LE(r, 0);
  }
  for (i32 size : {0, 1, 1000, 99999, 100001, 1 << 20}) {  // the data size
    Bytes b = block;
    StoreI32(b.data() + kDataSizeOffset, size);
    ResealHeader(b);
    EXPECT_LT(Decode(b), 0) << size;
  }
  // A trailer longer than the payload.
  Bytes b(block.begin(), block.begin() + kHeaderSize + 5);
  b.back() = 15;
  ResealHeader(b);
  EXPECT_EQ(Decode(b), kSorbDataCorrupt);
  // A stored block whose sizes disagree.
  Bytes stored(kHeaderSize + 100, 0);
  StoreI32(stored.data() + kDataSizeOffset, 120);
  ResealHeader(stored);
  EXPECT_EQ(Decode(stored), kSorbDataCorrupt);
}

TEST(Mutation, ADataSizeBeyondThePayloadFails) {
  // Real blocks of every coder and sorter, with and without LZP, whose
  // header claims far more bytes than the payload carries: decoding fails
  // (Decode writes into exactly the claimed size).
  const Bytes in = bwt_test::TextBytes(100000, 8);
  for (int sorter : {1, 4}) {
    for (int coder : {kCoderStatic, kCoderAdaptive, kCoderFast}) {
      for (int lzp : {0, 15}) {
        Bytes block(in.size() + kHeaderSize);
        const int r = sorb::Compress(in.data(), block.data(), static_cast<int>(in.size()), lzp, lzp == 0 ? 0 : 32,
                                    sorter, coder, 0);
        ASSERT_GT(r, 0);
        block.resize(static_cast<size_t>(r));
        for (i32 size : {1 << 20, 16 << 20}) {
          Bytes b = block;
          StoreI32(b.data() + kDataSizeOffset, size);
          ResealHeader(b);
          EXPECT_LT(Decode(b), 0) << sorter << " " << coder << " " << lzp << " " << size;
        }
      }
    }
  }
}

TEST(Mutation, SortTransformBlocks) {
  const Bytes in = bwt_test::TextBytes(30000, 10);
  for (int sorter = 3; sorter <= 6; ++sorter) {
    const Bytes block = CodedBlock(in, sorter, 1 + sorter % 3);
    MutatePayload(block, 40, static_cast<uint32_t>(sorter));
    // The same data read as another order (7 and 8 included).
    for (int other = 3; other <= 8; ++other) {
      Bytes b = block;
      StoreI32(b.data() + kModeOffset, (LoadI32(b.data() + kModeOffset) & ~31) | other);
      ResealHeader(b);
      EXPECT_LE(Decode(b), 0);
      if (other == sorter) {
        EXPECT_EQ(Decode(b), 0);
      }
    }
  }
}

// A coded block built around a chosen LZP container, so that crafted chunk
// tables and token streams reach the LZP decoder through the whole frame.
Bytes BlockAroundLzp(const Bytes& container, int data_size) {
  Bytes sorted = container;
  u8 k = 0;
  int indexes[256];
  const int index = sorb_bwt_encode(sorted.data(), static_cast<int>(sorted.size()), &k, indexes, 0);
  EXPECT_GT(index, 0);
  Bytes coded(sorted.size() + kCoderSlack);
  const int m = sorb_coder_compress(sorted.data(), coded.data(), static_cast<int>(sorted.size()), 2, 0);
  EXPECT_GT(m, 0);
  if (data_size < kAuxIndexFrom) k = 0;
  Bytes b(kHeaderSize + static_cast<size_t>(m));
  std::copy(coded.begin(), coded.begin() + m, b.begin() + kHeaderSize);
  for (int j = 0; j < k; ++j) {
    b.resize(b.size() + 4);
    StoreI32(b.data() + b.size() - 4, indexes[j]);
  }
  b.push_back(k);
  StoreI32(b.data() + kDataSizeOffset, data_size);
  StoreI32(b.data() + kModeOffset, PackMode(Mode{1, 2, 72, 15}));
  StoreI32(b.data() + kIndexOffset, index);
  StoreLe32(b.data() + kDataCheckOffset, 1);
  ResealHeader(b);
  return b;
}

TEST(Mutation, CraftedLzpContainers) {
  const Bytes in = bwt_test::RepetitiveText(300000, 11);
  Bytes container(in.size());
  const int n = sorb_lzp_compress(in.data(), container.data(), 300000, 15, 72, 0);
  ASSERT_GT(n, 0);
  container.resize(static_cast<size_t>(n));
  ASSERT_EQ(container[0], 2);
  // The untouched container decodes (its data checksum is a dummy).
  EXPECT_EQ(Decode(BlockAroundLzp(container, 300000)), kSorbDataCorrupt);
  std::mt19937 rng(12);
  for (int t = 0; t < 30; ++t) {
    Bytes c = container;
    if (t < 16) {
      c[1 + static_cast<size_t>(t)] ^= static_cast<u8>(1u << (rng() % 8));  // the chunk table
    } else {
      c[17 + rng() % (c.size() - 17)] = t % 2 ? 0xF2 : 254;  // flags and lengths
    }
    EXPECT_LT(Decode(BlockAroundLzp(c, 300000)), 0);
  }
  for (u8 count : {0, 1, 3, 200}) {
    Bytes c = container;
    c[0] = count;
    EXPECT_LT(Decode(BlockAroundLzp(c, 300000)), 0);
  }
  // A single-chunk stream whose matches overrun a small data size.
  const Bytes small_in = bwt_test::RepetitiveText(50000, 13);
  Bytes small(small_in.size());
  const int m = sorb_lzp_compress(small_in.data(), small.data(), 50000, 15, 72, 0);
  ASSERT_GT(m, 0);
  small.resize(static_cast<size_t>(m));
  for (int size : {0, 4, 1000, 49999}) EXPECT_LT(Decode(BlockAroundLzp(small, size)), 0) << size;
}

}  // namespace
}  // namespace sorb
