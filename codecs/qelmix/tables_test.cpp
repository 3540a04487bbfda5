// The exact values of the fixed tables, the range coder and the code
// trees: every one of them is part of the stream format.
#include "codecs/qelmix/tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "codecs/qelmix/code_tree.h"
#include "codecs/qelmix/context.h"
#include "codecs/qelmix/range_coder.h"

namespace qelmix {
namespace {

class Tables : public ::testing::Test {
 protected:
  // Every test here reads the global tables, so they are built first.
  void SetUp() override { EnsureTables(); }
};

TEST_F(Tables, SquashAndStretch) {
  const struct {
    int index, value;
  } sq[] = {{0, 1}, {1360, 1}, {4096, 32768}, {4097, 32832}, {4352, 47911}, {5120, 64357}, {6832, 65535}, {8191, 65535}};
  for (const auto& c : sq) EXPECT_EQ(g_sq16[c.index], c.value) << c.index;
  EXPECT_GT(g_sq16[1361], 1);
  const struct {
    int index, value;
  } st[] = {{0, -2047}, {1, -2047}, {2, -1952}, {1024, -281}, {2047, 0}, {2048, 0}, {2049, 0}, {3072, 281}, {4094, 1952}, {4095, 2047}};
  for (const auto& c : st) EXPECT_EQ(g_st[c.index], c.value) << c.index;
}

TEST_F(Tables, CostsRatesAndStates) {
  const struct {
    int k, cost;
  } bc[] = {{0, 3072}, {1, 3072}, {2, 2816}, {3, 2666}, {81, 1449}, {1024, 512}, {2048, 256}, {3072, 106}, {4095, 0}};
  for (const auto& c : bc) EXPECT_EQ(g_bcost[c.k], c.cost) << c.k;
  // The rates are integer quotients: 131072 / 3 = 43690, 131072 / 511 = 256, 131072 / 513 = 255
  // and 131072 / 2049 = 63.
  EXPECT_EQ(g_rec16[0], 43690);
  EXPECT_EQ(g_rec16[254], 256);
  EXPECT_EQ(g_rec16[255], 255);
  EXPECT_EQ(g_rec16[1023], 63);
  const struct {
    int s, a, b, c;
  } sr[] = {{0, 0, 0, 256}, {1, -281, -281, 0}, {2, 281, 281, 0}, {4, 0, 0, 0}, {252, 1130, 1130, 0}};
  for (const auto& c : sr) {
    EXPECT_EQ(g_sr[c.s][0], c.a);
    EXPECT_EQ(g_sr[c.s][1], c.b);
    EXPECT_EQ(g_sr[c.s][2], c.c);
  }
  EXPECT_EQ(Log2Fixed(2), 65536u);
  EXPECT_EQ(Log2Fixed(3), 103872u);
  EXPECT_EQ(Log2Fixed(10), 217705u);
  // 65536 = 2^16 gives 16 * 65536. Non-powers check the fraction bits: 3 gives 103872.
  EXPECT_EQ(Log2Fixed(65536), 1048576u);
}

TEST_F(Tables, StateTableIsTheSharedData) {
  // Compares the compiled state table row by row with the shared text file, skipping blank and '#'
  // lines. The column sums are a second check that all 256 rows match.
  std::ifstream f(VORN_SOURCE_DIR "/../shared/data/bit-history-states.txt");
  if (!f) GTEST_SKIP() << "needs ../shared (data/bit-history-states.txt) beside the source tree";
  std::string line;
  int row = 0;
  long sums[4] = {};
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    for (int k = 0; k < 4; ++k) {
      int v;
      in >> v;
      EXPECT_EQ(kQelState[row][k], v) << row;
      sums[k] += kQelState[row][k];
    }
    ++row;
  }
  EXPECT_EQ(row, 256);
  EXPECT_EQ(sums[0], 27512);
  EXPECT_EQ(sums[1], 27747);
  EXPECT_EQ(sums[2], 2095);
  EXPECT_EQ(sums[3], 2095);
}

TEST_F(Tables, StateMapLearning) {
  StateMap m;
  m.Reset();
  // One update from one half with rate 43690: 2^21 + ((2^22 - 2^21) * 43690 >> 16) = 2^21 +
  // 1398080 = 3495232, and the count becomes 1. Its 12-bit probability 3495232 >> 10 = 3413 has
  // stretch 412.
  m.update(0, 1);
  EXPECT_EQ(m.e[0].packed >> 10, 3495232u);
  EXPECT_EQ(m.e[0].packed & 1023, 1u);
  EXPECT_EQ(m.Stretch(0), 412);
  // The probability stays within its bounds and the count at 255.
  for (int i = 0; i < 300; ++i) m.update(1, 1);
  // 300 updates go past the count cap, which holds at 255.
  EXPECT_EQ(m.e[1].packed & 1023, 255u);
  m.e[1].packed = 4193280u << 10 | 255;
  m.update(1, 1);
  EXPECT_EQ(m.e[1].packed >> 10, 4193280u);
  m.e[2].packed = 1024u << 10 | 255;
  m.update(2, 0);
  EXPECT_EQ(m.e[2].packed >> 10, 1024u);
}

TEST(RangeCoder, EmptyStreamAndCarries) {
  {
    // An encoder with nothing encoded still finishes to four bytes, {1, 0, 0, 0}.
    turborc::Encoder<16> e(0);
    e.finish();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(std::vector<u8>(e.data(), e.data() + 4), (std::vector<u8>{1, 0, 0, 0}));
  }
  // Narrowest splits, long runs (carries through many words), a growing
  // buffer from capacity 0: all decode back.
  std::vector<std::pair<int, u32>> bits;
  u32 seed = 1;
  for (int i = 0; i < 200000; ++i) {
    // A fixed LCG seed makes the sequence the same every run. A quarter of the bits use p = 1 and
    // a quarter p = 65535, the extremes of the 16-bit range; the rest use random bits and
    // probabilities.
    seed = seed * 1103515245 + 12345;
    const int kind = (seed >> 16) % 4;
    if (kind == 0) bits.push_back({1, 1});
    else if (kind == 1) bits.push_back({0, 65535});
    else bits.push_back({static_cast<int>((seed >> 8) & 1), 1 + (seed >> 9) % 65535});
  }
  turborc::Encoder<16> e(0);
  for (auto [b, p] : bits) e.encode(b, p);
  e.finish();
  turborc::Decoder<16> d(e.data(), e.size());
  // Decodes in the same order with the same probabilities, stopping at the first mismatch.
  for (size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(d.decode(bits[i].second), bits[i].first) << i;
}

TEST(RangeCoder, ShortInputsReadAsZerosThenStop) {
  // Missing bytes read as zeros for the words a decoder may read ahead; a
  // decoder that wants more is past its payload and stops.
  const u8 five[5] = {1, 2, 3, 4, 5};
  turborc::Decoder<16> d(five, 5);
  EXPECT_EQ(d.next32(), 0u);  // the fifth byte went into the second word
  EXPECT_THROW(d.next32(), std::runtime_error);
  turborc::Decoder<16> empty(nullptr, 0);
  EXPECT_THROW(empty.next32(), std::runtime_error);
}

TEST(CodeTree, ExamplesOfTheBuilders) {
  u64 counts[256] = {};
  counts[0] = 5, counts[1] = 5, counts[2] = 10;
  // Counts 5, 5 and 10 give the most frequent byte, 2, a 1-bit code and bytes 0 and 1 two bits
  // each. Byte 2 gets code 0 and bytes 0 and 1 get 10 and 11. In the child table, 0x100 | 2
  // appears where a byte is reached and 2 where the walk goes on to another node.
  const auto h = huffman_lengths(counts);
  EXPECT_EQ(h[0], 2);
  EXPECT_EQ(h[1], 2);
  EXPECT_EQ(h[2], 1);
  const Tree t(h.data(), false);
  EXPECT_EQ(t.code[0], 2u);
  EXPECT_EQ(t.code[1], 3u);
  EXPECT_EQ(t.code[2], 0u);
  EXPECT_EQ(t.child[1][0], 0x100 | 2);
  EXPECT_EQ(t.child[1][1], 2);

  counts[0] = 1, counts[1] = 1, counts[2] = 2;
  // The same lengths in the alphabetic tree assign codes in byte order: byte 0 gets 00, byte 1
  // gets 01 and byte 2 gets 1.
  const auto a = alphabetic_lengths(counts);
  EXPECT_EQ(a[0], 2);
  EXPECT_EQ(a[1], 2);
  EXPECT_EQ(a[2], 1);
  const Tree ta(a.data(), true);
  EXPECT_EQ(ta.code[0], 0u);
  EXPECT_EQ(ta.code[1], 1u);
  EXPECT_EQ(ta.code[2], 1u);

  u64 one[256] = {};
  one[5] = 9;
  // With only byte 5 counted, byte 0 also gets length 1, so the tree is still full.
  const auto o = huffman_lengths(one);
  EXPECT_EQ(o[0], 1);
  EXPECT_EQ(o[5], 1);

  u64 fib[256] = {};
  fib[0] = fib[1] = 1;
  for (int i = 2; i < 26; ++i) fib[i] = fib[i - 1] + fib[i - 2];
  // Fibonacci counts over 26 bytes would need a 25-bit code without a length limit. The expected
  // longest length is 13.
  const auto f = huffman_lengths(fib);
  EXPECT_EQ(*std::max_element(f.begin(), f.end()), 13);
}

TEST(CodeTree, BadLengthsAreRefused) {
  const struct {
    std::vector<std::pair<int, int>> lengths;  // byte, length
    const char* message;
  } cases[] = {
      {{{0, 1}, {1, 2}}, "code tree: not full"},
      {{{0, 1}, {1, 1}, {2, 1}}, "code tree: codes collide"},
      {{}, "code tree: not full"},
  };
  for (const auto& c : cases) {
    u8 l[256] = {};
    for (auto [b, n] : c.lengths) l[b] = static_cast<u8>(n);
    for (bool alphabetic : {false, true}) {
      try {
        Tree t(l, alphabetic);
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
  u8 two[256] = {};
  // Two bytes of length 1 in the alphabetic tree: the lower byte takes branch 0, the higher branch
  // 1.
  two[7] = two[9] = 1;
  const Tree t(two, true);
  EXPECT_EQ(t.child[1][0], 0x100 | 7);
  EXPECT_EQ(t.child[1][1], 0x100 | 9);
}

TEST(Context, HistoryAndBrackets) {
  Hist h;
  // "ab " and "AB  " leave the same previous word, so case does not change it, and a space after a
  // space does not change it either. The current word is 0 after a space.
  for (u8 c : std::string("ab ")) advance(h, c);
  const u64 ab = h.prev_word;
  EXPECT_EQ(h.word, 0u);
  Hist g;
  for (u8 c : std::string("AB  ")) advance(g, c);
  EXPECT_EQ(g.prev_word, ab);
  Hist b;
  // Bracket depth stops at 16. A closing bracket that does not match resets it to 0, and the count
  // since the last bracket stops at 255.
  for (int i = 0; i < 17; ++i) advance(b, '(');
  EXPECT_EQ(b.depth, 16);
  Hist m;
  for (u8 c : std::string("([)")) advance(m, c);
  EXPECT_EQ(m.depth, 0);
  Hist s;
  for (int i = 0; i < 300; ++i) advance(s, 'x');
  EXPECT_EQ(s.since_bracket, 255);
  Hist shape;
  for (u8 c : std::string("Hello, world 42!!")) advance(shape, c);
  EXPECT_EQ(shape.shape, 0x612C206120302121ull);
}

}  // namespace
}  // namespace qelmix
