// A reader over memory it does not own that can move back, as a file can:
// the decoders hand back bytes they fetched but did not use by seeking.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codecs/tcm/stream.h"

namespace tcm_test {

class SeekableReader final : public tcm::ReadStream {
 public:
  SeekableReader(const std::uint8_t* data, tcm::u64 size) : data_(data), size_(size) {}
  explicit SeekableReader(const std::vector<std::uint8_t>& b) : SeekableReader(b.data(), b.size()) {}
  tcm::u64 tell() const override { return pos_; }
  int get() override { return pos_ < size_ ? data_[pos_++] : -1; }
  void seek(tcm::u64 pos) override { pos_ = std::min(pos, size_); }

 private:
  const std::uint8_t* data_;
  tcm::u64 size_;
  tcm::u64 pos_ = 0;
};

}  // namespace tcm_test
