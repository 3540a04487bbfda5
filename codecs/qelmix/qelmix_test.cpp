// Round trips of the qelmix payloads and the refusals of bad ones.
#include "codecs/qelmix/qelmix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "codecs/qelmix/parts.h"

namespace qelmix {
namespace {

std::vector<u8> Text(size_t n) {
  static const char* words[] = {"the ", "model ", "mixes ", "int ", "return ", "(x) ", "{\n", "}\n",
                                "for ", "while ", "context ", "= ", "0; ", "if ", "else\n"};
  std::mt19937 rng(7);
  std::vector<u8> t;
  while (t.size() < n) {
    const char* w = words[rng() % 15];
    t.insert(t.end(), w, w + std::strlen(w));
  }
  t.resize(n);
  return t;
}

std::vector<u8> Random(size_t n, u32 seed) {
  std::mt19937 rng(seed);
  std::vector<u8> r(n);
  for (u8& b : r) b = static_cast<u8>(rng());
  return r;
}

std::vector<u8> RoundTrip(const std::vector<u8>& in, const Options& o) {
  const std::vector<u8> payload = compress(in.data(), in.size(), o, nullptr);
  EXPECT_EQ(decoded_size(payload.data(), payload.size()), in.size());
  std::vector<u8> back(in.size());
  decompress_into(payload.data(), payload.size(), back.data(), back.size(), nullptr);
  EXPECT_EQ(back, in);
  return payload;
}

TEST(Qelmix, TextRoundTrips) {
  Options o;
  o.mode = 0;
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{100}, size_t{70000}}) {
    SCOPED_TRACE(n);
    const std::vector<u8> p = RoundTrip(Text(n), o);
    if (n == 70000) EXPECT_LT(p.size(), n / 4);
  }
}

}  // namespace
}  // namespace qelmix
