// Drives a Predictor over a buffer the way a coder would, for the tests and
// the benchmark tool: a small context model supplies what Begin asks for
// (the last four bytes, an expected byte from a match model, a bracket
// class, a line-length bucket, the word length), and End gets the byte's
// cost in 1/256 bit from the twelve-bit probabilities of its eight bits.
//
// Header-only so that the layer library carries no test code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nn/numerics.h"
#include "nn/predictor.h"

namespace nn::testing {

struct FeedStats {
  double bits = 0;           // ideal code length of the bytes, in bits
  std::uint64_t bytes = 0;
  std::uint64_t cost256 = 0; // sum of the costs handed to End
};

class Feeder {
 public:
  explicit Feeder(Predictor& p) : p_(p), table_(1 << 16, 0) {}

  // Codes data[0..n) through the predictor. before(i) runs before Begin
  // and on_byte(i, byte) between Begin and End of each byte (for reading
  // predictions).
  template <class Before, class OnByte>
  FeedStats Feed(const std::uint8_t* data, std::size_t n, Before before, OnByte on_byte) {
    FeedStats st;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned y = data[i];
      before(i);
      p_.Begin(last4_, match_len_ ? data[match_ptr_] : 0, match_len_, BracketClass(),
               LineBucket(), std::min(word_len_, 255u));
      on_byte(i, y);
      unsigned cost = 0;
      for (int d = 0; d < kTreeDepth; ++d) {
        const unsigned node = (y + 256) >> (8 - d);
        const unsigned bit = (y >> (7 - d)) & 1;
        const float p1 = Sigmoid(p_.NodeLogit(node));
        const double pb = bit ? p1 : 1.0 - static_cast<double>(p1);
        st.bits -= std::log2(std::max(pb, 1e-12));
        int q = static_cast<int>(p1 * 4096.0f + 0.5f);
        q = std::clamp(q, 1, 4095);
        cost += static_cast<unsigned>(Cost256(bit ? q : 4096 - q));
      }
      st.cost256 += cost;
      p_.End(y, cost);
      Update(data, i);
    }
    st.bytes = n;
    return st;
  }

  template <class OnByte>
  FeedStats Feed(const std::uint8_t* data, std::size_t n, OnByte on_byte) {
    return Feed(data, n, [](std::size_t) {}, on_byte);
  }

  FeedStats Feed(const std::uint8_t* data, std::size_t n) {
    return Feed(data, n, [](std::size_t) {}, [](std::size_t, unsigned) {});
  }

 private:
  static bool IsWordByte(unsigned c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 128;
  }

  unsigned BracketClass() const {
    if (brackets_.empty()) return 0;
    const unsigned top = brackets_.back();
    if (top == '(') return 1;
    if (top == '[' || top == '{') return 2;
    return 3;
  }

  unsigned LineBucket() const {
    const unsigned n = line_len_;
    if (n < 4) return n;
    if (n < 8) return 4;
    if (n < 16) return 5;
    if (n < 32) return 6;
    if (n < 64) return 7;
    return 8;
  }

  // After byte i: the match model, the word, the line and the brackets.
  void Update(const std::uint8_t* data, std::size_t i) {
    const unsigned c = data[i];
    last4_ = (last4_ << 8) | c;
    if (match_len_ > 0 && data[match_ptr_] == c) {
      ++match_len_;
      ++match_ptr_;
    } else {
      match_len_ = 0;
    }
    if (i >= 3) {
      const std::uint32_t h = (last4_ * 2654435761u) >> 16;
      if (match_len_ == 0 && table_[h] != 0) {
        match_ptr_ = table_[h];
        // Length of the match ending at i, up to 32 bytes back.
        unsigned len = 0;
        while (len < 32 && len < match_ptr_ && data[match_ptr_ - 1 - len] == data[i - len]) ++len;
        match_len_ = len;
      }
      table_[h] = static_cast<std::uint32_t>(i + 1);
    }
    word_len_ = IsWordByte(c) ? word_len_ + 1 : 0;
    line_len_ = c == '\n' ? 0 : line_len_ + 1;
    if (c == '(' || c == '[' || c == '{' || c == '<') {
      if (brackets_.size() < 64) brackets_.push_back(c);
    } else if ((c == ')' || c == ']' || c == '}' || c == '>') && !brackets_.empty()) {
      brackets_.pop_back();
    }
  }

  Predictor& p_;
  std::vector<std::uint32_t> table_;
  std::vector<unsigned> brackets_;
  std::uint32_t last4_ = 0;
  std::uint32_t match_ptr_ = 0;
  unsigned match_len_ = 0;
  unsigned word_len_ = 0;
  unsigned line_len_ = 0;
};

}  // namespace nn::testing
