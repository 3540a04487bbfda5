// Drivers for the context-mixing model tests: one block coded by a model
// made from CmSettings, decoded back through a reader that can seek (as the
// decoder does to hand back bytes it read ahead), and a hash of the coded
// bytes for the frozen-output tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/stream.h"

namespace tcm_test {

using CmBytes = std::vector<std::uint8_t>;

inline std::uint64_t Fnv64(const CmBytes& b) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::uint8_t c : b) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

// The coded bytes of `data`; the model must read all of it.
inline CmBytes CmCompress(const tcm::CmSettings& s, const CmBytes& data) {
  std::unique_ptr<tcm::Compressor> model = tcm::MakeCmModel(s);
  EXPECT_NE(model, nullptr);
  if (model == nullptr) return {};
  tcm::ReadMemoryStream in(data.data(), data.data() + data.size());
  CmBytes out;
  tcm::WriteVectorStream sink(&out);
  model->compress(&in, &sink, ~tcm::u64{0});
  EXPECT_EQ(in.tell(), data.size());
  return out;
}

// A memory reader that can move back.
class SeekableReader final : public tcm::ReadStream {
 public:
  explicit SeekableReader(const CmBytes& b) : b_(b) {}
  tcm::u64 tell() const override { return pos_; }
  int get() override { return pos_ < b_.size() ? b_[pos_++] : -1; }
  void seek(tcm::u64 pos) override { pos_ = pos; }

 private:
  const CmBytes& b_;
  tcm::u64 pos_ = 0;
};

// n bytes decoded from `coded`; *used, when given, is where the reader
// stands afterwards.
inline CmBytes CmDecompress(const tcm::CmSettings& s, const CmBytes& coded, tcm::u64 n,
                            tcm::u64* used = nullptr) {
  std::unique_ptr<tcm::Compressor> model = tcm::MakeCmModel(s);
  SeekableReader in(coded);
  CmBytes out;
  tcm::WriteVectorStream sink(&out);
  model->decompress(&in, &sink, n);
  if (used != nullptr) *used = in.tell();
  return out;
}

}  // namespace tcm_test
