// InflexTreePredictor: the Huffman tree header of each dynamic block as
// corrections to what a zlib-style compressor would send for the block's
// tokens (known on both sides), and back. Stored and static blocks carry no
// header. Must be driven right after the token predictor, block by block.
#pragma once

#include <vector>

#include "deflate/reconstruction_format.h"

namespace inflex {

class InflexTreePredictor {
 public:
  struct BlockAnalysisResult {
    u32 blockType = 0;
    std::vector<u8> codeFlags;
    std::vector<vorn::i32> corrections;
  };

  InflexTreePredictor(const std::vector<u8>& bytes, u64 prefixLength);

  void analyzeBlock(u32 blockNumber, const InflexTokenBlock& block);
  void updateCounters(InflexStatisticsCounter* counter, u32 blockNumber) const;
  void encodeBlock(InflexPredictionEncoder* encoder, u32 blockNumber);
  bool decodeBlock(InflexTokenBlock& block, InflexPredictionDecoder* decoder);

  // zlib's tree construction with its length limiting; the symbol count
  // of the tree (see the uses).
  static u32 calcBitLengths(u8* lengths, const u32* frequencies, u32 symbolCount, u32 maxBits,
                            u32 minimumCount);

  bool predictionFailure = false;

 private:
  // Frequencies of the block's literal/length and distance symbols.
  bool collectTokenStatistics(u32* l, u32* d, const InflexTokenBlock& block);
  bool predictLDTrees(BlockAnalysisResult& r, u32* tcFreq, const u8* lengths, u32 c1, u32 c2,
                      const u8* codes, size_t size);
  bool reconstructLDTrees(InflexPredictionDecoder* decoder, u32* tcFreq, std::vector<u8>& out,
                          const u8* lengths, u32 c1, u32 c2);

  const u8* bytes_;
  u32 byteCount_;
  u32 position_;
  std::vector<BlockAnalysisResult> analysis_;
};

}  // namespace inflex
