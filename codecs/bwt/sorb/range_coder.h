// The QLFC range coder: binary decisions, carry propagation, 16-bit words.
// It looks like tuck's coder (codecs/bwt/tuck/tuck_coder.h) but writes
// another stream format (16-bit words, not bytes), so each keeps its own.
//
// low holds 32 bits plus a carry in bit 32; whenever the range drops below
// 2^16 the top word of low moves out. A word of 0xFFFF might still receive a
// carry, so such words are only counted (pending) until the next word shows
// whether the carry came. Words are little-endian; the first one written is
// always 0 and the decoder skips it.
//
// Both directions are bounded: the encoder drops writes past the buffer it
// was given and reports it, the decoder reads zeros past the end of its
// input and reports that; callers turn either into a failure.
#pragma once

#include "base/byte_order.h"
#include "codecs/bwt/sorb/sorb.h"

namespace sorb {

class RangeEncoder {
 public:
  // Writes into out[0..capacity); AtLimit tells when `limit` bytes are used.
  RangeEncoder(u8* out, i64 limit, i64 capacity)
      : start_(out), out_(out), limit_(limit), capacity_(capacity) {}

  template <int kBits>
  void Encode(int bit, u32 p) {
    Normalize();
    const u32 r = (range_ >> kBits) * p;
    if (bit) {
      low_ += r;
      range_ -= r;
    } else {
      range_ = r;
    }
  }
  // Equiprobable bit by halving the range.
  void EncodeHalf(int bit) {
    Normalize();
    const u32 h = range_ >> 1;
    if (bit) {
      low_ += h;
      range_ -= h;
    } else {
      range_ = h;
    }
  }
  // True once the output, words held back included, reached the limit.
  bool AtLimit() const { return Used() + 2 * i64{pending_} >= limit_ || overflow_; }
  i64 Used() const { return out_ - start_; }
  // Flushes and returns the coded length, or -1 when the buffer overflowed.
  i64 Finish() {
    if (range_ < 0x10000) ShiftLow();
    ShiftLow();
    ShiftLow();
    ShiftLow();
    return overflow_ ? -1 : Used();
  }

 private:
  void Normalize() {
    if (range_ < 0x10000) {
      ShiftLow();
      range_ <<= 16;
    }
  }
  void ShiftLow() {
    if (static_cast<u32>(low_) < 0xFFFF0000u || (low_ >> 32) != 0) {
      const u32 carry = static_cast<u32>(low_ >> 32);
      Put(static_cast<u16>(cache_ + carry));
      for (; pending_ != 0; --pending_) Put(static_cast<u16>(carry - 1));
      cache_ = static_cast<u32>(low_ >> 16) & 0xFFFF;
    } else {
      ++pending_;
    }
    low_ = (low_ << 16) & 0xFFFFFFFFu;
  }
  void Put(u16 word) {
    if (capacity_ - Used() < 2) {
      overflow_ = true;
      return;
    }
    vorn::StoreLe16(out_, word);
    out_ += 2;
  }

  u64 low_ = 0;
  u32 range_ = 0xFFFFFFFFu;
  u32 cache_ = 0;
  u32 pending_ = 0;
  u8* start_;
  u8* out_;
  i64 limit_;
  i64 capacity_;
  bool overflow_ = false;
};

class RangeDecoder {
 public:
  RangeDecoder(const u8* in, const u8* in_end) : in_(in), end_(in_end) {
    Get();  // the encoder's first word is always 0
    code_ = static_cast<u32>(Get()) << 16;
    code_ |= Get();
  }

  template <int kBits>
  int Decode(u32 p) {
    Normalize();
    const u32 r = (range_ >> kBits) * p;
    if (code_ >= r) {
      code_ -= r;
      range_ -= r;
      return 1;
    }
    range_ = r;
    return 0;
  }
  int DecodeHalf() {
    Normalize();
    const u32 h = range_ >> 1;
    if (code_ >= h) {
      code_ -= h;
      range_ -= h;
      return 1;
    }
    range_ = h;
    return 0;
  }
  // True once a read went past the end of the input.
  bool Overrun() const { return overrun_; }

 private:
  void Normalize() {
    if (range_ < 0x10000) {
      range_ <<= 16;
      code_ = code_ << 16 | Get();
    }
  }
  u16 Get() {
    if (end_ - in_ < 2) {
      overrun_ = true;
      return 0;
    }
    const u16 w = vorn::LoadLe16(in_);
    in_ += 2;
    return w;
  }

  u32 code_ = 0;
  u32 range_ = 0xFFFFFFFFu;
  const u8* in_;
  const u8* end_;
  bool overrun_ = false;
};

// The Io adapters the model steps are written over.
struct QlfcEncodeIo {
  RangeEncoder& rc;
  int Code(int bit, u32 p) {
    rc.Encode<12>(bit, p);
    return bit;
  }
  template <int kBits>
  int CodeScaled(int bit, u32 p) {
    rc.Encode<kBits>(bit, p);
    return bit;
  }
};

struct QlfcDecodeIo {
  RangeDecoder& rc;
  int Code(int, u32 p) { return rc.Decode<12>(p); }
  template <int kBits>
  int CodeScaled(int, u32 p) {
    return rc.Decode<kBits>(p);
  }
};

}  // namespace sorb
