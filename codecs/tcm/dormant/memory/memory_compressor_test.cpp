/*
 * Tests the framed memory compressors through encoding with Encode and decoding with the shared
 * Decode helper. These tests cover the frame layout, the 32 MiB cut, round trips for every block
 * codec with an exact count or no limit, each decoding error message, and the capacity refusals of
 * the block codecs checked with guard bytes. They also cover refusing a codec that writes nothing,
 * and the failure of a write being passed on.
 */
#include "codecs/tcm/dormant/memory/memory_compressor.h"

#include <gtest/gtest.h>

#include "codecs/tcm/dormant/memory/static_huffman.h"
#include "codecs/tcm/dormant/testing/dormant_test_data.h"

namespace tcm {
namespace {

using dormant_test::Bytes;

// The count defaults to kMemoryNoLimit, so the whole input is coded unless a test asks for less.
Bytes Encode(MemoryCompressor& c, const Bytes& in, u64 count = kMemoryNoLimit) {
  ReadMemoryStream source(in.data(), in.data() + in.size());
  Bytes out;
  WriteVectorStream sink(&out);
  c.compress(&source, &sink, count);
  return out;
}

using dormant_test::Decode;


// A block coder that writes nothing, as a placeholder coder would.
class SilentCompressor final : public MemoryCompressor {
 public:
  // CompressBlock returns 0 bytes, which compress must refuse because a frame length of 0 is the
  // end mark.
  u64 GetMaxExpansion(u64) const override { return 0; }
  std::optional<u64> CompressBlock(const u8*, u64, u8*, u64) override { return 0; }
  std::optional<u64> DecompressBlock(const u8*, u64, u8*, u64) override { return 0; }
};

TEST(MemoryCompressor, CopyFramesAreLengthThenBytes) {
  MemCopyCompressor copy;
  // An empty input, or a count of 0, yields only the end mark.
  EXPECT_EQ(Encode(copy, {}), Bytes{0});
  EXPECT_EQ(Encode(copy, Bytes{1, 2, 3}, 0), Bytes{0});
  EXPECT_EQ(Encode(copy, Bytes{7, 8, 9}), (Bytes{3, 7, 8, 9, 0}));
  const Bytes three_hundred(300, 'x');
  const Bytes coded = Encode(copy, three_hundred);
  // 2 length bytes, 300 data bytes and the end mark.
  ASSERT_EQ(coded.size(), 303u);
  EXPECT_EQ(coded[0], 0xAC);
  EXPECT_EQ(coded[1], 0x02);
  EXPECT_EQ(coded.back(), 0);
  // A count below the input takes only that many bytes.
  EXPECT_EQ(Encode(copy, three_hundred, 5), (Bytes{5, 'x', 'x', 'x', 'x', 'x', 0}));
}

TEST(MemoryCompressor, LargeInputsAreCutInto32MiBBlocks) {
  MemCopyCompressor copy;
  const Bytes in = dormant_test::RandomBytes(40 << 20, 3);
  const Bytes coded = Encode(copy, in);
  ASSERT_EQ(coded.size(), 4 + (32u << 20) + 4 + (8u << 20) + 1);
  // 2^25 in LEB128 is three bytes of 0x80 (21 zero bits), then 2^4 = 0x10.
  EXPECT_EQ(Bytes(coded.begin(), coded.begin() + 4), (Bytes{0x80, 0x80, 0x80, 0x10}));
  const size_t second = 4 + (32u << 20);
  // The 8 MiB remainder is 2^23, so its fourth length byte is 2^2 = 0x04.
  EXPECT_EQ(Bytes(coded.begin() + second, coded.begin() + second + 4),
            (Bytes{0x80, 0x80, 0x80, 0x04}));
  Bytes back;
  std::string error;
  ASSERT_TRUE(Decode(copy, coded, in.size(), &back, &error)) << error;
  EXPECT_TRUE(back == in);
}

TEST(MemoryCompressor, EveryBlockCoderRoundTrips) {
  MemCopyCompressor copy;
  BitStreamCompressor bits;
  HuffmanStatic huffman;
  std::vector<std::pair<const char*, MemoryCompressor*>> coders = {
      {"copy", &copy}, {"bit stream", &bits}, {"huffman", &huffman}};
  std::vector<std::pair<const char*, Bytes>> inputs = {
      {"empty", {}},
      {"one byte", {0x5C}},
      {"tiny", {'h', 'e', 'l', 'l', 'o'}},
      {"repetitive", Bytes(100000, 'z')},
      {"text", dormant_test::TextBytes(300000, 4)},
      {"random", dormant_test::RandomBytes(100000, 5)},
  };
  const Bytes paper = dormant_test::CorpusMember("calgary.tar.gz", "paper1");
  // paper1 is added only when the corpus member can be found, so the test still runs without it.
  if (!paper.empty()) inputs.emplace_back("paper1", paper);
  for (auto& [coder_name, coder] : coders) {
    for (auto& [input_name, in] : inputs) {
      SCOPED_TRACE(std::string(coder_name) + " " + input_name);
      const Bytes coded = Encode(*coder, in);
      Bytes back;
      std::string error;
      u64 consumed = 0;
      ASSERT_TRUE(Decode(*coder, coded, in.size(), &back, &error, &consumed)) << error;
      EXPECT_TRUE(back == in);
      // This checks that decoding reads exactly the bytes of the sequence and leaves anything
      // after it unread.
      EXPECT_EQ(consumed, coded.size());
      // Decoding again with no limit shows the sequence alone fixes the length.
      ASSERT_TRUE(Decode(*coder, coded, kMemoryNoLimit, &back, &error)) << error;
      EXPECT_TRUE(back == in);
    }
  }
}

TEST(MemoryCompressor, MalformedSequencesFailCleanly) {
  MemCopyCompressor copy;
  const Bytes in = dormant_test::TextBytes(1000, 6);
  const Bytes coded = Encode(copy, in);
  struct Case {
    const char* name;
    Bytes coded;
    u64 count;
    const char* error;
  };
  // A few cases need explaining. With no end mark, the next length read finds the stream empty. At
  // 100 bytes, the 1000-byte frame has its 2 length bytes but only 98 of its data bytes. 0x81 0x80
  // 0x80 0x10 is 2^25 + 1, one more than a copy frame can hold. Eleven 0xFF bytes fail on the
  // tenth. A count of 1001 leaves total at 1000 at the end mark. A count of 999 gives a room of
  // 999 for a 1000-byte block while total is still 0, hence "bad block".
  const std::vector<Case> cases = {
      {"no bytes", {}, kMemoryNoLimit, "frame length cut short"},
      {"length cut", {0x80}, kMemoryNoLimit, "frame length cut short"},
      {"no end mark", Bytes(coded.begin(), coded.end() - 1), in.size(), "frame length cut short"},
      {"data cut", Bytes(coded.begin(), coded.begin() + 100), in.size(), "frame cut short"},
      {"length above a block", {0x81, 0x80, 0x80, 0x10}, kMemoryNoLimit,
       "frame larger than a coded block"},
      {"eleven length bytes", Bytes(11, 0xFF), kMemoryNoLimit, "frame length too large"},
      {"tenth byte too big", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
       kMemoryNoLimit, "frame length too large"},
      {"shorter than told", coded, in.size() + 1, "decoded length differs"},
      {"longer than told", coded, in.size() - 1, "bad block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes back;
    std::string error;
    EXPECT_FALSE(Decode(copy, c.coded, c.count, &back, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(MemoryCompressor, BlockCodersRefuseTooSmallOutputs) {
  const Bytes in = dormant_test::TextBytes(5000, 8);
  MemCopyCompressor copy;
  BitStreamCompressor bits;
  HuffmanStatic huffman;
  for (MemoryCompressor* c : std::vector<MemoryCompressor*>{&copy, &bits, &huffman}) {
    const u64 need = c->GetMaxExpansion(in.size());
    // One guard byte behind the capacity shows nothing is written past it.
    Bytes out(need + 1, 0xEE);
    // A capacity one below GetMaxExpansion must be refused with the buffer left untouched.
    EXPECT_FALSE(c->CompressBlock(in.data(), in.size(), out.data(), need - 1));
    EXPECT_EQ(out, Bytes(need + 1, 0xEE));
    const std::optional<u64> coded = c->CompressBlock(in.data(), in.size(), out.data(), need);
    ASSERT_TRUE(coded);
    EXPECT_LE(*coded, need);
    EXPECT_EQ(out[need], 0xEE);
    // Decoding into one byte too few is refused, again without writing past.
    Bytes back(in.size() + 1, 0xEE);
    // A room one byte short must be refused, and the last byte of that room must keep its guard
    // value.
    EXPECT_FALSE(c->DecompressBlock(out.data(), *coded, back.data(), in.size() - 1));
    EXPECT_EQ(back[in.size() - 1], 0xEE);
    const std::optional<u64> decoded =
        c->DecompressBlock(out.data(), *coded, back.data(), in.size());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, in.size());
    // A successful decode of exactly in.size() bytes must not touch the byte after it.
    EXPECT_EQ(back[in.size()], 0xEE);
  }
}

TEST(MemoryCompressor, ACoderThatWritesNothingIsRefused) {
  SilentCompressor silent;
  const Bytes in = dormant_test::TextBytes(100, 1);
  try {
    // Reaching the next line means compress accepted an empty block.
    Encode(silent, in);
    ADD_FAILURE() << "an empty block was accepted";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "block coder wrote nothing");
  }
}

TEST(MemoryCompressor, BitStreamBlocksEndInAZeroByte) {
  BitStreamCompressor bits;
  EXPECT_EQ(bits.GetMaxExpansion(0), 100u);
  EXPECT_EQ(bits.GetMaxExpansion(1000), 1100u);
  const Bytes in = {1, 2, 3, 4, 5};
  Bytes out(105);
  ASSERT_EQ(bits.CompressBlock(in.data(), in.size(), out.data(), out.size()), 6u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), (Bytes{1, 2, 3, 4, 5, 0}));
  // Changing the trailing 0x00 to 1 makes the block malformed.
  out[5] = 1;
  Bytes back(5);
  EXPECT_FALSE(bits.DecompressBlock(out.data(), 6, back.data(), back.size()));
  // A size of 0 is refused, as there is no trailing byte to check.
  EXPECT_FALSE(bits.DecompressBlock(out.data(), 0, back.data(), back.size()));
}

TEST(MemoryCompressor, FailedWritesAreReported) {
  MemCopyCompressor copy;
  const Bytes in = dormant_test::TextBytes(10000, 2);
  ReadMemoryStream source(in.data(), in.data() + in.size());
  dormant_test::FailingSink sink(100);
  // The sink's write failure must come out of compress as a Failure.
  EXPECT_THROW(copy.compress(&source, &sink, kMemoryNoLimit), Failure);
}

}  // namespace
}  // namespace tcm
