// Correction models: corrections counted, models built and sent, read back
// on the other side, and every correction decoded as it was coded; default
// models cost nothing; damaged model data decodes without harm.
#include "deflate/prediction_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace inflex {
namespace {

using Bytes = std::vector<u8>;

// One correction of any kind, with what the predictor predicted and found.
struct Event {
  // Selects one of the sixteen coding calls, 0 to 15, numbered the same in Count, Encode and
  // Decode.
  int kind;
  u32 predicted;
  u32 actual;
  // Read only for repeat counts, where it picks the range 1 to 3.
  u32 type;
};

// With kLenVal, gives the range of a repeat count per type as lo = kMinVal and hi = lo + kLenVal.
// Type 3 covers 11..138 and type 1 covers 3..6; index 0 is unused.
constexpr u32 kMinVal[4] = {0, 3, 3, 11};
constexpr u32 kLenVal[4] = {0, 3, 7, 127};

// Tallies an event into the slot the encoder's counters use, so models built from these counters
// can code every event.
void Count(InflexStatisticsCounter& c, const Event& e) {
  // Clamps d into [-r, r] and shifts it by r, where r is half the slot count minus one; with r =
  // 6, d = -7 maps to 0 and d = 0 maps to 6.
  auto clampIndex = [](vorn::i64 d, vorn::i64 r) { return static_cast<u32>(std::clamp(d, -r, r) + r); };
  const vorn::i64 d = static_cast<vorn::i64>(e.actual) - e.predicted;
  switch (e.kind) {
    case 0: ++c.block.blockType[e.actual]; break;
    case 1: ++c.block.EOBMisprediction[e.actual]; break;
    case 2: ++c.block.nonZeroPadding[e.actual]; break;
    case 3: ++c.treecode.TCCountMisprediction[e.actual]; break;
    case 4: ++c.treecode.LCountMisprediction[e.actual]; break;
    case 5: ++c.treecode.DCountMisprediction[e.actual]; break;
    case 6: ++c.treecode.TCBitlengthCorrection[clampIndex(d, 3)]; break;
    case 7:
      // The second index is 1 only for a wrong prediction, and only then is the actual type
      // counted as a replacement.
      ++c.treecode.LDTypeMisprediction[e.predicted][e.actual != e.predicted];
      if (e.actual != e.predicted) ++c.treecode.LDTypeReplacement[e.actual];
      break;
    // Only the sign is counted: 0 smaller, 1 equal, 2 larger.
    case 8: ++c.treecode.repeatCountCorrection[d < 0 ? 0 : (d == 0 ? 1 : 2)]; break;
    case 9: ++c.treecode.LDBitlengthCorrection[clampIndex(d, 4)]; break;
    case 10: ++c.token.literalPredictionWrong[e.actual]; break;
    case 11: ++c.token.referencePredictionWrong[e.actual]; break;
    case 12: ++c.token.lenCorrection[clampIndex(d, 6)]; break;
    // Values of 3 or more share the last slot, so 32767 is counted at index 3.
    case 13: ++c.token.distAfterLenCorrection[std::min(e.actual, 3u)]; break;
    case 14: ++c.token.distOnlyCorrection[std::min(e.actual, 3u)]; break;
    case 15: ++c.token.irregularLen258[e.actual]; break;
  }
}

void Encode(InflexPredictionModel& m, const Event& e) {
  switch (e.kind) {
    case 0: m.block.encodeBlockType(e.actual); break;
    case 1: m.block.encodeEOBMisprediction(e.actual); break;
    case 2: m.block.encodeNonZeroPadding(e.actual); break;
    case 3: m.treecode.encodeTCCountMisprediction(e.actual); break;
    case 4: m.treecode.encodeLCountMisprediction(e.actual); break;
    case 5: m.treecode.encodeDCountMisprediction(e.actual); break;
    case 6: m.treecode.encodeTCBitlengthCorrection(e.predicted, e.actual); break;
    case 7: m.treecode.encodeLDTypeCorrection(e.predicted, e.actual); break;
    case 8: m.treecode.encodeRepeatCountCorrection(e.predicted, e.actual, e.type); break;
    case 9: m.treecode.encodeLDBitlengthCorrection(e.predicted, e.actual); break;
    case 10: m.token.encodeLiteralPredictionWrong(e.actual); break;
    case 11: m.token.encodeReferencePredictionWrong(e.actual); break;
    case 12: m.token.encodeLenCorrection(e.predicted, e.actual); break;
    case 13: m.token.encodeDistAfterLenCorrection(e.actual); break;
    case 14: m.token.encodeDistOnlyCorrection(e.actual); break;
    case 15: m.token.encodeIrregularLen258(e.actual); break;
  }
}

// Only the prediction and type are passed in; the actual value has to come back from the stream.
// Kind 15 falls to the default.
u32 Decode(InflexPredictionModel& m, const Event& e) {
  switch (e.kind) {
    case 0: return m.block.decodeBlockType();
    case 1: return m.block.decodeEOBMisprediction();
    case 2: return m.block.decodeNonZeroPadding();
    case 3: return m.treecode.decodeTCCountMisprediction();
    case 4: return m.treecode.decodeLCountMisprediction();
    case 5: return m.treecode.decodeDCountMisprediction();
    case 6: return m.treecode.decodeTCBitlengthCorrection(e.predicted);
    case 7: return m.treecode.decodeLDTypeCorrection(e.predicted);
    case 8: return m.treecode.decodeRepeatCountCorrection(e.predicted, e.type);
    case 9: return m.treecode.decodeLDBitlengthCorrection(e.predicted);
    case 10: return m.token.decodeLiteralPredictionWrong();
    case 11: return m.token.decodeReferencePredictionWrong();
    case 12: return m.token.decodeLenCorrection(e.predicted);
    case 13: return m.token.decodeDistAfterLenCorrection();
    case 14: return m.token.decodeDistOnlyCorrection();
    default: return m.token.decodeIrregularLen258();
  }
}

// A random correction; `wrongness` is the chance that it is not the
// expected symbol, and `kinds` which kinds occur.
Event Draw(std::mt19937& r, double wrongness, u32 kinds) {
  std::uniform_real_distribution<double> u(0, 1);
  Event e{};
  // Rejects kinds whose bit in kinds is clear. A mask with none of its low 16 bits set would loop
  // forever, which is why the tests force bit 0.
  do {
    e.kind = static_cast<int>(r() % 16);
  } while (((kinds >> e.kind) & 1) == 0);
  const bool wrong = u(r) < wrongness;
  // When wrong, the value is uniform over [lo, hi] and may equal p, so some wrong draws are exact.
  auto around = [&](u32 p, u32 lo, u32 hi) {
    if (!wrong) return p;
    return lo + static_cast<u32>(r() % (hi - lo + 1));
  };
  switch (e.kind) {
    // Block type 1 is the expected symbol; the yes/no kinds expect 0.
    case 0: e.actual = wrong ? r() % 3 : 1; break;
    case 6: e.predicted = r() % 8; e.actual = around(e.predicted, 0, 7); break;
    case 7: e.predicted = r() % 4; e.actual = wrong ? r() % 4 : e.predicted; break;
    case 8: {
      e.type = 1 + r() % 3;
      const u32 lo = kMinVal[e.type], hi = lo + kLenVal[e.type];
      e.predicted = lo + r() % (hi - lo + 1);
      e.actual = around(e.predicted, lo, hi);
      break;
    }
    case 9: e.predicted = r() % 16; e.actual = around(e.predicted, 0, 15); break;
    // Lengths are predicted in 3..258, and a wrong one can be anywhere in that range, so
    // differences reach 255.
    case 12: e.predicted = 3 + r() % 256; e.actual = around(e.predicted, 3, 258); break;
    case 13:
    // A wrong distance is small three times in four, and otherwise up to 32767.
    case 14: e.actual = wrong ? (r() % 4 == 0 ? r() % 32768 : r() % 4) : 0; break;
    default: e.actual = wrong ? r() % 2 : 0; break;
  }
  return e;
}

struct Coded {
  Bytes bytes;
  std::vector<Event> events;
};

// Follows the encoder's order: counters, the codec built from them, the models built from both,
// then the codec header, the models and the events, all through one arithmetic encoder.
Coded Code(const std::vector<Event>& events) {
  InflexStatisticsCounter counters;
  for (const Event& e : events) Count(counters, e);
  InflexModelCodec codec;
  codec.read(counters);
  InflexPredictionModel model;
  model.read(counters, codec);
  MemStream sink;
  BitOutputStream out(sink);
  ArithmeticEncoder enc(out);
  model.setEncoderStream(&enc);
  // The codec writes through enc directly, while the models use the pointer set just above.
  codec.writeToStream(enc);
  model.writeToStream(codec);
  for (const Event& e : events) Encode(model, e);
  // The arithmetic encoder flushes first, so its last bits are in out before out itself is
  // flushed.
  enc.flush();
  out.flush();
  return {sink.take(), events};
}

// Rebuilds the codec and models from the stream alone, in the order Code wrote them, then checks
// each decoded value against the recorded actual.
void ExpectDecoded(const Coded& c) {
  MemStream source(c.bytes);
  BitInputStream in(source);
  ArithmeticDecoder dec(in);
  InflexModelCodec codec;
  codec.readFromStream(dec);
  InflexPredictionModel model;
  model.setDecoderStream(&dec);
  model.readFromStream(codec);
  for (size_t i = 0; i < c.events.size(); ++i) {
    ASSERT_EQ(Decode(model, c.events[i]), c.events[i].actual)
        << "event " << i << " kind " << c.events[i].kind;
  }
}

TEST(PredictionModel, CorrectionsRoundTrip) {
  std::mt19937 rng(1);
  for (int round = 0; round < 200; ++round) {
    // Every fourth round is half wrong. The rest use rates from 0 to 0.12, so some rounds (round
    // 7, for one) are fully predicted.
    const double wrongness = round % 4 == 0 ? 0.5 : 0.02 * (round % 7);
    // All kinds every third round; otherwise a random subset with bit 0 forced, so Draw always
    // finds a kind.
    const u32 kinds = round % 3 == 0 ? 0xFFFF : static_cast<u32>(rng() & 0xFFFF) | 1;
    std::vector<Event> events;
    for (int i = 0; i < 400; ++i) events.push_back(Draw(rng, wrongness, kinds));
    ExpectDecoded(Code(events));
  }
}

TEST(PredictionModel, DefaultModelsCostNothing) {
  std::mt19937 rng(2);
  std::vector<Event> events;
  // A wrongness of 0 puts every count on the expected symbol, so all three groups are default.
  for (int i = 0; i < 5000; ++i) events.push_back(Draw(rng, 0, 0xFFFF));
  const Coded c = Code(events);
  // Three set bits (every group default), then the flush: 1, 1, 1, 0, 1.
  EXPECT_EQ(c.bytes.size(), 1u);
  ExpectDecoded(c);
}

TEST(PredictionModel, SignedCorrectionsAsStated) {
  // +200 on a predicted length of 10: sign 1, larger symbol 5, then 194 in
  // 8 bits; -7: sign 2, smaller symbol 5, then 1 in 1 bit. A repeat count of
  // 138 predicted 11: sign 1, then 126 in 7 bits. Distances 0, 2 and 3.
  const std::vector<Event> events = {{12, 10, 210, 0}, {12, 10, 3, 0}, {8, 11, 138, 3},
                                     {13, 0, 0, 0},    {13, 0, 2, 0},  {13, 0, 3, 0},
                                     {14, 0, 32767, 0}, {9, 0, 15, 0}, {9, 15, 0, 0},
                                     {6, 7, 0, 0},      {6, 0, 7, 0}};
  // Differences of ±7 and ±15 lie outside the counting clamps of ±3 and ±4, so these check that
  // clamped counts still code exact values.
  ExpectDecoded(Code(events));
}

TEST(PredictionModel, OneLDTypeMispredictionDerivesOneModel) {
  std::vector<Event> events;
  // Fifty right predictions spread over the four types, then one 2-to-0 misprediction.
  for (int i = 0; i < 50; ++i) events.push_back({7, static_cast<u32>(i % 4), static_cast<u32>(i % 4), 0});
  events.push_back({7, 2, 0, 0});
  InflexStatisticsCounter counters;
  for (const Event& e : events) Count(counters, e);
  // The wrong prediction moves LDTypeMisprediction[2] and LDTypeReplacement off their defaults,
  // which leaves 9 of the 11 slots default.
  EXPECT_EQ(counters.treecode.checkDefaultModels(), 9u);
  InflexModelCodec codec;
  codec.read(counters);
  InflexPredictionModel model;
  model.read(counters, codec);
  for (u32 t : {0u, 1u, 3u}) EXPECT_TRUE(model.treecode.derived(t).isSingleSymbol()) << t;
  const auto& two = model.treecode.derived(2);
  EXPECT_FALSE(two.isSingleSymbol());
  // A symbol's share of the coding range is the gap between the bound at its position and the next
  // one; zero means the symbol cannot be coded.
  auto width = [&](u32 s) { return two.bound(two.positionOf(s) + 1) - two.bound(two.positionOf(s)); };
  EXPECT_GT(width(0), 0u);
  EXPECT_GT(width(2), 0u);
  EXPECT_EQ(width(1), 0u);
  EXPECT_EQ(width(3), 0u);
  ExpectDecoded(Code(events));
}

TEST(PredictionModel, DamagedModelDataDecodesWithoutHarm) {
  std::mt19937 rng(3);
  for (int round = 0; round < 500; ++round) {
    // Random bytes, 1 to 64 of them, are read as a codec, models and 30 events of random kinds.
    Bytes junk(1 + rng() % 64);
    for (u8& b : junk) b = static_cast<u8>(rng());
    MemStream source(junk);
    BitInputStream in(source);
    ArithmeticDecoder dec(in);
    InflexModelCodec codec;
    codec.readFromStream(dec);
    InflexPredictionModel model;
    model.setDecoderStream(&dec);
    model.readFromStream(codec);
    for (int i = 0; i < 30; ++i) {
      Event e = Draw(rng, 0.5, 0xFFFF);
      // Results are not compared; the test only requires that reading and decoding run to the end.
      Decode(model, e);
    }
  }
}

}  // namespace
}  // namespace inflex
