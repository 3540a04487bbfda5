/*
 * Checks the static Huffman coder layer by layer. First come the package-merge lengths, tested for
 * a complete code through the Kraft sum and for the 16-bit limit. Then the code tree built from
 * those lengths, its summed weights and the order of its codes. Last the block coder: its size
 * bound, a frozen coded block that must decode and re-encode byte for byte, and cut, padded or
 * flipped blocks.
 */
#include "codecs/tcm/dormant/memory/static_huffman.h"

#include <gtest/gtest.h>

#include "codecs/tcm/dormant/testing/dormant_test_data.h"

namespace tcm {
namespace {

using dormant_test::Bytes;

// Sum over the symbols of 2^(16 - length): 65536 for a complete code.
u64 KraftSum(const std::vector<u32>& lengths) {
  // Each length l adds 2^(16 - l), so two 1-bit codes give 32768 + 32768 = 65536.
  u64 sum = 0;
  for (u32 l : lengths) sum += u64{1} << (16 - l);
  return sum;
}

// Counts all 256 byte values with a 16-bit limit, the same call CompressBlock makes.
std::vector<u32> LengthsOf(const Bytes& in) {
  u64 counts[256] = {};
  for (u8 c : in) ++counts[c];
  return PackageMergeLengths(counts, 256, 16);
}

TEST(StaticHuffman, EmptyBlockGivesAFlatCode) {
  const u64 counts[256] = {};
  const std::vector<u32> lengths = PackageMergeLengths(counts, 256, 16);
  // Every weight is raised to 1, so 256 equal weights give a flat 8-bit code.
  for (u32 l : lengths) EXPECT_EQ(l, 8u);
  auto tree = BuildHuffmanTree(lengths, counts);
  ASSERT_TRUE(tree);
  // Leaves hold the raw counts, not the raised weights, so the root weighs zero here.
  EXPECT_EQ(UpdateHuffmanWeights(*tree), 0u);
  // Leaves in the order of the level-8 list hold 255 down to 0, so the
  // codes (first child 0) run the other way.
  const std::vector<u32> codes = HuffmanCodes(*tree, 256);
  for (u32 s = 0; s < 256; ++s) EXPECT_EQ(codes[s], 255 - s);
}

TEST(StaticHuffman, CodesAreCompleteAndLimitedTo16Bits) {
  struct Case {
    const char* name;
    Bytes data;
  };
  std::vector<Case> cases = {
      {"one value", Bytes(1000, 'q')},
      {"text", dormant_test::TextBytes(100000, 1)},
      {"random", dormant_test::RandomBytes(100000, 2)},
  };
  // Counts over several orders of magnitude: items repeat a value.
  Bytes spread;
  // Value s appears 2^(s % 21) times, so counts run from 1 up to 2^20, and values 21 to 23 repeat
  // the counts 1, 2 and 4.
  for (u32 s = 0; s < 24; ++s) spread.insert(spread.end(), size_t{1} << (s % 21), u8(s));
  cases.push_back({"spread", spread});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<u32> lengths = LengthsOf(c.data);
    EXPECT_EQ(KraftSum(lengths), 65536u);
    for (u32 l : lengths) {
      EXPECT_GE(l, 1u);
      EXPECT_LE(l, 16u);
    }
  }
  // 'q' weighs 1001 against 255 other leaves of weight 1, whose subtree weighs only 255, so 'q'
  // takes a 1-bit code.
  EXPECT_EQ(LengthsOf(Bytes(1000, 'q'))['q'], 1u);
}

TEST(StaticHuffman, FibonacciCountsAreCutTo16Bits) {
  u64 counts[256] = {};
  counts[0] = 1;
  counts[1] = 1;
  // An unlimited Huffman code would be about 39 deep on these counts; the limit makes the light
  // symbols share length 16.
  for (int s = 2; s < 40; ++s) counts[s] = counts[s - 1] + counts[s - 2];
  const std::vector<u32> lengths = PackageMergeLengths(counts, 256, 16);
  for (int s = 0; s < 16; ++s) EXPECT_EQ(lengths[s], 16u) << s;
  for (int s = 40; s < 256; ++s) EXPECT_EQ(lengths[s], 16u) << s;
  EXPECT_EQ(lengths[39], 2u);
  EXPECT_EQ(KraftSum(lengths), 65536u);
}

TEST(StaticHuffman, TreeWeighsTheBlockAndHangsShortCodesLast) {
  const Bytes text = dormant_test::TextBytes(5000, 3);
  u64 counts[256] = {};
  for (u8 c : text) ++counts[c];
  const std::vector<u32> lengths = PackageMergeLengths(counts, 256, 16);
  auto tree = BuildHuffmanTree(lengths, counts);
  ASSERT_TRUE(tree);
  // The root's weight is the sum of the raw counts, which is the block size.
  EXPECT_EQ(UpdateHuffmanWeights(*tree), text.size());
  // At each length, the smallest value has the highest code.
  const std::vector<u32> codes = HuffmanCodes(*tree, 256);
  for (u32 a = 0; a < 256; ++a) {
    for (u32 b = a + 1; b < 256; ++b) {
      if (lengths[a] == lengths[b]) {
        // Leaves are taken from the back of each level, and the last node has the most 1 bits, so
        // smaller values get higher codes.
        EXPECT_GT(codes[a], codes[b]);
      }
    }
  }
  // Lengths that are not a complete code give no tree.
  std::vector<u32> over = lengths;
  // Two 1-bit codes already fill the code space, so every other symbol finds no node left.
  over[0] = 1;
  over[1] = 1;
  EXPECT_FALSE(BuildHuffmanTree(over, counts));
  // 256 codes of 9 bits fill only half the space, 256 * 128 = 32768, so nodes are left over.
  std::vector<u32> under(256, 9);
  EXPECT_FALSE(BuildHuffmanTree(under, counts));
}

TEST(StaticHuffman, BlocksShrinkAndStayWithinTheBound) {
  HuffmanStatic huffman;
  EXPECT_EQ(huffman.GetMaxExpansion(0), 612u);
  // 6 * 1000 / 5 + 612 = 1812.
  EXPECT_EQ(huffman.GetMaxExpansion(1000), 1812u);
  const Bytes text = dormant_test::TextBytes(200000, 5);
  const Bytes random = dormant_test::RandomBytes(200000, 6);
  for (const Bytes* in : {&text, &random}) {
    Bytes out(huffman.GetMaxExpansion(in->size()));
    const std::optional<u64> coded = huffman.CompressBlock(in->data(), in->size(), out.data(),
                                                           out.size());
    ASSERT_TRUE(coded);
    if (in == &text) {
      EXPECT_LT(*coded, in->size() * 6 / 10);
    } else {
      // The bits take at most n + 224 bytes, plus the 132-byte head.
      EXPECT_LE(*coded, in->size() + 132 + 224);
    }
  }
}

// A frozen block: the coded form must keep decoding to the same bytes.
TEST(StaticHuffman, FrozenBlockDecodes) {
  const std::string text = "the coder, the context a";
  const std::string head =
      "1800000088888888888888888888888877777777757777777777777777777777777777777777777777777777"
      "7777777777777777776757777677776777777577777777777777777777777777777777777777777777777777"
      "7777777777777777777777777777777777777777777777777777777777777777777777777777777777777777";
  Bytes coded;
  // The head is written as hex, two characters per byte.
  for (size_t i = 0; i < head.size(); i += 2) {
    coded.push_back(static_cast<u8>(std::stoi(head.substr(i, 2), nullptr, 16)));
  }
  for (u8 b : {0xF7, 0xC7, 0xDF, 0xF9, 0xEF, 0x47, 0xF4, 0xC6, 0xD7, 0xFE, 0xF8, 0xFB, 0xFF, 0x3D,
               0xE6, 0xFD, 0xFA, 0x4F, 0xDF, 0xE9, 0x40}) {
    coded.push_back(b);
  }
  // The 132-byte head plus 21 bytes of code bits.
  ASSERT_EQ(coded.size(), 153u);
  HuffmanStatic huffman;
  Bytes back(text.size());
  ASSERT_EQ(huffman.DecompressBlock(coded.data(), coded.size(), back.data(), back.size()),
            text.size());
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
  Bytes again(huffman.GetMaxExpansion(text.size()));
  const Bytes in(text.begin(), text.end());
  // Re-encoding must give the same bytes, which holds the tree order and the bit packing fixed.
  ASSERT_EQ(huffman.CompressBlock(in.data(), in.size(), again.data(), again.size()), 153u);
  again.resize(153);
  EXPECT_EQ(again, coded);
}

TEST(StaticHuffman, DamagedBlocksFailOrStayInBounds) {
  HuffmanStatic huffman;
  const Bytes text = dormant_test::TextBytes(3000, 7);
  Bytes coded(huffman.GetMaxExpansion(text.size()));
  const u64 size = *huffman.CompressBlock(text.data(), text.size(), coded.data(), coded.size());
  coded.resize(size);
  Bytes back(text.size());
  // Cut blocks and blocks with a trailing byte are refused.
  for (u64 cut : {u64{0}, u64{3}, u64{131}, size / 2, size - 1}) {
    // Cuts of 0, 3 and 131 bytes are shorter than the 132-byte head; the others end the code bits
    // early.
    EXPECT_FALSE(huffman.DecompressBlock(coded.data(), cut, back.data(), back.size())) << cut;
  }
  Bytes longer = coded;
  longer.push_back(0);
  // The extra byte fails the check that the block ends in the byte holding the last code bit.
  EXPECT_FALSE(huffman.DecompressBlock(longer.data(), longer.size(), back.data(), back.size()));
  // A count above the room given is refused.
  EXPECT_FALSE(huffman.DecompressBlock(coded.data(), size, back.data(), back.size() - 1));
  // Every flipped byte either fails or decodes within the room given.
  for (u64 at = 0; at < size; ++at) {
    Bytes flipped = coded;
    // XOR with 0x21 changes two bits, so a flip in the head changes the count or two lengths.
    flipped[at] ^= 0x21;
    // 64 bytes past the text size leave room for a count that the flip has made larger.
    Bytes room(text.size() + 64);
    const std::optional<u64> n =
        huffman.DecompressBlock(flipped.data(), size, room.data(), room.size());
    if (n) {
      EXPECT_LE(*n, room.size());
    }
  }
}

}  // namespace
}  // namespace tcm
