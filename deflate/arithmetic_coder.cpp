/*
 * Implements the binary arithmetic coder and the helpers that build static models for it. Each
 * symbol narrows the shared interval [low_, high_]. _normalize then shifts settled leading bits
 * out, which the encoder writes and the decoder reads into value_. It also folds underflow runs
 * into pending_, so decoding must replay the encoder's ranges in the same order.
 */
#include "deflate/arithmetic_coder.h"

#include <algorithm>
#include <numeric>

namespace inflex {

// Indexed by low_'s top three bits; bit j of an entry, j being high_'s top three bits, tells
// needsNorm whether a _normalize branch has work.
const u8 ArithmeticCodecBase::_normCheckLUT[8] = {0x33, 0x77, 0xFF, 0xFF, 0x33, 0x77, 0xFF, 0xFF};

namespace {

constexpr u32 kRun = 16;

u32 LeadingZeros(u32 x) { return static_cast<u32>(__builtin_clz(x)); }  // x is never 0 here

}  // namespace

// ---------------------------------------------------------------- encoder

void ArithmeticEncoder::writeMsbFirst(u32 value, u32 n) {
  while (n > 0) {
    // Runs of at most kRun bits, each reversed since the stream fills bytes from bit 0 up: 20 bits
    // go as the top 16, then the low 4.
    const u32 take = std::min(n, kRun);
    const u32 run = (value >> (n - take)) & ((1u << take) - 1);
    out_.put(bitReverse(run, take), take);
    n -= take;
  }
}

void ArithmeticEncoder::_writeE3(u32 pattern) {
  while (pending_ > 0) {
    const u32 take = std::min(pending_, kRun);
    out_.put(pattern & ((1u << take) - 1), take);
    pending_ -= take;
  }
}

void ArithmeticEncoder::_normalize() {
  // Bit 30 agrees, so it is settled; the held-back bits follow as its complement, and c counts the
  // further agreeing bits. E.g. low 0, high 0x0FFFFFFF: c = 2, three zeros go out, and the
  // interval returns to [0, 0x7FFFFFFF].
  if (((low_ ^ high_) & kHalf) == 0) {
    const u32 bit = (low_ >> 30) & 1;
    writeMsbFirst(bit, 1);
    _writeE3(bit ? 0 : 0xFFFF);
    const u32 c = LeadingZeros(((~low_ & high_) << 2) | 3);
    if (c > 0) writeMsbFirst((low_ >> (30 - c)) & ((1u << c) - 1), c);
    low_ = (low_ << (c + 1)) & kTop;
    high_ = (((high_ + 1) << (c + 1)) - 1) & kTop;
  }
  // low_ lies in the second quarter and high_ in the third: k underflow steps are done at once and
  // only counted, to be written after the next settled bit.
  if (((high_ | ~low_) & kQuarter) == 0) {
    const u32 k = LeadingZeros(((high_ | ~low_) << 2) | 3);
    pending_ += k;
    low_ = (low_ << k) & (kHalf - 1);
    high_ = ((((high_ + 1) << k) - 1) & (kHalf - 1)) | kHalf;
  }
}

void ArithmeticEncoder::flush() {
  // Here low_ is at least 2^29 and high_ at least 2^30. A 1 followed by the zeros read past the
  // end makes 2^30, inside the interval, and the held-back bits would be such zeros.
  if (low_ >= kQuarter) {
    writeMsbFirst(1, 1);
    pending_ = 0;
  } else {
    writeMsbFirst(0, 1);
    writeMsbFirst(1, 1);
    _writeE3(0xFFFF);
  }
  low_ = 0;
  high_ = kTop;
}

// ---------------------------------------------------------------- decoder

ArithmeticDecoder::ArithmeticDecoder(BitInputStream& in, u64 payloadBytes)
    : in_(in), payloadBits_(std::min(payloadBytes, kUnbounded) * 8 + kReadAhead) {
  value_ = readMsbFirst(16) << 15;
  value_ |= readMsbFirst(15);
  checkPayload();
}

u32 ArithmeticDecoder::readMsbFirst(u32 n) {
  u32 v = 0;
  while (n > 0) {
    const u32 take = std::min(n, kRun);
    v = (v << take) | bitReverse(in_.get(take), take);
    n -= take;
  }
  return v;
}

void ArithmeticDecoder::_normalize() {
  if (((low_ ^ high_) & kHalf) == 0) {
    const u32 c = LeadingZeros(((~low_ & high_) << 2) | 3);
    // c + 1 is at most 31: shift in two steps to stay defined.
    value_ = ((value_ << c << 1) + readMsbFirst(c + 1)) & kTop;
    low_ = (low_ << (c + 1)) & kTop;
    high_ = (((high_ + 1) << (c + 1)) - 1) & kTop;
    pending_ = 0;  // the encoder writes its held-back bits here
    checkPayload();
  }
  if (((high_ | ~low_) & kQuarter) == 0) {
    const u32 k = LeadingZeros(((high_ | ~low_) << 2) | 3);
    value_ = ((value_ << k) + readMsbFirst(k) - kHalf) & kTop;
    low_ = (low_ << k) & (kHalf - 1);
    high_ = ((((high_ + 1) << k) - 1) & (kHalf - 1)) | kHalf;
    pending_ += k;
    checkPayload();
  }
}

// ---------------------------------------------------------- model helpers

u32 modelRecreateBounds(u32* bounds, u32 n) {
  u64 total = 0;
  for (u32 i = 0; i < n; ++i) total += bounds[i];
  std::vector<u32> counts(bounds, bounds + n);
  bounds[0] = 0;
  u64 sum = 0;
  for (u32 i = 0; i < n; ++i) {
    if (counts[i] == 0) {
      bounds[i + 1] = bounds[i];
      continue;
    }
    sum += counts[i];
    // q is zero or negative when earlier minimum widths pushed bounds[i] past the scaled sum, and
    // the width becomes 1. Counts 1 and 1000: 65536 / 1001 gives 65, cut to 64; the second width
    // 65472 is cut to 63488.
    vorn::i32 q = static_cast<vorn::i32>(static_cast<u32>(sum * 65536 / total) - bounds[i]);
    if (q > 0) {
      const u32 len = bitLength(static_cast<u32>(q));
      if (len > 5) q &= static_cast<vorn::i32>(31u << (len - 5));
    }
    const u32 next = bounds[i] + static_cast<u32>(q);
    bounds[i + 1] = next > bounds[i] ? next : bounds[i] + 1;
  }
  const u32 last = bounds[n];
  if (bounds[n] != 0) bounds[n] = 65536;
  return last;
}

void modelSortBounds(u32* counts, u16* symbolAt, u16* positionOf, u32* scratch, u32 n) {
  if (n == 0) return;
  for (u32 i = 0; i < n; ++i) {
    symbolAt[i] = static_cast<u16>(i);
    scratch[i] = counts[i];
  }
  std::stable_sort(symbolAt, symbolAt + n, [&](u16 a, u16 b) { return scratch[a] < scratch[b]; });
  for (u32 i = 0; i < n; ++i) {
    counts[i] = scratch[symbolAt[i]];
    positionOf[symbolAt[i]] = static_cast<u16>(i);
  }
}

bool modelCheckFixed(u32* counts, u16* symbolAt, u16* positionOf, u32 n) {
  u32 j = n;
  for (u32 i = 0; i < n; ++i) {
    if (counts[i] == 0) continue;
    if (j != n) return false;
    j = i;
  }
  symbolAt[n - 1] = static_cast<u16>(j);
  positionOf[j] = static_cast<u16>(n - 1);
  if (j < n) counts[j] = 0;
  counts[n] = 65536;
  return true;
}

void ACFixedScaleBinaryModel::build() {
  // One count is zero: the other symbol takes the whole scale at position 1, and symbol 1 does so
  // when both are zero.
  if (bounds[0] == 0 || bounds[1] == 0) {
    fixed = 1;
    symbolAt[1] = bounds[0] == 0 ? 1 : 0;
    positionOf[symbolAt[1]] = 1;
    bounds[0] = 0;
    bounds[1] = 0;
    bounds[2] = 65536;
    return;
  }
  if (bounds[1] < bounds[0]) {
    symbolAt[0] = 1;
    symbolAt[1] = 0;
    positionOf[0] = 1;
    positionOf[1] = 0;
    std::swap(bounds[0], bounds[1]);
  } else {
    symbolAt[0] = 0;
    symbolAt[1] = 1;
    positionOf[0] = 0;
    positionOf[1] = 1;
  }
  modelRecreateBounds(bounds, 2);
}

}  // namespace inflex
