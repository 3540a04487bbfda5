// InflexSubModel<N>: a static model of a small alphabet (N = 1, 2, 3, 4, 6)
// for one kind of correction, built once per meta block from the counts
// seen, sent in compact form in the reconstruction data, and used unchanged
// by both sides. Positions sort the symbols by ascending count, so the last
// position is the most frequent symbol; widths keep at most 5 significant
// bits (all but the last), which encodeProb sends exactly.
#pragma once

#include <algorithm>

#include "deflate/arithmetic_coder.h"

namespace inflex {

// One probability width, 1..65535.
void encodeProb(ArithmeticEncoder& enc, u32 width);
u32 decodeProb(ArithmeticDecoder& dec);

template <u32 N>
class InflexSubModel {
 public:
  static constexpr u32 kSymbolBits = N <= 1 ? 0 : (N <= 2 ? 1 : (N <= 4 ? 2 : 3));

  InflexSubModel() { setDefault(0); }

  void build_impl(const u32* counts, u32 defaultValue) {
    for (u32 i = 0; i < N; ++i) symbolAt_[i] = static_cast<u16>(i);
    std::stable_sort(symbolAt_, symbolAt_ + N,
                     [&](u16 a, u16 b) { return counts[a] < counts[b]; });
    for (u32 i = 0; i < N; ++i) {
      positionOf_[symbolAt_[i]] = static_cast<u16>(i);
      bounds_[i] = counts[symbolAt_[i]];
    }
    modelRecreateBounds(bounds_, N);
    bool allZero = true;
    for (u32 i = 0; i < N; ++i) allZero = allZero && counts[i] == 0;
    default_ = allZero || (bounds_[N - 1] == 0 && symbolAt_[N - 1] == defaultValue);
    finish();
  }

  bool isDefault() const { return default_; }
  bool isSingleSymbol() const { return single_; }
  u32 bound(u32 p) const { return bounds_[p]; }
  u32 scaleBits() const { return scaleBits_; }
  u32 scaledBound(u32 p) const { return scaled_[p]; }
  u32 symbolAt(u32 p) const { return symbolAt_[p]; }
  u32 positionOf(u32 s) const { return positionOf_[s]; }

  // REQUIRES: s < N with a width in this model.
  void encodeSymbol(ArithmeticEncoder& enc, u32 s) const {
    if (single_) return;
    const u32 p = positionOf_[s];
    enc.encodeRange(scaleBits_, scaled_[p], scaled_[p + 1]);
  }
  u32 decodeSymbol(ArithmeticDecoder& dec) const {
    if (single_) return symbolAt_[N - 1];
    const u32 c = dec.decodeCount(scaleBits_);
    u32 p = 0;
    for (u32 q = N - 1; q >= 1; --q) {
      if (scaled_[q] <= c) {
        p = q;
        break;
      }
    }
    dec.decodeRange(scaleBits_, scaled_[p], scaled_[p + 1]);
    return symbolAt_[p];
  }

  void write(ArithmeticEncoder& enc) const {
    u32 z = N - 1;
    for (u32 p = 1; p < N; ++p) {
      if (bounds_[p] != 0) {
        z = p - 1;
        break;
      }
    }
    enc.encodeBits(z, kSymbolBits);
    for (u32 p = z + 1; p < N; ++p) encodeProb(enc, bounds_[p] - bounds_[p - 1]);
    for (u32 p = z; p < N; ++p) enc.encodeBits(symbolAt_[p], kSymbolBits);
  }

  // Accepts whatever it decodes; a symbol number of N or more (damaged
  // data) is taken as N - 1 so that it never indexes past the tables.
  void read(ArithmeticDecoder& dec) {
    const u32 z = std::min(dec.decodeBits(kSymbolBits), N - 1);
    std::fill(bounds_, bounds_ + N + 1, 0u);
    std::fill(symbolAt_, symbolAt_ + N, u16{0});
    std::fill(positionOf_, positionOf_ + N, u16{0});
    for (u32 p = z; p + 1 < N; ++p) bounds_[p + 1] = bounds_[p] + decodeProb(dec);
    bounds_[N] = 65536;
    for (u32 p = z; p < N; ++p) {
      const u32 s = std::min(dec.decodeBits(kSymbolBits), N - 1);
      symbolAt_[p] = static_cast<u16>(s);
      positionOf_[s] = static_cast<u16>(p);
    }
    default_ = false;
    finish();
  }

  void setDefault(u32 d) {
    std::fill(bounds_, bounds_ + N + 1, 0u);
    bounds_[N] = 65536;
    std::fill(symbolAt_, symbolAt_ + N, u16{0});
    std::fill(positionOf_, positionOf_ + N, u16{0});
    symbolAt_[N - 1] = static_cast<u16>(d);
    positionOf_[d] = static_cast<u16>(N - 1);
    default_ = true;
    single_ = true;
    scaleBits_ = 0;
    std::fill(scaled_, scaled_ + N + 1, 0u);
    scaled_[N] = 1;
  }

 private:
  void finish() {
    single_ = bounds_[N - 1] == 0;
    u32 all = 0xFFFF0000u;
    for (u32 p = 0; p <= N; ++p) all |= bounds_[p];
    const u32 t = std::min<u32>(bitTrailingZeroes(all), 16);
    scaleBits_ = 16 - t;
    for (u32 p = 0; p <= N; ++p) scaled_[p] = bounds_[p] >> t;
  }

  u32 bounds_[N + 1] = {};
  u32 scaled_[N + 1] = {};
  u16 symbolAt_[N] = {};
  u16 positionOf_[N] = {};
  u32 scaleBits_ = 0;
  bool default_ = true;
  bool single_ = true;
};

}  // namespace inflex
