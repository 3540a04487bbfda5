// Test inputs shared by the qelbin tests: small, deterministic, and shaped
// like what the coders meet (machine code, text, noise, repeats).
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/types.h"

namespace qelbin::testing {

using namespace vorn::integers;

inline std::vector<u8> Random(u64 n, u32 seed) {
  std::vector<u8> v(n);
  u32 x = seed * 2654435761u + 1;
  for (u64 i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = static_cast<u8>(x >> 7);
  }
  return v;
}

inline std::vector<u8> Text(u64 n) {
  static const char* kWords[] = {"the ",      "model ", "mixes ",  "bits ", "of ",
                                 "context, ", "and ",   "codes\n", "each ", "byte "};
  std::vector<u8> v;
  u32 x = 7;
  while (v.size() < n) {
    x = x * 1103515245 + 12345;
    const std::string w = kWords[(x >> 16) % 10];
    v.insert(v.end(), w.begin(), w.end());
  }
  v.resize(n);
  return v;
}

// Made-up x86 code: calls, moves with ModRM and displacements, prefixes,
// two-byte opcodes, with repeats so the match model has work.
inline std::vector<u8> X86Like(u64 n, bool x64) {
  std::vector<u8> v;
  u32 x = 99;
  while (v.size() < n) {
    x = x * 1103515245 + 12345;
    switch ((x >> 16) % 9) {
      case 0:
        v.insert(v.end(), {0xE8, static_cast<u8>(x >> 8), static_cast<u8>(x >> 20), 0, 0});
        break;
      case 1: v.insert(v.end(), {0x8B, 0x45, static_cast<u8>(x >> 24)}); break;
      case 2:
        if (x64) v.push_back(0x48);
        v.insert(v.end(), {0x89, 0x44, 0x24, 0x10});
        break;
      case 3: v.insert(v.end(), {0x0F, 0x84, static_cast<u8>(x >> 9), 0, 0, 0}); break;
      case 4: v.insert(v.end(), {0x66, 0xC7, 0x05, 1, 2, 3, 4, 0x34, 0x12}); break;
      case 5: v.insert(v.end(), {0xF7, 0xC1, 0xFF, 0, 0, 0}); break;
      case 6:
        if (x64) v.push_back(0x48);
        v.insert(v.end(), {0xB8, 1, 0, 0, 0, 0, 0, 0, 0});
        break;
      case 7: v.insert(v.end(), {0x0F, 0x38, 0x00, 0xC1, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}); break;
      default:
        if (v.size() > 64) {
          const u64 from = (x >> 4) % (v.size() - 40);
          for (u64 i = 0; i < 40; ++i) v.push_back(v[from + i]);
        } else {
          v.push_back(0xC3);
        }
    }
  }
  v.resize(n);
  return v;
}

// Up to `limit` bytes of a file, or empty when it cannot be read.
inline std::vector<u8> FileHead(const std::string& path, u64 limit) {
  std::ifstream f(path, std::ios::binary);
  std::vector<u8> v;
  if (!f) return v;
  v.resize(limit);
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(limit));
  v.resize(static_cast<u64>(f.gcount()));
  return v;
}

}  // namespace qelbin::testing
