// VRolz: a byte-oriented reduced-offset LZ coder from one buffer into
// another. A match names no distance: it names one of 16 slots of earlier
// positions that followed the same byte (order 1) or the same two bytes
// (order 2), so a match costs one byte plus two kind bits.
//
// Coded form:
//
//   head    1 byte    0x00
//   start   min(n, 4) the first input bytes, verbatim
//   groups  kind byte, then one byte per item, for every four items that
//           code the input from position 4 on; the last group may hold 1
//           to 3 items, its unused kinds 0
//
// Kinds, two bits per item, the first item in bits 7-6: 0 literal (the item
// byte is the byte), 1 match from the order-1 table, 2 match from the
// order-2 table. A match's item byte holds length - 2 (the length is 2 to
// 17) in its high four bits and the slot in its low four.
//
// A table bucket is a ring of 16 slots behind the index of the slot written
// last; a slot holding 0 is empty. A literal's position enters the order-1
// bucket of the byte before it, and the position it pushes past in that
// bucket (the one written last before it) enters the order-2 bucket of the
// two bytes before that position. Matches enter nothing. The tables are
// cleared at the start of every call, so positions never outlive the buffer
// they point into.
//
// Thread-safety: an object holds its tables (about 4.3 MiB); one call at a
// time per object.
#pragma once

#include <optional>
#include <vector>

#include "base/types.h"

namespace tcm {

using namespace vorn::integers;

class VRolz {
 public:
  VRolz();

  // The output capacity a coded n-byte input may need: n + n / 4 rounded
  // up, plus the head byte.
  static u64 GetMaxExpansion(u64 n) { return n + (n + 3) / 4 + 1; }

  // Codes the `count` bytes at `in` into `out`, which holds out_capacity
  // bytes. Returns the bytes written, or nothing (nothing written) when
  // out_capacity is below GetMaxExpansion(count) or count does not fit the
  // 32-bit positions of the tables.
  std::optional<u64> CompressBytes(const u8* in, u64 count, u8* out, u64 out_capacity);

  // Decodes the `size` coded bytes at `in` into `out`, which holds
  // out_capacity bytes. Returns the bytes decoded, or nothing when the coded
  // form is malformed or the output would pass out_capacity.
  std::optional<u64> DecompressBytes(const u8* in, u64 size, u8* out, u64 out_capacity);

  // The number of leading bytes equal at a and b, at most limit.
  static u32 GetMatchLen(const u8* a, const u8* b, u32 limit);

  // Enters `position` into the tables; `context` holds the four bytes before
  // it as a little-endian u32, of which only the top byte is used.
  void AddHash(const u8* in, u32 position, u32 context);

 private:
  static constexpr u32 kSlots = 16;
  static constexpr u32 kBucketWords = kSlots + 1;  // index of the last slot, then the slots

  void Clear();
  u32* Order1(u8 before) { return &order1_[u64{before} * kBucketWords]; }
  u32* Order2(const u8* in, u64 q) {
    return &order2_[(u64{in[q - 2]} | u64{in[q - 1]} << 8) * kBucketWords];
  }
  // Stores position in the slot after the one written last; returns the
  // position that slot-written-last held before.
  static u32 Push(u32* bucket, u32 position);

  std::vector<u32> order1_;  // 256 buckets
  std::vector<u32> order2_;  // 65536 buckets
};

}  // namespace tcm
