/*
 * Writes and reads LEB128 integers. PutLeb128 emits the low seven bits plus the continuation bit
 * for as long as more bits remain; for example, 300 becomes 0xAC 0x02.
 */
#include "base/leb128.h"

namespace vorn {

void PutLeb128(std::vector<u8>& out, u64 value) {
  while (value >= 0x80) {
    out.push_back(static_cast<u8>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<u8>(value));
}

void PutZigzag(std::vector<u8>& out, i64 value) { PutLeb128(out, ZigzagEncode(value)); }

bool GetLeb128(const u8*& in, const u8* in_end, u64* value) {
  u64 v = 0;
  const u8* p = in;
  for (int i = 0; i < kMaxLeb128Bytes; ++i) {
    if (p == in_end) return false;
    const u8 b = *p++;
    v |= static_cast<u64>(b & 0x7F) << (7 * i);  // the tenth group keeps bit 63
    if (!(b & 0x80)) {
      *value = v;
      in = p;
      return true;
    }
  }
  // Ten bytes that all carry the high bit fail here, with in left unchanged.
  return false;
}

}  // namespace vorn
