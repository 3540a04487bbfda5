// Helpers of the context-mixing model tests: coding through MakeCmModel,
// a reader the decoder can move back in, the frozen-output hash and the
// sample data.
#pragma once

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/stream.h"
#include "codecs/tcm/testing/tcm_test_util.h"

namespace tcm_test {

using CmBytes = Bytes;

inline tcm::u64 Fnv64(const Bytes& b) {
  tcm::u64 h = 0xcbf29ce484222325ULL;
  for (std::uint8_t c : b) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

// A memory reader that can move back, as the decoder does to hand back
// bytes it fetched but did not use.
class SeekableReader final : public tcm::ReadStream {
 public:
  explicit SeekableReader(const Bytes& b) : b_(b) {}
  tcm::u64 tell() const override { return pos_; }
  int get() override { return pos_ < b_.size() ? b_[pos_++] : -1; }
  void seek(tcm::u64 pos) override { pos_ = pos; }

 private:
  const Bytes& b_;
  tcm::u64 pos_ = 0;
};

inline Bytes CompressWith(tcm::Compressor& model, const Bytes& data) {
  tcm::ReadMemoryStream in(data.data(), data.data() + data.size());
  Bytes out;
  tcm::WriteVectorStream sink(&out);
  model.compress(&in, &sink, ~tcm::u64{0});
  EXPECT_EQ(in.tell(), data.size());
  return out;
}

inline Bytes CmCompress(const tcm::CmSettings& s, const Bytes& data) {
  std::unique_ptr<tcm::Compressor> model = tcm::MakeCmModel(s);
  if (model == nullptr) {
    ADD_FAILURE() << "no model for " << s.inputs << " inputs";
    return {};
  }
  return CompressWith(*model, data);
}

// Decodes `n` bytes; `used` receives the coded bytes the decoder kept.
inline Bytes CmDecompress(const tcm::CmSettings& s, const Bytes& coded, tcm::u64 n,
                          tcm::u64* used = nullptr) {
  std::unique_ptr<tcm::Compressor> model = tcm::MakeCmModel(s);
  if (model == nullptr) {
    ADD_FAILURE() << "no model for " << s.inputs << " inputs";
    return {};
  }
  SeekableReader in(coded);
  Bytes out;
  tcm::WriteVectorStream sink(&out);
  model->decompress(&in, &sink, n);
  if (used != nullptr) *used = in.tell();
  return out;
}

// Up to `n` bytes of an English book (wrapped made-up text without the
// corpus), and a binary file of floating-point records.
inline Bytes BookText(size_t n) {
  Bytes b = CorpusMember("calgary.tar.gz", "book1");
  if (b.empty()) b = WrappedText(std::max<size_t>(n, 200000), 72, "\n", 7);
  b.resize(std::min(b.size(), n));
  return b;
}

inline Bytes GeoBinary() {
  Bytes b = CorpusMember("calgary.tar.gz", "geo");
  if (b.empty()) b = RandomBytes(60000, 9);
  return b;
}

}  // namespace tcm_test
