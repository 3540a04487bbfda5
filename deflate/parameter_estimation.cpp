/*
 * Estimates the zlib-style settings of one meta block from its decoded token blocks and inflated
 * bytes. Block tallies from extractInflexInfo give the window bits, memory level, strategy and
 * Huffman strategy. The window bits and memory level then size the hash chains of
 * InflexCompLevelEstimatorState, which replays every token in stream order. It uses a slow chain
 * that is always updated and one chain per fast level 1 to 3 that skips positions inside long
 * matches. Each reference rules out the levels whose chains could not have found it, and recommend
 * turns what remains into a level and the compatibility flags.
 */
#include "deflate/parameter_estimation.h"

#include <algorithm>

namespace inflex {

namespace {

constexpr u16 kUnreachable = 0xFFFF;
// Chain lengths of levels 4 to 9, indexed by level minus 4; a reference needing more hops than a
// level's entry rules that level out.
constexpr u32 kSlowChains[6] = {16, 32, 128, 256, 1024, 4096};  // levels 4..9
constexpr u32 kFastLevels = 0xE;  // bits of levels 1, 2, 3 in possibleLevels

}  // namespace

InflexStreamInfo extractInflexInfo(const std::vector<InflexTokenBlock>& blocks) {
  InflexStreamInfo info;
  info.blockCount = static_cast<u32>(blocks.size());
  for (const InflexTokenBlock& b : blocks) {
    // Stored blocks add only to blockCount, so a stream mixing stored and Huffman-only blocks
    // fails both "all" tests in estimateInflexStrategy and gets 0.
    if (b.type == InflexTokenBlock::Stored) {
      ++info.storedBlockCount;
      continue;
    }
    const u32 tokens = static_cast<u32>(b.tokens.size());
    info.tokenCount += tokens;
    info.maxTokensPerBlock = std::max(info.maxTokensPerBlock, tokens);
    u32 largest = 0;
    for (const InflexToken& t : b.tokens) {
      if (t.length == 1) {
        ++info.literalCount;
      } else {
        ++info.referenceCount;
        largest = std::max<u32>(largest, t.distance);
      }
    }
    info.maxDistance = std::max(info.maxDistance, largest);
    // A block without references, even one with no tokens, counts as Huffman-only; one whose
    // references all have distance 1 counts as run-length.
    if (largest == 0) ++info.huffmanOnlyBlockCount;
    if (largest == 1) ++info.rleBlockCount;
    if (b.type == InflexTokenBlock::Static) ++info.staticBlockCount;
  }
  return info;
}

u8 estimateInflexWindowBits(u32 maxDistance) {
  // A distance must lie within the window minus 262 bytes: 762 + 261 = 1023 has 10 bits, giving
  // 10, while 763 + 261 = 1024 gives 11. Clamping makes a stream without references 9.
  return static_cast<u8>(std::clamp<u32>(bitLength(maxDistance + 261), 9, 15));
}

u8 estimateInflexMemLevel(u32 maxTokensPerBlock) {
  // 16383 tokens have 14 bits and give 8, 16384 give 9, and 0 tokens clamp to 7 and give 1.
  return static_cast<u8>(std::clamp<u32>(bitLength(maxTokensPerBlock), 7, 15) - 6);
}

u32 estimateInflexStrategy(const InflexStreamInfo& info) {
  // Checked in this order, so an empty block list, with every count 0, reports stored-only.
  if (info.storedBlockCount == info.blockCount) return 3;
  if (info.huffmanOnlyBlockCount == info.blockCount) return 2;
  if (info.rleBlockCount == info.blockCount) return 1;
  return 0;
}

u32 estimateInflexHuffStrategy(const InflexStreamInfo& info) {
  if (info.staticBlockCount == info.blockCount) return 2;
  return info.staticBlockCount > 0 ? 1 : 0;
}

// ------------------------------------------------------------- estimator

InflexCompLevelEstimatorState::InflexCompLevelEstimatorState(
    int windowBits, int memLevel, const std::vector<u8>& inflated, u64 prefixLength,
    const std::vector<InflexTokenBlock>& blocks)
    : slowChain_(inflated, static_cast<u8>(memLevel)),
      fastChain_{InflexHashChainExt(inflated, static_cast<u8>(memLevel)),
                 InflexHashChainExt(inflated, static_cast<u8>(memLevel)),
                 InflexHashChainExt(inflated, static_cast<u8>(memLevel))},
      blocks_(blocks),
      windowSize_(1u << windowBits),
      prefixLength_(prefixLength) {
  // Enters the context bytes before the meta block into every chain so references into them can be
  // found; replay then starts at position prefixLength.
  updateHash(static_cast<u32>(prefixLength));
}

void InflexCompLevelEstimatorState::updateHash(u32 n) {
  // Ruled-out levels stop advancing; their chains fall behind, but every later use is guarded by
  // possible.
  for (u32 l = 1; l <= 3; ++l) {
    if (possible(l)) fastChain_[l - 1].updateHash(n);
  }
  slowChain_.updateHash(n);
}

void InflexCompLevelEstimatorState::updateOrSkipSingleFastHash(InflexHashChainExt& chain, u32 n,
                                                               const InflexParserConfig& config) {
  // A fast level does not insert the positions inside a match longer than its maxLazy, while the
  // slow chain always inserts them.
  if (n > config.maxLazy) {
    chain.skipHash(n);
  } else {
    chain.updateHash(n);
  }
}

void InflexCompLevelEstimatorState::updateOrSkipHash(u32 n) {
  for (u32 l = 1; l <= 3; ++l) {
    if (possible(l)) updateOrSkipSingleFastHash(fastChain_[l - 1], n, fastInflexParserSettings[l - 1]);
  }
  slowChain_.updateHash(n);
}

u16 InflexCompLevelEstimatorState::matchDepth(u32 head, const InflexToken& reference,
                                              const InflexHashChainExt& chain) const {
  // Hops are the depth difference between the head for the current hash and the node at the
  // referenced position. A distance past the bytes seen or the window, or a node with low 16 bits
  // zero, gives kUnreachable.
  const u32 p = chain.position();
  if (std::min(p, windowSize_) < reference.distance) return kUnreachable;
  const u32 node = chain.indexOf(p - reference.distance);
  if ((node & 0xFFFF) == 0) return kUnreachable;
  return static_cast<u16>(std::min<u32>(chain.depth(head) - chain.depth(node), kUnreachable));
}

bool InflexCompLevelEstimatorState::checkMatchSingleFastHash(const InflexToken& reference,
                                                             const InflexHashChainExt& chain,
                                                             const InflexParserConfig& config,
                                                             u32 hash) const {
  const u16 depth = matchDepth(chain.head(hash), reference, chain);
  if (depth > config.maxChain) return false;
  // zlib's distance rule (the head may lie one byte further than the nodes
  // after it) judged on the level's own chain: a node that heads this chain
  // may be a later hop of the slow chain, which holds the positions a fast
  // level skips inside long matches.
  const u32 reach = windowSize_ - 262;
  return depth == 0 ? reference.distance <= reach : reference.distance < reach;
}

void InflexCompLevelEstimatorState::checkMatch(const InflexToken& reference) {
  const u32 p = slowChain_.position();
  const u32 distance = reference.distance;
  // A reference needs three bytes at p, so the hash can be taken.
  const u32 hash = slowChain_.hashAt();
  // Only references lying wholly inside the meta block's own bytes are judged on the fast chains.
  if (p >= prefixLength_ + distance) {
    for (u32 l = 1; l <= 3; ++l) {
      if (possible(l) && !checkMatchSingleFastHash(reference, fastChain_[l - 1],
                                                   fastInflexParserSettings[l - 1], hash)) {
        ruleOut(l);
      }
    }
  } else if (distance > windowSize_ - 262) {
    // Into the context before the meta block, whose positions the fast
    // chains hold as a slow level enters them: only the head's limit is
    // certain.
    estimate_.possibleLevels &= ~kFastLevels;
  }
  if (p < distance) return;
  InflexLevelEstimate& e = estimate_;
  ++e.referenceCount;
  const u16 d = matchDepth(slowChain_.head(hash), reference, slowChain_);
  // Depths above 0x8000, the kUnreachable cap among them, count as unfound instead of raising
  // maxChainDepth.
  const bool unreachable = d > 0x8000;
  if (unreachable) {
    ++e.unfoundReferences;
  } else {
    e.maxChainDepth = std::max(e.maxChainDepth, d);
  }
  if (distance == p) e.hasMatchesToStart = true;
  if (d == 0) {
    e.longestFirstHopDistance = std::max<u16>(e.longestFirstHopDistance, static_cast<u16>(distance));
  } else {
    e.longestLaterHopDistance = std::max<u16>(e.longestLaterHopDistance, static_cast<u16>(distance));
  }
  if (reference.length == 3) {
    e.longestLength3Distance = std::max<u16>(e.longestLength3Distance, static_cast<u16>(distance));
  }
  // For example, a reference found after 200 hops rules out levels 4, 5 and 6 but keeps 7.
  for (u32 l = 4; l <= 9; ++l) {
    if (possible(l) && (unreachable || d > kSlowChains[l - 4])) ruleOut(l);
  }
}

void InflexCompLevelEstimatorState::checkDump(bool earlyOut) {
  for (const InflexTokenBlock& b : blocks_) {
    if (b.type == InflexTokenBlock::Stored) {
      updateHash(static_cast<u32>(b.length));
      continue;
    }
    for (const InflexToken& t : b.tokens) {
      if (t.length == 1) {
        updateHash(1);
      } else {
        checkMatch(t);
        updateOrSkipHash(t.length);
      }
      // With earlyOut the walk stops once at most one level remains, so the counts in estimate_
      // cover only the tokens seen.
      if (earlyOut && __builtin_popcount(estimate_.possibleLevels) <= 1) return;
    }
  }
}

void InflexCompLevelEstimatorState::recommend() {
  InflexLevelEstimate& e = estimate_;
  e.level = 9;
  // Same split as checkMatchSingleFastHash: a first hop may reach windowSize - 262 exactly, while
  // a later hop must stay below it.
  e.hasVeryFarMatches = e.longestFirstHopDistance > windowSize_ - 262 ||
                        e.longestLaterHopDistance >= windowSize_ - 262;
  e.hasFarLength3Matches = e.longestLength3Distance > 4096;
  // A fast level still possible has passed zlib's distance rule on its own
  // chain (and has no length-3 distance rule); the slow chain's view of
  // far matches only bears on the slow levels.
  const bool fastPossible = (e.possibleLevels & kFastLevels) != 0;
  // Bit 0 is never set, so after clearing the fast bits a value of 2 or more means some level 4 to
  // 9 remains.
  const bool slowFits = (e.possibleLevels & ~kFastLevels) >= 2 && !e.hasVeryFarMatches &&
                        !e.hasFarLength3Matches;
  e.zlibCompatible = !e.hasMatchesToStart && (fastPossible || slowFits);
  if (e.zlibCompatible && fastPossible) e.hasVeryFarMatches = false;
  if (e.unfoundReferences > 0) return;
  // Takes the lowest level still possible; a stream without references rules nothing out and gets
  // 1.
  if (e.zlibCompatible) {
    for (u32 l = 1; l <= 9; ++l) {
      if (possible(l)) {
        e.level = l;
        return;
      }
    }
  }
  // Otherwise takes the cheapest slow level whose chain covers the deepest hop, so 200 hops give
  // 7; beyond 4096 the level stays 9.
  for (u32 l = 4; l <= 9; ++l) {
    if (kSlowChains[l - 4] >= e.maxChainDepth) {
      e.level = l;
      return;
    }
  }
}

InflexLevelEstimate estimateInflexCompLevel(int windowBits, int memLevel,
                                            const std::vector<u8>& inflated, u64 prefixLength,
                                            const std::vector<InflexTokenBlock>& blocks,
                                            bool earlyOut) {
  InflexCompLevelEstimatorState state(windowBits, memLevel, inflated, prefixLength, blocks);
  state.checkDump(earlyOut);
  state.recommend();
  return state.estimate();
}

InflexParameters estimateInflexParameters(const std::vector<u8>& inflated, u64 prefixLength,
                                          const std::vector<InflexTokenBlock>& blocks) {
  const InflexStreamInfo info = extractInflexInfo(blocks);
  InflexParameters p;
  // These are fixed first because they size the chains that the level estimate replays on.
  p.windowBits = estimateInflexWindowBits(info.maxDistance);
  p.memLevel = estimateInflexMemLevel(info.maxTokensPerBlock);
  p.strategy = estimateInflexStrategy(info);
  p.huffStrategy = estimateInflexHuffStrategy(info);
  const InflexLevelEstimate e =
      estimateInflexCompLevel(p.windowBits, p.memLevel, inflated, prefixLength, blocks, false);
  p.level = static_cast<u8>(e.level);
  p.zlibCompatible = e.zlibCompatible;
  p.hasFarLength3Matches = e.hasFarLength3Matches;
  p.hasVeryFarMatches = e.hasVeryFarMatches;
  p.hasMatchesToStart = e.hasMatchesToStart;
  // Ceiling of log2 of the deepest hop: 1 gives 0, 200 gives 8, 256 gives 8 and 257 gives 9.
  p.chainDepthLog2 = e.maxChainDepth > 0 ? static_cast<u8>(bitLength(e.maxChainDepth - 1u)) : 0;
  return p;
}

}  // namespace inflex
