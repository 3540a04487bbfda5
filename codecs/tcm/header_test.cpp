/*
 * Tests for the header class `Algorithm`, which is built from `CompressionOptions` and a `Profile`
 * or parsed from a stream. The tests pin the exact bytes it writes and how options become an
 * algorithm type, a filter, LZP and line-wrap flags. They also check the wmix entry count derived
 * from a memory budget, parsing of hand-made headers, rejection of truncated input and which types
 * yield a compressor. The round-trip test writes a header, reads it back and rewrites it,
 * requiring identical bytes. A last test checks that `Store` copies no more than its limit.
 */
#include "codecs/tcm/header.h"

#include <gtest/gtest.h>

namespace tcm {
namespace {

// Serializes the header into a fresh vector, so the tests compare raw bytes.
std::vector<u8> HeaderBytes(const Algorithm& a) {
  std::vector<u8> v;
  WriteVectorStream s(&v);
  a.write(&s);
  return v;
}

// The mem_level of 6 fixed here is the first byte of every header in `EncoderHeadersAreExact`.
CompressionOptions Options(int level, int filter, int max_mode) {
  CompressionOptions o;
  o.mem_level = 6;
  o.level = static_cast<CompLevel>(level);
  o.filter = filter;
  o.lzp = 0;
  o.line_wrap = 1;
  o.max_mode = max_mode;
  return o;
}

// At level 5, text and binary differ only in bytes 3 and 4, while max_mode 1 and 2 move byte 1,
// the type, from 6 to 9 and 10.
TEST(TcmHeader, EncoderHeadersAreExact) {
  EXPECT_EQ(HeaderBytes(Algorithm(Options(5, 0, 0), Profile::kText)),
            (std::vector<u8>{6, 6, 1, 0x40, 0, 0xA0, 0xC2, 0x1E}));
  EXPECT_EQ(HeaderBytes(Algorithm(Options(5, 0, 0), Profile::kBinary)),
            (std::vector<u8>{6, 6, 1, 0, 1, 0xA0, 0xC2, 0x1E}));
  EXPECT_EQ(HeaderBytes(Algorithm(Options(5, 0, 1), Profile::kText))[1], 9);
  EXPECT_EQ(HeaderBytes(Algorithm(Options(5, 0, 2), Profile::kText))[1], 10);
}

TEST(TcmHeader, OptionsMapToTypesAndFilters) {
  const Algorithm max_text(Options(5, kFilterAutomatic, 1), Profile::kText);
  EXPECT_EQ(max_text.algorithm_type(), 9);
  EXPECT_EQ(max_text.filter(), kFilterNone);  // the dictionary default is dropped
  const Algorithm max_binary(Options(5, kFilterAutomatic, 1), Profile::kBinary);
  EXPECT_EQ(max_binary.algorithm_type(), 9);
  EXPECT_EQ(max_binary.filter(), kFilterX86);
  const Algorithm wmix(Options(5, kFilterWmixDictionary, 2), Profile::kText);
  EXPECT_EQ(wmix.algorithm_type(), 6);
  // The wave profile ignores the level: every level gives type 1 with LZP off.
  for (int level = 0; level <= 6; ++level) {
    const Algorithm wave(Options(level, kFilterAutomatic, 0), Profile::kWave);
    EXPECT_EQ(wave.algorithm_type(), 1);
    EXPECT_FALSE(wave.lzp());
  }
  // Type 1 is skipped here because wave uses it, so level 1 maps to type 2.
  const int types[] = {0, 2, 3, 4, 5, 6, 7};
  for (int level = 0; level <= 6; ++level) {
    EXPECT_EQ(Algorithm(Options(level, 0, 0), Profile::kSimple).algorithm_type(), types[level]);
  }
  // An lzp setting of 2 at level 4 still leaves lzp() false, and line_wrap 2 turns on both
  // line_wrap() and line_wrap_unlimited().
  CompressionOptions off = Options(4, 0, 0);
  off.lzp = 2;
  EXPECT_FALSE(Algorithm(off, Profile::kText).lzp());
  off.line_wrap = 2;
  const Algorithm always(off, Profile::kBinary);
  EXPECT_TRUE(always.line_wrap());
  EXPECT_TRUE(always.line_wrap_unlimited());
}

TEST(TcmHeader, WmixEntriesFollowTheBudget) {
  CompressionOptions o = Options(5, 0, 0);
  // The cases imply one entry per 2304 bytes above base, rounded down. Base itself and base + 4607
  // both give 1, a 2^32-entry budget saturates at 0xFFFFFFFF, and a budget of 0 gives 500000.
  const u64 base = (u64{3686400} << 6) + 805306368;
  const std::pair<u64, u32> cases[] = {{0, 500000}, {base, 1}, {base + 4607, 1},
                                       {base + 2304 * 1000, 1000}, {base + (u64{2304} << 32), 0xFFFFFFFFu}};
  for (const auto& [budget, entries] : cases) {
    o.wmix_memory = budget;
    EXPECT_EQ(Algorithm(o, Profile::kText).wmix_entries(), entries) << budget;
  }
}

TEST(TcmHeader, ReadsEveryField) {
  // The last five bytes are the LEB128 form of 0xFFFFFFFF, the wmix entry count.
  const u8 bytes[] = {0, 7, 5, 3, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  ReadMemoryStream in(bytes, bytes + sizeof bytes);
  const Algorithm a(&in);
  EXPECT_EQ(a.mem_level(), 0);
  EXPECT_EQ(a.algorithm_type(), 7);
  EXPECT_TRUE(a.lzp());
  EXPECT_EQ(a.filter(), 3);
  EXPECT_FALSE(a.line_wrap());
  EXPECT_EQ(a.profile(), Profile::kSimple);
  EXPECT_EQ(a.wmix_entries(), 0xFFFFFFFFu);
  EXPECT_EQ(Algorithm::CmInputs(a.algorithm_type(), a.filter()), 6);

  // Memory level 11 is accepted here, while level 12 yields no compressor in `CompressorsByType`.
  const u8 flags[] = {11, 6, 0, 0xC2, 1, 0};
  ReadMemoryStream in2(flags, flags + sizeof flags);
  const Algorithm b(&in2);
  EXPECT_EQ(b.filter(), kFilterX86);
  EXPECT_TRUE(b.line_wrap());
  EXPECT_TRUE(b.fixed_state_maps());
  EXPECT_FALSE(b.lzp());
}

TEST(TcmHeader, WriteThenReadRoundTrips) {
  for (int level = 0; level <= 6; ++level) {
    for (Profile p : {Profile::kText, Profile::kBinary, Profile::kWave, Profile::kSimple}) {
      for (int mode = 0; mode <= 2; ++mode) {
        CompressionOptions o = Options(level, kFilterAutomatic, mode);
        // The budget differs per level, so the wmix entry count is exercised across the round
        // trip.
        o.wmix_memory = (u64{3686400} << 6) + 805306368 + 2304 * static_cast<u64>(level * 12345 + 1);
        Algorithm a(o, p);
        a.set_fixed_state_maps(level == 5);
        const std::vector<u8> v = HeaderBytes(a);
        ReadMemoryStream in(v.data(), v.data() + v.size());
        const Algorithm b(&in);
        EXPECT_EQ(HeaderBytes(b), v);
        // The reader must stop exactly at the end of the header and consume nothing past it.
        EXPECT_EQ(in.tell(), v.size());
        EXPECT_EQ(b.wmix_entries(), a.wmix_entries());
      }
    }
  }
}

TEST(TcmHeader, TruncatedHeadersFail) {
  const u8 bytes[] = {6, 6, 1, 0x40, 0, 0xA0, 0xC2, 0x1E};
  // Every proper prefix of a valid header, from 0 to 7 bytes, must throw.
  for (size_t n = 0; n < sizeof bytes; ++n) {
    ReadMemoryStream in(bytes, bytes + n);
    EXPECT_THROW(Algorithm a(&in), Failure) << n;
  }
  // Twenty continuation bytes make a LEB128 that never ends inside any allowed length.
  std::vector<u8> endless = {6, 6, 1, 0, 0};
  endless.insert(endless.end(), 20, 0x80);
  ReadMemoryStream in(endless.data(), endless.data() + endless.size());
  EXPECT_THROW(Algorithm a(&in), Failure);
}

TEST(TcmHeader, CompressorsByType) {
  const ByteFrequencies none;
  auto make = [&](std::vector<u8> bytes) {
    ReadMemoryStream in(bytes.data(), bytes.data() + bytes.size());
    // The call passes empty frequencies and an unlimited budget, so only the type and memory level
    // decide the result.
    return Algorithm(&in).CreateCompressor(none, ~u64{0});
  };
  EXPECT_NE(make({6, 0, 0, 0, 1, 0}), nullptr);   // store
  EXPECT_NE(make({6, 1, 0, 0, 2, 0}), nullptr);   // wave
  EXPECT_EQ(make({6, 8, 0, 0, 1, 0}), nullptr);   // no model has type 8
  EXPECT_EQ(make({6, 11, 0, 0, 1, 0}), nullptr);
  EXPECT_EQ(make({6, 255, 0, 0, 1, 0}), nullptr);
  EXPECT_EQ(make({12, 6, 0, 0, 1, 0}), nullptr);  // a memory level the encoder never writes
  EXPECT_EQ(Algorithm::CmInputs(6, kFilterWmixDictionary), 15);
  EXPECT_EQ(Algorithm::CmInputs(10, kFilterNone), 14);
  EXPECT_EQ(Algorithm::CmInputs(1, kFilterNone), 0);
}

// 20000 input bytes with a limit of 12345: the output must be exactly the first 12345.
TEST(TcmStore, CopiesAtMostMax) {
  std::vector<u8> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u8>(i * 7);
  std::vector<u8> out;
  ReadMemoryStream in(data.data(), data.data() + data.size());
  WriteVectorStream sink(&out);
  Store().compress(&in, &sink, 12345);
  EXPECT_EQ(out, std::vector<u8>(data.begin(), data.begin() + 12345));
}

}  // namespace
}  // namespace tcm
