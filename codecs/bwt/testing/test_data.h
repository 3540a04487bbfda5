// Inputs for the bwt tests: generated data of several shapes, and members
// of the shared corpus read straight out of its gzip-compressed tar files
// (nothing is unpacked to disk).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "io/testing/test_bytes.h"

namespace bwt_test {

using vorn::testing::Bytes;
using vorn::testing::CorpusMember;
using vorn::testing::RandomBytes;

// Word soup with a skewed vocabulary, punctuation and line breaks.
inline Bytes TextBytes(size_t n, std::uint32_t seed) {
  static const char* kWords[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with",
      "be", "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which",
      "but", "have", "an", "had", "they", "you", "were", "their", "one", "all", "we",
      "compression", "archive", "block", "sorting", "transform", "context", "model"};
  constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    const size_t r = rng() % 1000;
    const size_t w = r < 600 ? r % 8 : r < 900 ? r % 24 : r % kCount;
    s += kWords[w];
    const std::uint32_t p = rng() % 20;
    s += p == 0 ? ".\n" : p == 1 ? ", " : " ";
  }
  return Bytes(s.begin(), s.begin() + static_cast<long>(n));
}

// Word soup whose lines come back often enough for long LZP matches.
inline Bytes RepetitiveText(size_t n, std::uint32_t seed) {
  std::vector<Bytes> lines;
  for (std::uint32_t i = 0; i < 40; ++i) lines.push_back(TextBytes(150, seed * 100 + i));
  Bytes out;
  for (std::uint32_t i = 0; out.size() < n; ++i) {
    const Bytes& l = lines[(i * 7 + i / 5) % lines.size()];
    out.insert(out.end(), l.begin(), l.end());
  }
  out.resize(n);
  return out;
}

// Little-endian records with slowly changing fields.
inline Bytes BinaryBytes(size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  std::uint32_t a = 1000, c = 7;
  while (b.size() < n) {
    a += rng() % 17;
    c ^= (rng() % 64 == 0) ? rng() : 0;
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(a >> (8 * i)));
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
    b.push_back(0);
    b.push_back(static_cast<std::uint8_t>(rng() % 3));
  }
  b.resize(n);
  return b;
}

// The transform by sorting every suffix outright (bwt.h's convention):
// U, the primary index, and the place s(i) of every suffix.
struct Naive {
  Bytes u;
  int primary;
  std::vector<int> place;  // place[i] = s(i)
};

inline Naive NaiveBwt(const Bytes& t) {
  const int n = static_cast<int>(t.size());
  std::vector<int> sa(t.size());
  std::iota(sa.begin(), sa.end(), 0);
  std::sort(sa.begin(), sa.end(), [&](int a, int b) {
    return std::lexicographical_compare(t.begin() + a, t.end(), t.begin() + b, t.end());
  });
  Naive r;
  r.place.resize(t.size());
  r.u.push_back(t[n - 1]);
  for (int j = 0; j < n; ++j) {
    r.place[sa[j]] = j;
    if (sa[j] == 0) {
      r.primary = j + 1;
    } else {
      r.u.push_back(t[sa[j] - 1]);
    }
  }
  return r;
}

}  // namespace bwt_test
