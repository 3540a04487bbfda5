// The binary range coder of qelmix: a carry-propagating coder with a 64-bit
// range and low, 16-bit probabilities of a 1 (1..65535, the 1 takes the
// lower part of the interval), and output in 32-bit little-endian words,
// the most significant word first. The bytes it writes are the body of a
// QMX1 stream, so both sides follow this arithmetic to the bit.
//
// Thread-safety: a coder belongs to one thread.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/types.h"

namespace turborc {

using namespace vorn::integers;

namespace detail {
// realloc, or std::bad_alloc.
inline u8* grow(u8* p, u64 size) {
  void* q = std::realloc(p, size);
  if (q == nullptr) throw std::bad_alloc();
  return static_cast<u8*>(q);
}
}  // namespace detail

template <int Bits>
class Encoder;
template <int Bits>
class Decoder;

template <>
class Encoder<16> {
 public:
  // Room for `capacity` bytes before the first growth.
  explicit Encoder(u64 capacity) {
    buf_ = static_cast<u8*>(std::malloc(capacity + 64));
    if (buf_ == nullptr) throw std::bad_alloc();
    out_ = buf_;
    limit_ = buf_ + capacity + 56;
  }
  ~Encoder() { std::free(buf_); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  inline void encode(int bit, u32 p16) {
    if (range_ < (u64{1} << 32)) [[unlikely]] Normalize();
    const u64 r = p16 * (range_ >> 16);
    if (bit) {
      range_ = r;
    } else {
      low_ += r;
      range_ -= r;
    }
  }

  // Writes the last 1 to 3 words.
  void finish() {
    if (range_ < (u64{1} << 32)) Normalize();
    if (range_ <= (u64{1} << 33)) {
      low_ += 1;
      Put(static_cast<u32>(low_ >> 32));
      Put(static_cast<u32>(low_));
    } else {
      low_ += u64{1} << 32;
      Put(static_cast<u32>(low_ >> 32));
    }
  }

  const u8* data() const { return buf_; }
  u64 size() const { return static_cast<u64>(out_ - buf_); }

 private:
  void Normalize() {
    Put(static_cast<u32>(low_ >> 32));
    low_ <<= 32;
    range_ <<= 32;
    flushed_ = low_;
  }
  void Put(u32 word) {
    if (low_ < flushed_ && out_ != buf_) [[unlikely]] {
      // A carry: it never runs past the first word, since the coded value
      // stays below the initial range. It is taken once.
      u8* w = out_ - 4;
      for (;;) {
        u32 v;
        std::memcpy(&v, w, 4);
        ++v;
        std::memcpy(w, &v, 4);
        if (v != 0 || w == buf_) break;
        w -= 4;
      }
      flushed_ = low_;
    }
    if (out_ > limit_) [[unlikely]] {
      const u64 offset = static_cast<u64>(out_ - buf_);
      const u64 size = 2 * static_cast<u64>(limit_ - buf_) + 16;
      buf_ = detail::grow(buf_, size);
      limit_ = buf_ + size - 8;
      out_ = buf_ + offset;
    }
    std::memcpy(out_, &word, 4);
    out_ += 4;
  }

  u8* buf_;
  u8* out_;
  u8* limit_;
  u64 range_ = ~u64{0};
  u64 low_ = 0;
  u64 flushed_ = 0;
};

template <>
class Decoder<16> {
 public:
  Decoder(const u8* data, u64 len) : src_(data), end_(data + len) {
    if (len >= 8) {
      code_ = u64{Load(data, 4)} << 32 | Load(data + 4, 4);
      src_ = data + 8;
    } else if (len >= 4) {
      code_ = u64{Load(data, 4)} << 32 | Load(data + 4, len - 4);
      src_ = end_;
    } else {
      code_ = u64{Load(data, len)} << 32;
      src_ = end_;
    }
  }

  inline int decode(u32 p16) {
    if (range_ < (u64{1} << 32)) [[unlikely]] {
      range_ <<= 32;
      code_ = code_ << 32 | next32();
    }
    const u64 r = p16 * (range_ >> 16);
    if (code_ < r) {
      range_ = r;
      return 1;
    }
    code_ -= r;
    range_ -= r;
    return 0;
  }

  // The next input word; missing bytes read as zero.
  u32 next32() {
    const u64 left = static_cast<u64>(end_ - src_);
    if (left >= 4) {
      const u32 w = Load(src_, 4);
      src_ += 4;
      return w;
    }
    const u32 w = Load(src_, left);
    src_ = end_;
    return w;
  }

 private:
  static u32 Load(const u8* p, u64 n) {
    u32 w = 0;
    for (u64 i = 0; i < n; ++i) w |= u32{p[i]} << (8 * i);
    return w;
  }

  const u8* src_;
  const u8* end_;
  u64 range_ = ~u64{0};
  u64 code_ = 0;
};

}  // namespace turborc
