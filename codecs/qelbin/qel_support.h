// What the qelbin bit coders stand on: the binary range coder (qelrc), the
// CM coder's logistic and rate tables (g_t), the bit-cost tables of the cost
// dump and zeroed table memory with large pages (qelmem).
//
// The range coder keeps 64-bit low and range and moves 32-bit little-endian
// words, the first word holding the most significant bits of the code
// value. Probabilities are 14-bit: p14 in 1..16383 is the chance of a 1; a
// 1 takes the lower part of the interval. Encoder and decoder renormalise
// with the same test (range below 2^32) before every decision.
//
// Failures travel as exceptions: std::bad_alloc when memory runs out,
// std::runtime_error when a decoder runs past its input.
#pragma once

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/byte_order.h"
#include "base/types.h"
#include "base/word_buffer.h"
#include "io/large_pages.h"

namespace qelbin {

using namespace vorn::integers;

namespace qelrc {

inline constexpr u64 kTop = u64{1} << 32;

class Encoder {
 public:
  // A buffer of capacity + 64 bytes; it doubles when a word would not fit.
  explicit Encoder(u64 capacity) : out_(capacity) {}

  // Codes bit b (1 takes the lower part) with probability p14 of a 1.
  inline void Encode(int b, u32 p14) {
    if (range_ < kTop) Shift();
    const u64 r = (range_ >> 14) * p14;
    if (b) {
      range_ = r;
    } else {
      low_ += r;
      range_ -= r;
    }
  }

  // Writes the last one or two words.
  void finish() {
    if (range_ < kTop) Shift();
    if (range_ > (u64{1} << 33)) {
      low_ += kTop;
      if (low_ < carry_base_) out_.Carry();
      out_.Put(static_cast<u32>(low_ >> 32));
    } else {
      low_ += 1;
      if (low_ < carry_base_) out_.Carry();
      out_.Put(static_cast<u32>(low_ >> 32));
      out_.Put(static_cast<u32>(low_));
    }
  }

  const u8* data() const { return out_.data(); }
  u64 size() const { return out_.size(); }

 private:
  void Shift() {
    if (low_ < carry_base_) out_.Carry();
    out_.Put(static_cast<u32>(low_ >> 32));
    low_ <<= 32;
    range_ <<= 32;
    carry_base_ = low_;
  }

  vorn::WordBuffer out_;
  u64 range_ = ~u64{0};
  u64 low_ = 0;
  u64 carry_base_ = 0;
};

class Decoder {
 public:
  // Input that runs out reads as zero words, for the one word the decoder
  // may read beyond what the encoder wrote (its two-word start against the
  // encoder's one-word end) and one more; a decoder that wants more than
  // that is decoding a block longer than its payload and throws
  // std::runtime_error at once. A damaged payload otherwise decodes to
  // wrong bytes.
  Decoder(const u8* p, const u8* end) : p_(p), end_(end) {
    const u64 hi = next32();
    code_ = hi << 32 | next32();
  }

  inline int Decode(u32 p14) {
    if (range_ < kTop) {
      range_ <<= 32;
      code_ = code_ << 32 | next32();
    }
    const u64 r = (range_ >> 14) * p14;
    if (code_ < r) {
      range_ = r;
      return 1;
    }
    code_ -= r;
    range_ -= r;
    return 0;
  }

  u32 next32() {
    const u64 left = static_cast<u64>(end_ - p_);
    if (left >= 4) [[likely]] {
      const u32 w = vorn::LoadLe32(p_);
      p_ += 4;
      return w;
    }
    return Short(left);
  }

  static constexpr int kReadAhead = 2;

  u64 code() const { return code_; }

 private:
  [[gnu::noinline]] u32 Short(u64 left) {
    if (++short_words_ > kReadAhead) throw std::runtime_error("qelbin: payload ends early");
    u32 w = 0;
    for (u64 i = 0; i < left; ++i) w |= u32{p_[i]} << (8 * i);
    p_ = end_;
    return w;
  }

  const u8* p_;
  const u8* end_;
  u64 range_ = ~u64{0};
  u64 code_ = 0;
  int short_words_ = 0;
};

}  // namespace qelrc

namespace qeltab {

// stretch: 12-bit probability -> logit in 1/256 units (-2047..2047);
// squash: logit + 2048 -> 16-bit probability (32..65504).
struct Logistic {
  Logistic();
  i16 stretch[4096];
  u16 squash[4096];
};

}  // namespace qeltab

struct Tables {
  Tables();
  qeltab::Logistic logistic;
  u8 rate[16];  // round(256 / (n + 1.5)): a counter's step after n hits
  u8 popcount[256];
};

// Built before main and only read afterwards.
extern const Tables g_t;

// -log2 of coding a 0 or a 1 with each p14; empty when not enabled.
struct CostTable {
  explicit CostTable(bool enabled);
  std::vector<float> cost0;
  std::vector<float> cost1;
};

namespace qelmem {

// One zeroed table, 64-byte aligned, on huge pages where the kernel has
// them (unless QELBIN_LARGEPAGES starts with '0').
struct Block {
  void* ptr = nullptr;
  u64 size = 0;
  bool large = false;
  vorn::LargeBuffer mapped;  // holds the memory of a large block
};

// Zeroed memory of at least `size` bytes recorded in `block`; throws
// std::bad_alloc when none can be had.
void* alloc_zeroed(u64 size, Block& block);
void release(Block& block);

}  // namespace qelmem

}  // namespace qelbin
