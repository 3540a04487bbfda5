// The VRolz encoder and decoder. Both update the two context tables the
// same way for every literal, so the decoder finds the same slots.
#include "codecs/tcm/dormant/rolz/vrolz.h"

#include <algorithm>
#include <cstring>

namespace tcm {
namespace {

// The first 4 bytes go out verbatim, so coding and table entries start at position 4.
constexpr u64 kStartBytes = 4;
// Lengths 2 to 17 fit the four high bits of an item byte as length - 2, that is 0 to 15.
constexpr u32 kMinMatch = 2;
constexpr u32 kMaxMatch = 17;

}  // namespace

VRolz::VRolz() : order1_(256 * kBucketWords, 0), order2_(65536 * kBucketWords, 0) {}

void VRolz::Clear() {
  std::fill(order1_.begin(), order1_.end(), 0);
  std::fill(order2_.begin(), order2_.end(), 0);
}

u32 VRolz::GetMatchLen(const u8* a, const u8* b, u32 limit) {
  u32 n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

u32 VRolz::Push(u32* bucket, u32 position) {
  // bucket[0] indexes the slot written last. In a cleared bucket the index is 0, so the first push
  // returns slot 0's 0, moves the index to 1 and writes there; the next push returns that first
  // position.
  const u32 old = bucket[1 + bucket[0]];
  bucket[0] = (bucket[0] + 1) % kSlots;
  bucket[1 + bucket[0]] = position;
  return old;
}

void VRolz::AddHash(const u8* in, u32 position, u32 context) {
  const u32 old = Push(Order1(static_cast<u8>(context >> 24)), position);
  // old > 4 skips empty slots and keeps Order2's reads of in[old - 2] and in[old - 1] at valid
  // positions; those bytes come before the current position, so the decoder already holds them.
  if (old > kStartBytes) Push(Order2(in, old), old);
}

std::optional<u64> VRolz::CompressBytes(const u8* in, u64 count, u8* out, u64 out_capacity) {
  // Both checks run before anything is written, so a refused call leaves out untouched.
  if (out_capacity < GetMaxExpansion(count) || count > 0xFFFFFFFFu) return std::nullopt;
  Clear();
  u8* at = out;
  *at++ = 0;
  const u64 start = std::min(count, kStartBytes);
  if (start != 0) std::memcpy(at, in, start);
  at += start;
  if (count <= kStartBytes) return static_cast<u64>(at - out);

  u8* group = at;  // the open group's kind byte
  u32 items = 0;
  u32 kinds = 0;
  for (u64 q = kStartBytes; q < count;) {
    // The limit keeps the comparison inside the input and the length at 17 or less.
    const u32 limit = static_cast<u32>(std::min<u64>(count - q, kMaxMatch));
    // Starting best at 1 lets only matches of 2 or more win; n > best keeps the first of equal
    // lengths, with order-1 slots searched before order-2.
    u32 best = 1;
    u32 best_slot = 0;
    u32 best_kind = 0;
    const u32* buckets[2] = {Order1(in[q - 1]), Order2(in, q)};
    for (u32 k = 0; k < 2; ++k) {
      for (u32 s = 0; s < kSlots; ++s) {
        const u32 p = buckets[k][1 + s];
        // 0 marks an empty slot; position 0 is never pushed, because literals begin at 4.
        if (p == 0) continue;
        const u32 n = GetMatchLen(in + p, in + q, limit);
        if (n > best) {
          best = n;
          best_slot = s;
          best_kind = k + 1;
        }
      }
    }
    // A new group's kind byte is reserved ahead of its items and filled in once four items are
    // known.
    if (items == 0) {
      group = at++;
      kinds = 0;
    }
    // Every item shifts in two bits; a literal leaves them 00.
    kinds <<= 2;
    if (best < kMinMatch) {
      // Only literals enter the tables, with the byte before them in the context's top byte,
      // exactly as the decoder enters them.
      AddHash(in, static_cast<u32>(q), u32{in[q - 1]} << 24);
      *at++ = in[q];
      q += 1;
    } else {
      kinds |= best_kind;
      *at++ = static_cast<u8>((best - kMinMatch) << 4 | best_slot);
      q += best;
    }
    if (++items == 4) {
      *group = static_cast<u8>(kinds);
      items = 0;
    }
  }
  // An open group keeps its items first; the kinds of missing ones are 0.
  if (items != 0) *group = static_cast<u8>(kinds << (2 * (4 - items)));
  return static_cast<u64>(at - out);
}

std::optional<u64> VRolz::DecompressBytes(const u8* in, u64 size, u8* out, u64 out_capacity) {
  // size is checked before in[0] is read.
  if (size == 0 || in[0] != 0) return std::nullopt;
  Clear();
  const u8* at = in + 1;
  const u8* const end = in + size;
  // With size 5 or less only start bytes follow the head, so inside the loop q is at least 4 and
  // out[q - 2] exists.
  const u64 start = std::min<u64>(size - 1, kStartBytes);
  if (start > out_capacity) return std::nullopt;
  std::memcpy(out, at, start);
  at += start;
  u64 q = start;
  while (at < end) {
    const u32 kinds = *at++;
    // A short final group takes whatever bytes remain, 1 to 3.
    const u64 items = std::min<u64>(4, static_cast<u64>(end - at));
    if (items == 0) return std::nullopt;  // a kind byte with no items
    // The kinds of missing items must be 0, as the encoder pads them; with 3 items the mask is (1
    // << 2) - 1 = 3, the low two bits.
    if (items < 4 && (kinds & ((1u << (2 * (4 - items))) - 1)) != 0) return std::nullopt;
    for (u64 i = 0; i < items; ++i) {
      // Item 0 sits in bits 7-6 and item 3 in bits 1-0.
      const u32 kind = (kinds >> (6 - 2 * i)) & 3;
      const u8 byte = *at++;
      if (kind == 0) {
        if (q >= out_capacity) return std::nullopt;
        out[q] = byte;
        AddHash(out, static_cast<u32>(q), u32{out[q - 1]} << 24);
        q += 1;
        continue;
      }
      if (kind == 3) return std::nullopt;
      const u32* bucket = kind == 1 ? Order1(out[q - 1]) : Order2(out, q);
      const u32 p = bucket[1 + (byte & 0x0F)];
      const u32 length = (byte >> 4) + kMinMatch;
      // q never passes out_capacity, so the subtraction cannot wrap; an empty slot cannot come
      // from the encoder.
      if (p == 0 || length > out_capacity - q) return std::nullopt;
      // p < q always; an overlapping match repeats what it has just copied,
      // as the encoder's comparison did.
      for (u32 k = 0; k < length; ++k) out[q + k] = out[p + k];
      q += length;
    }
  }
  // The count includes the start bytes.
  return q;
}

}  // namespace tcm

