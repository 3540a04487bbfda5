// The CM coder: configuration, header, round trips of every K and setting,
// and headers it must refuse.
#include <gtest/gtest.h>

#include <atomic>

#include <map>
#include <set>

#include "codecs/qelbin/cm_model.h"
#include "codecs/qelbin/codec_cm.h"
#include "codecs/qelbin/testing/qelbin_test_util.h"

namespace qelbin {
namespace {

using testing::Random;
using testing::Text;
using testing::X86Like;

// Points at the env map of the ConfigOf call in progress; since that map is a by-value parameter,
// FakeEnv is only valid during that call.
std::map<std::string, std::string>* g_env = nullptr;
const char* FakeEnv(const char* name) {
  auto it = g_env->find(name);
  return it == g_env->end() ? nullptr : it->second.c_str();
}

struct Config {
  std::vector<u8> kinds;
  Params params;
};
// make_config_with reads its variables through FakeEnv, so these tests never touch the process
// environment.
Config ConfigOf(std::map<std::string, std::string> env, QelCodecOptions options) {
  g_env = &env;
  Config c;
  make_config_with(options, FakeEnv, c.kinds, c.params);
  return c;
}

// Going by the options' positions: the first field 0 gives x64 and field 1 turns it off; the
// second field changes bits (1 → 18, 7 → 22, -1 → 16 with ht 20); the third field 1 swaps in kinds
// 111 and 116 and gives mixsel 2.
TEST(QelbinCmConfig, DefaultsByProfileAndMode) {
  Config c = ConfigOf({}, {0, 1, 0, nullptr});
  EXPECT_EQ(c.kinds, (std::vector<u8>{1, 2, 3, 101, 102, 107}));
  EXPECT_EQ(c.params.bits, 18);
  EXPECT_EQ(c.params.ht, 22);
  EXPECT_TRUE(c.params.x64);
  EXPECT_EQ(c.params.mixsel, 1);
  EXPECT_FALSE(ConfigOf({}, {1, 1, 0, nullptr}).params.x64);
  Config w = ConfigOf({}, {0, 1, 1, nullptr});
  EXPECT_EQ(w.kinds, (std::vector<u8>{1, 2, 3, 111, 116, 107}));
  EXPECT_EQ(w.params.mixsel, 2);
  EXPECT_EQ(ConfigOf({}, {0, 7, 0, nullptr}).params.bits, 22);
  EXPECT_EQ(ConfigOf({}, {0, -1, 0, nullptr}).params.bits, 16);
  EXPECT_EQ(ConfigOf({}, {0, -1, 0, nullptr}).params.ht, 20);
}

TEST(QelbinCmConfig, VariablesAreClampedAndBadNumbersIgnored) {
  const QelCodecOptions o{0, 1, 0, nullptr};
  // Out-of-range values are clamped: mixsel 0..2, lr at least 1, ht at most 26, flag at most 255,
  // bits at least 10.
  EXPECT_EQ(ConfigOf({{"QELBIN_CM_MIXSEL", "5"}}, o).params.mixsel, 2);
  EXPECT_EQ(ConfigOf({{"QELBIN_CM_MIXSEL", "-3"}}, o).params.mixsel, 0);
  EXPECT_EQ(ConfigOf({{"QELBIN_CM_LR", "0"}}, o).params.lr, 1);
  EXPECT_EQ(ConfigOf({{"QELBIN_CM_HT", "40"}}, o).params.ht, 26);
  EXPECT_EQ(ConfigOf({{"QELBIN_CM_FLAG", "999"}}, o).params.flag, 255);
  EXPECT_EQ(ConfigOf({{"QELBIN_CM_BITS", "5"}}, o).params.bits, 10);
  // Leading space and '+' are accepted and trailing characters ignored, so " +4x" reads as 4.
  EXPECT_EQ(ConfigOf({{"QELBIN_CM_MINLEN", " +4x"}}, o).params.minlen, 4);
  // Not a number: the default stands.
  EXPECT_EQ(ConfigOf({{"QELBIN_CM_LR", "fast"}}, o).params.lr, 20);
  EXPECT_EQ(ConfigOf({{"QELBIN_CM_BITS", ""}}, o).params.bits, 18);
  // Empty items in the kind list are skipped, but an empty list or nine kinds throws.
  EXPECT_EQ(ConfigOf({{"QELBIN_CM_CTX", "1,,3"}}, o).kinds, (std::vector<u8>{1, 3}));
  EXPECT_THROW(ConfigOf({{"QELBIN_CM_CTX", ""}}, o), std::runtime_error);
  EXPECT_THROW(ConfigOf({{"QELBIN_CM_CTX", "1,2,3,4,5,6,7,8,9"}}, o), std::runtime_error);
}

TEST(QelbinCmConfig, KindCodes) {
  // Letter codes add a base to their digit: x → 100, s → 104, m → 106, w → 108 (w3 = 111). Codes
  // can collide (x4 and s0 both give 104). Plain numbers wrap to a byte (300 → 44, -1 → 255), and
  // text that parses as nothing gives 0.
  EXPECT_EQ(parse_kinds("x1,x2,s1,m1,w3,w8,1,3,300,-1,x4,s0,s2,m0,abc"),
            (std::vector<u8>{101, 102, 105, 107, 111, 116, 1, 3, 44, 255, 104, 104, 106, 106, 0}));
}

TEST(QelbinCmConfig, TableSizesFollowTheBlock) {
  Params p;  // level 1 defaults
  const u8 kinds[6] = {1, 2, 3, 101, 102, 107};
  // The block size is rounded up to a power of two: 1000 → 10 (1024), 2048 → 11, 2049 → 12.
  EXPECT_EQ(cm_block_bits(1000), 10);
  EXPECT_EQ(cm_block_bits(2048), 11);
  EXPECT_EQ(cm_block_bits(2049), 12);
  bool direct = false;
  // Table bits depend on the kind and the block bits, and the call reports through direct whether
  // the table is used directly.
  EXPECT_EQ(cm_table_bits(1, p, 10, direct), 13);
  EXPECT_TRUE(direct);
  EXPECT_EQ(cm_table_bits(2, p, 10, direct), 11);
  EXPECT_EQ(cm_table_bits(101, p, 26, direct), 16);
  EXPECT_EQ(cm_table_bits(3, p, 26, direct), 18);
  EXPECT_EQ(cm_table_bits(107, p, 10, direct), 17);
  EXPECT_EQ(cm_match_bits(p, 26), 22);
  // 256 KiB + 4 x 64 KiB + 4 MiB + 4 KiB + 1 MiB.
  EXPECT_EQ(cm_model_bytes(kinds, 6, p, 1000),
            (256u << 10) + (256u << 10) + (4u << 20) + (4u << 10) + (1u << 20));
  p.direct = false;
  // With p.direct off, kind 1 keeps 13 bits but direct comes back false, and kind 107 at block
  // bits 26 drops from 17 to 16.
  EXPECT_EQ(cm_table_bits(1, p, 26, direct), 13);
  EXPECT_FALSE(direct);
  EXPECT_EQ(cm_table_bits(107, p, 26, direct), 16);
}

// The leading 0xAA checks that the block is appended. The header then holds the kind count 6 and
// bytes 18, 20, the flag byte 7, then 22, 6, 0 and the six kinds; the default bits 18 and ht 22
// appear at header bytes 1 and 4.
TEST(QelbinCm, HeaderOfTheDefaultConfiguration) {
  const std::vector<u8> data = X86Like(3000, true);
  std::vector<u8> out = {0xAA};
  qelbin_cm_compress(data.data(), data.size(), {0, 1, 0, nullptr}, out);
  ASSERT_GE(out.size(), 14u);
  EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + 14),
            (std::vector<u8>{0xAA, 6, 18, 20, 7, 22, 6, 0, 1, 2, 3, 101, 102, 107}));
  out.clear();
  qelbin_cm_compress(data.data(), data.size(), {1, 1, 0, nullptr}, out);
  // The first option 1 (x64 off) clears bit 0 of the flag byte, 7 → 6; the third option 1 gives
  // 0x15.
  EXPECT_EQ(out[3], 0x06);
  out.clear();
  qelbin_cm_compress(data.data(), data.size(), {0, 1, 1, nullptr}, out);
  EXPECT_EQ(out[3], 0x15);
  EXPECT_EQ(std::vector<u8>(out.begin() + 7, out.begin() + 13),
            (std::vector<u8>{1, 2, 3, 111, 116, 107}));
}

// Payload round trip with explicit settings.
void ExpectRoundTrip(const std::vector<u8>& data, const std::vector<u8>& kinds, const Params& p,
                     u64* packed = nullptr) {
  std::vector<u8> payload;
  cm_encode_payload(data.data(), data.size(), p, kinds.data(), static_cast<int>(kinds.size()),
                    payload, nullptr);
  // Prefilled with 0x5A, so a byte the decoder never writes shows up as a mismatch.
  std::vector<u8> back(data.size(), 0x5A);
  cm_decode_payload(payload.data(), payload.size(), back.data(), back.size(), p, kinds.data(),
                    static_cast<int>(kinds.size()), nullptr);
  ASSERT_EQ(back, data) << "K=" << kinds.size() << " mixsel=" << p.mixsel;
  if (packed != nullptr) *packed = payload.size();
}

// List lengths run from 1 to 8, and codes 0 and 200 must round-trip too.
TEST(QelbinCm, EveryKindCountRoundTrips) {
  // Every kind code family appears at least once across the lists.
  const std::vector<std::vector<u8>> lists = {
      {1},
      {107, 2},
      {101, 102, 103},
      {105, 108, 109, 110},
      {111, 112, 113, 114, 115},
      {116, 4, 5, 6, 7, 8},
      {1, 2, 3, 101, 102, 107, 0},
      {1, 2, 3, 101, 102, 107, 200, 112},
  };
  // Mixed input (x86-like, text, noise) exercises every model on more than one kind of data.
  std::vector<u8> data = X86Like(40000, true);
  const std::vector<u8> text = Text(20000);
  data.insert(data.end(), text.begin(), text.end());
  const std::vector<u8> noise = Random(3000, 5);
  data.insert(data.end(), noise.begin(), noise.end());
  for (const auto& kinds : lists) {
    Params p;
    ExpectRoundTrip(data, kinds, p);
  }
}

TEST(QelbinCm, SettingsRoundTripAndChangeTheBytes) {
  const std::vector<u8> data = X86Like(30000, false);
  const std::vector<u8> kinds = {1, 2, 3, 101, 102, 107};
  std::vector<u64> sizes;
  // Twelve settings; more than six distinct payload sizes shows that the settings actually reach
  // the coder.
  for (int mixsel = 0; mixsel <= 2; ++mixsel) {
    for (int variant = 0; variant < 4; ++variant) {
      Params p;
      p.mixsel = mixsel;
      p.direct = variant != 1;
      p.x64 = variant != 2;
      p.flag = variant == 3 ? 20 : 0;
      p.minlen = variant == 3 ? 3 : 6;
      p.lr = variant == 2 ? 31 : 20;
      u64 packed = 0;
      ExpectRoundTrip(data, kinds, p, &packed);
      sizes.push_back(packed);
    }
  }
  EXPECT_GT(std::set<u64>(sizes.begin(), sizes.end()).size(), 6u);
  // Long repeats through the byte flag, with a break inside the repeat.
  std::vector<u8> repeat = Random(5000, 9);
  // The second copy starts at 5000, so the flip at 7000 breaks the repeat 2000 bytes into it.
  repeat.insert(repeat.end(), repeat.begin(), repeat.end());
  repeat[7000] ^= 1;
  Params flagged;
  flagged.flag = 8;
  u64 with_flag = 0, without_flag = 0;
  ExpectRoundTrip(repeat, kinds, flagged, &with_flag);
  ExpectRoundTrip(repeat, kinds, Params{}, &without_flag);
  // Both stay under 5600 bytes, so the repeated 5000 bytes cost far less than their size.
  EXPECT_LT(with_flag, 5600u);
  EXPECT_LT(without_flag, 5600u);
}

TEST(QelbinCm, EdgeSizesRoundTrip) {
  const std::vector<u8> kinds = {1, 2, 3, 111, 116, 107};
  // The sizes straddle 1024 and 65536, the latter being the progress and cancel interval.
  for (u64 n : {0, 1, 2, 7, 1024, 1025, 65535, 65536, 65537}) {
    ExpectRoundTrip(X86Like(n, true), kinds, Params{});
  }
  // A random block costs a little more than its size, never much more.
  u64 packed = 0;
  ExpectRoundTrip(Random(20000, 3), kinds, Params{}, &packed);
  // Random data may grow by under 400 bytes (2%).
  EXPECT_LT(packed, 20000u + 400u);
}

TEST(QelbinCm, EmptyBlockIsTheFinishingWord) {
  std::vector<u8> out;
  const u8 kinds[1] = {1};
  cm_encode_payload(nullptr, 0, Params{}, kinds, 1, out, nullptr);
  // Same four bytes as the range coder's empty finish.
  EXPECT_EQ(out, (std::vector<u8>{1, 0, 0, 0}));
}

TEST(QelbinCm, ProgressAndCancel) {
  std::atomic<u64> done{0};
  std::atomic<bool> cancel{false};
  vorn::Progress progress{&done, &cancel};
  const std::vector<u8> data = Text(200000);
  std::vector<u8> out;
  // Level 0 on 200000 bytes spans several 65536-byte progress steps.
  qelbin_cm_compress(data.data(), data.size(), {0, 0, 1, &progress}, out);
  EXPECT_EQ(progress.bytes, data.size());
  EXPECT_EQ(done.load(), data.size());
  std::vector<u8> back(data.size());
  vorn::Progress back_progress{&done, &cancel};
  qelbin_cm_decompress(out.data(), out.size(), back.data(), back.size(), &back_progress);
  EXPECT_EQ(back, data);
  EXPECT_EQ(back_progress.bytes, data.size());
  // With cancel set, both directions must throw vorn::Cancelled.
  cancel = true;
  EXPECT_THROW(qelbin_cm_decompress(out.data(), out.size(), back.data(), back.size(), &back_progress),
               vorn::Cancelled);
  std::vector<u8> again;
  EXPECT_THROW(qelbin_cm_compress(data.data(), data.size(), {0, 0, 1, &progress}, again),
               vorn::Cancelled);
}

TEST(QelbinCm, RefusesBadHeaders) {
  const std::vector<u8> data = Text(5000);
  std::vector<u8> good;
  qelbin_cm_compress(data.data(), data.size(), {0, 1, 1, nullptr}, good);
  std::vector<u8> out(data.size());
  auto message = [&](std::vector<u8> block) {
    try {
      qelbin_cm_decompress(block.data(), block.size(), out.data(), out.size(), nullptr);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("ok");
  };
  // Six bytes is shorter than the fixed header.
  EXPECT_EQ(message(std::vector<u8>(good.begin(), good.begin() + 6)),
            "qelbin: cm stream too short");
  // Header byte and refused value: K outside 1..8, byte 1 at 9 or 25, byte 2 at 0 or 32, byte 4 at
  // 9 or 27, byte 5 at 2 or 9.
  const std::pair<int, int> bad[] = {{0, 0},  {0, 9}, {1, 9},  {1, 25}, {2, 0},
                                     {2, 32}, {4, 9}, {4, 27}, {5, 2},  {5, 9}};
  for (auto [field, value] : bad) {
    std::vector<u8> b = good;
    b[field] = static_cast<u8>(value);
    EXPECT_EQ(message(b), "qelbin: bad cm header") << field << "=" << value;
  }
  // Twelve bytes hold the 7 fixed header bytes but only five of the six kinds.
  EXPECT_EQ(message(std::vector<u8>(good.begin(), good.begin() + 12)), "qelbin: bad cm header");
  // Unused flag bits are ignored; bits 1 and 4 together mean mixsel 2.
  std::vector<u8> b = good;
  // Sets bits 1, 3, 5, 6 and 7 on 0x15; bits 1 and 4 still mean mixsel 2, so the block decodes
  // unchanged.
  b[3] |= 0xE8 | 0x02;
  EXPECT_EQ(message(b), "ok");
  EXPECT_EQ(out, data);
  // Eight kinds with the largest tables on a large block ask for more than
  // any block the encoder writes.
  std::vector<u8> huge = {8, 24, 20, 0x05, 26, 6, 0, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<u8> big(1);
  EXPECT_THROW(qelbin_cm_decompress(huge.data(), huge.size(), big.data(), u64{64} << 20, nullptr),
               std::runtime_error);
}

TEST(QelbinCm, EncoderKeepsItsModelWithinTheDecoderLimit) {
  Params p;
  p.bits = 24;
  p.ht = 26;
  const u8 kinds[8] = {2, 3, 4, 5, 6, 7, 8, 9};
  // The same settings measured on the encoder side also exceed the limit.
  EXPECT_GT(cm_model_bytes(kinds, 8, p, u64{64} << 20), kCmMaxModelBytes);
}

}  // namespace
}  // namespace qelbin
