// The binary range coder of qelmix: a carry-propagating coder with a 64-bit
// range and low, 16-bit probabilities of a 1 (1..65535, the 1 takes the
// lower part of the interval), and output in 32-bit little-endian words,
// the most significant word first. The bytes it writes are the body of a
// QMX1 stream, so both sides follow this arithmetic to the bit.
//
// Thread-safety: a coder belongs to one thread.
#pragma once

#include <stdexcept>

#include "base/types.h"
#include "base/word_buffer.h"

namespace turborc {

using namespace vorn::integers;

template <int Bits>
class Encoder;
template <int Bits>
class Decoder;

template <>
class Encoder<16> {
 public:
  // Room for `capacity` bytes before the first growth.
  explicit Encoder(u64 capacity) : out_(capacity) {}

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

  const u8* data() const { return out_.data(); }
  u64 size() const { return out_.size(); }

 private:
  void Normalize() {
    Put(static_cast<u32>(low_ >> 32));
    low_ <<= 32;
    range_ <<= 32;
    flushed_ = low_;
  }
  void Put(u32 word) {
    if (low_ < flushed_ && !out_.empty()) [[unlikely]] {
      // A carry: it never runs past the first word, since the coded value
      // stays below the initial range. It is taken once.
      out_.Carry();
      flushed_ = low_;
    }
    out_.Put(word);
  }

  vorn::WordBuffer out_;
  u64 range_ = ~u64{0};
  u64 low_ = 0;
  u64 flushed_ = 0;
};

template <>
class Decoder<16> {
 public:
  Decoder(const u8* data, u64 len) : src_(data), end_(data + len) {
    code_ = u64{next32()} << 32;
    code_ |= next32();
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

  // The next input word; missing bytes read as zero. The decoder reads at
  // most one word beyond what the encoder wrote (its two-word start against
  // the encoder's one-word end); a decoder that wants more than kReadAhead
  // words past its input is decoding a block longer than its payload, and
  // throws std::runtime_error at once rather than decode zeros to the end.
  u32 next32() {
    const u64 left = static_cast<u64>(end_ - src_);
    if (left >= 4) [[likely]] {
      const u32 w = Load(src_, 4);
      src_ += 4;
      return w;
    }
    return Short(left);
  }

  static constexpr int kReadAhead = 2;

 private:
  static u32 Load(const u8* p, u64 n) {
    u32 w = 0;
    for (u64 i = 0; i < n; ++i) w |= u32{p[i]} << (8 * i);
    return w;
  }

  [[gnu::noinline]] u32 Short(u64 left) {
    if (++short_words_ > kReadAhead) throw std::runtime_error("qelmix: payload ends early");
    const u32 w = Load(src_, left);
    src_ = end_;
    return w;
  }

  const u8* src_;
  const u8* end_;
  u64 range_ = ~u64{0};
  u64 code_ = 0;
  int short_words_ = 0;
};

}  // namespace turborc
