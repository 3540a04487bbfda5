// The four streams between the engine's buffers, sources and sinks and the
// tcm engine. They report progress into the block's vorn::Progress every
// 64 KiB and test its cancel flag every 4 KiB (or at every refill), raising
// vorn::Cancelled; once cancelled they deliver nothing and ignore writes.
// None can seek.
#pragma once

#include <vector>

#include "base/cancel.h"
#include "base/interfaces.h"
#include "codecs/tcm/stream.h"

namespace tcm {

// Input over a memory block.
class BlockReadStream final : public ReadStream {
 public:
  BlockReadStream(const u8* data, u64 size, vorn::Progress* progress)
      : data_(data), size_(size), progress_(progress) {}
  u64 tell() const override { return pos_; }
  int get() override;
  u64 read(u8* dst, u64 n) override;

 private:
  void Check();
  const u8* data_;
  u64 size_;
  vorn::Progress* progress_;
  u64 pos_ = 0;
  bool cancelled_ = false;
};

// Output into a caller buffer of fixed size; a byte past it sets
// overflow() and ends the call with tcm::Failure.
class BoundedWriteStream final : public WriteStream {
 public:
  BoundedWriteStream(u8* buffer, u64 capacity, vorn::Progress* progress)
      : buffer_(buffer), capacity_(capacity), progress_(progress) {}
  // Bytes offered, stored or not.
  u64 tell() const override { return pos_; }
  void put(int c) override;
  void write(const u8* src, u64 n) override;
  bool overflow() const { return overflow_; }

 private:
  u8* buffer_;
  u64 capacity_;
  vorn::Progress* progress_;
  u64 pos_ = 0;
  bool overflow_ = false;
  bool cancelled_ = false;
};

// Input from a vorn::ByteSource, at most `remaining` bytes.
class SourceReadStream final : public ReadStream {
 public:
  SourceReadStream(vorn::ByteSource* source, u64 remaining, vorn::Progress* progress)
      : source_(source), remaining_(remaining), progress_(progress) {}
  u64 tell() const override { return total_ - buffer_len_ + buffer_pos_; }
  int get() override;
  u64 read(u8* dst, u64 n) override;

 private:
  bool Fill();
  vorn::ByteSource* source_;
  u64 remaining_;
  vorn::Progress* progress_;
  u8 buffer_[4096];
  u64 buffer_pos_ = 0;
  u64 buffer_len_ = 0;
  u64 total_ = 0;
  bool cancelled_ = false;
};

// Output to a vorn::ByteSink in 64 KiB chunks, at most `capacity` bytes;
// a byte past them sets overflow() and ends the call with tcm::Failure.
class SinkWriteStream final : public WriteStream {
 public:
  SinkWriteStream(vorn::ByteSink* sink, u64 capacity, vorn::Progress* progress)
      : sink_(sink), capacity_(capacity), progress_(progress) {
    chunk_.reserve(kChunkBytes);
  }
  u64 tell() const override { return pos_; }
  void put(int c) override;
  void write(const u8* src, u64 n) override;
  // Hands the last partial chunk to the sink, unless a write failed.
  void Finish();
  bool sink_ok() const { return sink_ok_; }
  bool overflow() const { return overflow_; }

  static constexpr u64 kChunkBytes = 65536;

 private:
  vorn::ByteSink* sink_;
  u64 capacity_;
  vorn::Progress* progress_;
  std::vector<u8> chunk_;
  u64 pos_ = 0;
  bool sink_ok_ = true;
  bool overflow_ = false;
  bool cancelled_ = false;
};

}  // namespace tcm
