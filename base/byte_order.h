// Unaligned loads and stores of little- and big-endian integers.
//
// Every stream format of the system is little-endian except a few fields of
// foreign formats (JPEG, ICC, RISC-V immediates) that are big-endian. The
// target is x86-64, so a little-endian load is one unaligned move; memcpy
// says so without undefined behaviour and compiles to that move.
#pragma once

#include <cstring>
#include <vector>

#include "base/types.h"

namespace vorn {

inline u16 LoadLe16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}
inline u32 LoadLe32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline u64 LoadLe64(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void StoreLe16(u8* p, u16 v) { std::memcpy(p, &v, 2); }
inline void StoreLe32(u8* p, u32 v) { std::memcpy(p, &v, 4); }
inline void StoreLe64(u8* p, u64 v) { std::memcpy(p, &v, 8); }

inline u16 LoadBe16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
inline u32 LoadBe32(const u8* p) { return __builtin_bswap32(LoadLe32(p)); }
inline void StoreBe16(u8* p, u16 v) { StoreLe16(p, __builtin_bswap16(v)); }
inline void StoreBe32(u8* p, u32 v) { StoreLe32(p, __builtin_bswap32(v)); }

// Appends a little-endian integer to a growing buffer.
inline void AppendLe16(std::vector<u8>& out, u16 v) {
  out.push_back(static_cast<u8>(v));
  out.push_back(static_cast<u8>(v >> 8));
}
inline void AppendLe32(std::vector<u8>& out, u32 v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}
inline void AppendLe64(std::vector<u8>& out, u64 v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
}

}  // namespace vorn
