// The separator flags are coded with a 32-bit carry-less binary coder
// (low/high registers, one byte out whenever their top bytes agree) under
// 17 contexts: how far the line would run past the width W if the
// separator stayed a space, clamped to -8..8.
#include "codecs/tcm/line_wrap_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/leb128.h"

namespace tcm {

namespace {

// Decides how much input is read before the first decision. A block of at most this many data
// bytes is analysed whole.
constexpr u64 kAnalysedBytes = 1048576;
// `Reverse` writes decoded text to the stream in pieces of this size.
constexpr u64 kOutputChunkBytes = 1048576;
// With fewer breaks than this, `Analyze` leaves wrap false. The test with 64 lines has only 63
// breaks and stays off.
constexpr u32 kMinBreaks = 64;
// Line lengths of 1023 or more share the last histogram slot.
constexpr u32 kHistogramSlots = 1024;
constexpr u32 kContexts = 17;

inline bool IsWhite(u8 c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// d is the line length minus the width, with the length capped at 2^30 so the signed difference
// stays in range. For example, width 72 and length 70 give d = -2 and context 6, while length 100
// gives context 16.
u32 Context(u64 line_length, u32 width) {
  const i64 d = static_cast<i64>(std::min<u64>(line_length, u64{1} << 30)) - width;
  if (d < -8) return 0;
  if (d > 8) return 16;
  return static_cast<u32>(d + 8);
}

// The break/space model shared by both directions.
class FlagModel {
 public:
  // Gives the break probability on a 4096 scale with half-count smoothing, for example 2048 with
  // no counts and 4096/8 = 512 after three spaces. The clamp to 1..4095 keeps both outcomes
  // codable.
  u32 P(u32 ctx) const {
    const u64 c0 = c0_[ctx], c1 = c1_[ctx];
    const u64 p = (2 * c1 + 1) * 4096 / (2 * (c0 + c1) + 2);
    return static_cast<u32>(std::clamp<u64>(p, 1, 4095));
  }
  void Update(u32 ctx, bool is_break) {
    (is_break ? c1_ : c0_)[ctx] += 1;
    // Once a context has seen more than 1023 flags, both counts halve (rounding up), so the counts
    // stay bounded and the model keeps adapting.
    if (c0_[ctx] + c1_[ctx] > 1023) {
      c0_[ctx] = (c0_[ctx] + 1) >> 1;
      c1_[ctx] = (c1_[ctx] + 1) >> 1;
    }
  }

 private:
  u32 c0_[kContexts] = {};
  u32 c1_[kContexts] = {};
};

class FlagEncoder {
 public:
  explicit FlagEncoder(std::vector<u8>* out) : out_(out) {}
  // Splits [low, high] at mid in proportion to p/4096, with a break taking the lower part. Each
  // time the top bytes of low and high agree, that byte is settled and shifted out.
  void Code(bool is_break, u32 p) {
    const u32 mid = low_ + ((high_ - low_) >> 12) * p;
    if (is_break) {
      high_ = mid;
    } else {
      low_ = mid + 1;
    }
    while (((low_ ^ high_) & 0xFF000000u) == 0) {
      out_->push_back(static_cast<u8>(high_ >> 24));
      low_ <<= 8;
      high_ = (high_ << 8) | 255;
    }
  }
  // Writes all four bytes of low, so the decoder's preloaded value ends inside the final interval.
  void Finish() {
    for (int shift = 24; shift >= 0; shift -= 8) out_->push_back(static_cast<u8>(low_ >> shift));
  }

 private:
  std::vector<u8>* out_;
  u32 low_ = 0;
  u32 high_ = 0xFFFFFFFFu;
};

class FlagDecoder {
 public:
  // Preloads four bytes. `Next` yields 0 past the end, so a short or empty flag stream still
  // decodes without reading out of range.
  FlagDecoder(const u8* p, u64 n) : p_(p), end_(p + n) {
    for (int i = 0; i < 4; ++i) x_ = (x_ << 8) | Next();
  }
  // Mirrors `FlagEncoder::Code` step for step: the same mid, break when x ≤ mid, and the same
  // renormalisation. Both sides must therefore query and update the model in the same order.
  bool Code(u32 p) {
    const u32 mid = low_ + ((high_ - low_) >> 12) * p;
    const bool is_break = x_ <= mid;
    if (is_break) {
      high_ = mid;
    } else {
      low_ = mid + 1;
    }
    while (((low_ ^ high_) & 0xFF000000u) == 0) {
      low_ <<= 8;
      high_ = (high_ << 8) | 255;
      x_ = (x_ << 8) | Next();
    }
    return is_break;
  }

 private:
  u32 Next() { return p_ < end_ ? *p_++ : 0; }
  const u8* p_;
  const u8* end_;
  u32 low_ = 0;
  u32 high_ = 0xFFFFFFFFu;
  u32 x_ = 0;
};

// One separator of the original text.
struct Separator {
  // pos is the first byte of the separator in the original text.
  u64 pos;
  u32 length;   // 1, or 2 for CR LF
  bool is_break;
  // Columns from the line start through the separator plus the following word, which is the length
  // the line would reach if the separator stayed a space.
  u64 line_length;
};

// Calls visit(separator) for each separator of data in order.
template <class Visit>
void ForEachSeparator(const u8* data, u64 n, bool crlf, Visit visit) {
  // A separator lies between two non-white bytes. It is a single space, a LF in LF mode, or CR LF
  // in CR LF mode. For example, "hello world" gives one space at 5 with line length 6 + 5 = 11. In
  // CR LF mode a lone LF is no separator but still starts a new line.
  u64 line_start = 0;
  for (u64 k = 0; k < n; ++k) {
    const u8 c = data[k];
    if (k > 0 && !IsWhite(data[k - 1])) {
      u32 length = 0;
      bool is_break = false;
      if (c == ' ' && k + 1 < n && !IsWhite(data[k + 1])) {
        length = 1;
      } else if (!crlf && c == '\n' && k + 1 < n && !IsWhite(data[k + 1])) {
        length = 1;
        is_break = true;
      } else if (crlf && c == '\r' && k + 2 < n && data[k + 1] == '\n' && !IsWhite(data[k + 2])) {
        length = 2;
        is_break = true;
      }
      if (length != 0) {
        u64 word = 0;
        while (k + length + word < n && !IsWhite(data[k + length + word])) ++word;
        visit(Separator{k, length, is_break, (k + 1 - line_start) + word});
        if (length == 2) {
          // The LF of a CR LF is consumed here, and the next line starts after it.
          line_start = k + 2;
          ++k;
          continue;
        }
      }
    }
    if (c == '\n') line_start = k + 1;
  }
}

}  // namespace

// Picks CR LF mode when more LFs follow a CR than stand alone. Only text in which at least 3/4 of
// the bytes are tab, LF, CR or printable ASCII is analysed further. Empty input returns with wrap
// false.
LineWrapFilter::Analysis LineWrapFilter::Analyze(const u8* data, u64 n) {
  Analysis a;
  u64 lf_after_cr = 0, lf_alone = 0, texty = 0;
  for (u64 i = 0; i < n; ++i) {
    const u8 c = data[i];
    if (c == '\n') (i > 0 && data[i - 1] == '\r' ? lf_after_cr : lf_alone) += 1;
    if (c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126)) ++texty;
  }
  a.crlf = lf_after_cr > lf_alone;
  if (n == 0 || 4 * texty < 3 * n) return a;

  std::vector<u64> spaces(kHistogramSlots), breaks(kHistogramSlots);
  ForEachSeparator(data, n, a.crlf, [&](const Separator& s) {
    const u64 slot = std::min<u64>(s.line_length, kHistogramSlots - 1);
    (s.is_break ? breaks : spaces)[slot] += 1;
    a.breaks += s.is_break;
    a.separators += 1;
  });
  if (a.breaks < kMinBreaks) return a;

  // Tries every width from 16 to 255 and keeps the one with the lowest static cost. Because the
  // comparison is strict, ties keep the smaller width.
  double best = 1e300;
  for (u32 w = 16; w <= 255; ++w) {
    u64 s[kContexts] = {}, k[kContexts] = {};
    for (u32 x = 0; x < kHistogramSlots; ++x) {
      const u32 b = static_cast<u32>(std::clamp<i64>(static_cast<i64>(x) - w, -8, 8) + 8);
      s[b] += spaces[x];
      k[b] += breaks[x];
    }
    double cost = 0;
    for (u32 b = 0; b < kContexts; ++b) {
      const double total = static_cast<double>(s[b] + k[b]);
      // The cost is the bit count of an ideal static coder for each context's space/break counts.
      if (s[b] != 0) cost += -static_cast<double>(s[b]) * std::log2(static_cast<double>(s[b]) / total);
      if (k[b] != 0) cost += -static_cast<double>(k[b]) * std::log2(static_cast<double>(k[b]) / total);
    }
    if (cost < best) {
      best = cost;
      a.width = w;
    }
  }

  // The chosen width is then checked by actually coding the flags with the same adaptive model
  // that `Reverse` replays.
  FlagModel model;
  FlagEncoder coder(&a.flags);
  ForEachSeparator(data, n, a.crlf, [&](const Separator& s) {
    const u32 ctx = Context(s.line_length, a.width);
    coder.Code(s.is_break, model.P(ctx));
    model.Update(ctx, s.is_break);
  });
  coder.Finish();
  // Wrapping pays if the flags cost under 3.5 bits per break. For example, 1000 breaks allow at
  // most 437 flag bytes.
  a.wrap = 8.0 * static_cast<double>(a.flags.size()) < 3.5 * static_cast<double>(a.breaks);
  return a;
}

// Appends 64 KiB pieces until v holds at least n bytes or the source runs dry, so v may end up to
// one piece past n. Note that n counts the mode byte.
void LineWrapFilter::ReadSource(std::vector<u8>* v, u64 n) {
  constexpr u64 kPiece = 65536;
  while (v->size() < n) {
    const size_t old = v->size();
    v->resize(old + kPiece);
    const u64 got = stream_->read(v->data() + old, kPiece);
    v->resize(old + got);
    if (got == 0) break;
  }
}

void LineWrapFilter::BuildOn(const std::vector<u8>& block, const Analysis& a) {
  // block[0] is the placeholder mode byte, so it is skipped.
  const u8* data = block.data() + 1;
  const u64 n = block.size() - 1;
  out_.clear();
  out_.reserve(n + a.flags.size() + 16);
  out_.push_back(1);
  out_.push_back(static_cast<u8>(a.width));
  out_.push_back(a.crlf ? 1 : 0);
  vorn::PutLeb128(out_, a.flags.size());
  out_.insert(out_.end(), a.flags.begin(), a.flags.end());
  u64 copied = 0;
  ForEachSeparator(data, n, a.crlf, [&](const Separator& s) {
    // Each separator becomes one space, so a CR LF break loses two bytes to one. The folded text
    // still has a space between two non-white bytes at exactly these places, which is how
    // `Reverse` finds them.
    out_.insert(out_.end(), data + copied, data + s.pos);
    out_.push_back(' ');
    copied = s.pos + s.length;
  });
  out_.insert(out_.end(), data + copied, data + n);
  Note(notes_, "line wrap: on, width " + std::to_string(a.width) + ", " + std::to_string(a.breaks) +
                   " line breaks folded (" + std::to_string(a.separators) + " separators), flags " +
                   std::to_string(a.flags.size()) + " B");
}

void LineWrapFilter::PrepareForward() {
  prepared_ = true;
  std::vector<u8> block(1, 0);  // the off mode byte, then the data
  // The whole input is in `block`: wrapped if its breaks say so, else as it is.
  auto code_whole = [&] {
    const Analysis a = Analyze(block.data() + 1, block.size() - 1);
    if (a.wrap) {
      BuildOn(block, a);
    } else {
      Note(notes_, "line wrap: off (" + std::to_string(a.breaks) + " candidate line breaks)");
      out_ = std::move(block);
    }
  };
  // Reading two bytes beyond the limit (the mode byte plus one) shows whether the input exceeds
  // the analysed size.
  ReadSource(&block, kAnalysedBytes + 2);
  if (block.size() - 1 <= kAnalysedBytes) {
    code_whole();
    return;
  }
  // Only the prefix read so far is analysed here. If it refuses, that prefix goes out behind mode
  // 0 and the rest streams straight from the source.
  const Analysis a = Analyze(block.data() + 1, block.size() - 1);
  if (!a.wrap) {
    Note(notes_, "line wrap: off (" + std::to_string(a.breaks) +
                     " candidate line breaks in the first " + std::to_string(kAnalysedBytes) + " B)");
    out_ = std::move(block);
    pass_through_ = true;
    return;
  }
  // A limit within 2 of the u64 maximum counts as unlimited, so the limit + 2 below cannot
  // overflow.
  const bool unlimited = segment_limit_ > ~u64{0} - 2;
  // `code_whole` then analyses the entire block again, because the prefix analysis only decided
  // whether reading on was worthwhile.
  ReadSource(&block, unlimited ? ~u64{0} : segment_limit_ + 2);
  if (unlimited || block.size() - 1 <= segment_limit_) {
    code_whole();
    return;
  }
  Note(notes_, "line wrap: off (segment over " + std::to_string(segment_limit_) + " B)");
  out_ = std::move(block);
  pass_through_ = true;
}

int LineWrapFilter::get() {
  if (!prepared_) PrepareForward();
  // delivered_ counts every byte handed out, and `tell` reports it.
  if (pos_ < out_.size()) {
    ++delivered_;
    return out_[pos_++];
  }
  if (!pass_through_) return -1;
  const int c = stream_->get();
  if (c >= 0) ++delivered_;
  return c;
}

u64 LineWrapFilter::read(u8* dst, u64 n) {
  if (!prepared_) PrepareForward();
  // Held bytes come first; the source is read directly only in pass-through, otherwise read
  // returns short at the end.
  u64 copied = std::min<u64>(n, out_.size() - pos_);
  if (copied != 0) std::memcpy(dst, out_.data() + pos_, copied);
  pos_ += copied;
  if (pass_through_) {
    while (copied < n) {
      const u64 got = stream_->read(dst + copied, n - copied);
      if (got == 0) break;
      copied += got;
    }
  }
  delivered_ += copied;
  return copied;
}

void LineWrapFilter::put(int c) {
  if (pass_through_) {
    stream_->put(c);
  } else if (in_.empty() && (c & 0xFF) == 0) {
    pass_through_ = true;
  } else {
    in_.push_back(static_cast<u8>(c));
  }
}

void LineWrapFilter::write(const u8* src, u64 n) {
  if (n == 0) return;
  if (pass_through_) {
    stream_->write(src, n);
  } else if (in_.empty() && src[0] == 0) {
    pass_through_ = true;
    if (n > 1) stream_->write(src + 1, n - 1);
  } else {
    in_.insert(in_.end(), src, src + n);
  }
}

void LineWrapFilter::flush() {
  // The guard keeps a second flush from decoding in_ again.
  if (flushed_) return;
  flushed_ = true;
  Reverse();
}

void LineWrapFilter::Reverse() {
  if (pass_through_ || in_.empty()) return;
  if (in_[0] == 0) {
    stream_->write(in_.data() + 1, in_.size() - 1);
    return;
  }
  // At least the mode, width, CR LF flag and one length byte must be present.
  TCM_CHECK(in_.size() >= 4);
  const u32 width = in_[1];
  const bool crlf = in_[2] != 0;
  const u8* p = in_.data() + 3;
  u64 flag_bytes = 0;
  if (!vorn::GetLeb128(p, in_.data() + in_.size(), &flag_bytes)) CheckFailed("p < in_.size()");
  const u64 flags_at = static_cast<u64>(p - in_.data());
  // The flag length must fit in what remains; the folded text is everything after the flags.
  if (flag_bytes > in_.size() - flags_at) CheckFailed("p + len <= in_.size()");
  const u8* text = p + flag_bytes;
  const u64 n = in_.size() - flags_at - flag_bytes;

  FlagModel model;
  FlagDecoder coder(p, flag_bytes);
  std::vector<u8> out;
  // Reserves n plus a sixteenth for restored CRs, capped because output is written out at each
  // chunk.
  out.reserve(std::min<u64>(n + n / 16, kOutputChunkBytes + 2));
  u64 column = 0;
  for (u64 i = 0; i < n; ++i) {
    const u8 c = text[i];
    // The same test as the encoder's space rule, applied to folded text. The context uses column +
    // 1 + word, which matches line_length in `ForEachSeparator`.
    if (c == ' ' && i > 0 && !IsWhite(text[i - 1]) && i + 1 < n && !IsWhite(text[i + 1])) {
      u64 word = 0;
      while (i + 1 + word < n && !IsWhite(text[i + 1 + word])) ++word;
      const u32 ctx = Context(column + 1 + word, width);
      const bool is_break = coder.Code(model.P(ctx));
      model.Update(ctx, is_break);
      if (is_break) {
        if (crlf) out.push_back('\r');
        out.push_back('\n');
        column = 0;
      } else {
        out.push_back(' ');
        ++column;
      }
      continue;
    }
    out.push_back(c);
    // column counts bytes since the last LF or restored break, just as line_start does on the
    // encoding side.
    column = c == '\n' ? 0 : column + 1;
    if (out.size() >= kOutputChunkBytes) {
      stream_->write(out.data(), out.size());
      out.clear();
    }
  }
  stream_->write(out.data(), out.size());
}

}  // namespace tcm
