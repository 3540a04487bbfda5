// The wav, bmp, float and utf16 transforms. Blocks are transformed through
// a scratch buffer and copied back, so every block is independent of the
// way a stream was cut into calls.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "filters/sample_filters.h"

namespace vorn {
namespace {

// Wav and float work on whole 4096-byte blocks: 1024 frames of two 16-bit samples, or 1024
// four-byte floats.
constexpr u64 kSampleBlock = 4096;
constexpr u64 kUtf16Block = 65536;

// Moves the sign into bit 0 so that small residuals of either sign get small codes: 0 gives 0,
// 0xFFFF gives 1, 1 gives 2.
u16 Zigzag(u16 r) { return u16((r << 1) ^ u16(-(r >> 15))); }
u16 Unzigzag(u16 z) { return u16((z >> 1) ^ u16(-(z & 1))); }

// Codes left and side (right minus left) as residuals from the guess 2*prev - prev2, which
// restarts at zero in each block, so left samples 10, 12, 14 give 10, -8, 0. Low code bytes fill
// the first half, alternating left and side, and high bytes fill the second half.
void WavEncodeBlock(u8* block, u8* scratch) {
  u16 l1 = 0, l2 = 0, s1 = 0, s2 = 0;
  for (int k = 0; k < 1024; ++k) {
    const u16 l = LoadLe16(block + 4 * k);
    const u16 r = LoadLe16(block + 4 * k + 2);
    const u16 s = u16(r - l);
    const u16 zl = Zigzag(u16(l - 2 * l1 + l2));
    const u16 zs = Zigzag(u16(s - 2 * s1 + s2));
    scratch[2 * k] = u8(zl);
    scratch[2 * k + 1] = u8(zs);
    scratch[2048 + 2 * k] = u8(zl >> 8);
    scratch[2048 + 2 * k + 1] = u8(zs >> 8);
    l2 = l1, l1 = l, s2 = s1, s1 = s;
  }
  // The scratch buffer is needed because writing in place would clobber unread input: byte 2048 +
  // 2k belongs to frame 512 + k/2.
  std::memcpy(block, scratch, kSampleBlock);
}

void WavDecodeBlock(u8* block, u8* scratch) {
  u16 l1 = 0, l2 = 0, s1 = 0, s2 = 0;
  for (int k = 0; k < 1024; ++k) {
    const u16 zl = u16(block[2 * k] | block[2048 + 2 * k] << 8);
    const u16 zs = u16(block[2 * k + 1] | block[2048 + 2 * k + 1] << 8);
    const u16 l = u16(Unzigzag(zl) + 2 * l1 - l2);
    const u16 s = u16(Unzigzag(zs) + 2 * s1 - s2);
    const u16 r = u16(l + s);
    StoreLe16(scratch + 4 * k, l);
    StoreLe16(scratch + 4 * k + 2, r);
    l2 = l1, l1 = l, s2 = s1, s1 = s;
  }
  std::memcpy(block, scratch, kSampleBlock);
}

// Plane order 0, 2, 1, 3: the two middle bytes of a float swap planes.
constexpr int kPlaneOf[4] = {0, 2, 1, 3};

// For example, byte 1 of float 5 lands in plane 2 at scratch[2053].
void FloatEncodeBlock(u8* block, u8* scratch) {
  for (int g = 0; g < 1024; ++g) {
    for (int b = 0; b < 4; ++b) scratch[1024 * kPlaneOf[b] + g] = block[4 * g + b];
  }
  std::memcpy(block, scratch, kSampleBlock);
}

void FloatDecodeBlock(u8* block, u8* scratch) {
  for (int g = 0; g < 1024; ++g) {
    for (int b = 0; b < 4; ++b) scratch[4 * g + b] = block[1024 * kPlaneOf[b] + g];
  }
  std::memcpy(block, scratch, kSampleBlock);
}

// Splits (encode) or joins (decode) m bytes, m even, into halves of m / 2.
void Utf16Block(u8* d, u64 m, bool encode, u8* scratch) {
  const u64 h = m / 2;
  if (encode) {
    for (u64 k = 0; k < h; ++k) {
      scratch[k] = d[2 * k];
      scratch[h + k] = d[2 * k + 1];
    }
  } else {
    for (u64 k = 0; k < h; ++k) {
      scratch[2 * k] = d[k];
      scratch[2 * k + 1] = d[h + k];
    }
  }
  std::memcpy(d, scratch, m);
}

// Without last, the tail past the whole blocks is returned unfinished; with last, it stays
// unchanged but counts as final.
template <void (*kBlock)(u8*, u8*)>
u64 Blocks(u8* d, u64 n, bool last) {
  u8 scratch[kSampleBlock];
  const u64 whole = n / kSampleBlock;
  for (u64 k = 0; k < whole; ++k) kBlock(d + k * kSampleBlock, scratch);
  return last ? n : whole * kSampleBlock;
}

}  // namespace

u64 TransformWav(u8* d, u64 n, bool encode, bool last) {
  return encode ? Blocks<WavEncodeBlock>(d, n, last) : Blocks<WavDecodeBlock>(d, n, last);
}

u64 TransformFloat(u8* d, u64 n, bool encode, bool last) {
  return encode ? Blocks<FloatEncodeBlock>(d, n, last) : Blocks<FloatDecodeBlock>(d, n, last);
}

u64 TransformUtf16(u8* d, u64 n, bool encode, bool last) {
  std::vector<u8> scratch(std::min(n, kUtf16Block));
  const u64 whole = n / kUtf16Block;
  for (u64 k = 0; k < whole; ++k) Utf16Block(d + k * kUtf16Block, kUtf16Block, encode, scratch.data());
  if (!last) return whole * kUtf16Block;
  // An odd last byte stays unchanged: n = 70001 gives whole 1 and rest 4464.
  const u64 rest = (n - whole * kUtf16Block) & ~u64{1};
  if (rest > 0) Utf16Block(d + whole * kUtf16Block, rest, encode, scratch.data());
  return n;
}

u64 TransformBmp(u8* d, u64 n, u64 pos, bool encode, bool last, u8* pixel, u8* green) {
  constexpr u64 kHeader = 54;  // file header and 40-byte information header
  u64 start;
  if (pos == 0) {
    // Returning 0 keeps pos at 0, so the header is read whole in a later call; a short final file
    // stays unchanged.
    if (n < kHeader) {
      if (!last) return 0;
      *pixel = 3;
      *green = 0;
      return n;
    }
    const bool bm32 = d[0] == 'B' && d[1] == 'M' && LoadLe16(d + 28) == 32;
    *pixel = bm32 ? 4 : 3;
    *green = 0;
    start = kHeader;
  } else {
    // Skips the part of the header held in this piece: pos 50 with n 10 gives start 4.
    if (pos + n <= kHeader) return n;
    start = pos >= kHeader ? 0 : kHeader - pos;
  }
  const u64 b = *pixel == 4 ? 4 : 3;
  const u64 count = (n - start) / b;
  u8 g = *green;
  // Green is coded against the previous pixel's green, and the first and third bytes against this
  // pixel's green; the fourth byte of a 32-bit pixel is untouched. With previous green 40, (10,
  // 50, 20) becomes (216, 10, 226).
  for (u64 k = 0; k < count; ++k) {
    u8* p = d + start + k * b;
    if (encode) {
      const u8 c1 = p[1];
      p[0] = u8(p[0] - c1);
      p[1] = u8(c1 - g);
      p[2] = u8(p[2] - c1);
      g = c1;
    } else {
      // Green comes back first, since the other two bytes were coded against it.
      const u8 c1 = u8(p[1] + g);
      p[1] = c1;
      p[0] = u8(p[0] + c1);
      p[2] = u8(p[2] + c1);
      g = c1;
    }
  }
  *green = g;
  return last ? n : start + count * b;
}

}  // namespace vorn
