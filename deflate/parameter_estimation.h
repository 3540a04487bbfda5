// Which zlib-style settings made the deflate blocks of one meta block:
// window, memory level, level, and whether the data breaks any of zlib's
// rules. Estimated from the decoded blocks and the inflated bytes alone, by
// replaying every reference against hash chains that imitate the levels.
#pragma once

#include <memory>
#include <vector>

#include "deflate/deflate_blocks.h"
#include "deflate/match_chains.h"
#include "deflate/predictor_state.h"

namespace inflex {

struct InflexParameters {
  u32 strategy = 0;      // 0 default, 1 run-length only, 2 Huffman only, 3 stored only
  u32 huffStrategy = 0;  // 0 dynamic trees only, 1 mixed, 2 static trees only
  bool zlibCompatible = false;
  u8 windowBits = 15;
  u8 memLevel = 8;
  u8 level = 6;
  bool hasFarLength3Matches = false;
  bool hasVeryFarMatches = false;
  bool hasMatchesToStart = false;
  u8 chainDepthLog2 = 0;
};

struct InflexStreamInfo {
  u32 tokenCount = 0, literalCount = 0, referenceCount = 0, maxDistance = 0,
      maxTokensPerBlock = 0, blockCount = 0, storedBlockCount = 0, huffmanOnlyBlockCount = 0,
      rleBlockCount = 0, staticBlockCount = 0;
};

struct InflexLevelEstimate {
  u32 possibleLevels = 0x3FE;  // bit n: level n still fits
  u32 level = 0;
  bool zlibCompatible = false;
  u32 referenceCount = 0;
  u32 unfoundReferences = 0;
  u16 maxChainDepth = 0;
  u16 longestLength3Distance = 0;
  u16 longestFirstHopDistance = 0;
  u16 longestLaterHopDistance = 0;
  bool hasMatchesToStart = false;
  bool hasVeryFarMatches = false;
  bool hasFarLength3Matches = false;
};

InflexParameters estimateInflexParameters(const std::vector<u8>& inflated, u64 prefixLength,
                                          const std::vector<InflexTokenBlock>& blocks);
InflexStreamInfo extractInflexInfo(const std::vector<InflexTokenBlock>& blocks);
u8 estimateInflexWindowBits(u32 maxDistance);
u8 estimateInflexMemLevel(u32 maxTokensPerBlock);
u32 estimateInflexStrategy(const InflexStreamInfo& info);
u32 estimateInflexHuffStrategy(const InflexStreamInfo& info);
InflexLevelEstimate estimateInflexCompLevel(int windowBits, int memLevel,
                                            const std::vector<u8>& inflated, u64 prefixLength,
                                            const std::vector<InflexTokenBlock>& blocks,
                                            bool earlyOut);

class InflexCompLevelEstimatorState {
 public:
  InflexCompLevelEstimatorState(int windowBits, int memLevel, const std::vector<u8>& inflated,
                                u64 prefixLength, const std::vector<InflexTokenBlock>& blocks);

  void updateHash(u32 n);
  void updateOrSkipHash(u32 n);
  u16 matchDepth(u32 head, const InflexToken& reference, const InflexHashChainExt& chain) const;
  void checkMatch(const InflexToken& reference);
  void checkDump(bool earlyOut);
  void recommend();
  const InflexLevelEstimate& estimate() const { return estimate_; }

 private:
  bool possible(u32 level) const { return (estimate_.possibleLevels >> level) & 1; }
  void ruleOut(u32 level) { estimate_.possibleLevels &= ~(1u << level); }
  static void updateOrSkipSingleFastHash(InflexHashChainExt& chain, u32 n,
                                         const InflexParserConfig& config);
  bool checkMatchSingleFastHash(const InflexToken& reference, const InflexHashChainExt& chain,
                                const InflexParserConfig& config, u32 hash) const;

  InflexHashChainExt slowChain_;
  InflexHashChainExt fastChain_[3];  // levels 1, 2, 3
  const std::vector<InflexTokenBlock>& blocks_;
  InflexLevelEstimate estimate_;
  u32 windowSize_;
  u64 prefixLength_;
};

}  // namespace inflex
