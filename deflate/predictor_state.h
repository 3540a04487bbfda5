// InflexPredictorState answers, at the current position of the inflated
// bytes, what a zlib-style compressor's longest-match search would find
// under one level's search settings, and the inverse questions the
// reconstruction asks: how far down the hash chain a given reference lies,
// and which distance lies a given number of full-length matches further.
#pragma once

#include "deflate/deflate_blocks.h"
#include "deflate/match_chains.h"

namespace inflex {

// zlib's per-level search settings.
struct InflexParserConfig {
  u16 goodLength;
  u16 maxLazy;  // levels 1 to 3: the insertion limit
  u16 niceLength;
  u16 maxChain;
};

extern const InflexParserConfig fastInflexParserSettings[3];  // levels 1..3
extern const InflexParserConfig slowInflexParserSettings[6];  // levels 4..9
// Levels 0 and above 9 take level 9's row.
const InflexParserConfig& parserConfig(int level);

struct InflexRematchResult {
  u16 firstFullHop;
  u16 targetHop;
  u16 fullMatchCount;
};

class InflexPredictorState {
 public:
  struct MatchHelper {
    u32 start, maxLength, firstHopLimit, laterHopLimit, chainBudget, niceLength;
  };

  InflexPredictorState(const InflexHashChainExt& hashChain, const InflexSeqChain& seqChain,
                       const InflexParserConfig& config, int windowBits, int memLevel)
      : hashChain_(hashChain),
        seqChain_(seqChain),
        windowSize_(1u << windowBits),
        maxTokensPerBlock_((1u << (memLevel + 6)) - 1),
        config_(config) {}

  // The match found from position() + offset, from chain node hashHead;
  // only matches longer than prevLen count. length 0: none.
  InflexToken match(u32 hashHead, u32 prevLen, u32 offset, bool veryFar, bool toStart,
                    u32 maxDepth) const;
  // The same answer, for a start inside or at the start of a run of one
  // byte value, found through the sequence chain.
  InflexToken seqMatch(u32 startPos, u32 hashHead, u32 prevLen, bool veryFar, bool toStart,
                       u32 maxDepth) const;
  InflexRematchResult rematchInfo(u32 hashHead, InflexToken target) const;
  // Distance of the nearest full match of `length` bytes, 0 when none.
  u32 firstMatch(u32 length) const;
  // Distance `hops` full-length matches beyond `reference`, 0 when none.
  u32 hopMatch(const InflexToken& reference, u32 hops) const;

  static u32 prefixCompare(const u8* s1, const u8* s2, u32 bestLen, u32 maxLen);
  static u32 suffixCompare(const u8* s1, const u8* s2, u32 bestLen, u32 maxLen);
  bool createMatchHelper(MatchHelper& helper, u32 prevLen, u32 startPos, bool veryFar,
                         bool toStart, u32 maxDepth) const;

  u32 windowSize() const { return windowSize_; }
  u32 maxTokensPerBlock() const { return maxTokensPerBlock_; }
  const InflexParserConfig& config() const { return config_; }

 private:
  const InflexHashChainExt& hashChain_;
  const InflexSeqChain& seqChain_;
  u32 windowSize_;
  u32 maxTokensPerBlock_;
  const InflexParserConfig& config_;
};

}  // namespace inflex
