// The fixed tables and the range coder's exact bytes.
#include <gtest/gtest.h>

#include "codecs/qelbin/cm_model.h"

namespace qelbin {
namespace {

// The stretch table must be antisymmetric, stretch[4095 - p] == -stretch[p], which forces both
// middle entries (2047 and 2048) to 0.
TEST(QelbinTables, StretchAndSquashTellingRows) {
  const auto& l = g_t.logistic;
  const std::pair<int, int> stretch[] = {{0, -2047},   {1, -2025},  {2, -1895}, {100, -943},
                                         {1000, -289}, {2047, 0},   {2048, 0},  {3000, 258},
                                         {4000, 956},  {4095, 2047}};
  for (auto [p, v] : stretch) EXPECT_EQ(l.stretch[p], v) << "stretch " << p;
  for (int p = 0; p < 4096; ++p) EXPECT_EQ(l.stretch[4095 - p], -l.stretch[p]) << p;
  const std::pair<int, int> squash[] = {{-2048, 32},   {-2047, 32},   {-1024, 1179}, {-512, 7812},
                                        {-256, 17625}, {-1, 32704},   {0, 32768},    {1, 32832},
                                        {256, 47911},  {1024, 64357}, {2047, 65504}};
  // Squash is indexed by d + 2048 for d in -2048..2047 and saturates at 32 and 65504.
  for (auto [d, v] : squash) EXPECT_EQ(l.squash[d + 2048], v) << "squash " << d;
  // The lower clamp ends exactly at index 100 and the upper one starts at 3996.
  EXPECT_EQ(l.squash[100], 32);
  EXPECT_GT(l.squash[101], 32);
  EXPECT_LT(l.squash[3995], 65504);
  EXPECT_EQ(l.squash[3996], 65504);
  // squash(-1703) + squash(1703) must not equal 65536, so a table built by mirroring one half
  // would fail this test.
  EXPECT_NE(l.squash[345] + l.squash[3751], 65536);
}

TEST(QelbinTables, RatesAndOpcodes) {
  const u8 rate[16] = {171, 102, 73, 57, 47, 39, 34, 30, 27, 24, 22, 20, 19, 18, 17, 16};
  // The sixteen rates fall from 171 to 16 as n grows.
  for (int n = 0; n < 16; ++n) EXPECT_EQ(g_t.rate[n], rate[n]);
  EXPECT_EQ(g_t.popcount[0xFF], 8);
  EXPECT_EQ(g_x86[0x05], 0x08);
  EXPECT_EQ(g_x86[0x26], 0x02);
  EXPECT_EQ(g_x86[0xC8], 0x24);
  EXPECT_EQ(g_x86[0xE8], 0x10);
  // 0x0F 0x84 keeps only kImm32, because the late loop overwrote its ModRM bit.
  EXPECT_EQ(g_x86[256 + 0x84], 0x10);
  EXPECT_EQ(g_x86[256 + 0x77], 0x00);
  EXPECT_EQ(g_x86[256 + 0xBA], 0x05);
  EXPECT_EQ(g_x86[256 + 0x10], 0x01);
}

// Encodes (bit, probability) pairs and returns the finished bytes.
std::vector<u8> Coded(const std::vector<std::pair<int, u32>>& bits) {
  qelrc::Encoder e(16);
  for (auto [b, p] : bits) e.Encode(b, p);
  e.finish();
  return std::vector<u8>(e.data(), e.data() + e.size());
}

TEST(QelbinRangeCoder, EmptyFinishIsOneWord) {
  // An empty stream still finishes with one little-endian word of value 1.
  EXPECT_EQ(Coded({}), (std::vector<u8>{1, 0, 0, 0}));
  const u8 word[4] = {1, 0, 0, 0};
  qelrc::Decoder d(word, word + 4);
  // The first word loads into the upper 32 bits of code, and the next read yields zeros because no
  // bytes remain.
  EXPECT_EQ(d.code(), u64{1} << 32);
  EXPECT_EQ(d.next32(), 0u);
}

TEST(QelbinRangeCoder, RoundTripsSkewedBitsAndGrows) {
  std::vector<std::pair<int, u32>> bits;
  u32 x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245 + 12345;
    // p lies in 1..16383, a 14-bit probability; flipping every seventh bit makes the coder pay for
    // surprises.
    const u32 p = 1 + (x >> 8) % 16383;
    // Bits that mostly agree with p, and some that go against it, so that
    // carries run through the written words.
    const int b = ((x >> 3) % 16384) < p ? 1 : 0;
    bits.push_back({i % 7 == 0 ? 1 - b : b, p});
  }
  const std::vector<u8> coded = Coded(bits);
  qelrc::Decoder d(coded.data(), coded.data() + coded.size());
  for (std::size_t i = 0; i < bits.size(); ++i)
    ASSERT_EQ(d.Decode(bits[i].second), bits[i].first) << i;
}

TEST(QelbinRangeCoder, ShortWordReadsAsZerosThenStops) {
  // Missing bytes read as zeros for the words a decoder may read ahead; a
  // decoder that wants more is past its payload and stops.
  const u8 data[6] = {1, 2, 3, 4, 5, 6};
  qelrc::Decoder d(data, data + 6);
  // Bytes 1..4 form the high word 0x04030201, and bytes 5, 6 padded with two zeros form the low
  // word 0x0605.
  EXPECT_EQ(d.code(), u64{0x04030201} << 32 | 0x0605);
  EXPECT_EQ(d.next32(), 0u);
  // One extra zero word may be read ahead; the read after that throws.
  EXPECT_THROW(d.next32(), std::runtime_error);
  qelrc::Decoder empty(nullptr, nullptr);
  EXPECT_THROW(empty.next32(), std::runtime_error);
}

}  // namespace
}  // namespace qelbin
