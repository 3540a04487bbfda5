// The coding loops of a QMX1 body, one function template over the number N
// of hashed views; the stream writer and reader pick the instance by the
// stream's view count (body_instances.h says which counts this build has).
//
// One stream: the fused byte coder, the cheap model when the speed
// controller picks it, and the LZP flag; the model may first be primed.
// Two streams: the body's halves coded bit-interleaved by two predictors
// over one Shared, with p() and update().
//
// Throws std::runtime_error, vorn::Cancelled or std::bad_alloc.
#pragma once

#include <vector>

#include "codecs/qelmix/body_instances.h"
#include "codecs/qelmix/predictor.h"
#include "codecs/qelmix/range_coder.h"
#include "codecs/qelmix/stream_format.h"

namespace qelmix {

// Progress and cancellation of one loop: polled before every position with
// the count of bytes coded so far; throws vorn::Cancelled.
class Ticker {
 public:
  explicit Ticker(vorn::Progress* progress) : progress_(progress) {}
  inline void at(u64 count) {
    if (progress_ == nullptr || (count & 0xFFF) != 0) return;
    progress_->ThrowIfStopped();
    if (count - reported_ > 65535) {
      progress_->Add(count - reported_);
      reported_ = count;
    }
  }
  // The last report: the reported total becomes n.
  void finish(u64 n) {
    if (progress_ != nullptr && reported_ < n) {
      progress_->Add(n - reported_);
      reported_ = n;
    }
  }

 private:
  vorn::Progress* progress_;
  u64 reported_ = 0;
};

namespace loop {

// Refuses the settings no loop can code back.
inline void CheckSettings(const Config& c) {
  if (c.streams != 1 && c.primer_len != 0) {
    throw std::runtime_error("qelmix: priming needs the fused one-stream loop");
  }
  if (c.streams != 1 && c.tree == 3) {
    throw std::runtime_error("qelmix: per-context code trees need one stream");
  }
}

// One position of a one-stream body: the LZP flag, then the cheap or the
// full model. Returns the byte.
template <bool Decode, int N, class Coder>
inline int CodePosition(Predictor<N>& pr, Coder& coder, const Config& c, int byte) {
  if (c.lzp > 0 && pr.match.len >= static_cast<u32>(c.lzp) && pr.match.expected != 0) {
    const u32 p = pr.lzp_p(c.lzp);
    const int e = pr.match.expected & 0xFF;
    int flag;
    if constexpr (Decode) {
      flag = coder.decode(p);
    } else {
      flag = byte == e;
      coder.encode(flag, p);
    }
    pr.lzp_update(flag);
    if (flag) {
      pr.byte_end(e);
      return e;
    }
  }
  if (pr.use_fast) return pr.template code_byte_fast<Decode>(coder, byte);
  if (c.statemaps) {
    return pr.trial ? pr.template code_byte<Decode, true, true>(coder, byte)
                    : pr.template code_byte<Decode, true, false>(coder, byte);
  }
  return pr.trial ? pr.template code_byte<Decode, false, true>(coder, byte)
                  : pr.template code_byte<Decode, false, false>(coder, byte);
}

// Runs the primer through the encoding form, into a scratch coder.
template <int N>
void prime(Predictor<N>& pr, const Config& c) {
  if (c.primer_len == 0) return;
  turborc::Encoder<16> scratch(c.primer_len / 2 + 64);
  for (u64 i = 0; i < c.primer_len; ++i) CodePosition<false>(pr, scratch, c, c.primer[i]);
}

// One position of a two-stream body: A's and B's bits in turn, in the
// order p(A), code A, p(B), code B, update(A), update(B).
template <bool Decode, int N, class CoderA, class CoderB>
inline void CodePair(Predictor<N>& a, CoderA& ca, Predictor<N>& b, CoderB& cb, bool has_b,
                     int& byte_a, int& byte_b) {
  u32 code_a = 0, code_b = 0;
  int len_a = 0, len_b = 0;
  if constexpr (!Decode) {
    const Tree& t = a.current_tree();
    code_a = t.code[byte_a];
    len_a = t.len[byte_a];
    if (has_b) {
      code_b = t.code[byte_b];
      len_b = t.len[byte_b];
    }
    if (len_a == 0 || (has_b && len_b == 0)) throw std::runtime_error("qelmix: a byte without a code");
  }
  bool done_a = false, done_b = !has_b;
  int ia = 0, ib = 0;
  while (!done_a || !done_b) {
    int bit_a = -1, bit_b = -1;
    if (!done_a) {
      const u32 p = a.p();
      if constexpr (Decode) {
        bit_a = ca.decode(p);
      } else {
        bit_a = (code_a >> (len_a - 1 - ia)) & 1;
        ca.encode(bit_a, p);
      }
    }
    if (!done_b) {
      const u32 p = b.p();
      if constexpr (Decode) {
        bit_b = cb.decode(p);
      } else {
        bit_b = (code_b >> (len_b - 1 - ib)) & 1;
        cb.encode(bit_b, p);
      }
    }
    if (bit_a >= 0) {
      ++ia;
      const int r = a.update(bit_a);
      if (r >= 0) {
        done_a = true;
        byte_a = r;
      }
    }
    if (bit_b >= 0) {
      ++ib;
      const int r = b.update(bit_b);
      if (r >= 0) {
        done_b = true;
        byte_b = r;
      }
    }
  }
}

}  // namespace loop

template <int N>
void encode_body(const u8* data, u64 n, const Config& c, std::vector<u8>& out) {
  loop::CheckSettings(c);
  Shared shared(c);
  Ticker ticker(c.progress);
  const u64 len_a = c.streams == 2 ? (n + 1) / 2 : n;
  const u64 len_b = n - len_a;
  Predictor<N> a(shared, c, len_a + c.primer_len);
  std::unique_ptr<Predictor<N>> b;
  if (c.streams == 2) b = std::make_unique<Predictor<N>>(shared, c, len_b);
  turborc::Encoder<16> ca(len_a / 2 + 64), cb(len_b / 2 + 64);
  loop::prime(a, c);
  if (c.streams == 2) {
    for (u64 i = 0; i < len_a; ++i) {
      ticker.at(i * 2);
      int byte_a = data[i], byte_b = i < len_b ? data[len_a + i] : 0;
      loop::CodePair<false>(a, ca, *b, cb, i < len_b, byte_a, byte_b);
    }
  } else {
    for (u64 i = 0; i < len_a; ++i) {
      ticker.at(i);
      loop::CodePosition<false>(a, ca, c, data[i]);
    }
  }
  ticker.finish(n);
  ca.finish();
  if (c.streams == 2) {
    cb.finish();
    const u64 la = ca.size();
    for (int k = 0; k < 8; ++k) out.push_back(static_cast<u8>(la >> (8 * k)));
    out.insert(out.end(), ca.data(), ca.data() + ca.size());
    out.insert(out.end(), cb.data(), cb.data() + cb.size());
  } else {
    out.insert(out.end(), ca.data(), ca.data() + ca.size());
  }
}

template <int N>
void decode_body(const u8* body, u64 size, const Config& c, u8* out, u64 n) {
  Shared shared(c);
  Ticker ticker(c.progress);
  const u64 len_a = c.streams == 2 ? (n + 1) / 2 : n;
  const u64 len_b = n - len_a;
  const u8* a_data = body;
  u64 a_size = size;
  const u8* b_data = body + size;
  u64 b_size = 0;
  if (c.streams == 2) {
    if (size < 8) throw std::runtime_error("qelmix: truncated payload");
    u64 la = 0;
    for (int k = 0; k < 8; ++k) la |= u64{body[k]} << (8 * k);
    const u64 rest = size - 8;
    a_data = body + 8;
    a_size = std::min(la, rest);
    b_data = a_data + a_size;
    b_size = rest - a_size;
  }
  loop::CheckSettings(c);
  Predictor<N> a(shared, c, len_a + c.primer_len);
  std::unique_ptr<Predictor<N>> b;
  if (c.streams == 2) b = std::make_unique<Predictor<N>>(shared, c, len_b);
  turborc::Decoder<16> ca(a_data, a_size), cb(b_data, b_size);
  loop::prime(a, c);
  if (c.streams == 2) {
    for (u64 i = 0; i < len_a; ++i) {
      ticker.at(i * 2);
      int byte_a = 0, byte_b = 0;
      loop::CodePair<true>(a, ca, *b, cb, i < len_b, byte_a, byte_b);
      out[i] = static_cast<u8>(byte_a);
      if (i < len_b) out[len_a + i] = static_cast<u8>(byte_b);
    }
  } else {
    for (u64 i = 0; i < len_a; ++i) {
      ticker.at(i);
      out[i] = static_cast<u8>(loop::CodePosition<true>(a, ca, c, 0));
    }
  }
  ticker.finish(n);
}

}  // namespace qelmix
