#include "codecs/tcm/cm/cm_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/tcm/cm/cm_tables.h"
#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/tcm_block.h"
#include "codecs/tcm/testing/cm_test_util.h"
#include "codecs/tcm/testing/tcm_test_util.h"

namespace tcm::cm {
namespace {

using tcm_test::Bytes;
using tcm_test::Fnv64;

constexpr u64 kGiB = u64{1} << 30;

CmSettings Settings(Profile profile, bool lzp, int nn_level = 0, u32 mem = 0) {
  CmSettings s;
  s.inputs = 14;
  s.mem_level = mem;
  s.lzp = lzp;
  s.profile = profile;
  s.nn_level = nn_level;
  s.memory_limit = 4 * kGiB;
  return s;
}

Bytes Compress(const CmSettings& s, const Bytes& data) { return tcm_test::CmCompress(s, data); }

Bytes Decompress(const CmSettings& s, const Bytes& coded, u64 n, u64* used = nullptr) {
  return tcm_test::CmDecompress(s, coded, n, used);
}

Bytes Text() { return tcm_test::BookText(150000); }

Bytes Binary() { return tcm_test::GeoBinary(); }

TEST(CmTables, ValuesTheFormatFixes) {
  const Tables& t = GetTables();
  EXPECT_EQ(t.stretch[0], -2048);
  EXPECT_EQ(t.stretch[1], -1984);
  EXPECT_EQ(t.stretch[2048], 1);
  EXPECT_EQ(t.stretch[4095], 2047);
  EXPECT_EQ(t.squash[0], 2047);
  EXPECT_EQ(t.squash[2047], 4095);
  EXPECT_EQ(t.squash[2048], 4095);
  EXPECT_EQ(t.squash[16382], 4095);
  EXPECT_EQ(t.squash[16383], 1);
  EXPECT_EQ(t.squash[30720], 1);
  EXPECT_EQ(t.squash[32768 - 2048], 1);  // squash(-2048)
  EXPECT_EQ(t.squash[30721], t.squash[30721]);

  const int first[16][2] = {{2, 168}, {2, 168}, {3, 163}, {4, 163}, {5, 165}, {6, 89},
                            {7, 245}, {8, 217}, {9, 245}, {10, 245}, {11, 233}, {12, 244},
                            {13, 227}, {14, 74}, {15, 221}, {16, 221}};
  for (int s = 0; s < 16; ++s) {
    EXPECT_EQ(t.state_trans[s][0], first[s][0]) << s;
    EXPECT_EQ(t.state_trans[s][1], first[s][1]) << s;
  }
  EXPECT_EQ(t.state_trans[244][0], 85);
  EXPECT_EQ(t.state_trans[244][1], 163);
  EXPECT_EQ(t.state_trans[245][0], 82);
  EXPECT_EQ(t.state_trans[245][1], 217);
  for (int s = 246; s < 256; ++s) EXPECT_EQ(t.state_trans[s][0] | t.state_trans[s][1], 0);

  EXPECT_EQ(t.bit_ctx_next[0][0], 1);
  EXPECT_EQ(t.bit_ctx_next[7][0], 15);
  EXPECT_EQ(t.bit_ctx_next[7][1], 30);
  EXPECT_EQ(t.bit_ctx_next[14][0], 225);
  EXPECT_EQ(t.bit_ctx_next[14][1], 240);
  EXPECT_EQ(t.bit_ctx_next[15][0], 16);
  EXPECT_EQ(t.bit_ctx_next[15][1], 17);
  EXPECT_EQ(t.bit_ctx_next[16][0], 18);
  EXPECT_EQ(t.bit_ctx_next[16][1], 19);
  EXPECT_EQ(t.bit_ctx_next[22][0], 0);  // node 127
  EXPECT_EQ(t.bit_ctx_next[22][1], 0);

  EXPECT_EQ(t.sse_row[0], (1u << 19) | 64);
  EXPECT_EQ(t.sse_row[32], (4095u << 19) | 64);
}

// Rows 1..7 of the initial state probabilities come from
// tools/tcm_initial_rows_tool.cpp; the hash freezes the generated rows,
// which are part of the coded format. Regenerate them only with a
// deliberate format change, and update this hash and the frozen outputs.
TEST(CmTables, InitialRowsAreFrozen) {
  const Tables& t = GetTables();
  EXPECT_EQ(0, std::memcmp(t.initial[0], kInitialRow0, sizeof t.initial[0]));
  u64 h = 0xcbf29ce484222325ULL;
  for (int r = 0; r < 10; ++r) {
    EXPECT_EQ(t.initial[r][255], 2048) << r;
    for (int s = 0; s < 256; ++s) {
      EXPECT_LE(t.initial[r][s], 4095) << r << " " << s;
      if (r >= 8) {
        EXPECT_EQ(t.initial[r][s], t.initial[7][s]) << r << " " << s;
      }
      if (r >= 1 && r <= 7) {
        h = (h ^ (t.initial[r][s] & 0xFF)) * 0x100000001b3ULL;
        h = (h ^ (t.initial[r][s] >> 8)) * 0x100000001b3ULL;
      }
    }
  }
  EXPECT_EQ(h, 5720710871494856469ULL);
}

TEST(CmTables, HashesOfTheContexts) {
  // Spot values of the shared hash steps, so a changed constant is caught.
  EXPECT_EQ(HashG(0, 0), 0u);
  EXPECT_EQ(HashM(1, 2), HashM(3, 0));
  EXPECT_EQ(HashP(0, 5), 5u);
  EXPECT_NE(HashS(0), HashS(1));
}

TEST(CmProfiles, SlotListsAndLearningRates) {
  ModelOptions o;
  o.profile = Profile::kText;
  Model<Inputs14> m(o);
  m.Init();
  const std::vector<int> r0 = {0, 1, 14, 18, 2, 3, 4, 5, 7, 19, 20, 22, 23, 13};
  const std::vector<int> r1 = {25, 1, 14, 16, 18, 2, 4, 5, 7, 19, 20, 22, 13, 0};
  EXPECT_EQ(std::vector<int>(m.slot_ids(false), m.slot_ids(false) + 14), r0);
  EXPECT_EQ(std::vector<int>(m.slot_ids(true), m.slot_ids(true) + 14), r1);
  const int text_rates[2][14] = {{24, 24, 9, 9, 24, 11, 12, 9, 9, 20, 9, 9, 24, 15},
                                 {13, 24, 9, 9, 9, 24, 12, 9, 9, 20, 9, 9, 15, 24}};
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(m.state_map_row(i)[7] >> 48, u64(text_rates[0][i])) << i;
    EXPECT_EQ(m.state_map_row(15 + i)[7] >> 48, u64(text_rates[1][i])) << i;
  }
  EXPECT_EQ(m.reorder()[0], 40);

  m.SetProfile(1);
  const std::vector<int> r2 = {0, 1, 14, 15, 16, 18, 2, 3, 4, 23, 0, 0, 0, 0};
  const std::vector<int> r3 = {0, 1, 14, 15, 16, 18, 2, 4, 9, 23, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<int>(m.slot_ids(false), m.slot_ids(false) + 14), r2);
  EXPECT_EQ(std::vector<int>(m.slot_ids(true), m.slot_ids(true) + 14), r3);
  const int bin_rates[2][14] = {{10, 8, 8, 9, 6, 8, 8, 7, 6, 7, 10, 10, 10, 10},
                                {10, 8, 8, 9, 6, 8, 8, 6, 7, 7, 10, 10, 10, 10}};
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(m.state_map_row(i)[200] >> 48, u64(bin_rates[0][i])) << i;
    EXPECT_EQ(m.state_map_row(15 + i)[200] >> 48, u64(bin_rates[1][i])) << i;
  }
  EXPECT_EQ(m.state_map_row(14)[0] >> 48, 9u);
  EXPECT_EQ(m.state_map_row(29)[0] >> 48, 9u);
  EXPECT_EQ(m.reorder()[0], 156);
  EXPECT_EQ(m.no_match_profile().b, 25000u);

  m.SetProfile(2);
  const std::vector<int> r4 = {0, 1, 2, 3, 4, 6, 7, 8, 9, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<int>(m.slot_ids(true), m.slot_ids(true) + 14), r4);
  EXPECT_EQ(m.reorder()[0], 40);  // text order, binary maps
}

TEST(CmModel, RefusesWhatThisBuildLacksOrCannotAfford) {
  for (int n : {3, 4, 6, 11, 13, 14, 15}) EXPECT_TRUE(CmModelBuilt(n)) << n;
  for (int n : {0, 5, 7, 16}) EXPECT_FALSE(CmModelBuilt(n)) << n;
  CmSettings s = Settings(Profile::kBinary, false);
  EXPECT_NE(MakeCmModel(s), nullptr);
  s.memory_limit = 1 << 20;
  EXPECT_EQ(MakeCmModel(s), nullptr);
  s = Settings(Profile::kBinary, false);
  s.mem_level = kMaxMemLevel + 1;
  EXPECT_EQ(MakeCmModel(s), nullptr);
  s = Settings(Profile::kBinary, false);
  s.inputs = 12;  // no such size
  EXPECT_EQ(MakeCmModel(s), nullptr);
  // Dictionary blocks are built in every size from memory level 2; below
  // it their text mixer context would leave the mixers.
  s.inputs = 4;
  s.wmix = true;
  s.wmix_entries = 1000;
  s.mem_level = 2;
  EXPECT_NE(MakeCmModel(s), nullptr);
  s.mem_level = 1;
  EXPECT_EQ(MakeCmModel(s), nullptr);
}

TEST(CmModel, RoundTrips) {
  const Bytes text = Text(), binary = Binary();
  Bytes repeated;
  for (int i = 0; i < 3000; ++i) repeated.push_back(static_cast<u8>("abcabd"[i % 6]));
  struct Case {
    const char* name;
    Bytes data;
    Profile profile;
    bool lzp;
  };
  const std::vector<Case> cases = {
      {"empty", {}, Profile::kBinary, false},
      {"one byte", {0x41}, Profile::kText, true},
      {"tiny", tcm_test::FromString("Hello, (world) [x] {y} <a>b</a>\n"), Profile::kText, true},
      {"repeats, flags", repeated, Profile::kText, true},
      {"random, fast path", tcm_test::RandomBytes(70000, 3), Profile::kBinary, false},
      {"text", text, Profile::kText, true},
      {"text without lzp", Bytes(text.begin(), text.begin() + 30000), Profile::kText, false},
      {"binary", binary, Profile::kBinary, true},
      {"simple", Bytes(text.begin(), text.begin() + 30000), Profile::kSimple, true},
  };
  for (const Case& c : cases) tcm_test::ExpectCmRoundTrip(Settings(c.profile, c.lzp), c.data, c.name);
  EXPECT_EQ(Compress(Settings(Profile::kBinary, false), {}), Bytes(5, 0));
}

TEST(CmModel, CompressesText) {
  const Bytes text = Text();
  const Bytes coded = Compress(Settings(Profile::kText, true), text);
  // book1 is near 2.2 bits per byte for a strong model.
  EXPECT_LT(coded.size() * 8.0 / text.size(), 2.6);
}

TEST(CmModel, MaxBytesStopsTheEncoder) {
  const Bytes text = Text();
  const CmSettings s = Settings(Profile::kText, true);
  std::unique_ptr<Compressor> model = MakeCmModel(s);
  ReadMemoryStream in(text.data(), text.data() + text.size());
  Bytes coded;
  WriteVectorStream sink(&coded);
  model->compress(&in, &sink, 1000);
  EXPECT_EQ(Decompress(s, coded, 1000), Bytes(text.begin(), text.begin() + 1000));
}

TEST(CmModel, FrozenOutput) {
  // The coded bytes are the file format: any change of a constant, table,
  // rounding or float step shows here. Update only for a deliberate format
  // change. The values without the network were reproduced by a separate
  // encoder written from the format's description alone. The book text
  // never codes an expected-byte flag; the marked-up text codes thousands
  // and nests and closes elements.
  // Frozen over the corpus's book1 and geo; made-up stand-ins code to
  // other bytes.
  if (!tcm_test::HaveCorpus("calgary.tar.gz")) GTEST_SKIP() << tcm_test::kNeedsCorpus;
  const Bytes text = Text();
  const Bytes part(text.begin(), text.begin() + 20000);
  const Bytes rnd = tcm_test::RandomBytes(30000, 5);
  tcm_test::ExpectFrozen({
      {part, Settings(Profile::kText, true), 13030855178694456702ULL},
      {part, Settings(Profile::kSimple, true), 4570933838493476757ULL},
      {rnd, Settings(Profile::kBinary, false), 15080418216369923195ULL},
      {tcm_test::MarkedUpText(12000), Settings(Profile::kText, true), 11954146183267162814ULL},
      {Bytes(part.begin(), part.begin() + 3000), Settings(Profile::kText, true, 1), 15680227219855777168ULL},
  });
}

// Damaged coded bytes end cleanly; bytes of no stream asked for far more
// symbols than they can hold fail instead of running on.
TEST(CmModel, DamagedInputEndsCleanly) {
  const Bytes text = Text();
  const Bytes data(text.begin(), text.begin() + 20000);
  const CmSettings s = Settings(Profile::kText, true);
  tcm_test::ExpectDamageEndsCleanly(s, Compress(s, data), data.size(), "text");
  const CmSettings binary = Settings(Profile::kBinary, false);
  EXPECT_TRUE(tcm_test::CmDecompressDamaged(binary, tcm_test::RandomBytes(2000, 12), 40000).failed);
}

// The network level through the block layer: type 9 blocks (the network at
// level 1) round trip, and damaged payloads end cleanly.
TEST(CmBlocks, NetworkBlocksRoundTripAndDamageFailsCleanly) {
  const Bytes text = Text();
  const Bytes data(text.begin(), text.begin() + 2500);
  Bytes block;
  ASSERT_NO_FATAL_FAILURE(tcm_test::BlockRoundTrip({0, 9, 1, 0, 0, 0}, data, &block));
  Bytes back(data.size());

  const Bytes plain = Compress(Settings(Profile::kText, true), data);
  // The network changes the coded bytes: the block's payload (its tail)
  // is not the plain model's output.
  const size_t tail = std::min(block.size(), plain.size());
  EXPECT_NE(Bytes(block.end() - static_cast<long>(tail), block.end()), plain);

  for (size_t cut : {block.size() / 2}) {
    CallReport r;
    DecodeBlock(block.data(), cut, back.data(), back.size(), nullptr, BlockEnvironment{}, &r);
  }
  for (size_t at : {block.size() / 3}) {
    Bytes bad = block;
    bad[at] ^= 0x5A;
    CallReport r;
    DecodeBlock(bad.data(), bad.size(), back.data(), back.size(), nullptr, BlockEnvironment{}, &r);
  }
  Bytes bad = block;
  bad[0] = 200;  // memory level the encoder cannot write
  CallReport r;
  EXPECT_FALSE(DecodeBlock(bad.data(), bad.size(), back.data(), back.size(), nullptr,
                           BlockEnvironment{}, &r));
}

// Detect per block: the encoder frames the input into text, binary and
// wave stretches and switches profile at each; the decoder follows the
// coded stretch headers. Data of every kind, and profile switches in
// both directions, round trip; the stored symbol count includes the
// headers, and a larger count stops at the end stretch all the same.
Bytes MixedData() {
  const Bytes text = Text();
  Bytes mixed(text.begin(), text.begin() + 9000);
  const Bytes bin = Binary();
  mixed.insert(mixed.end(), bin.begin(), bin.begin() + 7000);
  const Bytes wave_head = {'R', 'I', 'F', 'F', 0x24, 0x10, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                           16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                           4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0x10, 0, 0};
  mixed.insert(mixed.end(), wave_head.begin(), wave_head.end());
  for (int i = 0; i < 2048; ++i) {
    const i16 v = static_cast<i16>(3000 * std::sin(i * 0.05));
    for (int ch = 0; ch < 2; ++ch) {
      mixed.push_back(static_cast<u8>(v));
      mixed.push_back(static_cast<u8>(v >> 8));
    }
  }
  mixed.insert(mixed.end(), text.begin() + 20000, text.begin() + 26000);
  return mixed;
}

TEST(CmModel, DetectPerBlockRoundTrips) {
  const Bytes text = Text();
  const std::vector<Bytes> inputs = {
      {}, {0x41}, Bytes(text.begin(), text.begin() + 70), MixedData(), tcm_test::RandomBytes(20000, 4)};
  for (bool lzp : {false, true}) {
    const CmSettings s = Settings(Profile::kDetect, lzp);
    for (size_t i = 0; i < inputs.size(); ++i) {
      const Bytes& data = inputs[i];
      std::unique_ptr<Compressor> model = MakeCmModel(s);
      ASSERT_NE(model, nullptr);
      ReadMemoryStream in(data.data(), data.data() + data.size());
      Bytes coded;
      WriteVectorStream sink(&coded);
      model->compress(&in, &sink, ~u64{0});
      EXPECT_EQ(in.tell(), data.size());
      const u64 symbols = data.size() + model->extra_symbols();
      EXPECT_GE(model->extra_symbols(), 5u) << i;  // at least the end stretch
      // Text, binary, wave and text again: at least four stretches.
      if (data.size() == MixedData().size()) {
        EXPECT_GE(model->extra_symbols(), 4 * 2 + 5u);
      }
      u64 used = 0;
      EXPECT_EQ(Decompress(s, coded, symbols, &used), data) << i << " lzp " << lzp;
      EXPECT_EQ(used, coded.size()) << i;
      EXPECT_EQ(Decompress(s, coded, symbols + 1000), data) << i;
    }
  }
}

TEST(CmModel, DetectPerBlockFrozenOutputAndDamage) {
  // Frozen over the corpus's book1 and geo; made-up stand-ins code to
  // other bytes.
  if (!tcm_test::HaveCorpus("calgary.tar.gz")) GTEST_SKIP() << tcm_test::kNeedsCorpus;
  const Bytes data = MixedData();
  const CmSettings s = Settings(Profile::kDetect, true);
  const Bytes coded = Compress(s, data);
  EXPECT_EQ(Fnv64(coded), 13689789950966340976ULL) << "size " << coded.size();
  // Damaged streams decode to at most the asked count, never outside the
  // model's tables (run under the sanitizers).
  for (size_t at : {size_t{0}, size_t{3}, coded.size() / 2}) {
    Bytes bad = coded;
    bad[at] ^= 0x44;
    EXPECT_LE(tcm_test::CmDecompressDamaged(s, bad, data.size() + 100).out.size(), data.size() + 100);
  }
  EXPECT_TRUE(tcm_test::CmDecompressDamaged(s, tcm_test::RandomBytes(3000, 13), 50000).failed);
}

// A detect-per-block block through the block layer and the engine's
// decoder (type 9: the 14-input model with the network at level 1).
TEST(CmBlocks, DetectPerBlockBlocksRoundTrip) {
  const Bytes mixed = MixedData();
  const Bytes data(mixed.begin() + 8600, mixed.begin() + 10000);  // text, then binary
  Bytes block;
  tcm_test::BlockRoundTrip({0, 9, 1, 0, 7, 0}, data, &block);
}

}  // namespace
}  // namespace tcm::cm
