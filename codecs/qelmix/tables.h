// The fixed-point tables every qelmix model reads, and the adaptive map
// from bit-history state to probability.
//
// Every entry is part of the stream format: a stream written by one build
// must decode in another, so the tables are computed with integer steps
// only (no floating point) by init_tables, once per process. Units: a
// 12-bit probability is P(1) x 4096, a 16-bit one P(1) x 65536, a 22-bit one
// P(1) x 2^22; stretch is ln(p / (1 - p)) x 256; costs are 1/256 bit.
//
// Thread-safety: EnsureTables may be called from any thread; afterwards
// the tables are read-only.
#pragma once

#include "base/types.h"

namespace qelmix {

using namespace vorn::integers;

extern u16 g_sq16[8192];   // stretch + 4096 -> 16-bit probability, 1..65535
extern i16 g_st[4096];     // 12-bit probability -> stretch, -2047..2047
extern u16 g_bcost[4096];  // 12-bit probability of the coded bit -> cost
extern i32 g_rec16[1024];  // count -> learning rate 131072 / (2n + 3)
extern i32 g_sr[256][3];   // state -> {stretch, stretch if deterministic, 256 for state 0}
extern u8 g_det[256];      // state -> 1 when deterministic
extern u8 g_bcls[256];     // byte -> class 0..15
extern u8 g_bcls4[256];    // byte -> class 0..3

// Bit-history states: {next after a 0, next after a 1, n0, n1}.
extern const u8 kQelState[256][4];

// Fills the tables; call through EnsureTables.
void init_tables();
// Builds the tables once per process (std::call_once).
void EnsureTables();

// floor(65536 log2 x) for x >= 1, fraction bits by repeated squaring.
u64 Log2Fixed(u64 x);

// The 12-bit probability of a state's counts.
inline int StateP12(int s) {
  const int n0 = kQelState[s][2], n1 = kQelState[s][3];
  const int p = (4096 * n1 + 2048) / (n0 + n1 + 1);
  return p < 4095 ? p : 4095;
}

// The shared learning rule of every 32-bit adaptive entry (bits 10..31 a
// 22-bit probability of a 1, bits 0..9 a count).
inline u32 LearnEntry(u32 e, int bit) {
  i32 p = static_cast<i32>(e >> 10);
  const u32 n = e & 1023;
  p += static_cast<i32>((static_cast<i64>((bit << 22) - p) * g_rec16[n]) >> 16);
  if (p < 1024) p = 1024;
  if (p > 4193280) p = 4193280;
  return static_cast<u32>(p) << 10 | (n < 255 ? n + 1 : 255);
}

// Per-view map from bit-history state to probability.
struct StateMap {
  struct Entry {
    u32 stretch;  // low 16 bits: the stretch, signed
    u32 packed;   // 22-bit probability << 10 | count
  };
  Entry e[256];

  // Entry s = the state's own probability, count 0.
  void Reset() {
    for (int s = 0; s < 256; ++s) {
      const int p = StateP12(s);
      e[s].packed = static_cast<u32>(p) << 10 << 10;
      e[s].stretch = static_cast<u16>(g_st[p]);
    }
  }
  int Stretch(int s) const { return static_cast<i16>(static_cast<u16>(e[s].stretch)); }
  void update(int index, int bit) {
    const u32 packed = LearnEntry(e[index].packed, bit);
    e[index].packed = packed;
    e[index].stretch = static_cast<u16>(g_st[packed >> 20]);
  }
};

}  // namespace qelmix
