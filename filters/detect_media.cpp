// Sample layouts: 16-bit PCM wave and uncompressed bitmaps by extension or
// header, and the statistical tests for float arrays and UTF-16 text.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/byte_order.h"
#include "filters/detect.h"

namespace vorn {
namespace {

// True for a control byte other than tab, line feed, form feed or carriage return, and for DEL;
// the UTF-16 test counts these per byte lane.
bool BadByte(u8 b) {
  return (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D) || b == 0x7F;
}

// One 4 KiB block: little-endian floats have two nearly random low-mantissa
// lanes and a top lane crowded around the common exponents (0x20..0x47 for
// positive values, 0xA0..0xC7 for negative ones).
bool FloatBlock(const u8* block) {
  // flat counts lanes whose byte histogram is near uniform; exponent counts lanes crowded into
  // both exponent ranges at once.
  int flat = 0, exponent = 0;
  for (int lane = 0; lane < 4; ++lane) {
    std::array<u32, 256> h{};
    // lane selects byte 0..3 of each of the 1024 four-byte groups, so every histogram holds
    // exactly 1024 samples.
    for (int g = 0; g < 1024; ++g) ++h[block[4 * g + lane]];
    u64 q = 0, a = 0, b = 0;
    for (int v = 0; v < 256; ++v) {
      // q is the sum of squared counts. For 1024 samples spread evenly over 256 values it is
      // 1024*1024/256 = 4096, and for one repeated value it is 1048576, so 7500 means close to
      // uniform.
      q += u64(h[v]) * h[v];
      if (v >= 0x20 && v <= 0x47) a += h[v];
      if (v >= 0xA0 && v <= 0xC7) b += h[v];
    }
    if (q <= 7500 && a + b <= 450) {
      ++flat;
    } else if (q >= 14000 && a >= 200 && b >= 200 && a + b >= 550) {
      ++exponent;
    }
  }
  // Two flat lanes plus one exponent lane are needed. Random noise gives four flat lanes but no
  // exponent lane, and constant bytes give neither.
  return flat >= 2 && exponent >= 1;
}

}  // namespace

u8 MediaKindByExtension(const std::string& name) {
  std::string ext = classify::Extension(name);
  // Returns 1 for wave and 2 for bitmap, the same codes DetectMediaKind uses; the test expects
  // upper-case extensions such as "a.WAV" to match as well.
  if (ext == "wav" || ext == "wave") return 1;
  if (ext == "bmp" || ext == "dib") return 2;
  return 0;
}

u8 DetectMediaKind(const u8* data, u64 n) {
  // 44 bytes is a canonical WAVE header and also covers every field read below, the last being the
  // bitmap fields up to offset 34.
  if (n < 44) return 0;
  // Format tag at 20 must be 1 (PCM), channels at 22 must be 1 or 2, and bits per sample at 34
  // must be 16.
  if (std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVEfmt ", 8) == 0 &&
      LoadLe16(data + 20) == 1 && (LoadLe16(data + 22) == 1 || LoadLe16(data + 22) == 2) &&
      LoadLe16(data + 34) == 16)
    return 1;
  // Info header size at 14 must be at least 40; bit count is at 28 and compression at 30. Only
  // 24-bit uncompressed data and 32-bit uncompressed or bit-field data pass.
  if (n >= 54 && data[0] == 'B' && data[1] == 'M' && LoadLe32(data + 14) >= 40) {
    const u16 bits = LoadLe16(data + 28);
    const u32 compression = LoadLe32(data + 30);
    if ((bits == 24 && compression == 0) || (bits == 32 && (compression == 0 || compression == 3)))
      return 2;
  }
  return 0;
}

bool LooksLikeFloatData(const u8* data, u64 n) {
  if (n < 4096) return false;
  // Only whole 4096-byte blocks are tested; any tail shorter than a block is ignored.
  const u64 blocks = n / 4096;
  u64 floats = 0;
  for (u64 k = 0; k < blocks; ++k) floats += FloatBlock(data + 4096 * k);
  // At least half the blocks must pass: with 3 blocks, 2 passing gives 4 >= 3, but 1 passing gives
  // 2 < 3.
  return 2 * floats >= blocks;
}

bool LooksLikeUtf16Text(const u8* data, u64 n) {
  if (n < 64) return false;
  // Up to 64 KiB the windows simply follow each other. Beyond that they are spread over the
  // buffer, with an even step so pairs stay aligned: for n = 1000000 the step is 995904/15 =
  // 66393, rounded down to 66392.
  const u64 step = n <= 65536 ? 4096 : ((n - 4096) / 15) & ~u64{1};
  u64 counted = 0, good = 0;
  for (u64 w = 0; w + 1 < n && counted < 16; w += step) {
    // end is rounded down to even so that every pair is complete.
    u64 end = std::min(w + 4096, n) & ~u64{1};
    u64 i = w;
    // A byte order mark is skipped only at the very start.
    if (w == 0 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)))
      i = 2;  // a byte order mark
    u64 pairs = 0, zero1 = 0, zero2 = 0, bad1 = 0, bad2 = 0;
    for (; i + 2 <= end; i += 2) {
      u8 a = data[i], b = data[i + 1];
      ++pairs;
      zero1 += a == 0;
      zero2 += b == 0;
      bad1 += BadByte(a);
      bad2 += BadByte(b);
    }
    // Windows with fewer than 16 pairs are neither counted nor scored.
    if (pairs < 16) continue;
    ++counted;
    // For little-endian the high byte must be zero in at least 97.5% of pairs, the low byte a
    // control byte in at most 2%, and the low byte zero in at most 5%. With 1000 pairs that means
    // zero2 >= 975, bad1 <= 20 and zero1 <= 50. All-zero data fails because both lanes are zero.
    bool little = zero2 * 200 >= pairs * 195 && bad1 * 100 <= pairs * 2 && zero1 * 20 <= pairs;
    bool big = zero1 * 200 >= pairs * 195 && bad2 * 100 <= pairs * 2 && zero2 * 20 <= pairs;
    good += little || big;
  }
  // At least three quarters of the counted windows must look like text in one byte order or the
  // other.
  return counted > 0 && 4 * good >= 3 * counted;
}

}  // namespace vorn
