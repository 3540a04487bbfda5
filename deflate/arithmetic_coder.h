// The binary arithmetic coder under the reconstruction data's corrections:
// a 31-bit interval narrowed by sub-ranges of a power-of-two scale, its
// settled bits written most significant first onto a BitOutputStream (the
// first coded bit of a section is bit 0 of its first byte) and read back
// from a BitInputStream. One encoder and one decoder per section.
//
// Damaged input is not detected here: it gives wrong counts (possibly 2^bits
// or more from decodeCount), which callers clamp; the damage surfaces when
// the re-made stream fails its checks. What the decoder does detect is a
// section that has run out: see exhausted().
#pragma once

#include <algorithm>

#include "deflate/bit_stream.h"

namespace inflex {

class ArithmeticCodecBase {
 public:
  static const u8 _normCheckLUT[8];
  // Whether a normalisation step has work to do.
  bool needsNorm() const { return (_normCheckLUT[(low_ >> 29) & 7] >> ((high_ >> 29) & 7)) & 1; }

 protected:
  static constexpr u32 kTop = 0x7FFFFFFF;
  static constexpr u32 kHalf = 0x40000000;
  static constexpr u32 kQuarter = 0x20000000;
  void narrow(u32 bits, u32 lowCount, u32 highCount) {
    const u32 unit = (high_ - low_ + 1) >> bits;
    high_ = low_ + highCount * unit - 1;
    low_ = low_ + lowCount * unit;
  }
  u32 low_ = 0;
  u32 high_ = kTop;
};

class ArithmeticEncoder : public ArithmeticCodecBase {
 public:
  explicit ArithmeticEncoder(BitOutputStream& out) : out_(out) {}
  // REQUIRES: bits <= 29, lowCount < highCount <= 2^bits.
  void encodeRange(u32 bits, u32 lowCount, u32 highCount) {
    narrow(bits, lowCount, highCount);
    if (needsNorm()) _normalize();
  }
  void encodeBits(u32 value, u32 bits) {
    if (bits != 0) encodeRange(bits, value, value + 1);
  }
  // Ends the section; the caller flushes the bit stream next.
  void flush();
  void _normalize();
  void _writeE3(u32 pattern);

 private:
  // n bits of value, most significant first.
  void writeMsbFirst(u32 value, u32 n);

  BitOutputStream& out_;
  u32 pending_ = 0;
};

class ArithmeticDecoder : public ArithmeticCodecBase {
 public:
  // `payloadBytes`: the size of the section the decoder reads (unbounded
  // when not given).
  explicit ArithmeticDecoder(BitInputStream& in, u64 payloadBytes = kUnbounded);
  // True, for good, once the decoder has read further past its payload
  // than decoding the encoder's own output does; the symbols decoded since
  // are zero bits' inventions. The encoder's bits stand behind every bit
  // read but the code value's 31 read ahead and the underflow bits it
  // holds back at that point (it drops them when it ends on them). Held-
  // back bits count up to kMaxHeldBack: a run that long needs hundreds of
  // symbols in a row that each straddle the middle of the interval, which
  // no model built from counts gives, while zero bits read past the end
  // can keep the decoder in such a run for ever.
  bool exhausted() const { return exhausted_; }
  u32 decodeCount(u32 bits) const { return (value_ - low_) / ((high_ - low_ + 1) >> bits); }
  void decodeRange(u32 bits, u32 lowCount, u32 highCount) {
    narrow(bits, lowCount, highCount);
    _normalize();
  }
  // A value of `bits` bits, never more: damaged data can put the code
  // value outside the coder's range, where the count would pass 2^bits
  // and every caller's bound on the value would fail with it. Valid data
  // never reaches the clamp.
  u32 decodeBits(u32 bits) {
    if (bits == 0) return 0;
    const u32 count =
        static_cast<u32>(std::min<u64>(decodeCount(bits), (u64{1} << bits) - 1));
    decodeRange(bits, count, count + 1);
    return count;
  }
  void _normalize();

 private:
  static constexpr u64 kUnbounded = ~u64{0} >> 8;
  // Bits read beyond the encoder's output: the code value's 31 less the
  // one bit the flush writes at least.
  static constexpr u64 kReadAhead = 30;
  static constexpr u64 kMaxHeldBack = 4096;

  u32 readMsbFirst(u32 n);
  void checkPayload() {
    if (in_.bitPos() > payloadBits_ + std::min(pending_, kMaxHeldBack)) [[unlikely]] {
      exhausted_ = true;
    }
  }

  BitInputStream& in_;
  u32 value_ = 0;
  u64 payloadBits_;
  // Underflow bits the encoder holds back at this point, as it counts them.
  u64 pending_ = 0;
  bool exhausted_ = false;
};

// Quantised bounds on the scale 65536 from sorted counts: every nonzero
// count gets a width of at least 1 with at most 5 significant bits, the last
// bound is exactly 65536 (0 when all counts are 0). `bounds` holds N + 1
// entries, the first N the sorted counts. Returns the last bound before it
// was set to 65536.
u32 modelRecreateBounds(u32* bounds, u32 n);
// Sorts counts ascending (equal counts: smaller symbol first) and fills the
// two maps. scratch holds n entries.
void modelSortBounds(u32* counts, u16* symbolAt, u16* positionOf, u32* scratch, u32 n);
// At most one nonzero count: a one-symbol model, true.
bool modelCheckFixed(u32* counts, u16* symbolAt, u16* positionOf, u32 n);

struct ACFixedScaleBinaryModel {
  u32 bounds[3] = {};  // on entry to build: the two counts
  u16 symbolAt[2] = {};
  u16 positionOf[2] = {};
  u8 fixed = 0;
  void build();
};

}  // namespace inflex
