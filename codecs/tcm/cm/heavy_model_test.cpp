// The heavy model sizes (11, 13 and 15 inputs) and the wmix byte model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/leb128.h"
#include "codecs/tcm/cm/cm_tables.h"
#include "codecs/tcm/cm/heavy_instances.h"
#include "codecs/tcm/cm/wmix_byte_model.h"
#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/tcm_block.h"
#include "codecs/tcm/testing/cm_test_util.h"
#include "codecs/tcm/testing/tcm_test_util.h"
#include "codecs/tcm/testing/wmix_test_dictionaries.h"
#include "engine/codec_registry.h"

namespace tcm::cm::heavy_test {
namespace {

using tcm_test::Bytes;

constexpr u64 kGiB = u64{1} << 30;

CmSettings Settings(int inputs, Profile profile, bool fixed = false, u32 mem = 0) {
  CmSettings s;
  s.inputs = inputs;
  s.mem_level = mem;
  s.lzp = true;
  s.profile = profile;
  s.fixed_state_maps = fixed;
  s.memory_limit = 4 * kGiB;
  if (inputs == 15) {
    s.wmix = true;
    s.wmix_entries = 20000;
    s.mem_level = std::max<u32>(mem, 2);
  }
  return s;
}

Bytes Compress(Compressor& model, const Bytes& data) { return tcm_test::CompressWith(model, data); }

Bytes Compress(const CmSettings& s, const Bytes& data) { return tcm_test::CmCompress(s, data); }

Bytes Decompress(const CmSettings& s, const Bytes& coded, u64 n, u64* used = nullptr) {
  return tcm_test::CmDecompress(s, coded, n, used);
}

Bytes Text(size_t n = 100000) { return tcm_test::BookText(n); }

std::vector<int> Ids(const u8* ids, int n) { return std::vector<int>(ids, ids + n); }

TEST(HeavyModels, RecordsFillTheirInputs) {
  // Text records of each size in input order; free inputs hold context 0.
  struct Case {
    int inputs;
    std::vector<int> r0, r1;
  };
  const std::vector<Case> cases = {
      {11, {0, 1, 2, 3, 4, 5, 19, 20, 22, 23, 13}, {25, 1, 2, 4, 5, 7, 19, 20, 22, 13, 0}},
      {13, {0, 1, 14, 2, 3, 4, 5, 7, 19, 20, 22, 23, 13}, {25, 1, 14, 16, 2, 4, 5, 7, 19, 20, 22, 13, 0}},
      {15,
       {0, 1, 14, 2, 3, 4, 5, 7, 19, 20, 22, 23, 13, 27, 26},
       {25, 1, 14, 16, 2, 4, 5, 7, 19, 20, 22, 13, 27, 26, 0}},
  };
  for (const Case& c : cases) {
    ModelOptions o;
    o.profile = Profile::kText;
    o.mem_level = 2;
    o.wmix = c.inputs == 15;
    o.wmix_entries = 100;
    auto check = [&](auto& m) {
      m.Init();
      EXPECT_EQ(Ids(m.slot_ids(false), c.inputs), c.r0) << c.inputs;
      EXPECT_EQ(Ids(m.slot_ids(true), c.inputs), c.r1) << c.inputs;
      EXPECT_EQ(m.profile_record(2).mask, 0x85C01Fu);
      EXPECT_EQ(m.profile_record(4).mask, 0x3DFu);
      // Binary records leave N - 10 inputs free.
      m.SetProfile(1);
      const std::vector<int> r2 = {0, 1, 14, 15, 16, 18, 2, 3, 4, 23};
      std::vector<int> want = r2;
      want.resize(c.inputs, 0);
      EXPECT_EQ(Ids(m.slot_ids(false), c.inputs), want) << c.inputs;
    };
    if (c.inputs == 11) {
      Model<Inputs11> m(o);
      check(m);
      // Text learning rates of record 1 in input order.
      m.SetProfile(0);
      const int rates[11] = {13, 24, 24, 12, 9, 9, 20, 9, 9, 15, 24};
      for (int i = 0; i < 11; ++i) EXPECT_EQ(m.state_map_row(12 + i)[3] >> 48, u64(rates[i])) << i;
      // Simple: record 4 as B leaves inputs 9 and 10 free, with rate 10.
      m.SetProfile(2);
      EXPECT_EQ(Ids(m.slot_ids(true), 11), (std::vector<int>{0, 1, 2, 3, 4, 6, 7, 8, 9, 0, 0}));
      EXPECT_EQ(m.state_map_row(21)[0] >> 48, 10u);
      EXPECT_EQ(m.state_map_row(22)[0] >> 48, 10u);
    } else if (c.inputs == 13) {
      Model<Inputs13> m(o);
      check(m);
    } else {
      Model<Inputs15> m(o);
      check(m);
    }
  }
}

TEST(HeavyModels, OptionWordHookOnRecordTwo) {
  struct Case {
    u64 k;
    u64 mask, spare, top;
  };
  const Case cases[] = {
      {0, 0x85C01F, 4, 5},
      {9, 0x85C21F, 9, 9},
      {24, 0x185C01F, 4, 5},
      {37, 0x85C03F, 4, 5},
      {31, 0xFFFFFFFF8085C01FULL, 4, 5},
  };
  for (const Case& c : cases) {
    ProfileRecord r[5];
    Inputs11::Records(true, false, c.k, r);
    EXPECT_EQ(r[2].mask, c.mask) << c.k;
    EXPECT_EQ(r[2].c, c.spare) << c.k;
    EXPECT_EQ(r[2].e, c.top) << c.k;
    EXPECT_EQ(r[2].a, 101u);
    EXPECT_EQ(r[2].b, 25000u);
  }
  ProfileRecord r[5];
  Inputs13::Records(false, false, 0, r);
  EXPECT_EQ(r[0].a, 101u);
  EXPECT_EQ(r[1].a, 101u);
  EXPECT_EQ(r[4].a, 101u);
  Inputs13::Records(true, false, 0, r);
  EXPECT_EQ(r[4].a, 12u);
  Inputs15::Records(true, false, 0, r);
  EXPECT_EQ(r[0].mask, 0xDC60BFu);
  EXPECT_EQ(r[1].mask, 0x25D60B6u);
}

TEST(HeavyModels, MixersStartFromTheirWeight) {
  ModelOptions o;
  Model<Inputs13> m(o);
  m.Init();
  ASSERT_EQ(m.mixer_count(), 4096u);
  for (u64 i : {u64{0}, u64{4095}}) {
    for (int k = 0; k < 13; ++k) EXPECT_EQ(m.mixer(i).w[k], 25836);
    EXPECT_EQ(m.mixer(i).bias, 0);
  }
  Model<Inputs11> high(o);
  high.Init();
  EXPECT_EQ(high.mixer(7).w[10], 30533);
  // Maps past 9 start from row 9.
  EXPECT_EQ(high.state_map_row(23)[5] & 0xFFFFFFFFFFFFULL, high.state_map_row(9)[5] & 0xFFFFFFFFFFFFULL);
}

TEST(HeavyModels, RefusesWhatCannotBeBuiltOrAfforded) {
  for (int n : {11, 13, 14, 15}) EXPECT_TRUE(CmModelBuilt(n)) << n;
  CmSettings s = Settings(13, Profile::kBinary);
  s.nn_level = 1;  // only the 14-input model takes the network
  EXPECT_EQ(MakeCmModel(s), nullptr);
  s = Settings(15, Profile::kText);
  EXPECT_NE(MakeCmModel(s), nullptr);
  s.mem_level = 1;  // the text mixer context would leave the mixers
  EXPECT_EQ(MakeCmModel(s), nullptr);
  s = Settings(15, Profile::kText);
  s.wmix_entries = 500000;  // about 1 GiB of nodes
  s.memory_limit = 256u << 20;
  EXPECT_EQ(MakeCmModel(s), nullptr);
  s.memory_limit = 2 * kGiB;
  EXPECT_NE(MakeCmModel(s), nullptr);
  s.wmix_entries = ~u64{0};
  s.memory_limit = ~u64{0};
  EXPECT_EQ(MakeCmModel(s), nullptr);
  s = Settings(14, Profile::kText);
  s.wmix = true;
  s.wmix_entries = 10;
  s.mem_level = 2;
  EXPECT_NE(MakeCmModel(s), nullptr);
  s.nn_level = 1;  // the network and the wmix input would share an input
  EXPECT_EQ(MakeCmModel(s), nullptr);
}

TEST(WmixByteModel, BlendsTheOrdersCounts) {
  WmixByteModel w;
  w.Init(100);
  w.Prepare(0);
  EXPECT_EQ(w.top_order(), 0);
  EXPECT_EQ(w.Probability(), 2048u);  // nothing counted yet
  w.Update(0x80, 0);                   // order 0: one visit, one 1 at the root
  EXPECT_EQ(w.node_count(), 1u);
  w.Prepare(0);
  EXPECT_EQ(w.top_order(), 1);
  EXPECT_EQ(w.Probability(), 2067u);  // confidence 195, estimate 2457
  w.Update(0x80, 0);                   // order 0 twice, order 1 (after 0x80) once
  w.Prepare(0);
  EXPECT_EQ(w.Probability(), 2127u);
  w.Advance(1);  // both counts saw a 0 after the first 1 bit
  EXPECT_LT(w.Probability(), 2048u);
  // Other flags or another side context read other keys.
  w.Prepare(4);
  EXPECT_EQ(w.Probability(), 2048u);
  w.selector_ = 3;
  w.Prepare(0);
  EXPECT_EQ(w.Probability(), 2048u);
}

TEST(WmixByteModel, NodeLimitRunAndHalving) {
  WmixByteModel w;
  w.Init(0);
  for (int i = 0; i < 50; ++i) w.Update(static_cast<u8>(i), 0);
  EXPECT_EQ(w.node_count(), 0u);
  w.Prepare(0);
  EXPECT_EQ(w.top_order(), 10);
  EXPECT_EQ(w.Probability(), 2048u);

  w.Init(3);
  for (int i = 0; i < 50; ++i) w.Update(7, 0);
  EXPECT_EQ(w.node_count(), 3u);
  w.Prepare(0);
  EXPECT_EQ(w.table(0)->last, 7);
  EXPECT_EQ(w.table(0)->run, 50);
  EXPECT_EQ(w.table(0)->visits[1], 50);
  EXPECT_EQ(w.table(0)->ones[1], 0);
  EXPECT_EQ(w.table(3), w.table(4));  // both absent: the shared empty node
  w.Update(9, 0);
  w.Prepare(0);
  EXPECT_EQ(w.table(0)->run, 1);
  EXPECT_EQ(w.table(0)->last, 9);

  w.Init(1);
  for (int i = 0; i < 65535; ++i) w.Update(0xFF, 0);
  w.Prepare(0);
  EXPECT_EQ(w.table(0)->visits[1], 65535);
  w.Update(0xFF, 0);  // halves every count of the node first
  w.Prepare(0);
  EXPECT_EQ(w.table(0)->visits[1], 32768);
  EXPECT_EQ(w.table(0)->ones[1], 32768);
  EXPECT_EQ(w.table(0)->run, 255);

  // Pretraining counts the codes 128..191 and fills the window.
  w.Init(1000);
  w.Pretrain(kDictTextOrder.v);
  w.Prepare(0);
  EXPECT_EQ(w.top_order(), 10);
  EXPECT_EQ(w.table(0)->visits[1], 64);
  EXPECT_EQ(w.table(0)->ones[1], 64);
  EXPECT_EQ(w.table(0)->last, 191);
}

TEST(HeavyModels, RoundTrips) {
  const Bytes text = Text(), binary = tcm_test::GeoBinary();
  Bytes repeated;
  for (int i = 0; i < 3000; ++i) repeated.push_back(static_cast<u8>("abcabd"[i % 6]));
  // Dictionary-like bytes: one-, two- and three-byte codes between words.
  Bytes coded_words;
  for (int i = 0; i < 20000; ++i) {
    const u32 r = static_cast<u32>(i * 2654435761u) >> 24;
    coded_words.push_back(static_cast<u8>(0x80 + r % 0x50));
    if (r % 3 == 0) coded_words.insert(coded_words.end(), {0xD3, static_cast<u8>(r)});
    if (r % 5 == 0) coded_words.insert(coded_words.end(), {0xE1, 0xD0, static_cast<u8>(r)});
    coded_words.push_back(' ');
  }
  struct Case {
    const char* name;
    Bytes data;
    Profile profile;
  };
  const std::vector<Case> cases = {
      {"empty", {}, Profile::kBinary},
      {"one byte", {0x41}, Profile::kText},
      {"tiny", tcm_test::FromString("Hello, (world) [x] {y} <a>b</a>\n"), Profile::kText},
      {"repeats, flags", repeated, Profile::kText},
      {"random, fast path", tcm_test::RandomBytes(40000, 3), Profile::kBinary},
      {"text", text, Profile::kText},
      {"binary", binary, Profile::kBinary},
      {"simple", Bytes(text.begin(), text.begin() + 20000), Profile::kSimple},
      {"dictionary codes", coded_words, Profile::kText},
  };
  struct Model {
    int inputs;
    bool fixed;
  };
  for (const Model m : {Model{11, false}, Model{13, false}, Model{13, true}, Model{15, false}}) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + ", " + std::to_string(m.inputs) + (m.fixed ? " fixed" : "");
      const CmSettings s = Settings(m.inputs, c.profile, m.fixed);
      const Bytes coded = tcm_test::ExpectCmRoundTrip(s, c.data, name, 1.02);
      if (c.data.empty()) {
        EXPECT_EQ(coded, Bytes(5, 0)) << name;
      }
    }
  }
  // The high model in a dictionary block: all dictionary steps, no wmix input.
  CmSettings high = Settings(11, Profile::kText, false, 2);
  high.wmix = true;
  high.wmix_entries = 5000;
  const Bytes coded = Compress(high, coded_words);
  EXPECT_EQ(Decompress(high, coded, coded_words.size()), coded_words);
  high.wmix = false;
  EXPECT_NE(Compress(high, coded_words), coded);
}

TEST(HeavyModels, CompressText) {
  const Bytes text = Text();
  for (int n : {11, 13}) {
    const Bytes coded = Compress(Settings(n, Profile::kText, false, 2), text);
    EXPECT_LT(coded.size() * 8.0 / text.size(), 2.8) << n;
  }
}

TEST(HeavyModels, FixedStateMapsKeepTheirProbabilities) {
  const Bytes text = Text(30000);
  ModelOptions o;
  o.profile = Profile::kText;
  o.lzp = true;
  Model<Inputs13> fresh(o);
  fresh.Init();
  for (bool fixed : {true, false}) {
    o.fixed_state_maps = fixed;
    Model<Inputs13> m(o);
    Compress(m, text);
    bool same = true;
    for (int r = 0; r < 28; ++r) {
      same = same && std::memcmp(m.state_map_row(r), fresh.state_map_row(r), 256 * sizeof(u64)) == 0;
    }
    EXPECT_EQ(same, fixed);
  }
  // Decoding under the other flag gives other bytes, of the asked size.
  const Bytes coded = Compress(Settings(13, Profile::kText, true), text);
  const Bytes other = Decompress(Settings(13, Profile::kText, false), coded, text.size());
  EXPECT_EQ(other.size(), text.size());
  EXPECT_NE(other, text);
}

TEST(HeavyModels, WmixNodeLimitKeepsTheDecoderInStep) {
  const Bytes text = Text(40000);
  CmSettings s = Settings(15, Profile::kText);
  s.wmix_entries = 300;
  ModelOptions o;
  o.profile = Profile::kText;
  o.lzp = true;
  o.mem_level = 2;
  o.wmix = true;
  o.wmix_entries = 300;
  Model<Inputs15> m(o);
  const Bytes coded = Compress(m, text);
  EXPECT_EQ(m.wmix_model()->node_count(), 300u);
  EXPECT_EQ(Decompress(s, coded, text.size()), text);
}

TEST(HeavyModels, FrozenOutput) {
  // The coded bytes are the file format; update only for a deliberate
  // format change. The 13-input values were reproduced by a separate
  // encoder written from the format's description alone; the marked-up
  // text adds the expected-byte flags that the book text never codes.
  // Frozen over the corpus's book1; made-up stand-ins code to
  // other bytes.
  if (!tcm_test::HaveCorpus("calgary.tar.gz")) GTEST_SKIP() << tcm_test::kNeedsCorpus;
  const Bytes text = Text(20000);
  const Bytes rnd = tcm_test::RandomBytes(30000, 5);
  tcm_test::ExpectFrozen({
      {text, Settings(11, Profile::kText), 7268809984785745397ULL},
      {rnd, Settings(11, Profile::kBinary), 1321262464021124520ULL},
      {text, Settings(13, Profile::kText), 12031066350346982610ULL},
      {text, Settings(13, Profile::kText, true), 4371263799857968053ULL},
      {text, Settings(13, Profile::kSimple), 13594129786645815736ULL},
      {tcm_test::MarkedUpText(12000), Settings(13, Profile::kText), 5660896606968066266ULL},
      {text, Settings(15, Profile::kText), 1146516945951172467ULL},
  });
}

// The size hint only picks page sizes (huge or small, both mapped at
// memory level 2), and a model coding a second block starts from tables
// handed back to the kernel as zero pages: neither may change a coded byte.
TEST(HeavyModels, PageSizesAndReuseKeepTheCodedBytes) {
  const Bytes text = Text(20000);
  for (int inputs : {13, 14}) {
    SCOPED_TRACE(inputs);
    CmSettings s = Settings(inputs, Profile::kText, false, 2);
    const Bytes unknown = Compress(s, text);
    for (u64 hint : {u64{1}, u64{text.size()}, u64{1} << 40}) {
      s.expected_symbols = hint;
      EXPECT_EQ(Compress(s, text), unknown) << hint;
    }
    EXPECT_EQ(Decompress(s, unknown, text.size()), text);
    std::unique_ptr<Compressor> model = MakeCmModel(s);
    ASSERT_NE(model, nullptr);
    const Bytes other = tcm_test::RandomBytes(5000, 9);
    Compress(*model, other);
    EXPECT_EQ(Compress(*model, text), unknown);
  }
}

// Damaged coded bytes end cleanly in every heavy size.
TEST(HeavyModels, DamagedInputEndsCleanly) {
  const Bytes text = Text(15000);
  for (int n : {11, 13, 15}) {
    const CmSettings s = Settings(n, Profile::kText, n == 13);
    tcm_test::ExpectDamageEndsCleanly(s, Compress(s, text), text.size(), std::to_string(n) + " inputs");
  }
}

// Blocks of types 5 and 6 through the block layer: made by the codec
// names, and a dictionary block made here with test word lists.
TEST(HeavyBlocks, CodecNamesRoundTrip) {
  const Bytes text = Text(30000);
  for (const char* name : {"tcm-h0", "tcm-x0", "tcm-x1"}) {
    std::unique_ptr<vorn::Codec> codec = vorn::MakeCodec(name);
    ASSERT_NE(codec, nullptr) << name;
    Bytes block;
    vorn::BlockHint hint;
    hint.text = 1;
    ASSERT_TRUE(codec->Encode(text.data(), text.size(), hint, block)) << name;
    EXPECT_EQ(block[1], std::string(name) == "tcm-h0" ? 5 : 6) << name;
    EXPECT_EQ((block[3] & 0x80) != 0, name[4] == 'x') << name;
    Bytes back(text.size());
    EXPECT_TRUE(vorn::DecoderFor(3)->Decode(block.data(), block.size(), back.data(), back.size(), nullptr));
    EXPECT_EQ(back, text) << name;
    Bytes bad = block;
    bad[block.size() / 2] ^= 0x40;
    Bytes out(text.size());
    EXPECT_FALSE(vorn::DecoderFor(3)->Decode(bad.data(), bad.size(), out.data(), out.size(), nullptr) &&
                 out == text)
        << name;
  }
  for (const char* name : {"tcm-max", "tcm-supermax", "tcm-h11", "tcm-x6"}) {
    EXPECT_NE(vorn::MakeCodec(name), nullptr) << name;
  }
}

TEST(HeavyBlocks, DictionaryBlocksDecodeThroughTheFilter) {
  const Bytes text = tcm_test::CorpusMember("cantrbry.tar.gz", "alice29.txt");
  if (text.empty()) GTEST_SKIP() << tcm_test::kNeedsCorpus;
  const tcm_test::Dictionaries d(tcm_test::Vocabulary({text}), {"xml"});
  const Bytes filtered = tcm_test::Forward(d.Make(), text);
  for (const u8 type : {u8{6}, u8{5}}) {
    CmSettings s = Settings(type == 6 ? 15 : 11, Profile::kText, false, 3);
    s.wmix = true;
    s.wmix_entries = 5000;
    s.lzp = false;  // the dictionary filter turns the header's LZP flag off
    const Bytes block = tcm_test::BlockOf({3, type, 1, 4, 0}, s.wmix_entries, filtered.size(), Compress(s, filtered));
    tcm_test::ExpectBlockDecodes(block, text, BlockEnvironment{d.dir()}, "type " + std::to_string(type));
  }
  // Below memory level 2 a dictionary block is refused, not attempted.
  EXPECT_EQ(tcm_test::DecodeError(tcm_test::BlockOf({1, 6, 1, 4, 0}, 100, 10, Bytes(8, 0)), 10,
                                  BlockEnvironment{d.dir()}),
            "tcm: dictionary blocks need memory level 2 or more");
}

}  // namespace
}  // namespace tcm::cm::heavy_test
