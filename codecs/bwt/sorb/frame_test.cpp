// The block frame: round trips of every sorter and coder over inputs of
// many shapes and sizes, the stored form, the header and its validation.
#include <gtest/gtest.h>

#include "codecs/bwt/testing/test_data.h"
#include "codecs/bwt/sorb/block_format.h"
#include "codecs/bwt/sorb/sorb.h"

namespace sorb {
namespace {

using bwt_test::Bytes;

// Holds one set of Compress arguments; hash_bits and min_len both 0 switch LZP off, and
// CheckParameters range-checks them only when either is nonzero.
struct Params {
  int hash_bits, min_len, sorter, coder;
};

// Sizes the output at n + kHeaderSize, the stored form's size and the most Compress writes. On an
// error the block comes back empty, so the caller's size assertions fail rather than reading an
// unwritten buffer.
Bytes CodedBlock(const Bytes& in, const Params& p) {
  Bytes out(in.size() + kHeaderSize);
  const int r = sorb::Compress(in.data(), out.data(), static_cast<int>(in.size()), p.hash_bits,
                              p.min_len, p.sorter, p.coder, 0);
  EXPECT_GE(r, 0);
  out.resize(r < 0 ? 0 : static_cast<size_t>(r));
  return out;
}

// Compresses, checks the header through BlockInfo, decompresses behind a sentinel byte, then
// repeats through both in-place entry points and requires the same block byte for byte.
void ExpectRoundTrip(const Bytes& in, const Params& p, const char* what) {
  SCOPED_TRACE(testing::Message() << what << " n=" << in.size() << " sorter=" << p.sorter
                                  << " coder=" << p.coder << " lzp=" << p.min_len);
  const Bytes block = CodedBlock(in, p);
  ASSERT_GE(block.size(), size_t{kHeaderSize});
  EXPECT_LE(block.size(), in.size() + kHeaderSize);
  int block_size = 0, data_size = 0;
  ASSERT_EQ(BlockInfo(block.data(), static_cast<int>(block.size()), &block_size, &data_size, 0), 0);
  EXPECT_EQ(block_size, static_cast<int>(block.size()));
  EXPECT_EQ(data_size, static_cast<int>(in.size()));
  // One byte longer than the data and filled with 0xAA; the last check proves no stage wrote past
  // data_size.
  Bytes out(in.size() + 1, 0xAA);
  // output_size equals data_size exactly, the edge of Decompress's output_size < data_size test.
  ASSERT_EQ(sorb::Decompress(block.data(), block_size, out.data(), data_size, 0), 0);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
  EXPECT_EQ(out[in.size()], 0xAA) << "wrote past the data size";

  // The same through the in-place entry points.
  Bytes buf(in.size() + kHeaderSize);
  std::copy(in.begin(), in.end(), buf.begin());
  const int r = sorb::CompressInPlace(buf.data(), static_cast<int>(in.size()), p.hash_bits,
                                      p.min_len, p.sorter, p.coder, 0);
  if (r >= 0) {
    // Both entry points hash the same input for data_check and build the same stages, so an
    // in-place block must equal the out-of-place one.
    EXPECT_TRUE(std::equal(block.begin(), block.end(), buf.begin())) << "in-place differs";
    // DecompressInPlace copies block_size bytes aside and writes data_size bytes back into the
    // same buffer, so the buffer must hold the larger of the two.
    Bytes dec(std::max<size_t>(in.size(), static_cast<size_t>(r)));
    std::copy(buf.begin(), buf.begin() + r, dec.begin());
    ASSERT_EQ(sorb::DecompressInPlace(dec.data(), r, static_cast<int>(dec.size()), 0), 0);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), dec.begin()));
  } else {
    // With the input overwritten CompressInPlace cannot fall back to a stored block; where it
    // refuses, the out-of-place block must be the stored one, whose mode 0 has coder field 0.
    EXPECT_EQ(r, kSorbNotCompressible);  // only when the block is stored otherwise
    EXPECT_EQ(UnpackMode(LoadI32(block.data() + kModeOffset)).coder, 0);
  }
}

// The sizes sit on edges: 28 bytes is stored (StoredBlocks expects mode 0 there), and with min_len
// 72 ChunkFits needs n - 72 >= 32, so 103 equal bytes skip LZP and 104 take it.
std::vector<std::pair<const char*, Bytes>> Inputs() {
  std::vector<std::pair<const char*, Bytes>> v;
  v.push_back({"empty", {}});
  v.push_back({"one", {42}});
  v.push_back({"28", bwt_test::TextBytes(28, 1)});
  v.push_back({"29", bwt_test::TextBytes(29, 2)});
  v.push_back({"103 equal", Bytes(103, 'x')});
  v.push_back({"104 equal", Bytes(104, 'x')});
  v.push_back({"all equal", Bytes(10000, 0)});
  // Every byte equals kLzpMatchFlag, so each predicted literal needs the 0xFF escape.
  v.push_back({"all 0xF2", Bytes(5000, 0xF2)});
  Bytes two(20000);
  for (size_t i = 0; i < two.size(); ++i) two[i] = (i * 7 + i / 13) % 3 == 0 ? 'a' : 'b';
  v.push_back({"two symbols", two});
  Bytes every(4096);
  // 167 is odd, so i * 167 mod 256 cycles through all 256 values, each 16 times in 4096 bytes.
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint8_t>(i * 167);
  v.push_back({"all values", every});
  v.push_back({"random", bwt_test::RandomBytes(30000, 3)});
  v.push_back({"text", bwt_test::TextBytes(50000, 4)});
  v.push_back({"binary", bwt_test::BinaryBytes(40000, 5)});
  Bytes repeats;
  const Bytes unit = bwt_test::RandomBytes(300, 6);
  while (repeats.size() < 100000) repeats.insert(repeats.end(), unit.begin(), unit.end());
  v.push_back({"repeats", repeats});
  return v;
}

TEST(Frame, RoundTripsEveryCoder) {
  // Each coder runs with the default LZP (15, 72), which EncodeChunk sends to its folded
  // instantiation, and with LZP off.
  for (int coder = 1; coder <= 3; ++coder) {
    for (const auto& [what, in] : Inputs()) {
      ExpectRoundTrip(in, {15, 72, 1, coder}, what);
      ExpectRoundTrip(in, {0, 0, 1, coder}, what);
    }
  }
}

// The sort transform's counter tables (up to 64 MiB) dominate small
// blocks, so the orders see a few inputs each.
TEST(Frame, RoundTripsEverySortTransformOrder) {
  const auto inputs = Inputs();
  for (int sorter : {3, 4, 5, 6}) {
    // Sorter 6 takes every fourth input from index 4: "103 equal", "two symbols" and "binary". The
    // coder cycles with the index through 1 + i % 3.
    for (size_t i = sorter == 6 ? 4 : 0; i < inputs.size(); i += sorter == 6 ? 4 : 1) {
      ExpectRoundTrip(inputs[i].second, {15, 72, sorter, 1 + static_cast<int>(i) % 3},
                      inputs[i].first);
    }
  }
}

TEST(Frame, RoundTripsOtherLzpParameters) {
  const Bytes text = bwt_test::TextBytes(60000, 7);
  const Bytes repeats = [] {
    Bytes r;
    const Bytes unit = bwt_test::TextBytes(777, 8);
    while (r.size() < 80000) r.insert(r.end(), unit.begin(), unit.end());
    return r;
  }();
  // The min_len values reach each EncodeGrouped family: 4 kSmall4, 5 and 7 kMedium4, 8 kSmall8, 9
  // and 15 kMedium8, 16 kSmall2x, 17 and up kLarge. Hash bits 18 take EncodeGeneric instead.
  for (int min_len : {4, 5, 7, 8, 9, 15, 16, 17, 32, 255}) {
    for (int hash_bits : {10, 17, 18}) {
      ExpectRoundTrip(text, {hash_bits, min_len, 1, 2}, "text");
      ExpectRoundTrip(repeats, {hash_bits, min_len, 1, 3}, "repeats");
    }
  }
  // Hash bits 28, the top of the documented range, through the generic encoder.
  ExpectRoundTrip(repeats, {28, 40, 1, 1}, "repeats");
}

TEST(Frame, RoundTripsAroundSizeThresholds) {
  // 65,535/65,536: auxiliary indexes; 262,143/262,144: LZP chunks and
  // QLFC sub-blocks; 1 MiB: four of each.
  for (int n : {65535, 65536, 100000, 262143, 262144, 262145, 1048576}) {
    const Bytes text = bwt_test::TextBytes(static_cast<size_t>(n), static_cast<uint32_t>(n));
    ExpectRoundTrip(text, {15, 72, 1, 2}, "text");
  }
  // One byte past 262,143, the last size sorb_lzp_compress encodes as a single chunk; larger
  // inputs get the chunk table.
  ExpectRoundTrip(Bytes(262145, 'q'), {15, 72, 1, 1}, "equal");
  ExpectRoundTrip(bwt_test::BinaryBytes(1048577, 9), {15, 72, 1, 3}, "binary");
}

// The trailer count is the block's last byte, and Sort clears it when the original size is below
// kAuxIndexFrom.
TEST(Frame, AuxiliaryIndexesOnlyAbove65535Bytes) {
  const Bytes small = bwt_test::TextBytes(65535, 10);
  const Bytes block = CodedBlock(small, {0, 0, 1, 2});
  // A nonzero mode proves the block is not stored, so its last byte is the trailer count and not
  // data.
  ASSERT_NE(LoadI32(block.data() + kModeOffset), 0);
  EXPECT_EQ(block.back(), 0);
  const Bytes large = bwt_test::TextBytes(65536, 11);
  const Bytes block2 = CodedBlock(large, {0, 0, 1, 2});
  ASSERT_NE(LoadI32(block2.data() + kModeOffset), 0);
  EXPECT_GE(block2.back(), 7);
  EXPECT_LE(block2.back(), 15);
}

TEST(Frame, StoredBlocks) {
  Bytes out(56);
  const Bytes in = bwt_test::TextBytes(28, 12);
  // 28 bytes are stored whatever the parameters: 28 of header plus 28 of data makes 56.
  ASSERT_EQ(sorb::Compress(in.data(), out.data(), 28, 15, 72, 1, 2, 0), 56);
  EXPECT_EQ(LoadI32(out.data() + kBlockSizeOffset), 56);
  EXPECT_EQ(LoadI32(out.data() + kDataSizeOffset), 28);
  EXPECT_EQ(LoadI32(out.data() + kModeOffset), 0);
  EXPECT_EQ(LoadI32(out.data() + kIndexOffset), 0);
  EXPECT_EQ(LoadLe32(out.data() + kDataCheckOffset), Adler32(in.data(), 28, 0));
  EXPECT_EQ(LoadLe32(out.data() + kPayloadCheckOffset), Adler32(in.data(), 28, 0));
  // The header checksum covers the 24 bytes before its own field.
  EXPECT_EQ(LoadLe32(out.data() + kHeaderCheckOffset), Adler32(out.data(), 24, 0));
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin() + 28));

  Bytes empty(28);
  // A null input is accepted at size 0 because Store copies only when n > 0; Adler32 of no bytes
  // is 1.
  ASSERT_EQ(sorb::Compress(nullptr, empty.data(), 0, 15, 72, 1, 2, 0), 28);
  EXPECT_EQ(LoadLe32(empty.data() + kDataCheckOffset), 1u);
  EXPECT_EQ(LoadLe32(empty.data() + kPayloadCheckOffset), 1u);

  const Bytes random = bwt_test::RandomBytes(5000, 13);
  // Random bytes do not shrink, so Compress stores them: n + 28 bytes with mode 0.
  const Bytes block = CodedBlock(random, {15, 72, 1, 2});
  EXPECT_EQ(block.size(), random.size() + 28);
  EXPECT_EQ(LoadI32(block.data() + kModeOffset), 0);
}

TEST(Frame, ShortBlocksSkipLzp) {
  // Below 104 bytes ChunkFits refuses min_len 72, so sorb_lzp_compress returns -3 and the mode
  // keeps both LZP fields at 0.
  for (int n : {29, 64, 103}) {
    Bytes in(static_cast<size_t>(n), 'z');
    const Bytes block = CodedBlock(in, {15, 72, 1, 2});
    const i32 mode = LoadI32(block.data() + kModeOffset);
    if (mode == 0) continue;  // stored: nothing to check
    EXPECT_EQ(UnpackMode(mode).lzp_min_len, 0) << n;
    EXPECT_EQ(UnpackMode(mode).lzp_hash_bits, 0) << n;
  }
  const Bytes block = CodedBlock(Bytes(10000, 'z'), {15, 72, 1, 2});
  // Sorter 1 in the low bits, coder 2 from bit 5, min_len 72 from bit 8, hash_bits 15 from bit 16.
  EXPECT_EQ(LoadI32(block.data() + kModeOffset), 1 | 2 << 5 | 72 << 8 | 15 << 16);
}

TEST(Frame, RejectsBadParameters) {
  Bytes in(100, 1), out(128);
  struct Case {
    int n, hash_bits, min_len, sorter, coder;
  };
  // Sorters 2, 0 and 9; coders 4 and 0; min_len 0 beside hash_bits 15 (only both zero turn LZP
  // off); hash_bits 9 and 29; min_len 3; a negative size and an oversized one.
  for (const Case& c : {Case{100, 15, 72, 2, 2}, Case{100, 15, 72, 0, 2}, Case{100, 15, 72, 9, 2},
                        Case{100, 15, 72, 1, 4}, Case{100, 15, 72, 1, 0}, Case{100, 15, 0, 1, 2},
                        Case{100, 9, 72, 1, 2}, Case{100, 29, 72, 1, 2}, Case{100, 15, 3, 1, 2},
                        Case{-1, 15, 72, 1, 2}, Case{1073741825, 15, 72, 1, 2}}) {
    EXPECT_EQ(sorb::Compress(in.data(), out.data(), c.n, c.hash_bits, c.min_len, c.sorter, c.coder, 0),
              kSorbBadParameter)
        << c.n << " " << c.hash_bits << " " << c.min_len << " " << c.sorter << " " << c.coder;
  }
  // Sorter 7 is within CheckParameters' range of 3 to 8, so the expected kSorbNotSupported arises
  // after the parameter check.
  EXPECT_EQ(sorb::Compress(in.data(), out.data(), 100, 15, 72, 7, 2, 0), kSorbNotSupported);
}

// Re-seals a hand-edited header.
void Reseal(Bytes& b) { StoreLe32(b.data() + kHeaderCheckOffset, Adler32(b.data(), 24, 0)); }

TEST(Frame, BlockInfoValidatesTheHeader) {
  Bytes repeats;
  while (repeats.size() < 5000) {
    const Bytes unit = bwt_test::TextBytes(500, 14);
    repeats.insert(repeats.end(), unit.begin(), unit.end());
  }
  const Bytes good = CodedBlock(repeats, {15, 72, 1, 2});
  // The LZP fields must be nonzero, or the edits that clear them would leave the mode unchanged.
  ASSERT_NE(UnpackMode(LoadI32(good.data() + kModeOffset)).lzp_min_len, 0);
  // BlockInfo reads only the header, so 28 bytes suffice and 27 are too few.
  EXPECT_EQ(BlockInfo(good.data(), 27, nullptr, nullptr, 0), kSorbUnexpectedEob);
  EXPECT_EQ(BlockInfo(good.data(), 28, nullptr, nullptr, 0), 0);

  const i32 mode = LoadI32(good.data() + kModeOffset);
  struct Edit {
    int offset;
    i32 value;
  };
  // Each edit breaks one header rule: an invalid mode field, block_size 27 under the header size,
  // index outside 0..5000, or block_size 5029, one past data_size + 28.
  for (const Edit& e : {Edit{kModeOffset, mode | 1 << 24}, Edit{kModeOffset, (mode & ~31) | 2},
                        Edit{kModeOffset, (mode & ~(7 << 5)) | 4 << 5},
                        Edit{kModeOffset, mode & ~(255 << 8)}, Edit{kModeOffset, mode & ~(255 << 16)},
                        Edit{kBlockSizeOffset, 27}, Edit{kIndexOffset, 5001},
                        Edit{kIndexOffset, -1}, Edit{kBlockSizeOffset, 5029}}) {
    Bytes b = good;
    StoreI32(b.data() + e.offset, e.value);
    // Resealing makes the header checksum pass, so only the field check can reject the edit.
    Reseal(b);
    EXPECT_EQ(BlockInfo(b.data(), static_cast<int>(b.size()), nullptr, nullptr, 0),
              kSorbDataCorrupt)
        << e.offset << " " << e.value;
  }
  Bytes flipped = good;
  // Without resealing, any changed header byte fails the header checksum first.
  flipped[3] ^= 1;
  EXPECT_EQ(BlockInfo(flipped.data(), static_cast<int>(flipped.size()), nullptr, nullptr, 0),
            kSorbDataCorrupt);
}

TEST(Frame, DecompressChecksInOrder) {
  const Bytes in = bwt_test::TextBytes(5000, 15);
  const Bytes good = CodedBlock(in, {15, 72, 1, 2});
  const int size = static_cast<int>(good.size());
  Bytes out(in.size());
  // 4999 is one short of data_size, and size - 1 is one short of block_size; both are too small.
  EXPECT_EQ(sorb::Decompress(good.data(), size, out.data(), 4999, 0), kSorbUnexpectedEob);
  EXPECT_EQ(sorb::Decompress(good.data(), size - 1, out.data(), 5000, 0), kSorbUnexpectedEob);
  Bytes flipped = good;
  // Offset 40 is past the 28-byte header, so the payload checksum fails before any stage runs.
  flipped[40] ^= 0x10;
  EXPECT_EQ(sorb::Decompress(flipped.data(), size, out.data(), 5000, 0), kSorbDataCorrupt);
  // Coder field 0 with sorter 1: a valid mode that no coder reads.
  Bytes no_coder = good;
  StoreI32(no_coder.data() + kModeOffset, 1);
  Reseal(no_coder);
  EXPECT_EQ(sorb::Decompress(no_coder.data(), size, out.data(), 5000, 0), kSorbBadParameter);
  // A wrong data checksum is seen after decoding.
  Bytes data_check = good;
  // Header and payload checksums still match, so this is caught only when the decoded output is
  // hashed.
  StoreLe32(data_check.data() + kDataCheckOffset, 12345);
  Reseal(data_check);
  EXPECT_EQ(sorb::Decompress(data_check.data(), size, out.data(), 5000, 0), kSorbDataCorrupt);
}

TEST(Frame, Adler32) {
  EXPECT_EQ(Adler32(nullptr, 0, 0), 1u);
  const char* w = "Wikipedia";
  EXPECT_EQ(Adler32(reinterpret_cast<const u8*>(w), 9, 0), 0x11E60398u);
  const Bytes big(100000, 0xFF);
  // Recomputes the sums modulo 65521 byte by byte; 100,000 bytes of 0xFF wrap both sums many
  // times.
  u32 s1 = 1, s2 = 0;
  for (u8 b : big) {
    s1 = (s1 + b) % 65521;
    s2 = (s2 + s1) % 65521;
  }
  EXPECT_EQ(Adler32(big.data(), static_cast<int>(big.size()), 0), s2 << 16 | s1);
}

}  // namespace
}  // namespace sorb
