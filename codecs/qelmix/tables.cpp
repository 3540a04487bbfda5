// Builds the fixed-point tables. The squash curve comes from a 52-bit
// fixed-point power series of e^(-1/256), so every build gets the same
// entries to the bit; the others derive from it or from the state table.
#include "codecs/qelmix/tables.h"

#include <mutex>
#include <vector>

namespace qelmix {

u16 g_sq16[8192];
i16 g_st[4096];
u16 g_bcost[4096];
i32 g_rec16[1024];
i32 g_sr[256][3];
u8 g_det[256];
u8 g_bcls[256];
u8 g_bcls4[256];

const u8 kQelState[256][4] = {
#include "codecs/qelmix/bit_history_states.inc"
};

namespace {

// Guards init_tables so that concurrent callers of EnsureTables fill the tables exactly once.
std::once_flag g_tables_once;

// M = e^(-1/256) with 52 fraction bits.
constexpr u64 kDecay = 0xFF007FD55FFDDull;

}  // namespace

u64 Log2Fixed(u64 x) {
  // e is floor(log2 x). x = 0 is outside the domain (clz of 0 is undefined), so g_bcost sets entry
  // 0 by hand.
  const int e = 63 - __builtin_clzll(x);
  // Normalizes x into [2^30, 2^31), i.e. a value in [1, 2) with 30 fraction bits. For large x the
  // right shift truncates, which keeps the result a floor.
  u64 y = e <= 29 ? x << (30 - e) : x >> (e - 30);
  u64 r = static_cast<u64>(e) << 16;
  for (int i = 15; i >= 0; --i) {
    // Squaring y < 2^31 stays below 2^62. A square at or above 2^61 means the value reached 2:
    // that fraction bit is set and the extra shift halves the value. For x = 2, y stays 2^30 every
    // round, so r = 1 << 16 = 65536.
    y *= y;
    if (y >= (u64{1} << 61)) {
      r |= u64{1} << i;
      y >>= 31;
    } else {
      y >>= 30;
    }
  }
  return r;
}

void init_tables() {
  std::vector<u32> s(8193);
  u64 h = u64{1} << 52;
  for (int i = 0; i <= 4096; ++i) {
    // Computes b = round(2^64 / (2^40 + h/2^12)) = 2^24 / (1 + e^(-i/256)) in 24 bits. At i = 0, a
    // = 2^41 and b = 2^23, one half. The mirrored entry 4096 - i is 2^24 - b.
    const u64 a = (u64{1} << 40) + (h >> 12);
    const u64 q = (u64{1} << 63) / a, r = (u64{1} << 63) % a;
    const u64 b = 2 * q + (2 * r >= a ? 1 : 0);
    s[4096 + i] = static_cast<u32>(b);
    s[4096 - i] = static_cast<u32>((u64{1} << 24) - b);
    // h steps from e^(-i/256) to e^(-(i+1)/256) with 52 fraction bits. The 128-bit product avoids
    // overflow.
    h = static_cast<u64>((static_cast<unsigned __int128>(h) * kDecay) >> 52);
  }
  for (int j = 0; j < 8192; ++j) {
    // Rounds the 24-bit curve to 16 bits and clamps to 1..65535, so that no probability is exactly
    // 0 or 1. Entry 4096 becomes 2^23 / 256 = 32768.
    u64 v = (s[j] + u64{128}) / 256;
    if (v < 1) v = 1;
    if (v > 65535) v = 65535;
    g_sq16[j] = static_cast<u16>(v);
  }
  for (int i = 0; i < 4096; ++i) {
    // Probability 0 is treated as 1. t is the probability in the curve's 24-bit scale.
    const u64 t = static_cast<u64>(i > 1 ? i : 1) * 4096;
    int lo = 0, hi = 8192;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (s[mid] < t) lo = mid + 1;
      else hi = mid;
    }
    int j = lo;
    // The binary search finds the first curve entry >= t, and this step keeps whichever neighbour
    // is nearer. For i = 2048, t = 2^23 = s[4096], giving stretch 0.
    if (j > 0 && t - s[j - 1] <= s[j] - t) --j;
    int st = j - 4096;
    if (st < -2047) st = -2047;
    if (st > 2047) st = 2047;
    g_st[i] = static_cast<i16>(st);
  }
  g_bcost[0] = 3072;
  // The cost is (12 - log2 k) * 256, i.e. -log2(k/4096) in 1/256 bit. For k = 2048: (786432 -
  // 720896) >> 8 = 256, one bit.
  for (int k = 1; k < 4096; ++k) g_bcost[k] = static_cast<u16>((786432 - Log2Fixed(k)) >> 8);
  for (int n = 0; n < 1024; ++n) g_rec16[n] = 131072 / (2 * n + 3);
  for (int st = 0; st < 256; ++st) {
    // A nonzero state with one of its counts at 0 is deterministic. The second column of g_sr
    // keeps the stretch only for those states.
    const bool det = st != 0 && (kQelState[st][2] == 0 || kQelState[st][3] == 0);
    g_det[st] = det ? 1 : 0;
    const int stretch = g_st[StateP12(st)];
    g_sr[st][0] = stretch;
    g_sr[st][1] = det ? stretch : 0;
    g_sr[st][2] = st == 0 ? 256 : 0;
  }
  for (int c = 0; c < 256; ++c) {
    // Bytes not named below fall into class 15 (128 and above) or 14. g_bcls4 likewise uses 3 or
    // 2, with space 0 and letters of either case 1.
    u8 k = c >= 128 ? 15 : 14;
    if (c == ' ') k = 0;
    else if (c >= 'a' && c <= 'z') k = 1;
    else if (c >= 'A' && c <= 'Z') k = 2;
    else if (c >= '0' && c <= '9') k = 3;
    else if (c == '<') k = 4;
    else if (c == '>') k = 5;
    else if (c == '[') k = 6;
    else if (c == ']') k = 7;
    else if (c == 10) k = 8;
    else if (c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?') k = 9;
    else if (c == '&') k = 10;
    else if (c == '|') k = 11;
    else if (c == '=') k = 12;
    else if (c == '"' || c == '\'') k = 13;
    g_bcls[c] = k;
    u8 k4 = c >= 128 ? 3 : 2;
    if (c == ' ') k4 = 0;
    else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) k4 = 1;
    g_bcls4[c] = k4;
  }
}

void EnsureTables() { std::call_once(g_tables_once, init_tables); }

}  // namespace qelmix
