// InflexTokenPredictor: the literals and references of a meta block's
// deflate blocks as corrections to what a zlib-style compressor with the
// estimated settings would emit, and back. Both directions run the same
// prediction position by position over the hash and sequence chains; when
// the stream was made by zlib with those settings nearly every prediction
// is right and the corrections cost almost nothing.
//
// Blocks are analysed, counted, encoded, and decoded strictly in stream
// order; predictionFailure is sticky and means the stream cannot be
// described (the engine then keeps its deflate bytes as they are).
#pragma once

#include <vector>

#include "deflate/reconstruction_format.h"

namespace inflex {

class InflexTokenPredictor {
 public:
  struct BlockAnalysisResult {
    u32 blockType = 0;
    u32 tokenCount = 0;  // stored blocks: the inflated length
    bool sizePredicted = true;
    bool endsInput = false;
    u8 paddingBits = 0;
    u8 paddingBitCount = 0;
    std::vector<u8> tokenFlags;
    std::vector<vorn::i32> corrections;
  };

  // `bytes`: prefixLength bytes of context, then the meta block's bytes.
  InflexTokenPredictor(const InflexParameters& params, const std::vector<u8>& bytes,
                       u64 prefixLength);

  void analyzeBlock(u32 blockNumber, const InflexTokenBlock& block);
  void updateCounters(InflexStatisticsCounter* counter, u32 blockNumber) const;
  void encodeBlock(InflexPredictionEncoder* encoder, u32 blockNumber);
  void encodeEOF(InflexPredictionEncoder* encoder, u32 blockNumber, bool lastBlock);
  InflexTokenBlock decodeBlock(InflexPredictionDecoder* decoder);
  bool decodeEOF(InflexPredictionDecoder* decoder);
  bool inputEOF() const { return hashChain_.position() >= hashChain_.byteCount(); }

  bool predictionFailure = false;

 private:
  bool predictEOB() const;
  void commitToken(const InflexToken& t);
  InflexToken predictToken();
  bool repredictReference(InflexToken& t);
  InflexRematchResult repredictMatch(const InflexToken& t) const;
  u32 bytesLeft() const { return hashChain_.byteCount() - hashChain_.position(); }
  u32 hashHere() const;  // the unmasked hash of the three bytes at the position

  InflexHashChainExt hashChain_;
  InflexSeqChain seqChain_;
  InflexPredictorState state_;
  InflexParameters params_;
  bool fastLevel_;
  u32 prevLength_ = 0;
  InflexToken pendingToken_{0, 0, 0};
  u32 tokenIndex_ = 0;
  std::vector<BlockAnalysisResult> analysis_;
};

}  // namespace inflex
