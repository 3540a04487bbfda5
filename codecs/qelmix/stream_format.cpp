// The QMX1 header reader and the sizes a header implies.
#include "codecs/qelmix/stream_format.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "base/byte_order.h"
#include "codecs/qelmix/context.h"

namespace qelmix {

namespace {

// Two helpers, so that every check below can throw with one call.
[[noreturn]] void Truncated() { throw std::runtime_error("qelmix: truncated header"); }
[[noreturn]] void Bad() { throw std::runtime_error("qelmix: bad header"); }

}  // namespace

// The standard 64-bit FNV-1a offset basis and prime: each byte is XORed in, then the hash is
// multiplied. With n = 0 the basis itself is returned.
u64 Fnv1a64(const u8* data, u64 n) {
  u64 h = 0xCBF29CE484222325ull;
  for (u64 i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

u64 parse_header(const u8* data, u64 size, Config& c, u64& body_offset) {
  // Nine bytes cover the magic through the view count.
  if (size < 9) Truncated();
  if (std::memcmp(data, kMagic, 4) != 0) throw std::runtime_error("not an qelmix payload");
  if (data[4] != kVersion) {
    throw std::runtime_error("qelmix payload version " + std::to_string(data[4]) +
                             " (this build reads " + std::to_string(kVersion) + ")");
  }
  const u8 flags = data[5];
  c.apm = flags & kFlagApm;
  c.streams = flags & kFlagTwoStreams ? 2 : 1;
  c.bits = data[6];
  c.lzp = data[7];
  const u64 n = data[8];
  // The table bits must be 10..26 and the view count at most kMaxViews, which bounds the reads
  // that follow.
  if (c.bits < 10 || c.bits > 26 || n > kMaxViews) Bad();
  if (size < 9 + 2 * n) Truncated();
  c.views.assign(data + 9, data + 9 + n);
  c.view_bits.assign(data + 9 + n, data + 9 + 2 * n);
  for (u8 b : c.view_bits) {
    // 0 means derived. Explicit sizes must be 10..26, so values 1..9 and anything above 26 are
    // refused.
    if ((b >= 1 && b <= 9) || b > 26) Bad();
  }
  u64 at = 9 + 2 * n;
  c.has_primer = flags & kFlagPrimer;
  if (c.has_primer) {
    // 25 = 9 fixed bytes + 16 primer bytes, checked in addition to the 2n view bytes.
    if (size < 25 + 2 * n) Truncated();
    c.stored_primer_len = vorn::LoadLe64(data + at);
    c.stored_primer_check = vorn::LoadLe64(data + at + 8);
    at += 16;
  }
  c.statemaps = flags & kFlagStateMaps;
  if (flags & kFlagContextTrees) {
    c.tree = 3;
    c.lengths.assign(65536, 8);
    for (int ctx = 0; ctx < 256; ++ctx) {
      // Checking `size - at` never underflows, because `at <= size` always holds, and unlike `at +
      // k` it cannot overflow.
      if (size - at < 1) Truncated();
      if (data[at++] == 0) continue;
      if (size - at < 256) Truncated();
      for (int s = 0; s < 256; ++s) {
        const u8 l = data[at + s];
        if (l > 24) Bad();
        c.lengths[256 * ctx + s] = l;
      }
      at += 256;
    }
  } else if (flags & kFlagTree) {
    c.tree = flags & kFlagAlphabetic ? 2 : 1;
    if (size - at < 256) Truncated();
    for (int s = 0; s < 256; ++s) {
      if (data[at + s] > 24) Bad();
    }
    c.lengths.assign(data + at, data + at + 256);
    at += 256;
  } else {
    c.tree = 0;
  }
  if (size - at < 8) Truncated();
  const u64 raw = vorn::LoadLe64(data + at);
  at += 8;
  c.body_len = raw;
  c.fold = flags & kFlagFold;
  if (!c.fold) {
    body_offset = at;
    return raw;
  }
  if (size - at < 12) Truncated();
  const u64 folded = vorn::LoadLe64(data + at);
  const u64 side = vorn::LoadLe32(data + at + 8);
  // A folded length longer than the raw length is refused.
  if (folded > raw) Bad();
  if (size - at - 12 < side) Truncated();
  c.body_len = folded;
  c.side_offset = at + 12;
  c.side_len = side;
  // The side info sits between the sizes and the body. The body starts right after it.
  body_offset = at + 12 + side;
  return raw;
}

// An explicit nonzero size wins. Otherwise the size derives from the view id and the table bits.
int view_table_bits(const Config& c, size_t k) {
  if (k < c.view_bits.size() && c.view_bits[k] != 0) return c.view_bits[k];
  return default_view_bits(c.views[k], static_cast<int>(c.bits));
}

u64 model_bytes(const Config& c) {
  // 131072 and 33554432 are the byte sizes of the o1 (65536 u16) and o2 (16777216 u16) arrays of
  // Shared. Each view table adds `64 << bits`, so a 20-bit table adds 64 MiB.
  u64 total = 131072 + 33554432;
  for (size_t k = 0; k < c.views.size(); ++k) total += u64{64} << view_table_bits(c, k);
  const u64 inputs = 5 + 3 * c.views.size();
  u64 predictor = (u64{16} << 20) + 131072 * inputs + 262144 + 65536 + (1 << 20);
  if (c.apm) predictor += 4 << 20;
  // Two streams double the predictor share only; the tables above are counted once.
  return total + (c.streams == 2 ? 2 : 1) * predictor;
}

}  // namespace qelmix
