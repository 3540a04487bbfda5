/*
 * Runs the x86 transform over the pieces a caller hands in. Each direction copies every byte,
 * rewrites only what follows a candidate opcode, and stops once fewer than seven input bytes or
 * output slots remain. It then reports in *in_count and *out_count how far it got, and the rest
 * waits for the next call. Pieces of six bytes or fewer pass unchanged through CopyShort. base_
 * and last_ carry the position count and the latest conversion from call to call.
 */
#include "codecs/tcm/x86_filter.h"

#include <cstring>

#include "base/byte_order.h"

namespace tcm {

namespace {

constexpr u8 kX86Escape = 0xB2;
constexpr u8 kTrailer = 0x63;
constexpr u8 kMask = 0xA2;
constexpr u64 kResetDistance = 98304;  // 0x18000
// An opcode is examined only with its 4 offset bytes and one spare in reach
// (and 6 bytes of output room besides the opcode).
constexpr u64 kReach = 6;

inline bool IsCandidate(const u8* in, u64 i) {
  const u8 c = in[i];
  // The 0F is looked for only inside this call's piece, so a 0F that ended the previous piece does
  // not make the next byte a candidate.
  return c == 0xE8 || c == 0xE9 || ((c & 0xF0) == 0x80 && i > 0 && in[i - 1] == 0x0F);
}

// Copies a short piece unchanged; true when the call was that short.
bool CopyShort(u8* out, u64* out_count, const u8* in, u64* in_count, u64* base) {
  const u64 n = *in_count;
  if (n > kReach) return false;
  TCM_CHECK(*out_count >= n);
  if (n != 0) std::memcpy(out, in, n);
  *out_count = n;
  *base += n;
  return true;
}

}  // namespace

void X86AdvancedFilter::forwardFilter(u8* out, u64* out_count, u8* in, u64* in_count) {
  if (CopyShort(out, out_count, in, in_count, &base_)) return;
  const u64 n = *in_count, c = *out_count;
  u64 i = 0, o = 0;
  while (i + kReach < n && o + kReach < c) {
    out[o] = in[i];
    if (!IsCandidate(in, i)) {
      ++i, ++o;
      continue;
    }
    const u8 h = in[i + 4];
    const u64 p = base_ + i;
    const i32 d = static_cast<i32>(vorn::LoadLe32(in + i + 1));
    // Only a top byte of 00 or FF converts, since the reverse rebuilds the other three bytes from
    // A's low 24 bits. A zero offset never converts. A negative one converts only when its target
    // p + d is above 0: at p = 17, -16 converts and -17 stays.
    const bool convert = (h == 0x00 || h == 0xFF) &&
                         (d > 0 || (d < 0 && static_cast<i32>(0u - static_cast<u32>(d)) <
                                                   static_cast<i32>(static_cast<u32>(p))));
    if (convert) {
      if (p - last_ > kResetDistance) base_ = 0;
      const u32 a = static_cast<u32>(d) + static_cast<u32>(p);
      out[o + 1] = h;
      out[o + 2] = static_cast<u8>((a >> 16) ^ kMask);
      out[o + 3] = static_cast<u8>((a >> 8) ^ kMask);
      out[o + 4] = static_cast<u8>(a ^ kMask);
      out[o + 5] = kTrailer;
      last_ = p;
      i += 5, o += 6;
    } else if (const u8 next = in[i + 1]; next == 0x00 || next == 0xFF || next == kX86Escape) {
      out[o + 1] = kX86Escape;
      out[o + 2] = next;
      i += 2, o += 3;
    } else {
      ++i, ++o;
    }
  }
  *out_count = o;
  *in_count = i;
  base_ += i;
}

void X86AdvancedFilter::reverseFilter(u8* out, u64* out_count, u8* in, u64* in_count) {
  if (CopyShort(out, out_count, in, in_count, &base_)) return;
  const u64 n = *in_count, c = *out_count;
  u64 i = 0, o = 0;
  while (i + kReach < n && o + kReach < c) {
    out[o] = in[i];
    if (!IsCandidate(in, i)) {
      ++i, ++o;
      continue;
    }
    const u8 h = in[i + 1];
    if (h == 0x00 || h == 0xFF) {
      const u64 p = base_ + o;
      if (p - last_ > kResetDistance) base_ = 0;
      const u32 a24 = static_cast<u32>(in[i + 2] ^ kMask) << 16 |
                      static_cast<u32>(in[i + 3] ^ kMask) << 8 | static_cast<u32>(in[i + 4] ^ kMask);
      // A is the offset plus p modulo 2^32, so the low 24 bits of A minus p are the offset's low
      // 24 bits; H supplies the top byte.
      const u32 r = a24 - static_cast<u32>(p);
      out[o + 1] = static_cast<u8>(r);
      out[o + 2] = static_cast<u8>(r >> 8);
      out[o + 3] = static_cast<u8>(r >> 16);
      out[o + 4] = h;
      last_ = p;
      i += 6, o += 5;
    } else if (h == kX86Escape) {
      out[o + 1] = in[i + 2];
      i += 3, o += 2;
    } else {
      ++i, ++o;
    }
  }
  *out_count = o;
  *in_count = i;
  base_ += o;
}

}  // namespace tcm
