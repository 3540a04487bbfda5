/*
 * Predicts the code-length header of each dynamic deflate block from the block's tokens and
 * records only where the real header differs. Token statistics give Huffman lengths for the
 * literal/length and distance trees. Those predicted lengths drive a guess for each code-length
 * code, and the frequencies of the guessed codes in turn predict the tree-code lengths.
 * analyzeBlock stores flags and corrections per block, updateCounters and encodeBlock walk them in
 * one fixed order, and decodeBlock with reconstructLDTrees reads that order back to rebuild the
 * header fields. position_ moves through the inflated bytes as dynamic blocks are counted, so they
 * must be handled in stream order.
 */
#include "deflate/tree_predictor.h"

#include <algorithm>

namespace inflex {

namespace {

// The sizes of deflate's literal/length, distance and code-length alphabets.
constexpr u32 kLitLenSymbols = 286;
constexpr u32 kDistSymbols = 30;
constexpr u32 kTreeSymbols = 19;
// Predicted literal/length then distance lengths, with room behind them
// for the look-ahead of the longest repeat.
constexpr u32 kLengthsRoom = kLitLenSymbols + 32 + 160;
// The most code-length codes a header can hold: 286 + 30 single-length entries.
constexpr u32 kMaxTreeCodes = 316;
// For each repeat type (1: code 16, 2: code 17, 3: code 18), the smallest repeat count and the
// span above it, giving 3-6, 3-10 and 11-138.
constexpr u32 kRepeatMin[4] = {0, 3, 3, 11};
constexpr u32 kRepeatSpan[4] = {0, 3, 7, 127};

// A heap entry: a symbol or internal node with its weight.
struct FreqIdxPair {
  u32 frequency;
  u32 symbol;
};

// Guesses the next code type from the predicted lengths at p, with count lengths left in the
// current tree. It returns 1 (code 16) when this length and the next two repeat the previous one,
// 3 (code 18) for 11 or more zeros, 2 (code 17) for 3 to 10 zeros, and otherwise 0, a plain
// length. first rules out code 16 at the start of a tree.
u32 PredictCodeType(const u8* p, u32 count, bool first) {
  if (p[0] != 0) {
    return (!first && p[0] == p[-1] && count >= 3 && p[1] == p[0] && p[2] == p[0]) ? 1 : 0;
  }
  if (count >= 2) {
    const u32 limit = std::min(count, 11u);
    u32 z = 0;
    while (z < limit && p[z] == 0) ++z;
    if (z >= 11) return 3;
    if (z >= 3) return 2;
  }
  return 0;
}

// Guesses the repeat count as the run length at p, capped by count and by the code's maximum. For
// example, 20 zeros with count 40 and type 3 give 20. Type 1 needs at least 4 lengths left to look
// beyond 3, and type 0 returns the length itself.
u32 PredictCodeData(const u8* p, u32 type, u32 count) {
  switch (type) {
    case 0: return p[0];
    case 1: {
      if (count < 4) return 3;
      u32 n = 3;
      while (n < std::min(count, 6u) && p[n] == p[0]) ++n;
      return n;
    }
    case 2: {
      u32 n = 3;
      while (n < std::min(count, 10u) && p[n] == 0) ++n;
      return n;
    }
    default: {
      u32 n = 11;
      while (n < std::min(count, 138u) && p[n] == 0) ++n;
      return n;
    }
  }
}

// Moves past the `step` lengths one tree code stands for: c1 lengths are
// left of the literal/length tree, then c2 of the distance tree, and a run
// may cross from the one into the other (which starts a new first length).
// False when the run passes the last length.
bool StepOver(u32 step, u32& at, u32& c1, u32& c2, bool& first) {
  at += step;
  if (step < c1) {
    c1 -= step;
    first = false;
    return true;
  }
  // Example: c1 = 2, c2 = 30 and step 5 land 3 lengths into the distance tree, leaving c1 = 27 and
  // c2 = 0. A step equal to c1 also takes this path and starts the next tree.
  if (c1 + c2 < step) return false;
  c1 = c1 + c2 - step;
  c2 = 0;
  first = true;
  return true;
}

// The header's tree-code count: one past the last nonzero length in transmission order, and never
// below 4.
u32 TreeCodeCount(const u8* tcLengths) {
  u32 count = 4;
  for (u32 i = 0; i < kTreeSymbols; ++i) {
    if (tcLengths[InflexConstants::treeCodeOrderTable[i]] != 0) count = std::max(count, i + 1);
  }
  return count;
}

}  // namespace

InflexTreePredictor::InflexTreePredictor(const std::vector<u8>& bytes, u64 prefixLength)
    : bytes_(bytes.empty() ? nullptr : bytes.data()),
      byteCount_(static_cast<u32>(bytes.size())),
      position_(static_cast<u32>(prefixLength)) {}

// Builds length-limited Huffman code lengths for n symbols with a min-heap, breaking ties by the
// smaller subtree depth. It returns the number of lengths to send: the last used symbol + 1, but
// at least minimumCount.
u32 InflexTreePredictor::calcBitLengths(u8* out, const u32* freq, u32 n, u32 maxBits,
                                        u32 minimumCount) {
  FreqIdxPair heap[kLitLenSymbols];
  u8 depth[2 * kLitLenSymbols] = {};
  u32 length[2 * kLitLenSymbols] = {};
  struct Record {
    u32 parent, child;
  };
  Record records[2 * kLitLenSymbols];
  u32 recordCount = 0;
  u32 size = 0;
  u32 last = 0;
  for (u32 s = 0; s < n; ++s) {
    if (freq[s] != 0) {
      heap[size++] = {freq[s], s};
      last = s;
    }
  }
  // With fewer than two used symbols, two 1-bit codes are forced. A lone symbol 256 gets partner 0
  // and count 257; no used symbol at all gives symbols 0 and 1 and count 2.
  if (size < 2) {
    std::fill(out, out + n, 0);
    out[last] = 1;
    if (last < 2) {
      out[last + 1] = 1;
      return last + 2;
    }
    out[0] = 1;
    return last + 1;
  }
  auto smaller = [&](const FreqIdxPair& a, const FreqIdxPair& b) {
    return a.frequency < b.frequency ||
           (a.frequency == b.frequency && depth[a.symbol] <= depth[b.symbol]);
  };
  auto down = [&](u32 k) {
    const FreqIdxPair v = heap[k];
    u32 j = 2 * k + 1;
    while (j < size) {
      if (j + 1 < size && smaller(heap[j + 1], heap[j])) ++j;
      if (smaller(v, heap[j])) break;
      heap[k] = heap[j];
      k = j;
      j = 2 * k + 1;
    }
    heap[k] = v;
  };
  // Heapifies, then repeatedly merges the two lightest entries into a new internal node numbered
  // from n upward, recording both children.
  for (u32 i = (size - 1) / 2 + 1; i-- > 0;) down(i);
  u32 node = n;
  while (size > 1) {
    const FreqIdxPair x = heap[0];
    heap[0] = heap[--size];
    down(0);
    const FreqIdxPair y = heap[0];
    depth[node] = static_cast<u8>(std::max(depth[x.symbol], depth[y.symbol]) + 1);
    heap[0] = {x.frequency + y.frequency, node};
    down(0);
    records[recordCount++] = {node, x.symbol};
    records[recordCount++] = {node, y.symbol};
    ++node;
  }
  u32 count[16] = {};
  int overflow = 0;
  // Walking the records backward goes from the root (node - 1, length 0) downward, so each child's
  // length is its parent's plus one. Lengths beyond maxBits are clamped and counted as overflow.
  length[node - 1] = 0;
  for (u32 r = recordCount; r-- > 0;) {
    u32 bits = length[records[r].parent] + 1;
    if (bits > maxBits) {
      bits = maxBits;
      ++overflow;
    }
    length[records[r].child] = bits;
    if (records[r].child < n) ++count[bits];
  }
  // Each pass moves one leaf from the deepest non-empty level b below maxBits down one level. This
  // adds two codes at b + 1 and removes one at maxBits, and repeats until the overflow is paid
  // off. The corrected per-length counts are then handed out to the leaves again in record order.
  if (overflow > 0) {
    do {
      u32 b = maxBits - 1;
      while (count[b] == 0) --b;
      --count[b];
      count[b + 1] += 2;
      --count[maxBits];
      overflow -= 2;
    } while (overflow > 0);
    u32 b = maxBits;
    for (u32 r = recordCount; r-- > 0;) {
      const u32 child = records[r].child;
      if (child >= n) continue;
      while (count[b] == 0) --b;
      length[child] = b;
      --count[b];
    }
  }
  // Unused symbols get length 0.
  for (u32 s = 0; s < n; ++s) out[s] = static_cast<u8>(freq[s] != 0 ? length[s] : 0);
  return std::max(last + 1, minimumCount);
}

// Counts the literal/length and distance symbols of the block's tokens, reading the inflated bytes
// at position_ and moving position_ past each token. It fails on a literal past the bytes or on a
// reference outside deflate's ranges.
bool InflexTreePredictor::collectTokenStatistics(u32* l, u32* d, const InflexTokenBlock& block) {
  std::fill(l, l + kLitLenSymbols, 0u);
  std::fill(d, d + kDistSymbols, 0u);
  const u8* lengthCodes = InflexConstants::lengthCodeTable();
  const u8* distCodes = InflexConstants::distCodeTable();
  for (const InflexToken& t : block.tokens) {
    if (t.length == 1) {
      if (position_ >= byteCount_) return false;
      ++l[bytes_[position_]];
      position_ += 1;
    } else {
      if (t.length < 3 || t.length > 258 || t.distance < 1 || t.distance > 32768) return false;
      ++l[257 + lengthCodes[t.length - 3]];
      // Distances up to 256 index the table directly; longer ones use entry 256 + (distance - 1) /
      // 128, so distance 1000 uses entry 263.
      ++d[t.distance <= 256 ? distCodes[t.distance - 1] : distCodes[256 + ((t.distance - 1) >> 7)]];
      position_ += t.length;
    }
  }
  // The end-of-block symbol occurs exactly once.
  l[256] = 1;
  return true;
}

// Compares the real code-length codes with guesses drawn from the predicted lengths. Each code
// adds a flag: the predicted type, +4 with the real type as a correction when wrong, and +8 with
// the real count when a repeat count differs. A plain length adds the predicted length and its
// difference; a repeat adds the predicted count. The flags end with 0xFF, and the call succeeds
// only if the codes cover exactly c1 + c2 lengths.
bool InflexTreePredictor::predictLDTrees(BlockAnalysisResult& r, u32* tcFreq, const u8* lengths,
                                         u32 c1, u32 c2, const u8* codes, size_t size) {
  std::fill(tcFreq, tcFreq + kTreeSymbols, 0u);
  bool first = true;
  u32 at = 0;
  while (size > 0) {
    const u32 t = codes[0];
    u32 type = 0;
    if (t >= 16 && t <= 18) {
      type = t - 15;
      // A repeat code needs its count after it.
      if (size == 1) return false;
    } else if (t > 18) {
      return false;
    }
    const u8* p = lengths + at;
    const u32 predictedType = PredictCodeType(p, c1, first);
    u8 flag = static_cast<u8>(predictedType);
    if (type != predictedType) {
      flag += 4;
      r.corrections.push_back(static_cast<vorn::i32>(type));
    }
    u32 step;
    if (type == 0) {
      r.corrections.push_back(p[0]);
      r.corrections.push_back(static_cast<vorn::i32>(t) - p[0]);
      ++tcFreq[t];
      codes += 1;
      size -= 1;
      step = 1;
    } else {
      const u32 repeat = codes[1];
      const u32 predicted = PredictCodeData(p, type, c1);
      r.corrections.push_back(static_cast<vorn::i32>(predicted));
      if (repeat != predicted) {
        flag += 8;
        r.corrections.push_back(static_cast<vorn::i32>(repeat));
      }
      ++tcFreq[15 + type];
      codes += 2;
      size -= 2;
      step = repeat;
    }
    // A zero repeat would never advance the position.
    if (step == 0) return false;
    if (!StepOver(step, at, c1, c2, first)) return false;
    r.codeFlags.push_back(flag);
  }
  r.codeFlags.push_back(0xFF);
  return c1 + c2 == 0;
}

// Dynamic blocks get header predictions; other types record only their type. codeFlags hold the
// HLIT miss, the HDIST miss, the per-code flags, 0xFF, the tree-code count and the tree-code-count
// miss. corrections hold a missed HLIT and HDIST, the per-code corrections, then one predicted
// length and difference per tree code.
void InflexTreePredictor::analyzeBlock(u32 blockNumber, const InflexTokenBlock& block) {
  if (blockNumber != analysis_.size() || predictionFailure) return;
  analysis_.emplace_back();
  BlockAnalysisResult& r = analysis_.back();
  r.blockType = block.type;
  if (block.type != InflexTokenBlock::Dynamic) return;
  auto fail = [&] { predictionFailure = true; };
  u32 l[kLitLenSymbols], d[kDistSymbols];
  if (!collectTokenStatistics(l, d, block)) return fail();
  u8 lengths[kLengthsRoom] = {};
  // The literal/length count is at least 257, as deflate's header requires.
  const u32 nl = calcBitLengths(lengths, l, kLitLenSymbols, 15, 257);
  r.codeFlags.push_back(block.literalCodeCount != nl);
  if (block.literalCodeCount != nl) r.corrections.push_back(block.literalCodeCount);
  if (block.literalCodeCount > kLitLenSymbols || block.treeCodeCount > kTreeSymbols ||
      block.treeCodes.size() < block.treeCodeCount) {
    return fail();
  }
  // Distance lengths go right after the real literal/length count, so the predicted lengths line
  // up with the order in which the header's code-length codes cover them.
  const u32 nd = calcBitLengths(lengths + block.literalCodeCount, d, kDistSymbols, 15, 0);
  r.codeFlags.push_back(block.distanceCodeCount != nd);
  if (block.distanceCodeCount != nd) r.corrections.push_back(block.distanceCodeCount);
  u32 tcFreq[kTreeSymbols];
  // treeCodes hold the tree-code lengths first, then the code-length codes.
  if (!predictLDTrees(r, tcFreq, lengths, block.literalCodeCount, block.distanceCodeCount,
                      block.treeCodes.data() + block.treeCodeCount,
                      block.treeCodes.size() - block.treeCodeCount)) {
    return fail();
  }
  u8 tcLengths[kTreeSymbols] = {};
  // The tree-code lengths are predicted as a 7-bit-limited Huffman code over the code frequencies
  // just counted.
  calcBitLengths(tcLengths, tcFreq, kTreeSymbols, 7, 0);
  const u32 tc = TreeCodeCount(tcLengths);
  r.codeFlags.push_back(static_cast<u8>(block.treeCodeCount));
  r.codeFlags.push_back(block.treeCodeCount != tc);
  for (u32 i = 0; i < block.treeCodeCount; ++i) {
    const u32 p = tcLengths[InflexConstants::treeCodeOrderTable[i]];
    r.corrections.push_back(static_cast<vorn::i32>(p));
    r.corrections.push_back(static_cast<vorn::i32>(block.treeCodes[i]) - static_cast<vorn::i32>(p));
  }
}

// Adds a block's header outcomes to the histograms, reading codeFlags and corrections in the order
// analyzeBlock wrote them. Length differences are clamped to -4..4 and tree-code differences to
// -3..3; repeat counts are binned as below, exact or above the guess.
void InflexTreePredictor::updateCounters(InflexStatisticsCounter* counter, u32 blockNumber) const {
  if (blockNumber >= analysis_.size()) return;
  const BlockAnalysisResult& r = analysis_[blockNumber];
  if (r.blockType != InflexTokenBlock::Dynamic) return;
  auto& t = counter->treecode;
  size_t f = 0, c = 0;
  const bool lMiss = r.codeFlags[f++] != 0;
  const bool dMiss = r.codeFlags[f++] != 0;
  ++t.LCountMisprediction[lMiss];
  ++t.DCountMisprediction[dMiss];
  if (lMiss) ++c;
  if (dMiss) ++c;
  for (; r.codeFlags[f] != 0xFF; ++f) {
    const u8 flag = r.codeFlags[f];
    const u32 predicted = flag & 3;
    const u32 type = (flag & 4) ? static_cast<u32>(r.corrections[c++]) : predicted;
    ++t.LDTypeMisprediction[predicted][(flag & 4) != 0];
    if (flag & 4) ++t.LDTypeReplacement[type];
    if (type == 0) {
      const vorn::i32 diff = r.corrections[c + 1];
      c += 2;
      ++t.LDBitlengthCorrection[std::clamp(diff, -4, 4) + 4];
    } else {
      const vorn::i32 pc = r.corrections[c++];
      if (flag & 8) {
        const vorn::i32 actual = r.corrections[c++];
        ++t.repeatCountCorrection[actual < pc ? 0 : 2];
      } else {
        ++t.repeatCountCorrection[1];
      }
    }
  }
  ++f;  // FF
  const u32 treeCodeCount = r.codeFlags[f++];
  ++t.TCCountMisprediction[r.codeFlags[f++] != 0];
  for (u32 i = 0; i < treeCodeCount; ++i) {
    const vorn::i32 diff = r.corrections[c + 1];
    c += 2;
    ++t.TCBitlengthCorrection[std::clamp(diff, -3, 3) + 3];
  }
}

// Writes a block's header corrections in the order decodeBlock reads them. That order is a missed
// HLIT as HLIT - 257 in 5 bits, a missed HDIST in 5 bits, each code's type and length or repeat,
// then a missed tree-code count as count - 4 in 4 bits, and each tree-code length.
void InflexTreePredictor::encodeBlock(InflexPredictionEncoder* encoder, u32 blockNumber) {
  if (blockNumber >= analysis_.size()) {
    predictionFailure = true;
    return;
  }
  const BlockAnalysisResult& r = analysis_[blockNumber];
  if (r.blockType != InflexTokenBlock::Dynamic) return;
  InflexTreeCodePredictionModel& m = encoder->model().treecode;
  size_t f = 0, c = 0;
  const bool lMiss = r.codeFlags[f++] != 0;
  m.encodeLCountMisprediction(lMiss);
  if (lMiss) encoder->encodeValue(static_cast<u32>(r.corrections[c++]) - 257, 5);
  const bool dMiss = r.codeFlags[f++] != 0;
  m.encodeDCountMisprediction(dMiss);
  if (dMiss) encoder->encodeValue(static_cast<u32>(r.corrections[c++]), 5);
  for (; r.codeFlags[f] != 0xFF; ++f) {
    const u8 flag = r.codeFlags[f];
    const u32 predicted = flag & 3;
    const u32 type = (flag & 4) ? static_cast<u32>(r.corrections[c++]) : predicted;
    m.encodeLDTypeCorrection(predicted, type);
    if (type == 0) {
      const vorn::i32 p = r.corrections[c], diff = r.corrections[c + 1];
      c += 2;
      m.encodeLDBitlengthCorrection(static_cast<u32>(p), static_cast<u32>(p + diff));
    } else {
      const u32 pc = static_cast<u32>(r.corrections[c++]);
      const u32 actual = (flag & 8) ? static_cast<u32>(r.corrections[c++]) : pc;
      m.encodeRepeatCountCorrection(pc, actual, type);
    }
  }
  ++f;
  const u32 treeCodeCount = r.codeFlags[f++];
  const bool tcMiss = r.codeFlags[f++] != 0;
  m.encodeTCCountMisprediction(tcMiss);
  if (tcMiss) encoder->encodeValue(treeCodeCount - 4, 4);
  for (u32 i = 0; i < treeCodeCount; ++i) {
    const vorn::i32 p = r.corrections[c], diff = r.corrections[c + 1];
    c += 2;
    m.encodeTCBitlengthCorrection(static_cast<u32>(p), static_cast<u32>(p + diff));
  }
}

// Decodes code-length codes until c1 + c2 lengths are covered, guessing each from the predicted
// lengths as predictLDTrees did. Codes go to out as a length, or as a repeat code followed by its
// count, and are counted in tcFreq. Repeat counts outside their deflate range, more than 316
// entries, or a position past the lengths array all fail.
bool InflexTreePredictor::reconstructLDTrees(InflexPredictionDecoder* decoder, u32* tcFreq,
                                             std::vector<u8>& out, const u8* lengths, u32 c1,
                                             u32 c2) {
  InflexTreeCodePredictionModel& m = decoder->model().treecode;
  std::fill(tcFreq, tcFreq + kTreeSymbols, 0u);
  bool first = true;
  u32 at = 0;
  while (c1 + c2 > 0) {
    // Keeps p and PredictCodeData's look-ahead inside the lengths array.
    if (at >= kLitLenSymbols + 32) return false;
    const u8* p = lengths + at;
    const u32 predictedType = PredictCodeType(p, c1, first);
    const u32 type = m.decodeLDTypeCorrection(predictedType);
    u32 step;
    if (type == 0) {
      const u32 length = m.decodeLDBitlengthCorrection(p[0]);
      if (length > 15 || out.size() >= kMaxTreeCodes) return false;
      // For a plain length, the code symbol equals the length.
      ++tcFreq[length];
      out.push_back(static_cast<u8>(length));
      step = 1;
    } else {
      if (type > 3) return false;
      const u32 predicted = PredictCodeData(p, type, c1);
      const u32 repeat = m.decodeRepeatCountCorrection(predicted, type);
      if (repeat < kRepeatMin[type] || repeat > kRepeatMin[type] + kRepeatSpan[type] ||
          out.size() + 2 > kMaxTreeCodes) {
        return false;
      }
      ++tcFreq[15 + type];
      out.push_back(static_cast<u8>(15 + type));
      out.push_back(static_cast<u8>(repeat));
      step = repeat;
    }
    if (!StepOver(step, at, c1, c2, first)) return false;
  }
  return true;
}

// Rebuilds the header fields of a dynamic block whose tokens are already decoded, since the
// predictions start from their statistics. Other block types pass through unchanged.
bool InflexTreePredictor::decodeBlock(InflexTokenBlock& block, InflexPredictionDecoder* decoder) {
  if (predictionFailure) return false;
  if (block.type != InflexTokenBlock::Dynamic) return true;
  auto fail = [&] {
    predictionFailure = true;
    return false;
  };
  InflexTreeCodePredictionModel& m = decoder->model().treecode;
  u32 l[kLitLenSymbols], d[kDistSymbols];
  if (!collectTokenStatistics(l, d, block)) return fail();
  u8 lengths[kLengthsRoom] = {};
  u32 nl = calcBitLengths(lengths, l, kLitLenSymbols, 15, 257);
  // A corrected count is 257 plus 5 bits, up to 288, so counts above 286 are rejected next.
  if (m.decodeLCountMisprediction()) nl = decoder->decodeValue(5) + 257;
  if (nl > kLitLenSymbols) return fail();
  block.literalCodeCount = static_cast<u16>(nl);
  // Distance lengths go after the final HLIT, as in analyzeBlock.
  u32 nd = calcBitLengths(lengths + nl, d, kDistSymbols, 15, 0);
  if (m.decodeDCountMisprediction()) nd = decoder->decodeValue(5);
  if (nd < 1 || nd > kDistSymbols) return fail();
  block.distanceCodeCount = static_cast<u16>(nd);
  std::vector<u8> codes;
  codes.reserve(kMaxTreeCodes);
  u32 tcFreq[kTreeSymbols];
  if (!reconstructLDTrees(decoder, tcFreq, codes, lengths, nl, nd)) return fail();
  u8 tcLengths[kTreeSymbols] = {};
  calcBitLengths(tcLengths, tcFreq, kTreeSymbols, 7, 0);
  u32 tc = TreeCodeCount(tcLengths);
  // count - 4 in 4 bits reaches 19 at most.
  if (m.decodeTCCountMisprediction()) tc = decoder->decodeValue(4) + 4;
  if (tc > kTreeSymbols) return fail();
  block.treeCodeCount = static_cast<u16>(tc);
  block.treeCodes.clear();
  for (u32 i = 0; i < tc; ++i) {
    const u32 v = m.decodeTCBitlengthCorrection(tcLengths[InflexConstants::treeCodeOrderTable[i]]);
    // Tree-code lengths are limited to 7 bits.
    if (v > 7) return fail();
    block.treeCodes.push_back(static_cast<u8>(v));
  }
  // The codes follow the tree-code lengths, matching the layout analyzeBlock reads.
  block.treeCodes.insert(block.treeCodes.end(), codes.begin(), codes.end());
  return true;
}

}  // namespace inflex
