#include "base/crc32c.h"

#include <nmmintrin.h>

#include <array>
#include <cstring>

#include "base/byte_order.h"

namespace vorn {

namespace {

// Bytes per stream in one round of the interleaved loops. The long stride
// keeps the join cost (8 table look-ups per round) negligible on big
// buffers; the short one serves buffers of a few KiB.
constexpr std::size_t kLongStride = 8192;
constexpr std::size_t kShortStride = 256;

// Runs the raw CRC register (no inversion) over p[0..n).
inline u32 Plain(u32 state, const u8* p, std::size_t n) {
  u64 s = state;
  while (n >= 8) {
    s = _mm_crc32_u64(s, LoadLe64(p));
    p += 8;
    n -= 8;
  }
  u32 s32 = static_cast<u32>(s);
  while (n > 0) {
    s32 = _mm_crc32_u8(s32, *p++);
    --n;
  }
  return s32;
}

// The register is linear over GF(2): running it over `stride` zero bytes
// maps each of its 32 bits to a fixed word. Shift(v) = the register after
// `stride` zero bytes from state v, by four byte-indexed look-ups.
class ShiftTable {
 public:
  explicit ShiftTable(std::size_t stride) {
    u32 bit_image[32];
    for (int b = 0; b < 32; ++b) {
      u64 s = u32{1} << b;
      for (std::size_t i = 0; i < stride / 8; ++i) s = _mm_crc32_u64(s, 0);
      bit_image[b] = static_cast<u32>(s);
    }
    for (int k = 0; k < 4; ++k) {
      for (u32 v = 0; v < 256; ++v) {
        u32 image = 0;
        for (int b = 0; b < 8; ++b) {
          if (v & (1u << b)) image ^= bit_image[8 * k + b];
        }
        table_[k][v] = image;
      }
    }
  }

  u32 Shift(u32 v) const {
    return table_[0][v & 0xFF] ^ table_[1][(v >> 8) & 0xFF] ^
           table_[2][(v >> 16) & 0xFF] ^ table_[3][v >> 24];
  }

 private:
  std::array<std::array<u32, 256>, 4> table_;
};

const ShiftTable& LongShift() {
  static const ShiftTable table(kLongStride);
  return table;
}

const ShiftTable& ShortShift() {
  static const ShiftTable table(kShortStride);
  return table;
}

// Consumes whole rounds of 3 * Stride bytes as three independent streams
// and joins them: the register after A|B|C is
// Shift(Shift(a) ^ b) ^ c, where b and c started from zero.
template <std::size_t Stride>
u32 Interleaved(u32 state, const u8*& p, std::size_t& n, const ShiftTable& shift) {
  static_assert(Stride % 8 == 0, "streams advance by 8-byte words");
  while (n >= 3 * Stride) {
    u64 a = state, b = 0, c = 0;
    const u8* pa = p;
    const u8* pb = p + Stride;
    const u8* pc = p + 2 * Stride;
    for (std::size_t i = 0; i < Stride; i += 8) {
      a = _mm_crc32_u64(a, LoadLe64(pa + i));
      b = _mm_crc32_u64(b, LoadLe64(pb + i));
      c = _mm_crc32_u64(c, LoadLe64(pc + i));
    }
    u32 ab = shift.Shift(static_cast<u32>(a)) ^ static_cast<u32>(b);
    state = shift.Shift(ab) ^ static_cast<u32>(c);
    p += 3 * Stride;
    n -= 3 * Stride;
  }
  return state;
}

}  // namespace

u32 Crc32cExtend(u32 crc, const void* data, std::size_t n) {
  const u8* p = static_cast<const u8*>(data);
  u32 state = ~crc;
  if (n >= 3 * kLongStride) state = Interleaved<kLongStride>(state, p, n, LongShift());
  if (n >= 3 * kShortStride) state = Interleaved<kShortStride>(state, p, n, ShortShift());
  return ~Plain(state, p, n);
}

u32 Crc32c(const void* data, std::size_t n) { return Crc32cExtend(0, data, n); }

}  // namespace vorn
