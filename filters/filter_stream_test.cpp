// The streaming filter: every id gives the same bytes fed in one call or in
// pieces of any size, and decoding gives the input back.
#include "filters/filter_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "filters/qelbin_filters.h"

namespace vorn {
namespace {

// Drives a stream as its users do: unfinished bytes go back to the front
// of the work buffer; an empty call with last ends it.
std::vector<u8> Stream(u8 id, bool encode, const std::vector<u8>& in, std::mt19937& rng,
                       u64 max_piece) {
  FilterStream f;
  f.type = id;
  f.encode = encode;
  std::vector<u8> out, work;
  u64 at = 0;
  while (at < in.size()) {
    const u64 piece = std::min<u64>(in.size() - at, 1 + rng() % max_piece);
    work.insert(work.end(), in.begin() + at, in.begin() + at + piece);
    at += piece;
    const u64 done = f.Process(work.data(), work.size(), false);
    EXPECT_LE(done, work.size());
    out.insert(out.end(), work.begin(), work.begin() + done);
    work.erase(work.begin(), work.begin() + done);
  }
  EXPECT_EQ(f.Process(work.data(), work.size(), true), work.size());
  out.insert(out.end(), work.begin(), work.end());
  EXPECT_EQ(f.pos, in.size());
  return out;
}

std::vector<u8> Whole(u8 id, bool encode, std::vector<u8> d) {
  EXPECT_EQ(encode ? FilterEncode(id, d.data(), d.size()) : FilterDecode(id, d.data(), d.size()),
            d.size());
  return d;
}

std::vector<u8> Random(std::mt19937& rng, u64 n) {
  std::vector<u8> d(n);
  for (auto& b : d) b = u8(rng());
  return d;
}

// Data that hits every transform: call opcodes with near displacements,
// ARM and RISC-V patterns, a bitmap header, and runs of small values.
std::vector<u8> Structured(std::mt19937& rng, u64 n) {
  std::vector<u8> d(n);
  static const u8 kPatterns[][8] = {
      {0xE8, 0x10, 0x00, 0x00, 0x00}, {0xE9, 0xF0, 0xFF, 0xFF, 0xFF}, {0x48, 0x8B, 0x05, 0x20, 0, 0, 0},
      {0x10, 0x00, 0x00, 0xEB},       {0x00, 0xF0, 0x10, 0xF8},       {0x10, 0x00, 0x00, 0x94},
      {0x01, 0x00, 0x00, 0xB0},       {0xEF, 0x00, 0x40, 0x00},       {0x97, 0x00, 0x00, 0x00, 0x83, 0x80, 0x00, 0x00},
      {0x17, 0x31, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00},
  };
  for (u64 i = 0; i < n;) {
    const auto& p = kPatterns[rng() % 10];
    for (int k = 0; k < 8 && i < n; ++k) d[i++] = (k < 5 || p[k]) ? p[k] : u8(rng());
    const u64 gap = rng() % 12;
    for (u64 k = 0; k < gap && i < n; ++k) d[i++] = u8(rng() % 4);
  }
  if (n >= 54) {
    d[0] = 'B', d[1] = 'M', d[28] = 32, d[29] = 0;
  }
  return d;
}

TEST(FilterName, Table) {
  EXPECT_STREQ(FilterName(0), "none");
  EXPECT_STREQ(FilterName(3), ".NET");
  EXPECT_STREQ(FilterName(11), "riscv");
  EXPECT_STREQ(FilterName(12), "xlsx");
  EXPECT_STREQ(FilterName(13), "jpeg");
  EXPECT_STREQ(FilterName(14), "unknown");
  EXPECT_STREQ(FilterName(255), "unknown");
}

TEST(FilterStream, WholeFileIdsPassThrough) {
  std::mt19937 rng(1);
  auto d = Random(rng, 5000);
  for (u8 id : {0, 3, 12, 13, 14, 200}) {
    auto copy = d;
    FilterStream f;
    f.type = id;
    EXPECT_EQ(f.Process(copy.data(), copy.size(), false), copy.size());
    EXPECT_EQ(copy, d);
    qelbin::filter_x86_encode_at(id, copy.data(), copy.size(), 77);
    EXPECT_EQ(copy, d);
  }
}

TEST(FilterStream, PiecesGiveTheSameBytesForEveryFilter) {
  std::mt19937 rng(42);
  const u64 sizes[] = {0, 1, 7, 53, 54, 55, 4095, 4096, 4097, 70000, 140000};
  for (u8 id = 0; id <= 13; ++id) {
    for (u64 n : sizes) {
      for (int kind = 0; kind < 2; ++kind) {
        auto in = kind ? Structured(rng, n) : Random(rng, n);
        const auto encoded = Whole(id, true, in);
        const u64 piece = n < 100 ? 3 : 9000;
        ASSERT_EQ(Stream(id, true, in, rng, piece), encoded) << int(id) << " n=" << n;
        // The decoder may cut the stream differently from the encoder.
        ASSERT_EQ(Stream(id, false, encoded, rng, piece * 2 + 1), in) << int(id) << " n=" << n;
        ASSERT_EQ(Whole(id, false, encoded), in) << int(id) << " n=" << n;
      }
    }
  }
}

TEST(FilterStream, OneBytePiecesOfRealCode) {
  std::ifstream f("/usr/bin/env", std::ios::binary);
  std::vector<u8> code((std::istreambuf_iterator<char>(f)), {});
  if (code.size() < 4096) GTEST_SKIP() << "no /usr/bin/env";
  code.resize(std::min<size_t>(code.size(), 40000));
  std::mt19937 rng(5);
  for (u8 id : {1, 2}) {
    const auto encoded = Whole(id, true, code);
    EXPECT_NE(encoded, code);
    EXPECT_EQ(Stream(id, true, code, rng, 1), encoded);
    EXPECT_EQ(Stream(id, false, encoded, rng, 1), code);
  }
}

TEST(FilterStream, QelbinFaceMatchesTheStreamAtAnyPosition) {
  std::mt19937 rng(9);
  for (u8 id : {1, 2, 4, 5, 6, 7, 8, 9, 10, 11}) {
    auto in = Structured(rng, 9000);
    auto a = in;
    qelbin::filter_x86_encode(id, a.data(), a.size());
    EXPECT_EQ(a, Whole(id, true, in)) << int(id);
    qelbin::filter_x86_decode(id, a.data(), a.size());
    EXPECT_EQ(a, in) << int(id);
    const u64 start = 4096 + 4;  // aligned for ARM, even for Thumb and RISC-V
    auto b = in;
    qelbin::filter_x86_encode_at(id, b.data(), b.size(), start);
    qelbin::filter_x86_decode_at(id, b.data(), b.size(), start);
    EXPECT_EQ(b, in) << int(id);
  }
}

}  // namespace
}  // namespace vorn
