// LEB128, the variable-length unsigned integer of the archive and of the
// codec streams: 7 bits per byte, low group first, the high bit set on all
// but the last byte. Signed values are zigzag-coded first.
#pragma once

#include <vector>

#include "base/types.h"

namespace vorn {

// A readable LEB128 has at most 10 bytes.
inline constexpr int kMaxLeb128Bytes = 10;

// Appends the shortest LEB128 of value.
void PutLeb128(std::vector<u8>& out, u64 value);
// Appends the LEB128 of the zigzag form of value.
void PutZigzag(std::vector<u8>& out, i64 value);

inline u64 ZigzagEncode(i64 value) {
  return (static_cast<u64>(value) << 1) ^ static_cast<u64>(value >> 63);
}
inline i64 ZigzagDecode(u64 value) {
  return static_cast<i64>((value >> 1) ^ (~(value & 1) + 1));
}

// Decodes one LEB128 from memory at in, advancing in. False (in unchanged)
// when the bytes end before the last group or after ten continued bytes.
// The tenth group keeps only bit 63.
bool GetLeb128(const u8*& in, const u8* in_end, u64* value);

}  // namespace vorn
