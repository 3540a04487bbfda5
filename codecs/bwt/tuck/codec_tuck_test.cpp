// Round trips and interface answers of the tuck codec.
#include "codecs/bwt/tuck/codec_tuck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <memory>
#include <iterator>
#include <vector>

#include "codecs/bwt/tuck/tuck_block.h"

namespace vorn {
namespace {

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

std::vector<u8> Random(std::size_t n, u32 seed, u32 alphabet = 256) {
  std::mt19937 rng(seed);
  std::vector<u8> out(n);
  for (auto& b : out) b = static_cast<u8>(rng() % alphabet);
  return out;
}

// Encodes and decodes; returns the coded size (0 when Encode declined).
std::size_t RoundTrip(const std::vector<u8>& data) {
  auto codec = MakeTuckCodec("tuck");
  std::vector<u8> coded = {0xAB};  // Encode appends
  if (!codec->Encode(data.data(), data.size(), BlockHint{}, coded)) {
    EXPECT_EQ(coded.size(), 1u);
    return 0;
  }
  EXPECT_EQ(coded[0], 0xAB);
  EXPECT_EQ(coded[1], 0x00);
  EXPECT_LT(coded.size() - 1, data.size());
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
  EXPECT_EQ(codec->EncodeMemory(1000), 13000u + 0x2000000u);
  EXPECT_EQ(codec->DecodeMemory(nullptr, 0, 1000), 13000u + 0x2000000u);
  EXPECT_EQ(codec->Threads(), 1);
  EXPECT_EQ(codec->Speed(true), 8.0);
  EXPECT_EQ(MakeTuckCodec("tuck "), nullptr);
  EXPECT_EQ(MakeTuckCodec("Tuck"), nullptr);
  EXPECT_EQ(MakeTuckCodec("tuc"), nullptr);
}

TEST(TuckCodec, RoundTripText) {
  for (std::size_t n : {50, 1000, 100000}) EXPECT_GT(RoundTrip(Text(n)), 0u) << n;
}

TEST(TuckCodec, RoundTripShapes) {
  RoundTrip(std::vector<u8>(1, 'x'));
  RoundTrip(std::vector<u8>(2, 'x'));
  EXPECT_GT(RoundTrip(std::vector<u8>(5000, 'x')), 0u);
  EXPECT_GT(RoundTrip(std::vector<u8>(5000, 0)), 0u);
  EXPECT_GT(RoundTrip(Random(20000, 1, 2)), 0u);
  EXPECT_EQ(RoundTrip(Random(20000, 2)), 0u);
  EXPECT_GT(RoundTrip(Random(20000, 3, 5)), 0u);
  for (u32 n = 1; n < 40; ++n) RoundTrip(Random(n, n, 3));
}

}  // namespace
}  // namespace vorn

namespace vorn {
namespace {

TEST(TuckCodec, EmptyAndOversizedBlocksFail) {
  auto codec = MakeTuckCodec("tuck");
  std::vector<u8> out = {1, 2, 3};
  const u8 byte = 0;
  EXPECT_FALSE(codec->Encode(&byte, 0, BlockHint{}, out));
  EXPECT_FALSE(codec->Encode(&byte, u64{1} << 30, BlockHint{}, out));
  EXPECT_EQ(out.size(), 3u);
  u8 dst[4];
  EXPECT_FALSE(codec->Decode(out.data(), out.size(), dst, 0, nullptr));
  EXPECT_FALSE(codec->Decode(out.data(), out.size(), dst, u64{1} << 30, nullptr));
}

TEST(TuckCodec, ALengthBeyondThePayloadFails) {
  // A real block decoded to far more bytes than its payload carries fails,
  // and nothing lands past the claimed length.
  auto codec = MakeTuckCodec("tuck");
  for (const std::vector<u8>& data : {Text(100000), Random(50000, 3, 16)}) {
    std::vector<u8> coded;
    ASSERT_TRUE(codec->Encode(data.data(), data.size(), BlockHint{}, coded));
    for (u64 claim : {u64{1} << 20, u64{16} << 20}) {
      std::vector<u8> out(claim + 64, 0x5A);
      EXPECT_FALSE(codec->Decode(coded.data(), coded.size(), out.data(), claim, nullptr)) << claim;
      EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(claim), out.end(),
                              [](u8 b) { return b == 0x5A; }));
    }
  }
}

TEST(TuckCodec, SamplingThreshold) {
  struct Case {
    u64 n;
    u32 rate, count;
  };
  const Case cases[] = {{1, 1u << 20, 1},           {(1u << 20) + 1, 1u << 20, 2},
                        {(1u << 24) - 1, 1u << 20, 16}, {1u << 24, 1u << 20, 16},
                        {(1u << 24) + 1, 1u << 20, 17}, {1u << 25, 1u << 21, 16},
                        {0x6400000, 1u << 23, 13}};
  for (const Case& c : cases) {
    EXPECT_EQ(tuck::SamplingRate(c.n), c.rate) << c.n;
    EXPECT_EQ(tuck::IndexCount(c.n), c.count) << c.n;
  }
  // Just past the threshold (17 indexes), with data that keeps the sort and
  // the parser cheap: one byte value but for a single other byte.
  std::vector<u8> data((1u << 24) + 1, 'a');
  data[data.size() / 3] = 'b';
  EXPECT_GT(RoundTrip(data), 0u);
}

// A text block with every byte of its coded form changed in turn (and a
// range of truncations) must decode to false or to some block, without
// reading or writing outside its buffers (run under the sanitizers).
TEST(TuckCodec, MutatedBlocksFailCleanly) {
  auto codec = MakeTuckCodec("tuck");
  const std::vector<u8> data = Text(3000);
  std::vector<u8> coded;
  ASSERT_TRUE(codec->Encode(data.data(), data.size(), BlockHint{}, coded));
  std::vector<u8> back(data.size());
  int rejected = 0;
  std::mt19937 rng(4);
  for (std::size_t i = 0; i < coded.size(); ++i) {
    for (u8 flip : {u8{0x01}, u8{0x80}, static_cast<u8>(1 + rng() % 255)}) {
      std::vector<u8> bad = coded;
      bad[i] ^= flip;
      // Exact-size heap copy so any overread is caught.
      std::unique_ptr<u8[]> exact(new u8[bad.size()]);
      std::memcpy(exact.get(), bad.data(), bad.size());
      if (!codec->Decode(exact.get(), bad.size(), back.data(), back.size(), nullptr)) {
        ++rejected;
      }
    }
  }
  for (std::size_t len = 0; len < coded.size(); ++len) {
    std::unique_ptr<u8[]> exact(new u8[len + 1]);
    std::memcpy(exact.get(), coded.data(), len);
    // The decoder never reads past the payload, and the flush ends with
    // bytes it does not need: a cut block fails or gives the block back.
    const bool ok = codec->Decode(exact.get(), len, back.data(), back.size(), nullptr);
    EXPECT_TRUE(!ok || (back == data && len + 4 >= coded.size())) << len;
  }
  EXPECT_GT(rejected, 0);
  // Several bytes at once, on blocks that take other paths of the parser
  // (many symbols, long repeats).
  std::vector<u8> mixed = Random(4000, 8);
  for (int i = 0; i < 4000; ++i) mixed.push_back(static_cast<u8>(i % 7 == 0 ? rng() : 'a' + i % 5));
  const std::vector<u8> text = Text(2000);
  mixed.insert(mixed.end(), text.begin(), text.end());
  mixed.insert(mixed.end(), text.begin(), text.end());
  coded.clear();
  ASSERT_TRUE(codec->Encode(mixed.data(), mixed.size(), BlockHint{}, coded));
  back.resize(mixed.size());
  for (int round = 0; round < 400; ++round) {
    std::vector<u8> bad = coded;
    for (int k = 0; k < 1 + round % 4; ++k) bad[rng() % bad.size()] ^= static_cast<u8>(1 + rng() % 255);
    std::unique_ptr<u8[]> exact(new u8[bad.size()]);
    std::memcpy(exact.get(), bad.data(), bad.size());
    codec->Decode(exact.get(), bad.size(), back.data(), back.size(), nullptr);
  }
  // Random payloads for several sizes.
  for (u32 seed = 0; seed < 200; ++seed) {
    const auto junk = Random(1 + seed % 64, seed);
    std::vector<u8> out(1 + seed * 37 % 5000);
    codec->Decode(junk.data(), junk.size(), out.data(), out.size(), nullptr);
  }
}

TEST(TuckCodec, SharedDecoderOnTwoThreads) {
  auto codec = MakeTuckCodec("tuck");
  const std::vector<u8> data = Text(200000);
  std::vector<u8> coded;
  ASSERT_TRUE(codec->Encode(data.data(), data.size(), BlockHint{}, coded));
  std::vector<u8> a(data.size()), b(data.size());
  bool ok_a = false, ok_b = false;
  std::thread t([&] { ok_a = codec->Decode(coded.data(), coded.size(), a.data(), a.size(), nullptr); });
  ok_b = codec->Decode(coded.data(), coded.size(), b.data(), b.size(), nullptr);
  t.join();
  EXPECT_TRUE(ok_a && ok_b);
  EXPECT_TRUE(a == data && b == data);
}

TEST(TuckCodec, RealFilesRoundTrip) {
  // Source code and a binary of this build stand in for text and
  // executables.
  for (const char* path : {VORN_SOURCE_DIR "/codecs/bwt/tuck/tuck_parser_split.h",
                           VORN_SOURCE_DIR "/CMakeLists.txt"}) {
    std::ifstream in(path, std::ios::binary);
    std::vector<u8> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(data.empty()) << path;
    EXPECT_GT(RoundTrip(data), 0u) << path;
  }
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::vector<u8> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  exe.resize(std::min<std::size_t>(exe.size(), 300000));
  EXPECT_GT(RoundTrip(exe), 0u);
}

}  // namespace
}  // namespace vorn
