// Test inputs and memory streams for the tests of the tcm coders that no
// codec drives: generated data of several shapes, files of the shared
// corpus, a seekable memory stream and a stream that fails on purpose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/tcm/compressor.h"
#include "codecs/tcm/testing/seekable_reader.h"
#include "codecs/tcm/testing/tcm_test_util.h"

namespace dormant_test {

using tcm_test::Bytes;
using tcm_test::CorpusMember;
using tcm_test::RandomBytes;

// Word soup with a skewed vocabulary and line breaks.
inline Bytes TextBytes(size_t n, std::uint32_t seed) {
  static const char* kWords[] = {"the",   "of",    "and",     "to",      "in",     "a",
                                 "is",    "that",  "for",     "it",      "as",     "was",
                                 "with",  "be",    "by",      "on",      "not",    "he",
                                 "this",  "are",   "or",      "his",     "from",   "at",
                                 "which", "coder", "context", "archive", "history"};
  constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    const size_t r = rng() % 1000;
    s += kWords[r < 600 ? r % 8 : r % kCount];
    const std::uint32_t p = rng() % 20;
    s += p == 0 ? ".\n" : p == 1 ? ", " : " ";
  }
  return Bytes(s.begin(), s.begin() + static_cast<long>(n));
}

// One short pattern over and over.
inline Bytes Repetitive(size_t n) {
  static const char kPattern[] = "abcabcabd-0123456789-";
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(kPattern[i % 21]);
  return b;
}

// Decodes `coded` with `coder`, asking for `size` bytes, into *out; false
// with the failure's message when the coder refuses the stream (*out then
// holds what came before). *consumed: where the coded stream stands after
// a decode.
inline bool Decode(tcm::Compressor& coder, const Bytes& coded, tcm::u64 size, Bytes* out,
                   std::string* error, tcm::u64* consumed = nullptr) {
  tcm_test::SeekableReader source(coded);
  out->clear();
  tcm::WriteVectorStream sink(out);
  try {
    coder.decompress(&source, &sink, size);
  } catch (const tcm::Failure& e) {
    *error = e.what();
    return false;
  }
  if (consumed != nullptr) *consumed = source.tell();
  return true;
}

// Takes `limit` bytes, then refuses every write as a full disk would.
class FailingSink final : public tcm::WriteStream {
 public:
  explicit FailingSink(tcm::u64 limit) : limit_(limit) {}
  tcm::u64 tell() const override { return count_; }
  void put(int c) override {
    const tcm::u8 b = static_cast<tcm::u8>(c);
    write(&b, 1);
  }
  void write(const tcm::u8*, tcm::u64 n) override {
    if (n > limit_ - count_) throw tcm::Failure("cannot write output");
    count_ += n;
  }

 private:
  tcm::u64 limit_;
  tcm::u64 count_ = 0;
};

}  // namespace dormant_test
