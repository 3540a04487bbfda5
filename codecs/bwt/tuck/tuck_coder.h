// The tuck range coder: a carry-propagating byte-wise encoder and its
// decoder, with the three coding steps the tuck model is built from (a bit
// with two counts, an even bit, and a uniform value in an interval).
// Apart from sorb's QLFC coder on purpose: the two block formats emit
// different units (bytes here, 16-bit words there) and round differently.
//
// Every step is integer arithmetic that both directions compute alike, so
// its rounding is part of the tuck block format. The encoder's `low` keeps
// the carry in bit 32; bytes that may still receive a carry are held back
// as `cache` plus `pending` 0xFF bytes. The range starts at 2^31 - 1, so the
// first byte of every stream is 0x00.
//
// The decoder never trusts its input: reading past the payload, or a code
// value that falls outside the part of the range a valid encoder can reach,
// marks the decoder failed; it then keeps returning in-range values so its
// caller can stop at the next convenient point.
#pragma once

#include <bit>
#include <cstddef>

#include "base/byte_order.h"
#include "base/types.h"

namespace vorn::tuck {

inline constexpr u32 kRangeStart = 0x7FFFFFFF;
inline constexpr u32 kRangeBottom = 1u << 24;
// Interval codes wider than this spend one even bit per halving first.
inline constexpr u32 kIntervalDirectMax = 65535;
// Bytes the encoder writes that the decoder reads before its first step.
inline constexpr std::size_t kDecoderHeadBytes = 5;

// ⌊log2 x⌋ of a positive x.
inline u32 Log2(u64 x) { return static_cast<u32>(std::bit_width(x)) - 1; }

class RangeEncoder {
 public:
  // Writes into [out, out_end); once that is full it stops writing and
  // reports Overflow (the caller then abandons the block).
  RangeEncoder(u8* out, u8* out_end) : begin_(out), out_(out), end_(out_end) {}

  void BitCounts(u32 bit, u32 c0, u32 c1) {
    const u32 q = range_ / (c0 + c1);
    if (bit) {
      low_ += u64{q} * c0;
      range_ = q * c1;
    } else {
      range_ = q * c0;
    }
    Normalize();
  }

  void EvenBit(u32 bit) {
    const u32 half = range_ >> 1;
    if (bit) {
      low_ += half;
      range_ -= half;
    } else {
      range_ = half;
    }
    Normalize();
  }

  // REQUIRES: lo <= v <= hi.
  void Interval(u32 v, u32 lo, u32 hi) {
    u32 m = hi - lo;
    while (m > kIntervalDirectMax) {
      m >>= 1;
      const u32 mid = lo + m;
      const u32 bit = v > mid;
      EvenBit(bit);
      if (bit) {
        lo = mid + 1;
        m = hi - lo;
      } else {
        hi = mid;
      }
    }
    if (lo != hi) {
      const u32 q = range_ / (m + 1);
      low_ += u64{v - lo} * q;
      range_ = q;
      Normalize();
    }
  }

  void Flush() {
    for (int i = 0; i < 5; ++i) range_ = ShiftLow();
  }

  bool Overflow() const { return overflow_; }
  // The encoder fails only by running out of room; coding may stop then.
  bool Failed() const { return overflow_; }
  std::size_t Written() const { return static_cast<std::size_t>(out_ - begin_); }

 private:
  void Normalize() {
    while (range_ < kRangeBottom) range_ = ShiftLow();
  }

  u32 ShiftLow() {
    if (static_cast<u32>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const u32 carry = static_cast<u32>(low_ >> 32);
      Put(static_cast<u8>(cache_ + carry));
      for (; pending_ > 0; --pending_) Put(static_cast<u8>(carry - 1));
      cache_ = static_cast<u32>(low_ >> 24) & 0xFF;
    } else {
      ++pending_;
    }
    low_ = (low_ << 8) & 0xFFFFFFFFu;
    return range_ << 8;
  }

  void Put(u8 byte) {
    if (out_ == end_) [[unlikely]] {
      overflow_ = true;
      return;
    }
    *out_++ = byte;
  }

  u64 low_ = 0;
  u32 pending_ = 0;
  u32 cache_ = 0;
  u32 range_ = kRangeStart;
  u8* begin_;
  u8* out_;
  u8* end_;
  bool overflow_ = false;
};

class RangeDecoder {
 public:
  // Reads the stream [in, in_end). A stream shorter than five bytes, or
  // whose first code value is above 0x7FFFFFFE, fails at once.
  RangeDecoder(const u8* in, const u8* in_end) : in_(in), end_(in_end) {
    if (end_ - in_ < static_cast<std::ptrdiff_t>(kDecoderHeadBytes)) {
      failed_ = true;
      in_ = end_;
      return;
    }
    code_ = LoadBe32(in + 1);
    in_ += kDecoderHeadBytes;
    if (code_ >= kRangeStart) {
      failed_ = true;
      code_ = 0;
    }
  }

  bool Failed() const { return failed_; }

  u32 BitCounts(u32 c0, u32 c1) {
    Normalize();
    // ⌊code / q⌋ >= c0 exactly when code >= q * c0: one division per bit.
    const u32 q = range_ / (c0 + c1);
    const u32 split = q * c0;
    if (code_ < split) {
      range_ = split;
      return 0;
    }
    code_ -= split;
    range_ = q * c1;
    if (code_ >= range_) [[unlikely]] {  // beyond what an encoder reaches
      Fail();
      return 0;
    }
    return 1;
  }

  u32 EvenBit() {
    Normalize();
    const u32 half = range_ >> 1;
    if (code_ >= half) {
      code_ -= half;
      range_ -= half;
      return 1;
    }
    range_ = half;
    return 0;
  }

  // REQUIRES: lo <= hi. Returns a value in [lo, hi] whatever the input.
  u32 Interval(u32 lo, u32 hi) {
    u32 m = hi - lo;
    while (m > kIntervalDirectMax) {
      m >>= 1;
      const u32 mid = lo + m;
      if (EvenBit()) {
        lo = mid + 1;
        m = hi - lo;
      } else {
        hi = mid;
      }
    }
    if (lo == hi) return lo;
    Normalize();
    const u32 q = range_ / (m + 1);
    const u32 step = code_ / q;
    if (step > m) [[unlikely]] {
      Fail();
      return lo;
    }
    code_ -= step * q;
    range_ = q;
    return lo + step;
  }

 private:
  void Normalize() {
    while (range_ < kRangeBottom) {
      range_ <<= 8;
      u32 byte = 0;
      if (in_ < end_) [[likely]] {
        byte = *in_++;
      } else {
        failed_ = true;
      }
      code_ = (code_ << 8) | byte;
    }
  }

  // Puts the decoder back into a consistent state after a corrupt step.
  void Fail() {
    failed_ = true;
    code_ = 0;
  }

  const u8* in_;
  const u8* end_;
  u32 code_ = 0;
  u32 range_ = kRangeStart;
  bool failed_ = false;
};

}  // namespace vorn::tuck
