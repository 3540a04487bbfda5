// The binary arithmetic coder of every context-mixing model: a 32-bit
// range over a 64-bit low end whose bit 32 is a pending carry, with the
// bytes that a carry could still change (a cache byte and a run of 0xFF)
// held back until it is known. A probability p is the chance of a 1 in
// units of 1/4096 (1..4095); the 1 takes the lower part of the interval.
//
// The encoder's first byte is always 0 (the cache before anything was
// coded) and the decoder's start skips it. The flush writes five bytes, so
// the decoder, which starts by reading five, consumes exactly the bytes the
// encoder wrote; past the end of its input it reads 0xFF for the few bytes
// of its read-ahead, then ends the call (stream.h, GetCoded).
#pragma once

#include "codecs/tcm/stream.h"

namespace tcm::cm {

class Encoder {
 public:
  explicit Encoder(Stream* out) : out_(out) {}
  void Code(u32 bit, u32 p) {  // p: probability of a 1 in 1/4096, 1..4095
    const u32 r = (range_ >> 12) * p;
    if (bit) {
      range_ = r;
    } else {
      low_ += r;
      range_ -= r;
    }
    while (range_ <= 0x00FFFFFF) {
      range_ <<= 8;
      ShiftLow();
    }
  }
  void Finish() {
    for (int i = 0; i < 5; ++i) ShiftLow();
    out_.flush();
  }

 private:
  void ShiftLow() {
    if (static_cast<u32>(low_) < 0xFF000000u || low_ >= (u64{1} << 32)) {
      const u32 carry = static_cast<u32>(low_ >> 32);
      out_.put(static_cast<int>((cache_ + carry) & 0xFF));
      for (; cache_size_ > 1; --cache_size_) out_.put(static_cast<int>((0xFF + carry) & 0xFF));
      cache_ = static_cast<u8>(low_ >> 24);
      cache_size_ = 1;
    } else {
      ++cache_size_;
    }
    low_ = (low_ << 8) & 0xFFFFFFFFu;
  }
  BufferedStreamWriter<4096> out_;
  u64 low_ = 0;
  u32 range_ = 0xFFFFFFFF;
  u32 cache_size_ = 1;
  u8 cache_ = 0;
};

class Decoder {
 public:
  explicit Decoder(Stream* in) : in_(in) {
    for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | Next();
  }
  u32 Code(u32, u32 p) {
    const u32 r = (range_ >> 12) * p;
    u32 bit;
    if (code_ < r) {
      range_ = r;
      bit = 1;
    } else {
      code_ -= r;
      range_ -= r;
      bit = 0;
    }
    while (range_ <= 0x00FFFFFF) {
      code_ = (code_ << 8) | Next();
      range_ <<= 8;
    }
    return bit;
  }
  // Bytes fetched from the stream but never used.
  u64 Unused() const { return in_.Remaining(); }

 private:
  u32 Next() { return in_.GetCoded(); }  // 0xFF past the end, for a few bytes
  BufferedStreamReader<4096> in_;
  u32 range_ = 0xFFFFFFFF;
  u32 code_ = 0;
};

}  // namespace tcm::cm
