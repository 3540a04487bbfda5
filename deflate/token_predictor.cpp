/*
 * Turns each deflate block of a meta block into per-token flags and corrections against a
 * zlib-style match prediction, and rebuilds the blocks from them. analyzeBlock runs the predictor
 * over a known block and stores a BlockAnalysisResult. updateCounters feeds those results into the
 * statistics the model is built from, and encodeBlock and encodeEOF then write them through that
 * model. decodeBlock runs the same prediction but applies decoded corrections instead. Each path
 * advances the hash and sequence chains by exactly the tokens it accepts, so analysis and decoding
 * see the same chain state; blocks must come in stream order, and predictionFailure is never
 * cleared here.
 */
#include "deflate/token_predictor.h"

#include <algorithm>

namespace inflex {

namespace {

// The longest deflate match. It also caps the run measured in the lazy look-ahead and marks the
// tokens whose irregular258 bit is coded.
constexpr u32 kMaxMatchLength = 258;
// decodeBlock rejects a token-count bit length above this before it reads that many bits.
constexpr u32 kMaxValueBits = 29;  // the widest raw value the coder carries

InflexToken Literal() { return MakeLiteral(); }
// Length 0 is neither a literal nor a reference; it marks that no token is pending.
InflexToken None() { return InflexToken{0, 0, 0}; }
// Literals have length 1, so any longer token counts as a reference.
bool IsReference(const InflexToken& t) { return t.length > 1; }

}  // namespace

InflexTokenPredictor::InflexTokenPredictor(const InflexParameters& params,
                                           const std::vector<u8>& bytes, u64 prefixLength)
    : hashChain_(bytes, params.memLevel),
      seqChain_(bytes),
      state_(hashChain_, seqChain_, parserConfig(params.level), params.windowBits,
             params.memLevel),
      params_(params),
      fastLevel_(params.level >= 1 && params.level <= 3) {
  // Feeding bytes 0 and 1 into the rolling hash again changes no masked
  // hash; the sequence cursor runs two positions ahead, which times its
  // index shifts.
  if (bytes.size() >= 2) seqChain_.advance(2);
  // Enters the prefix context into both chains so matches can reach back into it.
  hashChain_.updateHash(static_cast<u32>(prefixLength));
  seqChain_.advance(static_cast<u32>(prefixLength));
}

// The predicted end of block: either all bytes are consumed or the block holds the most tokens the
// estimated settings allow. sizePredicted records whether this agrees with the real block size.
bool InflexTokenPredictor::predictEOB() const {
  return hashChain_.position() == hashChain_.byteCount() ||
         tokenIndex_ == state_.maxTokensPerBlock();
}

// Advances both chains past an accepted token. Analysis and decoding call this with the same
// tokens, so their chain states stay identical. On levels 1 to 3, a reference longer than maxLazy
// goes through skipHash rather than updateHash.
void InflexTokenPredictor::commitToken(const InflexToken& t) {
  if (fastLevel_ && t.length > state_.config().maxLazy) {
    hashChain_.skipHash(t.length);
  } else {
    hashChain_.updateHash(t.length);
  }
  seqChain_.advance(t.length);
}

// Predicts the token at the current position. It first finds a hash-chain or sequence match; then,
// above level 3, it takes one lazy look at p + 1, which turns the token into a literal when the
// match there is longer.
InflexToken InflexTokenPredictor::predictToken() {
  const u32 p = hashChain_.position();
  // At the very start, or with fewer than three bytes left, no reference can be formed.
  if (p == 0 || hashChain_.byteCount() - p <= 2) return Literal();
  const bool veryFar = params_.hasVeryFarMatches, toStart = params_.hasMatchesToStart;
  const u32 h = hashChain_.hashAt();
  InflexToken m;
  // In zlib-compatible mode, a match found at p + 1 by the previous call is reused instead of
  // searched again.
  if (pendingToken_.length > 1) {
    m = pendingToken_;
  } else {
    // Depth is 0 in zlib-compatible mode, otherwise 2^chainDepthLog2; for example, chainDepthLog2
    // = 5 gives 32.
    const u32 depth = params_.zlibCompatible ? 0 : 1u << params_.chainDepthLog2;
    const u32 head = hashChain_.head(h);
    // A fast level, or a sequence entry whose backOffset is 0xFFFF, falls back to the plain
    // hash-chain search.
    if (fastLevel_ || seqChain_.entry(seqChain_.indexOf(p)).backOffset == 0xFFFF) {
      m = state_.match(head, prevLength_, 0, veryFar, toStart, depth);
    } else {
      m = state_.seqMatch(p, head, prevLength_, veryFar, toStart, depth);
    }
  }
  // Any pending token is consumed here; only the lazy branch below sets one again.
  prevLength_ = 0;
  pendingToken_ = None();
  if (m.length <= 2) return Literal();
  if (fastLevel_) return m;
  // A 3-byte match more than 4096 back is predicted as a literal.
  if (m.length == 3 && m.distance > 4096) return Literal();
  const u32 left = hashChain_.byteCount() - p;
  // Matches of at least maxLazy, and matches too close to the end, take no lazy look.
  if (m.length >= state_.config().maxLazy || left < m.length + 2u) return m;
  const u32 h1 = hashChain_.hashNext();
  const u32 head1 = hashChain_.head(h1);
  // The look at p + 1 searches twice as deep as the first search.
  const u32 depth1 = params_.zlibCompatible ? 0 : 1u << (params_.chainDepthLog2 + 1);
  InflexToken m1;
  if (seqChain_.entry(seqChain_.indexOf(p + 1)).backOffset == 0xFFFF) {
    m1 = state_.match(head1, m.length, 1, veryFar, toStart, depth1);
    if (h == h1) {
      // Position p, not yet entered, would head that chain for p + 1.
      const u8* bytes = hashChain_.bytes();
      // Measures the run of bytes[p] starting at p + 1, that is, a distance-1 reference, capped at
      // 258 and at left - 1. With 'aaaaaa' at p and left = 6, limit is 5 and r = 5.
      const u32 limit = std::min(left - 1, kMaxMatchLength);
      u32 r = 0;
      while (r < limit && bytes[p + 1 + r] == bytes[p]) ++r;
      // The run replaces m1 only if it is longer than m and at least as long as m1.
      if (m.length < r && r >= m1.length) m1 = MakeReference(r, 1, false);
    }
  } else {
    m1 = state_.seqMatch(p + 1, head1, m.length, veryFar, toStart, depth1);
  }
  // A longer match one byte later makes this position a literal. In zlib-compatible mode that
  // match and m's length are kept for the next call; otherwise the next call searches afresh.
  if (m1.length > m.length) {
    if (params_.zlibCompatible) {
      prevLength_ = m.length;
      pendingToken_ = m1;
    }
    return Literal();
  }
  return m;
}

// Used when the real token is a reference but a literal was predicted. It searches again with no
// previous length at doubled depth, fails when no match of 3 or more exists, and resets the lazy
// state as predictToken does.
bool InflexTokenPredictor::repredictReference(InflexToken& t) {
  const u32 p = hashChain_.position();
  if (p == 0 || hashChain_.byteCount() - p <= 2) return false;
  const InflexToken m =
      state_.match(hashChain_.head(hashChain_.hashAt()), 0, 0, params_.hasVeryFarMatches,
                   params_.hasMatchesToStart, 1u << (params_.chainDepthLog2 + 1));
  prevLength_ = 0;
  pendingToken_ = None();
  if (m.length <= 2) return false;
  t = m;
  return true;
}

// Asks the predictor state how t relates to the matches reachable from the current hash head. A
// targetHop of 0xFFFF means t is not among them, and fullMatchCount - 1 becomes the hop
// correction.
InflexRematchResult InflexTokenPredictor::repredictMatch(const InflexToken& t) const {
  return state_.rematchInfo(hashChain_.head(hashChain_.hashAt()), t);
}

// Flag bits 0-1: 0 is a literal as predicted, 1 a reference as predicted, 2 a literal where a
// reference was predicted, 3 a reference where a literal was predicted. +4 means the length
// differs, with corrections (predicted length, delta, hops). +8 means only the distance differs,
// with (hops). +16 marks length 258, and +32 an irregular 258.
void InflexTokenPredictor::analyzeBlock(u32 blockNumber, const InflexTokenBlock& block) {
  pendingToken_ = None();
  tokenIndex_ = 0;
  prevLength_ = 0;
  // An out-of-order call or an earlier failure leaves the per-block state reset but records
  // nothing.
  if (blockNumber != analysis_.size() || predictionFailure) return;
  analysis_.emplace_back();
  BlockAnalysisResult& r = analysis_.back();
  r.blockType = block.type;
  r.tokenCount = static_cast<u32>(block.tokens.size());
  r.tokenFlags.assign(block.tokens.size(), 0);
  if (block.type == InflexTokenBlock::Stored) {
    // For stored blocks, tokenCount holds the raw length instead.
    r.tokenCount = static_cast<u32>(block.length);
    if (block.length > bytesLeft()) {
      predictionFailure = true;
      return;
    }
    hashChain_.updateHash(static_cast<u32>(block.length));
    seqChain_.advance(static_cast<u32>(block.length));
    r.endsInput = inputEOF();
    r.paddingBits = block.paddingBits;
    r.paddingBitCount = block.paddingBitCount;
    return;
  }
  for (size_t k = 0; k < block.tokens.size(); ++k) {
    const InflexToken& t = block.tokens[k];
    // The end of block was predicted before the block's tokens ran out.
    if (predictEOB()) r.sizePredicted = false;
    // Checked before predicting, so the chains never run past the bytes.
    if (t.length > bytesLeft()) {
      predictionFailure = true;
      return;
    }
    InflexToken pr = predictToken();
    u8 flag = 0;
    if (!IsReference(t)) {
      flag = IsReference(pr) ? 2 : 0;
    } else {
      if (!IsReference(pr)) {
        flag = 3;
        if (!repredictReference(pr)) {
          predictionFailure = true;
          return;
        }
      } else {
        flag = 1;
      }
      // Example: t = 10/200 against pr = 8/200 gives flag 1 + 4 = 5 and corrections 8, 2,
      // fullMatchCount - 1.
      if (t.length != pr.length || t.distance != pr.distance) {
        const InflexRematchResult rr = repredictMatch(t);
        if (rr.targetHop == 0xFFFF) {
          predictionFailure = true;
          return;
        }
        if (t.length != pr.length) {
          flag += 4;
          r.corrections.push_back(static_cast<vorn::i32>(pr.length));
          r.corrections.push_back(static_cast<vorn::i32>(t.length) - static_cast<vorn::i32>(pr.length));
        } else {
          flag += 8;
        }
        r.corrections.push_back(static_cast<vorn::i32>(rr.fullMatchCount) - 1);
      }
      if (t.length == kMaxMatchLength) {
        flag += 16;
        if (t.irregular258) flag += 32;
      }
    }
    r.tokenFlags[k] = flag;
    commitToken(t);
    ++tokenIndex_;
  }
  // The end of block must also be predicted at exactly the point where the block really ends.
  if (!predictEOB()) r.sizePredicted = false;
  r.endsInput = inputEOF();
}

// Adds one analysed block to the model's histograms, walking corrections in the order encodeBlock
// does. Length deltas are clamped to -6..6, with bin 6 meaning unchanged, and hop counts are
// capped at 3.
void InflexTokenPredictor::updateCounters(InflexStatisticsCounter* counter, u32 blockNumber) const {
  if (blockNumber >= analysis_.size()) return;
  const BlockAnalysisResult& r = analysis_[blockNumber];
  auto& block = counter->block;
  auto& token = counter->token;
  ++block.blockType[std::min<u32>(r.blockType, 2)];
  if (r.blockType == InflexTokenBlock::Stored) {
    ++block.nonZeroPadding[r.paddingBits != 0];
    return;
  }
  ++block.EOBMisprediction[!r.sizePredicted];
  size_t c = 0;
  for (u8 f : r.tokenFlags) {
    // Literal outcomes (0 and 2) carry no further data, so they skip straight to the next flag.
    switch (f & 3) {
      case 0: ++token.literalPredictionWrong[0]; continue;
      case 2: ++token.referencePredictionWrong[1]; continue;
      case 1: ++token.referencePredictionWrong[0]; break;
      default: ++token.literalPredictionWrong[1]; break;
    }
    if (f & 4) {
      const vorn::i32 d = r.corrections[c + 1];
      ++token.lenCorrection[std::clamp(d, -6, 6) + 6];
      ++token.distAfterLenCorrection[std::min(r.corrections[c + 2], 3)];
      c += 3;
    } else {
      ++token.lenCorrection[6];
      if (f & 8) {
        ++token.distOnlyCorrection[std::min(r.corrections[c], 3)];
        c += 1;
      } else {
        ++token.distOnlyCorrection[0];
      }
    }
    if (f & 16) ++token.irregularLen258[(f & 32) != 0];
  }
}

// Writes one analysed block: for stored blocks the length and padding; otherwise the token count
// when the end of block was mispredicted, then each flag's corrections in the order decodeBlock
// reads them.
void InflexTokenPredictor::encodeBlock(InflexPredictionEncoder* encoder, u32 blockNumber) {
  if (blockNumber >= analysis_.size()) {
    predictionFailure = true;
    return;
  }
  const BlockAnalysisResult& r = analysis_[blockNumber];
  InflexBlockPredictionModel& block = encoder->model().block;
  InflexTokenPredictionModel& token = encoder->model().token;
  block.encodeBlockType(r.blockType);
  if (r.blockType == InflexTokenBlock::Stored) {
    encoder->encodeValue(r.tokenCount, 16);
    block.encodeNonZeroPadding(r.paddingBits != 0);
    if (r.paddingBits != 0) {
      // The padding's top bit is implied by its bit length: padding 5 (101) gives b = 3 and the
      // two bits 01. A b of 0 or 1 is the value itself.
      const u32 b = bitLength(r.paddingBits);
      encoder->encodeValue(b, 3);
      if (b > 1) encoder->encodeValue(r.paddingBits & ((1u << (b - 1)) - 1), b - 1);
    }
    return;
  }
  block.encodeEOBMisprediction(!r.sizePredicted);
  if (!r.sizePredicted) {
    // The count uses the same scheme: 300 tokens gives b = 9 in 5 bits, then 300 in 9 bits.
    const u32 b = bitLength(r.tokenCount);
    encoder->encodeValue(b, 5);
    if (b > 1) encoder->encodeValue(r.tokenCount, b);
  }
  size_t c = 0;
  for (u8 f : r.tokenFlags) {
    switch (f & 3) {
      case 0: token.encodeLiteralPredictionWrong(false); continue;
      case 2: token.encodeReferencePredictionWrong(true); continue;
      case 1: token.encodeReferencePredictionWrong(false); break;
      default: token.encodeLiteralPredictionWrong(true); break;
    }
    if (f & 4) {
      const u32 pl = static_cast<u32>(r.corrections[c]);
      token.encodeLenCorrection(pl, static_cast<u32>(static_cast<vorn::i32>(pl) + r.corrections[c + 1]));
      token.encodeDistAfterLenCorrection(static_cast<u32>(r.corrections[c + 2]));
      c += 3;
    } else {
      token.encodeLenCorrection(0, 0);  // no change: only the sign is coded
      if (f & 8) {
        token.encodeDistOnlyCorrection(static_cast<u32>(r.corrections[c]));
        c += 1;
      } else {
        token.encodeDistOnlyCorrection(0);
      }
    }
    if (f & 16) token.encodeIrregularLen258((f & 32) != 0);
  }
}

// A bit is written only after a block that ends the input: 0 for the last block, 1 when more
// follow. A last block that leaves input unread cannot be described.
void InflexTokenPredictor::encodeEOF(InflexPredictionEncoder* encoder, u32 blockNumber,
                                     bool lastBlock) {
  if (blockNumber >= analysis_.size()) {
    predictionFailure = true;
    return;
  }
  if (analysis_[blockNumber].endsInput) {
    encoder->encodeValue(lastBlock ? 0 : 1, 1);
  } else if (lastBlock) {
    predictionFailure = true;
  }
}

// Undoes analyzeBlock and encodeBlock together: it predicts each token and applies the decoded
// corrections. It stops at the decoded count or, without one, where predictEOB says.
InflexTokenBlock InflexTokenPredictor::decodeBlock(InflexPredictionDecoder* decoder) {
  pendingToken_ = None();
  tokenIndex_ = 0;
  prevLength_ = 0;
  auto fail = [&] {
    predictionFailure = true;
    return InflexTokenBlock{};
  };
  if (predictionFailure) return fail();
  InflexBlockPredictionModel& blockModel = decoder->model().block;
  InflexTokenPredictionModel& token = decoder->model().token;
  InflexTokenBlock block;
  const u32 type = blockModel.decodeBlockType();
  if (type > 2) return fail();
  block.type = type;
  if (type == InflexTokenBlock::Stored) {
    block.length = decoder->decodeValue(16);
    if (blockModel.decodeNonZeroPadding()) {
      // Rebuilds the padding from its bit length plus the lower bits, undoing the split in
      // encodeBlock.
      const u32 b = decoder->decodeValue(3);
      block.paddingBitCount = static_cast<u8>(b);
      block.paddingBits = static_cast<u8>(b > 1 ? (1u << (b - 1)) + decoder->decodeValue(b - 1)
                                                : b);
    }
    if (block.length > bytesLeft()) return fail();
    hashChain_.updateHash(static_cast<u32>(block.length));
    seqChain_.advance(static_cast<u32>(block.length));
    return block;
  }
  bool counted = false;
  u32 count = 0;
  if (blockModel.decodeEOBMisprediction()) {
    const u32 b = decoder->decodeValue(5);
    if (b > kMaxValueBits) return fail();
    count = b > 1 ? decoder->decodeValue(b) : b;
    counted = true;
  }
  // The reservation never exceeds the bytes left plus one, whatever count was decoded.
  block.tokens.reserve(std::min<u64>(counted ? count : state_.maxTokensPerBlock() + 1u,
                                     u64{bytesLeft()} + 1));
  for (;;) {
    if (counted ? tokenIndex_ == count : predictEOB()) break;
    // Each token consumes at least one byte, so this also ends a loop whose count or predicted end
    // never arrives.
    if (bytesLeft() == 0 || decoder->exhausted()) return fail();
    InflexToken pr = predictToken();
    if (!IsReference(pr)) {
      if (!token.decodeLiteralPredictionWrong()) {
        block.tokens.push_back(pr);
        commitToken(pr);
        ++tokenIndex_;
        continue;
      }
      if (!repredictReference(pr)) return fail();
    } else if (token.decodeReferencePredictionWrong()) {
      block.tokens.push_back(Literal());
      commitToken(Literal());
      ++tokenIndex_;
      continue;
    }
    // Corrections are read in the order encodeBlock wrote them: the length first, then hops after
    // a length change, or hops alone.
    const u32 len = token.decodeLenCorrection(pr.length);
    if (len != pr.length) {
      const u32 hops = token.decodeDistAfterLenCorrection();
      if (len < 3 || len > kMaxMatchLength) return fail();
      pr.length = len;
      // After a length change, the first match of that length is the base distance, and hops move
      // along the matches; a distance of 0 means none was found.
      pr.distance = state_.firstMatch(len);
      if (hops != 0 && pr.distance != 0) pr.distance = state_.hopMatch(pr, hops);
      if (pr.distance == 0) return fail();
    } else {
      const u32 hops = token.decodeDistOnlyCorrection();
      if (hops != 0) pr.distance = state_.hopMatch(pr, hops);
      if (pr.distance == 0) return fail();
    }
    if (pr.length > bytesLeft()) return fail();
    // Only 258-long references carry the irregular bit.
    if (pr.length == kMaxMatchLength) pr.irregular258 = token.decodeIrregularLen258() ? 1 : 0;
    block.tokens.push_back(pr);
    commitToken(pr);
    ++tokenIndex_;
  }
  return block;
}

// Reads the end bit only where encodeEOF wrote one, once all bytes are used; true means the stream
// ends here.
bool InflexTokenPredictor::decodeEOF(InflexPredictionDecoder* decoder) {
  if (!inputEOF()) return false;
  return decoder->decodeValue(1) == 0;
}

}  // namespace inflex
