// Three interleaved CRC32 streams hide the instruction's latency on long
// inputs; the partial CRCs are joined by multiplying through x^(8·len) in
// GF(2), with the shift operators precomputed for the fixed lane length.
#include "engine/crc32c.h"

#include <nmmintrin.h>

#include <array>
#include <cstring>

namespace vorn {

namespace {

constexpr u32 kPoly = 0x82F63B78u;  // reflected Castagnoli polynomial
constexpr u64 kLane = 4096;         // bytes per lane in the 3-way loop

// (a · b) mod P in the reflected bit order of the CRC.
constexpr u32 MulMod(u32 a, u32 b) {
  u32 product = 0;
  for (int i = 0; i < 32; ++i) {
    if (a & 0x80000000u) product ^= b;
    a <<= 1;
    b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
  }
  return product;
}

// x^(8·bytes) mod P, reflected.
constexpr u32 ShiftPower(u64 bytes) {
  u32 result = 0x80000000u;  // x^0
  u32 square = 0x00800000u;  // x^8
  for (u64 n = bytes; n != 0; n >>= 1) {
    if (n & 1) result = MulMod(result, square);
    square = MulMod(square, square);
  }
  return result;
}

// Table form of multiplying a CRC by x^(8·kLane): four byte tables.
struct ShiftTable {
  std::array<std::array<u32, 256>, 4> t{};
};

constexpr ShiftTable MakeShiftTable(u64 bytes) {
  ShiftTable table;
  const u32 power = ShiftPower(bytes);
  for (int k = 0; k < 4; ++k) {
    for (u32 b = 0; b < 256; ++b) table.t[k][b] = MulMod(b << (8 * k), power);
  }
  return table;
}

constexpr ShiftTable kShiftLane = MakeShiftTable(kLane);

inline u32 Shift(const ShiftTable& table, u32 crc) {
  return table.t[0][crc & 0xFF] ^ table.t[1][(crc >> 8) & 0xFF] ^
         table.t[2][(crc >> 16) & 0xFF] ^ table.t[3][crc >> 24];
}

inline u64 Load64(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}

u32 Update(u32 crc, const u8* in, u64 n) {
  u64 c0 = crc;
  while (n >= 3 * kLane) {
    u64 c1 = 0;
    u64 c2 = 0;
    const u8* a = in;
    const u8* b = in + kLane;
    const u8* c = in + 2 * kLane;
    for (u64 i = 0; i < kLane; i += 8) {
      c0 = _mm_crc32_u64(c0, Load64(a + i));
      c1 = _mm_crc32_u64(c1, Load64(b + i));
      c2 = _mm_crc32_u64(c2, Load64(c + i));
    }
    c0 = Shift(kShiftLane, static_cast<u32>(c0)) ^ c1;
    c0 = Shift(kShiftLane, static_cast<u32>(c0)) ^ c2;
    in += 3 * kLane;
    n -= 3 * kLane;
  }
  while (n >= 8) {
    c0 = _mm_crc32_u64(c0, Load64(in));
    in += 8;
    n -= 8;
  }
  u32 c = static_cast<u32>(c0);
  while (n-- != 0) c = _mm_crc32_u8(c, *in++);
  return c;
}

}  // namespace

u32 Crc32c(u32 crc, const u8* data, u64 n) {
  if (n == 0) return crc;
  return ~Update(~crc, data, n);
}

}  // namespace vorn
