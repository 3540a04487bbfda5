// The reconstruction data of one deflate stream: a bit-packed header (per
// meta block: the deflate parameters, the prediction model unless it is
// default, the sizes) followed by each meta block's arithmetic-coded
// corrections. InflexMetaEncoder writes it, InflexMetaDecoder reads it;
// InflexPredictionEncoder and InflexPredictionDecoder carry one meta block's
// model and coder while the predictors code or decode its corrections.
//
// This header is the one place the byte format is defined; stored archives
// depend on it.
#pragma once

#include <memory>
#include <vector>

#include "deflate/parameter_estimation.h"
#include "deflate/prediction_model.h"

namespace inflex {

class InflexPredictionEncoder {
 public:
  void start(const InflexPredictionModel& model, const InflexParameters& params, u32 modelIndex);
  void encodeValue(u32 value, u32 bits) { coder_->encodeBits(value, bits); }
  std::vector<u8> end();

  InflexPredictionModel& model() { return model_; }
  const InflexParameters& params() const { return params_; }
  u32 modelIndex() const { return modelIndex_; }

 private:
  InflexPredictionModel model_;
  InflexParameters params_;
  u32 modelIndex_ = 0;
  std::unique_ptr<MemStream> stream_;
  std::unique_ptr<BitOutputStream> bits_;
  std::unique_ptr<ArithmeticEncoder> coder_;
};

class InflexPredictionDecoder {
 public:
  void start(const InflexPredictionModel& model, const InflexParameters& params,
             const std::vector<u8>& data, u64 offset, u64 size);
  u32 decodeValue(u32 bits) { return coder_->decodeBits(bits); }
  // The section has run out: everything decoded since is made up.
  bool exhausted() const { return coder_->exhausted(); }
  void end();

  InflexPredictionModel& model() { return model_; }
  const InflexParameters& params() const { return params_; }

 private:
  InflexPredictionModel model_;
  InflexParameters params_;
  std::unique_ptr<MemStream> stream_;
  std::unique_ptr<BitInputStream> bits_;
  std::unique_ptr<ArithmeticDecoder> coder_;
};

// One model of a meta stream, as its encoder and decoder both keep it: the
// model, its parameters and the codec that stores it.
struct InflexMetaModel {
  InflexPredictionModel model;
  InflexParameters params;
  InflexModelCodec codec;
};

class InflexMetaEncoder {
 public:
  using modelType = InflexMetaModel;
  struct metaBlockInfo {
    u32 modelIndex;
    u64 codedSize;
    u64 inflatedSize;
  };

  u32 addModel(const InflexStatisticsCounter& counters, const InflexParameters& params);
  bool beginMetaBlockWithModel(InflexPredictionEncoder& encoder, u32 modelIndex);
  bool endMetaBlock(InflexPredictionEncoder& encoder, u64 inflatedSize);
  std::vector<u8> finish();

 private:
  std::vector<modelType> models_;
  std::vector<metaBlockInfo> metaBlocks_;
  std::vector<u8> coded_;
};

class InflexMetaDecoder {
 public:
  using modelType = InflexMetaModel;
  struct metaBlockInfo {
    u32 modelIndex = 0;
    u64 codedOffset = 0, codedSize = 0, inflatedOffset = 0, inflatedSize = 0;
  };

  // `data` is borrowed and must outlive the decoder.
  InflexMetaDecoder(const std::vector<u8>& data, u64 totalInflatedSize);

  bool failed() const { return failed_; }
  u64 metaBlockCount() const { return metaBlocks_.size(); }
  u64 metaBlockInflatedSize(u64 index) const { return metaBlocks_[index].inflatedSize; }
  bool beginMetaBlock(InflexPredictionDecoder& decoder, InflexParameters& out, u64 index) const;
  bool endMetaBlock(InflexPredictionDecoder& decoder) const {
    decoder.end();
    return true;
  }
  void finish() {}

 private:
  bool parse();

  bool failed_ = false;
  const std::vector<u8>& data_;
  u64 totalInflatedSize_;
  std::vector<modelType> models_;
  std::vector<metaBlockInfo> metaBlocks_;
};

}  // namespace inflex
