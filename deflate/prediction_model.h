// The corrections the token and tree predictors code, their counts, and the
// static models that code them: three groups (block, tree code, token) of
// slots, each slot one sub-model or a signed correction (a sign model and
// magnitude models), built per meta block from the counts, sent unless they
// are default (every count on the expected symbol), and rebuilt identically
// on the re-making side. A default model codes its corrections without a
// bit, so a well-predicted stream costs almost nothing.
#pragma once

#include "deflate/sub_model.h"

namespace inflex {

// Per-meta-block tallies of every correction symbol, with each array sized to its model. Signed
// corrections are indexed by the difference plus the middle index. In the tests' counting, a
// length predicted 10 and found 210 has a difference of 200, which is clamped to 6 and lands in
// lenCorrection[12].
struct InflexStatisticsCounter {
  struct BlockPrediction {
    // Indexed by the block type 0..2; the tests treat type 1 as the expected one.
    u32 blockType[3] = {};
    // Index 0 counts the expected outcome and 1 the misprediction; the other two-entry slots share
    // this layout.
    u32 EOBMisprediction[2] = {};
    u32 nonZeroPadding[2] = {};
    u32 checkDefaultModels() const;  // default slots of 3
  };
  struct TreeCodePrediction {
    u32 TCCountMisprediction[2] = {};
    // Differences from -3 to +3, with larger ones clamped to the ends; index 3 means the bitlength
    // was predicted exactly.
    u32 TCBitlengthCorrection[7] = {};
    u32 LCountMisprediction[2] = {};
    u32 DCountMisprediction[2] = {};
    // For each predicted type, [0] counts right and [1] wrong predictions. LDTypeReplacement
    // counts the actual type only on wrong ones, and the two together yield derived_.
    u32 LDTypeMisprediction[4][2] = {};
    u32 LDTypeReplacement[4] = {};
    // Counts only the sign of the repeat count difference: smaller, equal, larger.
    u32 repeatCountCorrection[3] = {};
    // Differences from -4 to +4, clamped; index 4 is exact.
    u32 LDBitlengthCorrection[9] = {};
    u32 checkDefaultModels() const;  // default slots of 11
  };
  struct TokenPrediction {
    u32 literalPredictionWrong[2] = {};
    u32 referencePredictionWrong[2] = {};
    // Differences from -6 to +6, clamped; index 6 is exact.
    u32 lenCorrection[13] = {};
    u32 irregularLen258[2] = {};
    // Values 0, 1 and 2 have their own entries; every value of 3 or more is counted at index 3.
    u32 distAfterLenCorrection[4] = {};
    u32 distOnlyCorrection[4] = {};
    u32 checkDefaultModels() const;  // default slots of 6
  };
  BlockPrediction block;
  TreeCodePrediction treecode;
  TokenPrediction token;
};

// Which groups and slots are default, and the model of the slot flags.
class InflexModelCodec {
 public:
  // Starting from initDefault lets a codec that never reads counters or a stream still describe an
  // all-default model.
  InflexModelCodec() { initDefault(); }
  void read(const InflexStatisticsCounter& counters);
  void initDefault();
  void writeToStream(ArithmeticEncoder& enc) const;
  void readFromStream(ArithmeticDecoder& dec);

  // Each flag goes out as one bit; with all three set, the header and the flush fit in a single
  // byte, which the tests check.
  bool blockDefault = true, treeCodeDefault = true, tokenDefault = true;
  u32 total = 0;
  u32 defaultCount = 0;
  InflexSubModel<2> nonDefault;  // 0: the slot is default, 1: it is sent

 private:
  void buildNonDefault();
};

// The inline coding calls dereference enc_ or dec_ directly, so the matching set call must come
// before the first encode or decode.
class InflexBaseModel {
 public:
  void setEncoderStream(ArithmeticEncoder* enc) { enc_ = enc; }
  void setDecoderStream(ArithmeticDecoder* dec) { dec_ = dec; }

 protected:
  ArithmeticEncoder* enc_ = nullptr;
  ArithmeticDecoder* dec_ = nullptr;
};

class InflexBlockPredictionModel : public InflexBaseModel {
 public:
  void read(const InflexStatisticsCounter::BlockPrediction& c, const InflexModelCodec& codec);
  // Both directions take the codec that tells which slots are sent; writer and reader must hold
  // equal codecs or the stream falls out of step.
  void writeToStream(const InflexModelCodec& codec) const;
  void readFromStream(const InflexModelCodec& codec);

  void encodeBlockType(u32 type) { blockType_.encodeSymbol(*enc_, type); }
  u32 decodeBlockType() { return blockType_.decodeSymbol(*dec_); }
  void encodeEOBMisprediction(bool v) { eob_.encodeSymbol(*enc_, v); }
  bool decodeEOBMisprediction() { return eob_.decodeSymbol(*dec_) != 0; }
  void encodeNonZeroPadding(bool v) { padding_.encodeSymbol(*enc_, v); }
  bool decodeNonZeroPadding() { return padding_.decodeSymbol(*dec_) != 0; }

 private:
  InflexSubModel<3> blockType_;
  InflexSubModel<2> eob_;
  InflexSubModel<2> padding_;
};

class InflexTreeCodePredictionModel : public InflexBaseModel {
 public:
  void read(const InflexStatisticsCounter::TreeCodePrediction& c, const InflexModelCodec& codec);
  void writeToStream(const InflexModelCodec& codec) const;
  void readFromStream(const InflexModelCodec& codec);
  // derived_[t] merges ldTypeWrong_[t] with ldTypeReplacement_: symbol t takes the right share and
  // the other types the replacement shares. After a single 2-to-0 misprediction, derived_[2] gives
  // width only to 0 and 2, and the other three stay single-symbol.
  void deriveLDTypeReplacement();

  void encodeTCCountMisprediction(bool v) { tcCount_.encodeSymbol(*enc_, v); }
  bool decodeTCCountMisprediction() { return tcCount_.decodeSymbol(*dec_) != 0; }
  void encodeLCountMisprediction(bool v) { lCount_.encodeSymbol(*enc_, v); }
  bool decodeLCountMisprediction() { return lCount_.decodeSymbol(*dec_) != 0; }
  void encodeDCountMisprediction(bool v) { dCount_.encodeSymbol(*enc_, v); }
  bool decodeDCountMisprediction() { return dCount_.decodeSymbol(*dec_) != 0; }
  void encodeTCBitlengthCorrection(u32 predicted, u32 actual);
  u32 decodeTCBitlengthCorrection(u32 predicted);
  void encodeLDTypeCorrection(u32 predictedType, u32 actualType) {
    // The actual type is coded directly in the model of the predicted type; masking with 3 keeps
    // any index inside the four models.
    derived_[predictedType & 3].encodeSymbol(*enc_, actualType);
  }
  u32 decodeLDTypeCorrection(u32 predictedType) {
    return derived_[predictedType & 3].decodeSymbol(*dec_);
  }
  void encodeRepeatCountCorrection(u32 predicted, u32 actual, u32 type);
  u32 decodeRepeatCountCorrection(u32 predicted, u32 type);
  void encodeLDBitlengthCorrection(u32 predicted, u32 actual);
  u32 decodeLDBitlengthCorrection(u32 predicted);

  // Unlike the coding calls, this accessor applies no mask, so type must be below 4.
  const InflexSubModel<4>& derived(u32 type) const { return derived_[type]; }

 private:
  InflexSubModel<2> tcCount_, lCount_, dCount_;
  InflexSubModel<2> ldTypeWrong_[4];
  InflexSubModel<4> ldTypeReplacement_;
  // A signed correction is a sign symbol (0 exact, 1 larger, 2 smaller), then a magnitude symbol
  // from the larger or smaller model, then extra bits. The tests trace +200 on a length of 10 as
  // sign 1, symbol 5, then 194 in 8 bits.
  InflexSubModel<3> tcSign_, tcLarger_, tcSmaller_;
  InflexSubModel<3> ldSign_;
  InflexSubModel<4> ldLarger_, ldSmaller_;
  InflexSubModel<3> repeatSign_;
  // One symbol each, so they carry no choice; a repeat count's magnitude follows in plain bits.
  InflexSubModel<1> repeatLarger_, repeatSmaller_;
  InflexSubModel<4> derived_[4];
};

class InflexTokenPredictionModel : public InflexBaseModel {
 public:
  void read(const InflexStatisticsCounter::TokenPrediction& c, const InflexModelCodec& codec);
  void writeToStream(const InflexModelCodec& codec) const;
  void readFromStream(const InflexModelCodec& codec);

  void encodeLiteralPredictionWrong(bool v) { literalWrong_.encodeSymbol(*enc_, v); }
  bool decodeLiteralPredictionWrong() { return literalWrong_.decodeSymbol(*dec_) != 0; }
  void encodeReferencePredictionWrong(bool v) { referenceWrong_.encodeSymbol(*enc_, v); }
  bool decodeReferencePredictionWrong() { return referenceWrong_.decodeSymbol(*dec_) != 0; }
  void encodeLenCorrection(u32 predicted, u32 actual);
  u32 decodeLenCorrection(u32 predicted);
  // Takes the value alone, with no prediction; the tests code 0, 2, 3 and 32767 through it.
  void encodeDistAfterLenCorrection(u32 value);
  u32 decodeDistAfterLenCorrection();
  void encodeDistOnlyCorrection(u32 value);
  u32 decodeDistOnlyCorrection();
  void encodeIrregularLen258(bool v) { irregular_.encodeSymbol(*enc_, v); }
  bool decodeIrregularLen258() { return irregular_.decodeSymbol(*dec_) != 0; }

 private:
  InflexSubModel<2> literalWrong_, referenceWrong_;
  InflexSubModel<3> lenSign_;
  InflexSubModel<6> lenLarger_, lenSmaller_;
  InflexSubModel<3> distAfterSign_, distAfterValue_;
  InflexSubModel<3> distOnlySign_, distOnlyValue_;
  InflexSubModel<2> irregular_;
};

// Groups are built, written and read in the fixed order block, tree code, token, and both sides
// must follow that order to stay in step.
struct InflexPredictionModel {
  InflexBlockPredictionModel block;
  InflexTreeCodePredictionModel treecode;
  InflexTokenPredictionModel token;

  void read(const InflexStatisticsCounter& counters, const InflexModelCodec& codec) {
    block.read(counters.block, codec);
    treecode.read(counters.treecode, codec);
    token.read(counters.token, codec);
  }
  void writeToStream(const InflexModelCodec& codec) const {
    block.writeToStream(codec);
    treecode.writeToStream(codec);
    token.writeToStream(codec);
  }
  void readFromStream(const InflexModelCodec& codec) {
    block.readFromStream(codec);
    treecode.readFromStream(codec);
    token.readFromStream(codec);
  }
  void setEncoderStream(ArithmeticEncoder* enc) {
    block.setEncoderStream(enc);
    treecode.setEncoderStream(enc);
    token.setEncoderStream(enc);
  }
  void setDecoderStream(ArithmeticDecoder* dec) {
    block.setDecoderStream(dec);
    treecode.setDecoderStream(dec);
    token.setDecoderStream(dec);
  }
};

}  // namespace inflex
