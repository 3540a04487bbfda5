// The filter stage of a tcm block: up to two reversible filters between the
// block's bytes and the model.
//
// Encoding, the model reads the block through the stage (get/read), so the
// forward transforms run as it pulls bytes; decoding, the model writes into
// it (put/write) and the reverse transforms run as the bytes arrive, the
// final flush() restoring the rest. Algorithm::createFilter builds the
// stage a header names: the line-wrap filter (header bit 6) nearest the
// block, then the filter of the header's filter id on top of it.
//
// ByteStreamFilter is the framework of the x86 and dictionary filters: it
// feeds a transform pieces of at most 16384 bytes and collects up to 16384
// bytes of output per step. The pieces fall at the same places in both
// directions, which the x86 filter's position resets rely on; so the two
// buffer sizes are part of the format.
//
// Thread-safety: a stage belongs to one coding call.
#pragma once

#include <memory>

#include "codecs/tcm/compressor.h"
#include "codecs/tcm/header.h"

namespace tcm {

class Filter : public Stream {
 public:
  // Byte counts of the filtered text the filter made, for the model; zeros
  // by default.
  virtual ByteFrequencies GetFrequencies() const { return {}; }
  // Decoding: restores everything still held. Called once, at the end.
  virtual void flush() {}
};

// Two filters as one: `outer` reads from (writes to) `inner`, which reads
// from (writes to) the block's stream.
class FilterStack final : public Filter {
 public:
  FilterStack(std::unique_ptr<Filter> inner, std::unique_ptr<Filter> outer)
      : inner_(std::move(inner)), outer_(std::move(outer)) {}
  u64 tell() const override { return outer_->tell(); }
  int get() override { return outer_->get(); }
  void put(int c) override { outer_->put(c); }
  u64 read(u8* dst, u64 n) override { return outer_->read(dst, n); }
  void write(const u8* src, u64 n) override { outer_->write(src, n); }
  ByteFrequencies GetFrequencies() const override { return outer_->GetFrequencies(); }
  void flush() override {
    outer_->flush();
    inner_->flush();
  }

 private:
  std::unique_ptr<Filter> inner_;  // destroyed after outer_
  std::unique_ptr<Filter> outer_;
};

class ByteStreamFilter : public Filter {
 public:
  static constexpr u64 kBufferBytes = 16384;

  // `stream`: the source when encoding, the sink when decoding; not owned.
  explicit ByteStreamFilter(Stream* stream) : stream_(stream) {}

  // Bytes produced so far by the forward transform (may run ahead of the
  // bytes delivered by up to one output buffer).
  u64 tell() const override { return produced_; }
  int get() override;
  u64 read(u8* dst, u64 n) override;
  void put(int c) override;
  void write(const u8* src, u64 n) override;
  // Runs reverse steps until every byte held is consumed; a step that
  // neither consumes nor produces ends the call (the stream is corrupt).
  void flush() override;

  // One forward refill; the output bytes then held.
  u64 refillReadAndProcess();

 protected:
  // The transform contract: on entry *out_count is the room at `out` and
  // *in_count the bytes at `in`; on return they are the bytes produced and
  // consumed. Unconsumed input is offered again, followed by new bytes.
  virtual void forwardFilter(u8* out, u64* out_count, u8* in, u64* in_count) = 0;
  virtual void reverseFilter(u8* out, u64* out_count, u8* in, u64* in_count) = 0;
  // Emits what the forward transform still holds into the room given in
  // *out_count (set to the bytes produced); true when nothing remains.
  virtual bool finishForwardFilter(u8* out, u64* out_count) {
    (void)out;
    *out_count = 0;
    return true;
  }

  Stream* stream() const { return stream_; }

 private:
  // Returns the number of input bytes consumed.
  u64 ReverseStep();

  struct {
    u64 count = 0;  // bytes held
    u64 limit = 0;  // 0 until the first reverse step; then kBufferBytes
    u8 data[kBufferBytes];
  } in_;
  struct {
    u64 pos = 0;    // next byte to deliver
    u64 limit = 0;  // bytes held
    u8 data[kBufferBytes];
  } out_;
  Stream* stream_;
  u64 produced_ = 0;
  bool source_ended_ = false;
  bool finished_ = false;
};

}  // namespace tcm
