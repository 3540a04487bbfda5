// What the qelbin bit coders stand on: the binary range coder (qelrc), the
// CM coder's logistic and rate tables (g_t), the bit-cost tables of the cost
// dump, zeroed table memory with large pages (qelmem), and the progress and
// cancel hooks with their check.
//
// The range coder keeps 64-bit low and range and moves 32-bit little-endian
// words, the first word holding the most significant bits of the code
// value. Probabilities are 14-bit: p14 in 1..16383 is the chance of a 1; a
// 1 takes the lower part of the interval. Encoder and decoder renormalise
// with the same test (range below 2^32) before every decision.
//
// Failures travel as exceptions: std::bad_alloc when memory runs out,
// QelCancelled ("qelbin: cancelled") when the cancel hook answers true.
#pragma once

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

#include "base/byte_order.h"
#include "base/types.h"
#include "io/large_pages.h"

namespace qelbin {

using namespace vorn::integers;

// The engine's callbacks for one call: bytes coded since the last report,
// and whether to stop. Either may be null; both get `user`.
struct QelHooks {
  void (*progress)(void* user, u64 bytes) = nullptr;
  bool (*cancelled)(void* user) = nullptr;
  void* user = nullptr;
};

class QelCancelled : public std::runtime_error {
 public:
  QelCancelled() : std::runtime_error("qelbin: cancelled") {}
};

// Throws QelCancelled when the hooks' cancel callback answers true.
inline void qel_hook_check(const QelHooks* hooks) {
  if (hooks != nullptr && hooks->cancelled != nullptr && hooks->cancelled(hooks->user))
    throw QelCancelled();
}

namespace qelrc {

inline constexpr u64 kTop = u64{1} << 32;

class Encoder {
 public:
  // A buffer of capacity + 64 bytes; it doubles when a word would not fit.
  explicit Encoder(u64 capacity) {
    buf_ = static_cast<u8*>(std::malloc(capacity + 64));
    if (buf_ == nullptr) throw std::bad_alloc();
    out_ = buf_;
    limit_ = buf_ + capacity + 56;
  }
  ~Encoder() { std::free(buf_); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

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
      if (low_ < carry_base_) Carry();
      Put(static_cast<u32>(low_ >> 32));
    } else {
      low_ += 1;
      if (low_ < carry_base_) Carry();
      Put(static_cast<u32>(low_ >> 32));
      Put(static_cast<u32>(low_));
    }
  }

  const u8* data() const { return buf_; }
  u64 size() const { return static_cast<u64>(out_ - buf_); }

 private:
  void Carry() {
    for (u8* q = out_ - 4; q >= buf_; q -= 4) {
      const u32 w = vorn::LoadLe32(q) + 1;
      vorn::StoreLe32(q, w);
      if (w != 0) break;
    }
  }
  void Put(u32 w) {
    if (out_ > limit_) Grow();
    vorn::StoreLe32(out_, w);
    out_ += 4;
  }
  void Grow() {
    const u64 offset = static_cast<u64>(out_ - buf_);
    const u64 size = 2 * static_cast<u64>(limit_ - buf_) + 16;
    u8* grown = static_cast<u8*>(std::realloc(buf_, size));
    if (grown == nullptr) throw std::bad_alloc();
    buf_ = grown;
    out_ = buf_ + offset;
    limit_ = buf_ + size - 8;
  }
  void Shift() {
    if (low_ < carry_base_) Carry();
    Put(static_cast<u32>(low_ >> 32));
    low_ <<= 32;
    range_ <<= 32;
    carry_base_ = low_;
  }

  u8* buf_ = nullptr;
  u8* out_ = nullptr;
  u8* limit_ = nullptr;
  u64 range_ = ~u64{0};
  u64 low_ = 0;
  u64 carry_base_ = 0;
};

class Decoder {
 public:
  // Input that runs out reads as zero words; decoding never fails.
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
    if (left >= 4) {
      const u32 w = vorn::LoadLe32(p_);
      p_ += 4;
      return w;
    }
    u32 w = 0;
    for (u64 i = 0; i < left; ++i) w |= u32{p_[i]} << (8 * i);
    p_ = end_;
    return w;
  }

  u64 code() const { return code_; }

 private:
  const u8* p_;
  const u8* end_;
  u64 range_ = ~u64{0};
  u64 code_ = 0;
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
