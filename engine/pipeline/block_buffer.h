// Block-sized byte buffers for the two pipelines.
//
// A BlockBuffer is not zero-filled when it grows: every byte is written by
// the read or the decode that fills it. A BufferPool keeps the buffers of
// written blocks for the next blocks to be read, so that a run of stored
// blocks (whose payload is their input) reuses its pages instead of
// faulting in fresh ones for every block; the compression steps use one
// (store compression measured about 15% faster with it). Both are used by
// one thread at a time; a pool belongs to the pipeline's caller thread,
// which both reads and writes.
#pragma once

#include <memory>
#include <vector>

#include "base/records.h"

namespace vorn {

class BlockBuffer {
 public:
  BlockBuffer() = default;
  BlockBuffer(BlockBuffer&&) noexcept = default;
  BlockBuffer& operator=(BlockBuffer&&) noexcept = default;

  // Makes room for n bytes; the contents are unspecified afterwards.
  void Resize(u64 n) {
    if (n > capacity_) {
      data_.reset(new u8[n]);
      capacity_ = n;
    }
    size_ = n;
  }
  void Release() {
    data_.reset();
    size_ = capacity_ = 0;
  }

  u8* data() { return data_.get(); }
  const u8* data() const { return data_.get(); }
  u64 size() const { return size_; }
  u64 capacity() const { return capacity_; }

 private:
  std::unique_ptr<u8[]> data_;
  u64 size_ = 0;
  u64 capacity_ = 0;
};

// Idle buffers are memory the pipeline's budget does not see, so the pool
// keeps few of them, none above kMaxPooled, and hands one out only for a
// block of about its size.
class BufferPool {
 public:
  static constexpr u64 kMaxPooled = u64{1} << 26;  // 64 MiB

  // Keeps at most `keep` idle buffers.
  explicit BufferPool(size_t keep) : keep_(keep) {}

  // A buffer of n bytes: the smallest idle one that fits and is at most
  // twice as large (plus 1 MiB), else a new one.
  BlockBuffer Take(u64 n) {
    size_t best = free_.size();
    for (size_t i = 0; i < free_.size(); ++i) {
      const u64 capacity = free_[i].capacity();
      if (capacity >= n && capacity - n <= n + (u64{1} << 20) &&
          (best == free_.size() || free_[i].capacity() < free_[best].capacity())) {
        best = i;
      }
    }
    BlockBuffer b;
    if (best != free_.size()) {
      b = std::move(free_[best]);
      free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
    }
    b.Resize(n);
    return b;
  }

  // Takes a buffer back; beyond `keep` idle buffers the smallest goes.
  void Give(BlockBuffer&& b) {
    if (b.capacity() == 0 || b.capacity() > kMaxPooled) return;
    free_.push_back(std::move(b));
    if (free_.size() <= keep_) return;
    size_t smallest = 0;
    for (size_t i = 1; i < free_.size(); ++i) {
      if (free_[i].capacity() < free_[smallest].capacity()) smallest = i;
    }
    free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(smallest));
  }

 private:
  size_t keep_;
  std::vector<BlockBuffer> free_;
};

}  // namespace vorn
