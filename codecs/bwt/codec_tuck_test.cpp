// Round trips and interface answers of the tuck codec.
#include "codecs/bwt/codec_tuck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codecs/bwt/tuck_block.h"

namespace vorn {
namespace {

// Builds n bytes of word text from a fixed seed, so every run gets the same input; the final
// resize may cut the last word short.
std::vector<u8> Text(std::size_t n) {
  static const char* kWords[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ",
                                 "lazy ", "dog", ".\n", "and ", "then ", "some ", "more "};
  std::mt19937 rng(7);
  std::vector<u8> out;
  while (out.size() < n) {
    const char* w = kWords[rng() % 13];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}

// Each byte is uniform over 0..alphabet-1, so alphabet 2 or 5 compresses while the default 256
// should not.
std::vector<u8> Random(std::size_t n, u32 seed, u32 alphabet = 256) {
  std::mt19937 rng(seed);
  std::vector<u8> out(n);
  for (auto& b : out) b = static_cast<u8>(rng() % alphabet);
  return out;
}

// Encodes and decodes; returns the coded size (0 when Encode declined).
std::size_t RoundTrip(const std::vector<u8>& data) {
  auto codec = MakeTuckCodec("tuck");
  // The 0xAB byte already in place checks that Encode appends after it and never overwrites it.
  std::vector<u8> coded = {0xAB};  // Encode appends
  if (!codec->Encode(data.data(), data.size(), BlockHint{}, coded)) {
    EXPECT_EQ(coded.size(), 1u);
    return 0;
  }
  EXPECT_EQ(coded[0], 0xAB);
  // The coded block's first byte must be 0.
  EXPECT_EQ(coded[1], 0x00);
  EXPECT_LT(coded.size() - 1, data.size());
  // Filling with 0x55 makes any byte Decode leaves unwritten show up as a mismatch.
  std::vector<u8> back(data.size(), 0x55);
  EXPECT_TRUE(codec->Decode(coded.data() + 1, coded.size() - 1, back.data(), back.size(), nullptr));
  EXPECT_TRUE(back == data);
  return coded.size() - 1;
}

TEST(TuckCodec, Answers) {
  auto codec = MakeTuckCodec("tuck");
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->Id(), 2);
  EXPECT_EQ(codec->Name(), "tuck");
  EXPECT_EQ(codec->MaxBlock(), 0x6400000u);
  // 1000 bytes at 13 bytes each plus a 32 MiB fixed part.
  EXPECT_EQ(codec->EncodeMemory(1000), 13000u + 0x2000000u);
  EXPECT_EQ(codec->DecodeMemory(nullptr, 0, 1000), 13000u + 0x2000000u);
  EXPECT_EQ(codec->Threads(), 1);
  EXPECT_EQ(codec->Speed(true), 8.0);
  // Only the exact name is accepted: a trailing space, other case or a prefix gives null.
  EXPECT_EQ(MakeTuckCodec("tuck "), nullptr);
  EXPECT_EQ(MakeTuckCodec("Tuck"), nullptr);
  EXPECT_EQ(MakeTuckCodec("tuc"), nullptr);
}

TEST(TuckCodec, RoundTripText) {
  for (std::size_t n : {50, 1000, 100000}) EXPECT_GT(RoundTrip(Text(n)), 0u) << n;
}

TEST(TuckCodec, RoundTripShapes) {
  // These tiny inputs may be declined; when they are not, the round trip is still checked.
  RoundTrip(std::vector<u8>(1, 'x'));
  RoundTrip(std::vector<u8>(2, 'x'));
  EXPECT_GT(RoundTrip(std::vector<u8>(5000, 'x')), 0u);
  EXPECT_GT(RoundTrip(std::vector<u8>(5000, 0)), 0u);
  EXPECT_GT(RoundTrip(Random(20000, 1, 2)), 0u);
  // Full-range random bytes do not shrink, so Encode declines and RoundTrip returns 0.
  EXPECT_EQ(RoundTrip(Random(20000, 2)), 0u);
  EXPECT_GT(RoundTrip(Random(20000, 3, 5)), 0u);
  for (u32 n = 1; n < 40; ++n) RoundTrip(Random(n, n, 3));
}

}  // namespace
}  // namespace vorn
