// The CM coder's fixed tables and its table memory.
#include "codecs/qelbin/qel_support.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qelbin {

namespace qeltab {

// The logistic is built in exact integer arithmetic so that every machine
// and compiler gets the same tables: V[j] is the Q24 logistic of
// (j - 2048) / 256, from powers of e^(-1/256) kept as 52-bit fractions.
Logistic::Logistic() {
  std::vector<u32> V(4096);
  const u64 C = (u64{0xFF007} << 32) + 0xFD55FFDD;  // floor(e^(-1/256) * 2^52)
  u64 x = u64{1} << 52;
  for (int i = 0; i <= 2048; ++i) {
    const u64 a = (x >> 12) + (u64{1} << 40);
    const u64 q = (u64{1} << 63) / a;
    const u64 s = (u64{1} << 63) % a;
    const u32 v = static_cast<u32>(2 * q + (2 * s >= a ? 1 : 0));
    if (i < 2048) V[2048 + i] = v;
    V[2048 - i] = (u32{1} << 24) - v;
    x = static_cast<u64>((static_cast<unsigned __int128>(x) * C) >> 52);
  }
  for (int j = 0; j < 4096; ++j) {
    u32 s = (V[j] + 128) / 256;
    if (s < 32) s = 32;
    if (s > 65504) s = 65504;
    squash[j] = static_cast<u16>(s);
  }
  for (int p = 0; p < 4096; ++p) {
    const u32 t = 4096u * p + 2048;
    int lo = 0, hi = 4095;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (V[mid] < t) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo > 0 && i64{t} - V[lo - 1] <= i64{V[lo]} - t) --lo;
    int d = lo - 2048;
    if (d < -2047) d = -2047;
    if (d > 2047) d = 2047;
    stretch[p] = static_cast<i16>(d);
  }
}

}  // namespace qeltab

Tables::Tables() {
  static constexpr u8 kRate[16] = {171, 102, 73, 57, 47, 39, 34, 30,
                                   27,  24,  22, 20, 19, 18, 17, 16};
  for (int b = 0; b < 256; ++b) popcount[b] = static_cast<u8>(__builtin_popcount(b));
  std::memcpy(rate, kRate, sizeof(rate));
}

CostTable::CostTable(bool enabled) {
  if (!enabled) return;
  cost0.assign(16384, 0.0f);
  cost1.assign(16384, 0.0f);
  for (int p = 1; p < 16384; ++p) {
    cost0[p] = static_cast<float>(-std::log2(1.0 - p / 16384.0));
    cost1[p] = static_cast<float>(-std::log2(p / 16384.0));
  }
}

namespace qelmem {

namespace {

// Decided once: huge pages unless QELBIN_LARGEPAGES starts with '0'.
bool LargePagesWanted() {
  static const bool wanted = [] {
    const char* v = std::getenv("QELBIN_LARGEPAGES");
    return !(v != nullptr && v[0] == '0');
  }();
  return wanted;
}

}  // namespace

void* alloc_zeroed(u64 size, Block& block) {
  release(block);
  block.size = size;
  if (LargePagesWanted() && size >= vorn::kHugePageMinBytes) {
    vorn::LargeBuffer buffer(size, true);
    if (buffer && buffer.mapped()) {
      block.ptr = buffer.data();
      block.large = true;
      block.mapped = std::move(buffer);
      return block.ptr;
    }
  }
  const u64 rounded = (size + 63) & ~u64{63};
  void* p = std::aligned_alloc(64, rounded == 0 ? 64 : rounded);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, rounded == 0 ? 64 : rounded);
  block.ptr = p;
  block.large = false;
  return p;
}

void release(Block& block) {
  if (block.large) {
    block.mapped = vorn::LargeBuffer();
  } else {
    std::free(block.ptr);
  }
  block.ptr = nullptr;
  block.size = 0;
  block.large = false;
}

}  // namespace qelmem

}  // namespace qelbin
