/*
 * Builds, sends and restores the small models that code corrections to predicted block headers,
 * tree codes and tokens. On the encoding side each model is built from InflexStatisticsCounter
 * tallies by read, and InflexModelCodec records which of the three groups and which of their slots
 * keep their default state. writeToStream then sends the codec's flags, and group by group a flag
 * per slot followed by that slot's models. The decoder must read the codec before the group
 * models, which rebuild the same models or fall back to the same defaults; the derived tree-code
 * replacement models are recomputed on both sides, not sent. Corrections are coded as a sign, a
 * magnitude symbol and raw bits past an escape.
 */
#include "deflate/prediction_model.h"

#include <numeric>

namespace inflex {

namespace {

// Slot counts per group; each must equal the tests in that group's checkDefaultModels and the
// WriteSlot and ReadSlot calls in its stream methods.
constexpr u32 kBlockSlots = 3;
constexpr u32 kTreeCodeSlots = 11;
constexpr u32 kTokenSlots = 6;
// Smallest repeat count and span per repeat type 1 to 3, covering 3..6, 3..10 and 11..138 as
// deflate's repeat codes 16, 17 and 18 do.
constexpr u32 kMinVal[4] = {0, 3, 3, 11};
constexpr u32 kLenVal[4] = {0, 3, 7, 127};

template <size_t N>
u32 Sum(const u32 (&a)[N]) {
  return std::accumulate(a, a + N, 0u);
}
u32 SumRange(const u32* a, u32 from, u32 to) {  // [from, to]
  u32 s = 0;
  for (u32 i = from; i <= to; ++i) s += a[i];
  return s;
}

template <u32 N>
void Build(InflexSubModel<N>& m, std::initializer_list<u32> counts, u32 def) {
  // Counts past the list's end stay 0.
  u32 c[N] = {};
  u32 i = 0;
  for (u32 v : counts) c[i++] = v;
  m.build_impl(c, def);
}

// One slot: its flag with the codec's model, then its sub-models.
template <class... M>
void WriteSlot(ArithmeticEncoder& enc, const InflexModelCodec& codec, const M&... models) {
  // Only the flag is coded when every model is default; the reader then restores each model's
  // default.
  const bool sent = !(models.isDefault() && ...);
  codec.nonDefault.encodeSymbol(enc, sent ? 1 : 0);
  if (sent) (models.write(enc), ...);
}

template <class M>
struct Slot {
  M& model;
  u32 def;
};

template <class... M>
void ReadSlot(ArithmeticDecoder& dec, const InflexModelCodec& codec, Slot<M>... slots) {
  if (codec.nonDefault.decodeSymbol(dec) == 0) {
    (slots.model.setDefault(slots.def), ...);
  } else {
    (slots.model.read(dec), ...);
  }
}

// A signed correction: sign (0 none, 1 larger, 2 smaller), then the
// magnitude's symbol, then raw bits for magnitudes of K and more.
template <u32 K, class L, class S>
void EncodeSigned(ArithmeticEncoder& enc, const InflexSubModel<3>& sign, const L& larger,
                  const S* smaller, vorn::i64 predicted, vorn::i64 actual, u32 largerBits,
                  u32 smallerBits) {
  // With K = 3, d = +5 codes sign 1, symbol 2 and raw 5 - 3 = 2, while d = +2 codes sign 1 and
  // symbol 1 alone.
  const vorn::i64 d = actual - predicted;
  sign.encodeSymbol(enc, d == 0 ? 0 : (d > 0 ? 1 : 2));
  if (d == 0) return;
  const u32 magnitude = static_cast<u32>(d > 0 ? d : -d);
  const u32 bits = d > 0 ? largerBits : smallerBits;
  auto code = [&](const auto& model) {
    if (magnitude >= K) {
      model.encodeSymbol(enc, K - 1);
      enc.encodeBits(magnitude - K, bits);
    } else {
      model.encodeSymbol(enc, magnitude - 1);
    }
  };
  if (d > 0) {
    code(larger);
  } else if (smaller != nullptr) {
    code(*smaller);
  }
}

template <u32 K, class L, class S>
vorn::i64 DecodeSigned(ArithmeticDecoder& dec, const InflexSubModel<3>& sign, const L& larger,
                       const S* smaller, vorn::i64 predicted, u32 largerBits, u32 smallerBits) {
  const u32 s = sign.decodeSymbol(dec);
  if (s == 0) return predicted;
  auto magnitude = [&](const auto& model, u32 bits) -> vorn::i64 {
    const u32 m = model.decodeSymbol(dec);
    // Symbol K - 1 is the escape, so the magnitude is K plus the raw bits; with K = 1 every
    // magnitude is 1 plus raw bits.
    if (m >= K - 1) return K + static_cast<vorn::i64>(dec.decodeBits(bits));
    return m + 1;
  };
  if (s == 1) return predicted + magnitude(larger, largerBits);
  if (smaller == nullptr) return predicted;
  return predicted - magnitude(*smaller, smallerBits);
}

// Raw bits for a range that damaged data may make negative.
u32 BitsFor(vorn::i64 v) { return v <= 0 ? 0 : bitLength(static_cast<u32>(v)); }

}  // namespace

// ---------------------------------------------------------------- counts

u32 InflexStatisticsCounter::BlockPrediction::checkDefaultModels() const {
  // A slot is default when every tally lies in its default bin, which also holds when nothing was
  // tallied; here block type's default bin is 1.
  return (blockType[1] == Sum(blockType)) + (EOBMisprediction[0] == Sum(EOBMisprediction)) +
         (nonZeroPadding[0] == Sum(nonZeroPadding));
}

u32 InflexStatisticsCounter::TreeCodePrediction::checkDefaultModels() const {
  u32 n = (TCCountMisprediction[0] == Sum(TCCountMisprediction)) +
          (LCountMisprediction[0] == Sum(LCountMisprediction)) +
          (DCountMisprediction[0] == Sum(DCountMisprediction));
  for (const auto& m : LDTypeMisprediction) n += m[0] == Sum(m);
  // The replacement slot is default only when never tallied.
  n += Sum(LDTypeReplacement) == 0;
  // Correction tallies put zero at the centre: index 3 of seven for code-length code lengths, 4 of
  // nine for literal/distance lengths, and 1 of three for repeat counts.
  n += TCBitlengthCorrection[3] == Sum(TCBitlengthCorrection);
  n += LDBitlengthCorrection[4] == Sum(LDBitlengthCorrection);
  n += repeatCountCorrection[1] == Sum(repeatCountCorrection);
  return n;
}

u32 InflexStatisticsCounter::TokenPrediction::checkDefaultModels() const {
  return (literalPredictionWrong[0] == Sum(literalPredictionWrong)) +
         (referencePredictionWrong[0] == Sum(referencePredictionWrong)) +
         (lenCorrection[6] == Sum(lenCorrection)) +
         (distAfterLenCorrection[0] == Sum(distAfterLenCorrection)) +
         (distOnlyCorrection[0] == Sum(distOnlyCorrection)) +
         (irregularLen258[0] == Sum(irregularLen258));
}

// ----------------------------------------------------------------- codec

void InflexModelCodec::buildNonDefault() {
  // With every group default no slot flags are coded, so the flag model stays unbuilt.
  if (total == 0) return;
  const u32 counts[2] = {defaultCount, total - defaultCount};
  nonDefault.build_impl(counts, 0);
}

void InflexModelCodec::read(const InflexStatisticsCounter& c) {
  total = 0;
  defaultCount = 0;
  const u32 n[3] = {c.block.checkDefaultModels(), c.treecode.checkDefaultModels(),
                    c.token.checkDefaultModels()};
  const u32 slots[3] = {kBlockSlots, kTreeCodeSlots, kTokenSlots};
  bool* flags[3] = {&blockDefault, &treeCodeDefault, &tokenDefault};
  for (int g = 0; g < 3; ++g) {
    *flags[g] = n[g] == slots[g];
    if (!*flags[g]) {
      total += slots[g];
      defaultCount += n[g];
    }
  }
  buildNonDefault();
}

void InflexModelCodec::initDefault() {
  blockDefault = treeCodeDefault = tokenDefault = true;
  total = 0;
  defaultCount = 0;
  const u32 counts[2] = {1, 0};
  nonDefault.build_impl(counts, 0);
}

void InflexModelCodec::writeToStream(ArithmeticEncoder& enc) const {
  enc.encodeBits(blockDefault, 1);
  enc.encodeBits(treeCodeDefault, 1);
  enc.encodeBits(tokenDefault, 1);
  // total is not sent; the reader recomputes it from the three group flags.
  enc.encodeBits(defaultCount, bitLength(total));
}

void InflexModelCodec::readFromStream(ArithmeticDecoder& dec) {
  blockDefault = dec.decodeBits(1) != 0;
  treeCodeDefault = dec.decodeBits(1) != 0;
  tokenDefault = dec.decodeBits(1) != 0;
  // Runs before any group model's readFromStream, which codes slot flags with nonDefault.
  total = (blockDefault ? 0 : kBlockSlots) + (treeCodeDefault ? 0 : kTreeCodeSlots) +
          (tokenDefault ? 0 : kTokenSlots);
  // Damaged data may claim more default slots than there are.
  defaultCount = std::min(dec.decodeBits(bitLength(total)), total);
  buildNonDefault();
}

// ----------------------------------------------------------------- block

void InflexBlockPredictionModel::read(const InflexStatisticsCounter::BlockPrediction& c,
                                      const InflexModelCodec&) {
  // Each default symbol matches the bin checkDefaultModels tests and the value readFromStream
  // restores.
  Build(blockType_, {c.blockType[0], c.blockType[1], c.blockType[2]}, 1);
  Build(eob_, {c.EOBMisprediction[0], c.EOBMisprediction[1]}, 0);
  Build(padding_, {c.nonZeroPadding[0], c.nonZeroPadding[1]}, 0);
}

void InflexBlockPredictionModel::writeToStream(const InflexModelCodec& codec) const {
  if (codec.blockDefault) return;
  WriteSlot(*enc_, codec, blockType_);
  WriteSlot(*enc_, codec, eob_);
  WriteSlot(*enc_, codec, padding_);
}

void InflexBlockPredictionModel::readFromStream(const InflexModelCodec& codec) {
  if (codec.blockDefault) {
    blockType_.setDefault(1);
    eob_.setDefault(0);
    padding_.setDefault(0);
    return;
  }
  ReadSlot(*dec_, codec, Slot<InflexSubModel<3>>{blockType_, 1});
  ReadSlot(*dec_, codec, Slot<InflexSubModel<2>>{eob_, 0});
  ReadSlot(*dec_, codec, Slot<InflexSubModel<2>>{padding_, 0});
}

// ------------------------------------------------------------- tree code

void InflexTreeCodePredictionModel::read(const InflexStatisticsCounter::TreeCodePrediction& c,
                                         const InflexModelCodec&) {
  Build(tcCount_, {c.TCCountMisprediction[0], c.TCCountMisprediction[1]}, 0);
  Build(lCount_, {c.LCountMisprediction[0], c.LCountMisprediction[1]}, 0);
  Build(dCount_, {c.DCountMisprediction[0], c.DCountMisprediction[1]}, 0);
  for (u32 t = 0; t < 4; ++t) {
    Build(ldTypeWrong_[t], {c.LDTypeMisprediction[t][0], c.LDTypeMisprediction[t][1]}, 0);
  }
  Build(ldTypeReplacement_, {c.LDTypeReplacement[0], c.LDTypeReplacement[1],
                             c.LDTypeReplacement[2], c.LDTypeReplacement[3]}, 0);
  const u32* tc = c.TCBitlengthCorrection;
  // Sign counts are zero, positive and negative. larger takes the bins right of centre by
  // increasing magnitude and smaller those left of it, so tc[2] is a correction of -1 and tc[6]
  // feeds the escape symbol.
  Build(tcSign_, {tc[3], SumRange(tc, 4, 6), SumRange(tc, 0, 2)}, 0);
  Build(tcLarger_, {tc[4], tc[5], tc[6]}, 2);
  Build(tcSmaller_, {tc[2], tc[1], tc[0]}, 2);
  const u32* ld = c.LDBitlengthCorrection;
  Build(ldSign_, {ld[4], SumRange(ld, 5, 8), SumRange(ld, 0, 3)}, 0);
  Build(ldLarger_, {ld[5], ld[6], ld[7], ld[8]}, 3);
  Build(ldSmaller_, {ld[3], ld[2], ld[1], ld[0]}, 3);
  const u32* rc = c.repeatCountCorrection;
  Build(repeatSign_, {rc[1], rc[2], rc[0]}, 0);
  // With K = 1 the magnitude travels wholly as raw bits, so these models have one symbol.
  Build(repeatLarger_, {rc[2]}, 0);
  Build(repeatSmaller_, {rc[0]}, 0);
  // derived_ is never sent; read and readFromStream both rebuild it from the models just set, so
  // the two sides agree.
  deriveLDTypeReplacement();
}

void InflexTreeCodePredictionModel::writeToStream(const InflexModelCodec& codec) const {
  if (codec.treeCodeDefault) return;
  ArithmeticEncoder& e = *enc_;
  WriteSlot(e, codec, tcCount_);
  WriteSlot(e, codec, lCount_);
  WriteSlot(e, codec, dCount_);
  for (const auto& m : ldTypeWrong_) WriteSlot(e, codec, m);
  WriteSlot(e, codec, ldTypeReplacement_);
  WriteSlot(e, codec, tcSign_, tcLarger_, tcSmaller_);
  WriteSlot(e, codec, ldSign_, ldLarger_, ldSmaller_);
  WriteSlot(e, codec, repeatSign_, repeatLarger_, repeatSmaller_);
}

void InflexTreeCodePredictionModel::readFromStream(const InflexModelCodec& codec) {
  using M2 = InflexSubModel<2>;
  using M3 = InflexSubModel<3>;
  using M4 = InflexSubModel<4>;
  using M1 = InflexSubModel<1>;
  if (codec.treeCodeDefault) {
    tcCount_.setDefault(0);
    lCount_.setDefault(0);
    dCount_.setDefault(0);
    for (auto& m : ldTypeWrong_) m.setDefault(0);
    ldTypeReplacement_.setDefault(0);
    tcSign_.setDefault(0);
    tcLarger_.setDefault(2);
    tcSmaller_.setDefault(2);
    ldSign_.setDefault(0);
    ldLarger_.setDefault(3);
    ldSmaller_.setDefault(3);
    repeatSign_.setDefault(0);
    repeatLarger_.setDefault(0);
    repeatSmaller_.setDefault(0);
  } else {
    ArithmeticDecoder& d = *dec_;
    ReadSlot(d, codec, Slot<M2>{tcCount_, 0});
    ReadSlot(d, codec, Slot<M2>{lCount_, 0});
    ReadSlot(d, codec, Slot<M2>{dCount_, 0});
    for (auto& m : ldTypeWrong_) ReadSlot(d, codec, Slot<M2>{m, 0});
    ReadSlot(d, codec, Slot<M4>{ldTypeReplacement_, 0});
    ReadSlot(d, codec, Slot<M3>{tcSign_, 0}, Slot<M3>{tcLarger_, 2}, Slot<M3>{tcSmaller_, 2});
    ReadSlot(d, codec, Slot<M3>{ldSign_, 0}, Slot<M4>{ldLarger_, 3}, Slot<M4>{ldSmaller_, 3});
    ReadSlot(d, codec, Slot<M3>{repeatSign_, 0}, Slot<M1>{repeatLarger_, 0},
             Slot<M1>{repeatSmaller_, 0});
  }
  deriveLDTypeReplacement();
}

// For each type i, builds a model giving i the share c/(c+m), where c and m are the interval
// widths of right and wrong in ldTypeWrong_[i]. The other types get shares in proportion to their
// widths in ldTypeReplacement_.
void InflexTreeCodePredictionModel::deriveLDTypeReplacement() {
  auto width = [](const auto& m, u32 s) {
    const u32 p = m.positionOf(s);
    return m.bound(p + 1) - m.bound(p);
  };
  u32 p[4];
  for (u32 j = 0; j < 4; ++j) p[j] = width(ldTypeReplacement_, j);
  for (u32 i = 0; i < 4; ++i) {
    const u32 m = width(ldTypeWrong_[i], 1);
    const u32 c = width(ldTypeWrong_[i], 0);
    if (m == 0) {
      derived_[i].setDefault(i);
      continue;
    }
    // When c is 0, weight[i] is 0 and the factor 1 leaves the others' widths unscaled.
    const u32 f = c == 0 ? 1 : m;
    u32 weight[4];
    u32 others = 0;
    for (u32 j = 0; j < 4; ++j) {
      if (j != i) {
        weight[j] = p[j] * f;
        others += p[j];
      }
    }
    weight[i] = c * others;
    // Divides by 16 but lifts weights 1 to 15 to 1, so no type with width drops out: c = 3, m = 1
    // and widths 2, 4, 6, 8 for i = 0 give 54, 4, 6, 8, then 3, 1, 1, 1.
    for (u32& w : weight) w = (w >= 1 && w <= 15) ? 1 : w >> 4;
    derived_[i].build_impl(weight, i);
  }
}

void InflexTreeCodePredictionModel::encodeTCBitlengthCorrection(u32 predicted, u32 actual) {
  const vorn::i64 p = predicted;
  // Code-length code lengths lie in 0..7, so with K = 3 an upward escape holds at most 7 - p - 3 =
  // 4 - p and a downward one p - 3; p = 0 gives 3 raw bits up and none down.
  EncodeSigned<3>(*enc_, tcSign_, tcLarger_, &tcSmaller_, p, actual, BitsFor(4 - p), BitsFor(p - 3));
}

u32 InflexTreeCodePredictionModel::decodeTCBitlengthCorrection(u32 predicted) {
  const vorn::i64 p = predicted;
  return static_cast<u32>(
      DecodeSigned<3>(*dec_, tcSign_, tcLarger_, &tcSmaller_, p, BitsFor(4 - p), BitsFor(p - 3)));
}

void InflexTreeCodePredictionModel::encodeLDBitlengthCorrection(u32 predicted, u32 actual) {
  const vorn::i64 p = predicted;
  // Literal/distance lengths lie in 0..15, so with K = 4 escapes hold at most 11 - p upward and p
  // - 4 downward.
  EncodeSigned<4>(*enc_, ldSign_, ldLarger_, &ldSmaller_, p, actual, BitsFor(11 - p), BitsFor(p - 4));
}

u32 InflexTreeCodePredictionModel::decodeLDBitlengthCorrection(u32 predicted) {
  const vorn::i64 p = predicted;
  return static_cast<u32>(
      DecodeSigned<4>(*dec_, ldSign_, ldLarger_, &ldSmaller_, p, BitsFor(11 - p), BitsFor(p - 4)));
}

void InflexTreeCodePredictionModel::encodeRepeatCountCorrection(u32 predicted, u32 actual,
                                                                u32 type) {
  // With K = 1 raw bits carry magnitude - 1, at most hi - p - 1 upward and p - lo - 1 downward:
  // type 3 with p = 20 allows 117 in 7 bits.
  const vorn::i64 p = predicted, lo = kMinVal[type & 3], hi = lo + kLenVal[type & 3];
  EncodeSigned<1>(*enc_, repeatSign_, repeatLarger_, &repeatSmaller_, p, actual,
                  BitsFor(hi - p - 1), BitsFor(p - lo - 1));
}

u32 InflexTreeCodePredictionModel::decodeRepeatCountCorrection(u32 predicted, u32 type) {
  const vorn::i64 p = predicted, lo = kMinVal[type & 3], hi = lo + kLenVal[type & 3];
  return static_cast<u32>(DecodeSigned<1>(*dec_, repeatSign_, repeatLarger_, &repeatSmaller_, p,
                                          BitsFor(hi - p - 1), BitsFor(p - lo - 1)));
}

// ----------------------------------------------------------------- token

void InflexTokenPredictionModel::read(const InflexStatisticsCounter::TokenPrediction& c,
                                      const InflexModelCodec&) {
  Build(literalWrong_, {c.literalPredictionWrong[0], c.literalPredictionWrong[1]}, 0);
  Build(referenceWrong_, {c.referencePredictionWrong[0], c.referencePredictionWrong[1]}, 0);
  const u32* len = c.lenCorrection;
  Build(lenSign_, {len[6], SumRange(len, 7, 12), SumRange(len, 0, 5)}, 0);
  Build(lenLarger_, {len[7], len[8], len[9], len[10], len[11], len[12]}, 5);
  Build(lenSmaller_, {len[5], len[4], len[3], len[2], len[1], len[0]}, 5);
  const u32* da = c.distAfterLenCorrection;
  // The third sign symbol always gets a count of 0, and the tallies at indices 1 to 3 become the
  // value model's symbols, the last being the escape.
  Build(distAfterSign_, {da[0], SumRange(da, 1, 3), 0}, 0);
  Build(distAfterValue_, {da[1], da[2], da[3]}, 2);
  const u32* dn = c.distOnlyCorrection;
  Build(distOnlySign_, {dn[0], SumRange(dn, 1, 3), 0}, 0);
  Build(distOnlyValue_, {dn[1], dn[2], dn[3]}, 2);
  Build(irregular_, {c.irregularLen258[0], c.irregularLen258[1]}, 0);
}

void InflexTokenPredictionModel::writeToStream(const InflexModelCodec& codec) const {
  if (codec.tokenDefault) return;
  ArithmeticEncoder& e = *enc_;
  WriteSlot(e, codec, literalWrong_);
  WriteSlot(e, codec, referenceWrong_);
  WriteSlot(e, codec, lenSign_, lenLarger_, lenSmaller_);
  WriteSlot(e, codec, distAfterSign_, distAfterValue_);
  WriteSlot(e, codec, distOnlySign_, distOnlyValue_);
  WriteSlot(e, codec, irregular_);
}

void InflexTokenPredictionModel::readFromStream(const InflexModelCodec& codec) {
  using M2 = InflexSubModel<2>;
  using M3 = InflexSubModel<3>;
  using M6 = InflexSubModel<6>;
  if (codec.tokenDefault) {
    literalWrong_.setDefault(0);
    referenceWrong_.setDefault(0);
    lenSign_.setDefault(0);
    lenLarger_.setDefault(5);
    lenSmaller_.setDefault(5);
    distAfterSign_.setDefault(0);
    distAfterValue_.setDefault(2);
    distOnlySign_.setDefault(0);
    distOnlyValue_.setDefault(2);
    irregular_.setDefault(0);
    return;
  }
  ArithmeticDecoder& d = *dec_;
  ReadSlot(d, codec, Slot<M2>{literalWrong_, 0});
  ReadSlot(d, codec, Slot<M2>{referenceWrong_, 0});
  ReadSlot(d, codec, Slot<M3>{lenSign_, 0}, Slot<M6>{lenLarger_, 5}, Slot<M6>{lenSmaller_, 5});
  ReadSlot(d, codec, Slot<M3>{distAfterSign_, 0}, Slot<M3>{distAfterValue_, 2});
  ReadSlot(d, codec, Slot<M3>{distOnlySign_, 0}, Slot<M3>{distOnlyValue_, 2});
  ReadSlot(d, codec, Slot<M2>{irregular_, 0});
}

void InflexTokenPredictionModel::encodeLenCorrection(u32 predicted, u32 actual) {
  const vorn::i64 p = predicted;
  // Match lengths lie in 3..258, so with K = 6 an upward escape holds at most 252 - p and a
  // downward one p - 9; predicted 10 and actual 20 code symbol 5 and raw 4 in 8 bits.
  EncodeSigned<6>(*enc_, lenSign_, lenLarger_, &lenSmaller_, p, actual, BitsFor(252 - p),
                  BitsFor(p - 9));
}

u32 InflexTokenPredictionModel::decodeLenCorrection(u32 predicted) {
  const vorn::i64 p = predicted;
  return static_cast<u32>(DecodeSigned<6>(*dec_, lenSign_, lenLarger_, &lenSmaller_, p,
                                          BitsFor(252 - p), BitsFor(p - 9)));
}

void InflexTokenPredictionModel::encodeDistAfterLenCorrection(u32 value) {
  // Coded as a correction to 0 without a smaller model; escapes from 3 up take a fixed 15 raw
  // bits.
  EncodeSigned<3, InflexSubModel<3>, InflexSubModel<3>>(*enc_, distAfterSign_, distAfterValue_,
                                                        nullptr, 0, value, 15, 0);
}

u32 InflexTokenPredictionModel::decodeDistAfterLenCorrection() {
  return static_cast<u32>(DecodeSigned<3, InflexSubModel<3>, InflexSubModel<3>>(
      *dec_, distAfterSign_, distAfterValue_, nullptr, 0, 15, 0));
}

void InflexTokenPredictionModel::encodeDistOnlyCorrection(u32 value) {
  EncodeSigned<3, InflexSubModel<3>, InflexSubModel<3>>(*enc_, distOnlySign_, distOnlyValue_,
                                                        nullptr, 0, value, 15, 0);
}

u32 InflexTokenPredictionModel::decodeDistOnlyCorrection() {
  return static_cast<u32>(DecodeSigned<3, InflexSubModel<3>, InflexSubModel<3>>(
      *dec_, distOnlySign_, distOnlyValue_, nullptr, 0, 15, 0));
}

}  // namespace inflex
