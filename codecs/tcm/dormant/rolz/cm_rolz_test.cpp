/*
 * Checks the CM-ROLZ model parts directly (the renumbered transition table, the stretch and squash
 * tables and the probability ranges), then the CMRolz coder end to end through in-memory streams.
 * The coder tests encode with the local Encode helper and decode with the shared Decode helper,
 * then compare sizes, statistics and bytes. Most tests reuse one coder object across several
 * calls, so they also show that each call starts from the same state. The frozen stream pins the
 * coded format. The damaged and random streams require decoding either to fail with an error or to
 * stop at the requested size.
 */
#include "codecs/tcm/dormant/rolz/cm_rolz.h"

#include <gtest/gtest.h>

#include "codecs/tcm/dormant/rolz/cm_rolz_model.h"
#include "codecs/tcm/dormant/rolz/cm_rolz_state.h"
#include "codecs/tcm/dormant/testing/dormant_test_data.h"

namespace tcm {
namespace {

using dormant_test::Bytes;

// Runs one compress call from a memory source into a vector; max caps the input bytes read, and
// the stats are copied right after the call so they describe this stream alone.
Bytes Encode(CMRolz& coder, const Bytes& in, CmRolzStats* stats = nullptr, u64 max = ~u64{0}) {
  ReadMemoryStream source(in.data(), in.data() + in.size());
  Bytes out;
  WriteVectorStream sink(&out);
  coder.compress(&source, &sink, max);
  if (stats != nullptr) *stats = coder.stats();
  return out;
}

using dormant_test::Decode;


// ------------------------------------------------------------- the model

TEST(CmRolzModel, TransitionsAreRenumberedDepthFirst) {
  u8 next[256][2];
  BuildRolzTransitions(next);
  // Stored state 0 holds number 1, so the first new state met, its after-0 successor, takes
  // table.size() = 2; entry 0 is a copy of entry 1, hence the same pair checked next.
  EXPECT_EQ(next[0][0], 2);
  // The after-1 successor is numbered only after the whole after-0 branch, so 168 means that
  // branch took the 166 numbers 2 to 167.
  EXPECT_EQ(next[0][1], 168);
  EXPECT_EQ(next[1][0], 2);
  EXPECT_EQ(next[1][1], 168);
  EXPECT_EQ(next[2][0], 3);
  EXPECT_EQ(next[2][1], 163);
  EXPECT_EQ(next[3][0], 4);
  EXPECT_EQ(next[3][1], 163);
  EXPECT_EQ(next[5][0], 6);
  EXPECT_EQ(next[5][1], 89);
  // Nine zeros and nine ones from state 1.
  u32 s = 1;
  // Depth first numbers each after-0 successor right after its parent, so a run of zeros climbs
  // one number at a time.
  for (u32 want : {2, 3, 4, 5, 6, 7, 8, 9, 10}) {
    s = next[s][0];
    EXPECT_EQ(s, want);
  }
  s = 1;
  // Along the ones the numbers jump wherever a state's after-0 branch took numbers first, as from
  // 169 to 199.
  for (u32 want : {168, 169, 199, 200, 201, 202, 204, 205, 206}) {
    s = next[s][1];
    EXPECT_EQ(s, want);
  }
  // 245 states are reached; the rest are never entered.
  for (int n = 246; n < 256; ++n) {
    // Numbers that no state received keep the (0, 0) written by the memset, because the copy loop
    // stops at table.size().
    EXPECT_EQ(next[n][0], 0);
    EXPECT_EQ(next[n][1], 0);
  }
  for (int n = 1; n < 246; ++n) {
    // Every reached state has a nonzero successor, and no successor points into the unused range.
    EXPECT_TRUE(next[n][0] != 0 || next[n][1] != 0) << n;
    EXPECT_LT(next[n][0], 246);
    EXPECT_LT(next[n][1], 246);
  }
}

TEST(CmRolzModel, StretchAndSquashFollowTheKnots) {
  // The model is allocated on the heap: its stretch and squash arrays alone hold 36,864 i16
  // values.
  auto model = std::make_unique<CmRolzModel>();
  model->Init();
  EXPECT_EQ(CmRolzModel::SquashKnots(-2048), 1);
  // d = 2047, so knot 15 (1526) weighs 1 and knot 16 (2047) weighs 127: (1526 + 259969 + 64) >> 7
  // = 2043.
  EXPECT_EQ(CmRolzModel::SquashKnots(-1), 2043);
  EXPECT_EQ(CmRolzModel::SquashKnots(0), 2047);
  // d = 2049, i = 16, w = 1: (2047 * 127 + 2570 + 64) >> 7 = 2051.
  EXPECT_EQ(CmRolzModel::SquashKnots(1), 2051);
  EXPECT_EQ(CmRolzModel::SquashKnots(2047), 4095);
  EXPECT_EQ(model->stretch(0), -2048);
  // stretch holds the smallest x whose squash exceeds p; squash(0) = 2047 does not exceed 2047 but
  // squash(1) = 2051 does, so p = 2047 and p = 2048 both map to 1.
  EXPECT_EQ(model->stretch(2047), 1);
  EXPECT_EQ(model->stretch(2048), 1);
  // No squash value exceeds 4095, so the tail of stretch is filled with 2047.
  EXPECT_EQ(model->stretch(4095), 2047);
  // squash is indexed by a 15-bit two's-complement value, as Predict's dot & 0x7FFF produces:
  // 16383 reads as -16385 and clamps to 1, and 32767 reads as -1.
  EXPECT_EQ(model->squash(0), 2047);
  EXPECT_EQ(model->squash(16383), 1);
  EXPECT_EQ(model->squash(16382), 4095);
  EXPECT_EQ(model->squash(32767), CmRolzModel::SquashKnots(-1));
  // The filling loop walks x upward, so stretch never decreases as p grows.
  for (u32 p = 1; p < 4096; ++p) EXPECT_LE(model->stretch(p - 1), model->stretch(p));
  // The state probabilities start at the stored 12-bit values.
  EXPECT_EQ(model->o1_prob(0) >> 18, 1895);
  EXPECT_EQ(model->o2_prob(0) >> 18, 2065);
  EXPECT_EQ(model->o1_prob(47), 0);
  EXPECT_EQ(model->o1_prob(2) >> 18, 725);
}

TEST(CmRolzModel, ProbabilitiesStayInRangeAndCoderInputIsClamped) {
  auto model = std::make_unique<CmRolzModel>();
  model->Init();
  for (int y : {0, 1}) {
    // Init runs again for each outcome, so the second pass starts from fresh tables and mixers.
    model->Init();
    for (int i = 0; i < 20000; ++i) {
      // With an empty literal history, the literal kind at node 0 hits the same two state bytes
      // and the same mixer every time, so 20000 equal outcomes push them as far as one outcome
      // can.
      const RolzDecision d = model->Predict(RolzValue::kLiteral, 0);
      // Predict clamps the dot to -2047..2047 and the squashed value to 1..4095, so the coder
      // never sees 0 or 4096.
      EXPECT_GE(d.p, 1u);
      EXPECT_LE(d.p, 4095u);
      model->Update(d, y);
    }
    for (u32 s = 0; s < 256; ++s) {
      // Each update adds ((y << 30) - p) >> 9, which stays below 1 << 30 from under it and,
      // because the shift floors, never goes below 0: from p = 1 with y = 0 it gives 1 + (-1 >> 9)
      // = 0.
      EXPECT_GE(model->o1_prob(s), 0);
      EXPECT_LT(model->o1_prob(s), 1 << 30);
    }
  }
}

// ------------------------------------------------------------- the coder

TEST(CmRolz, SlotHashOfSixBytes) {
  const u8 abcdef[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  // A fixed value pins RolzHash6 for one known input.
  EXPECT_EQ(RolzHash6(abcdef), 0x26CB4782u);
}

TEST(CmRolz, EmptyInputIsFiveZeroBytes) {
  auto coder = std::make_unique<CMRolz>();
  CmRolzStats stats;
  // Empty input still yields a complete stream, and decoding that stream with size 0 must succeed
  // with no bytes.
  const Bytes coded = Encode(*coder, {}, &stats);
  EXPECT_EQ(coded, Bytes(5, 0));
  EXPECT_EQ(stats.matches, 0u);
  Bytes back;
  std::string error;
  ASSERT_TRUE(Decode(*coder, coded, 0, &back, &error)) << error;
  EXPECT_TRUE(back.empty());
}

// A frozen stream: the coded form must keep decoding to the same bytes, so
// a change to the model or the coder that alters the format shows here.
TEST(CmRolz, FrozenStreamDecodes) {
  const std::string text =
      "the coder, the context and the history: the coder codes the history of the context.";
  const Bytes coded = {
      0x00, 0x41, 0x12, 0x2A, 0xC1, 0x5C, 0x44, 0x6C, 0xCC, 0x62, 0x4E, 0x99, 0xDD, 0x87, 0xCC,
      0x2A, 0xA5, 0x6B, 0x81, 0x8C, 0xF5, 0x0B, 0xD4, 0x96, 0x9D, 0x9E, 0xA8, 0xDC, 0x00, 0xB8,
      0x74, 0x47, 0x0D, 0x63, 0x20, 0x7B, 0xC7, 0xAC, 0x0F, 0x0D, 0xCE, 0x27, 0xDA, 0xFF, 0x66,
      0x9E, 0x09, 0xAF, 0x8A, 0xBC, 0x9D, 0xEE, 0xC3, 0xE9, 0xDC, 0xFF, 0x12, 0x22};
  auto coder = std::make_unique<CMRolz>();
  Bytes back;
  std::string error;
  // Decoding comes first, on a fresh object; the same object must then re-encode the text to
  // exactly the frozen bytes, with the same 3 matches.
  ASSERT_TRUE(Decode(*coder, coded, text.size(), &back, &error)) << error;
  EXPECT_EQ(std::string(back.begin(), back.end()), text);
  CmRolzStats stats;
  EXPECT_EQ(Encode(*coder, Bytes(text.begin(), text.end()), &stats), coded);
  EXPECT_EQ(stats.matches, 3u);
}

TEST(CmRolz, RoundTrips) {
  auto coder = std::make_unique<CMRolz>();
  struct Case {
    const char* name;
    Bytes data;
  };
  // The short cases sit around kRolzMinMatch = 6 (five and six bytes); the rest cover long runs,
  // text and incompressible data.
  std::vector<Case> cases = {
      {"one byte", {0x41}},
      {"five bytes", {1, 2, 3, 4, 5}},
      {"six bytes", {'a', 'a', 'a', 'a', 'a', 'a'}},
      {"tiny text", Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'x'}},
      {"zeros", Bytes(100000, 0)},
      {"repetitive", dormant_test::Repetitive(300000)},
      {"text", dormant_test::TextBytes(400000, 7)},
      {"random", dormant_test::RandomBytes(200000, 9)},
  };
  const Bytes book = dormant_test::CorpusMember("calgary.tar.gz", "book1");
  const Bytes geo = dormant_test::CorpusMember("calgary.tar.gz", "geo");
  // Corpus members are added only when they are found, so the test also runs without the corpus.
  if (!book.empty()) cases.push_back({"book1", book});
  if (!geo.empty()) cases.push_back({"geo", geo});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CmRolzStats stats;
    const Bytes coded = Encode(*coder, c.data, &stats);
    ASSERT_FALSE(coded.empty());
    // Every encoded stream begins with byte 0, the value the decoder's first-byte check accepts.
    EXPECT_EQ(coded[0], 0);
    EXPECT_EQ(stats.input_bytes, c.data.size());
    Bytes back;
    std::string error;
    ASSERT_TRUE(Decode(*coder, coded, c.data.size(), &back, &error)) << error;
    EXPECT_TRUE(back == c.data);
  }
}

TEST(CmRolz, MatchesShrinkRepeatsAndShortInputsAreLiterals) {
  auto coder = std::make_unique<CMRolz>();
  CmRolzStats stats;
  // Five bytes are fewer than kRolzMinMatch, so no match can be coded.
  Encode(*coder, Bytes{'a', 'b', 'c', 'd', 'e'}, &stats);
  EXPECT_EQ(stats.matches, 0u);

  const Bytes repetitive = dormant_test::Repetitive(200000);
  const Bytes coded = Encode(*coder, repetitive, &stats);
  // A match covers at most kRolzMaxMatch = 255 bytes, and 784 * 255 = 199,920 falls just short of
  // the input, so the count must exceed 784.
  EXPECT_GT(stats.matches, 200000u / 255);
  EXPECT_LT(coded.size(), repetitive.size() / 50);

  const Bytes text = dormant_test::TextBytes(200000, 3);
  EXPECT_LT(Encode(*coder, text).size(), text.size() / 2);
  const Bytes book = dormant_test::CorpusMember("calgary.tar.gz", "book1");
  if (!book.empty()) {
    EXPECT_LT(Encode(*coder, book).size(), book.size() * 45 / 100);
  }
}

TEST(CmRolz, OneObjectCodesManyStreamsAlike) {
  auto coder = std::make_unique<CMRolz>();
  const Bytes a = dormant_test::TextBytes(50000, 1);
  // The random data coded in between must leave no trace: the third call must equal the first byte
  // for byte.
  const Bytes first = Encode(*coder, a);
  Encode(*coder, dormant_test::RandomBytes(30000, 2));
  EXPECT_EQ(Encode(*coder, a), first);
}

TEST(CmRolz, MaxBytesLimitsTheInput) {
  auto coder = std::make_unique<CMRolz>();
  const Bytes text = dormant_test::TextBytes(20000, 5);
  CmRolzStats stats;
  // Only the first 7777 of the 20000 bytes are read; both the stats and the decoded prefix confirm
  // this.
  const Bytes coded = Encode(*coder, text, &stats, 7777);
  EXPECT_EQ(stats.input_bytes, 7777u);
  Bytes back;
  std::string error;
  ASSERT_TRUE(Decode(*coder, coded, 7777, &back, &error)) << error;
  EXPECT_TRUE(back == Bytes(text.begin(), text.begin() + 7777));
}

TEST(CmRolz, DecoderStopsRightBehindTheCodedStream) {
  // What follows the coded stream is left to its reader: the decoder gives
  // back what it read ahead.
  auto coder = std::make_unique<CMRolz>();
  // Sizes 0, 3 and 20000 cover the empty stream, an input shorter than a minimum match and a long
  // input.
  for (size_t n : {size_t{0}, size_t{3}, size_t{20000}}) {
    const Bytes text = dormant_test::TextBytes(n, 6);
    Bytes coded = Encode(*coder, text);
    const size_t coded_size = coded.size();
    // Three unrelated bytes follow the stream, and consumed must stop exactly at coded_size.
    coded.insert(coded.end(), {0xD2, 0x09, 0x77});
    Bytes back;
    std::string error;
    u64 consumed = 0;
    ASSERT_TRUE(Decode(*coder, coded, n, &back, &error, &consumed)) << error;
    EXPECT_TRUE(back == text) << n;
    EXPECT_EQ(consumed, coded_size) << n;
  }
}

TEST(CmRolz, FailedWriteEndsTheCall) {
  auto coder = std::make_unique<CMRolz>();
  const Bytes text = dormant_test::RandomBytes(50000, 5);
  ReadMemoryStream source(text.data(), text.data() + text.size());
  // The sink is built to fail a write; compress must report that failure by throwing Failure
  // instead of returning.
  dormant_test::FailingSink sink(8192);
  EXPECT_THROW(coder->compress(&source, &sink, ~u64{0}), Failure);
}

TEST(CmRolz, DamagedStreamsFailOrDecodeWithinBounds) {
  auto coder = std::make_unique<CMRolz>();
  const Bytes text = dormant_test::TextBytes(30000, 11);
  const Bytes coded = Encode(*coder, text);
  std::string error;
  Bytes back;
  // Cut anywhere: the decoder runs out of coded bytes and says so.
  for (size_t cut : {size_t{0}, size_t{1}, size_t{4}, coded.size() / 2, coded.size() - 1}) {
    // Each prefix, from empty up to one byte short, must fail with a non-empty error.
    const Bytes part(coded.begin(), coded.begin() + static_cast<long>(cut));
    EXPECT_FALSE(Decode(*coder, part, text.size(), &back, &error)) << cut;
    EXPECT_FALSE(error.empty());
  }
  // A first byte other than 0 cannot come from the encoder.
  Bytes bad = coded;
  // Only the first byte differs, so the error must be the specific first-byte message.
  bad[0] = 1;
  EXPECT_FALSE(Decode(*coder, bad, text.size(), &back, &error));
  EXPECT_EQ(error, "cm-rolz: bad first byte");
  // Flipped bytes: whatever the decoder makes, it stops at the size given
  // and never reads outside its tables (the sanitizer build checks that).
  for (size_t at = 1; at < coded.size(); at += coded.size() / 23 + 1) {
    // The stride coded.size() / 23 + 1 visits about 23 positions spread over the stream and is at
    // least 1 for any size; position 0 is skipped so the header check still passes.
    Bytes flipped = coded;
    flipped[at] ^= 0x5A;
    // Either outcome is allowed, but the output never exceeds the requested size.
    if (Decode(*coder, flipped, text.size(), &back, &error)) {
      EXPECT_EQ(back.size(), text.size());
    } else {
      EXPECT_LE(back.size(), text.size());
    }
  }
  // Asking for more than was coded runs out of coded bytes.
  EXPECT_FALSE(Decode(*coder, coded, text.size() + 1000, &back, &error));
}

TEST(CmRolz, RandomStreamsDecodeSafely) {
  auto coder = std::make_unique<CMRolz>();
  for (std::uint32_t seed = 0; seed < 20; ++seed) {
    Bytes noise = dormant_test::RandomBytes(2000, seed);
    // Byte 0 is forced to 0 so the header check passes and the decoder runs on pure noise, asked
    // for 5000 bytes from 2000.
    noise[0] = 0;
    Bytes back;
    std::string error;
    if (Decode(*coder, noise, 5000, &back, &error)) {
      EXPECT_EQ(back.size(), 5000u);
    } else {
      EXPECT_LE(back.size(), 5000u);
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
}  // namespace tcm
