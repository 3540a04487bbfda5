// The fold's gap walk, width search and bit coder, forward and inverse
// side by side so that a review sees both.
#include "codecs/qelmix/text_fold.h"

#include <algorithm>
#include <stdexcept>

#include "codecs/qelmix/tables.h"

namespace qelmix::fold {

namespace {

// Texts longer than this many bytes are first tried on a prefix of this length when the precheck
// is on, so a text that will not qualify is refused early.
constexpr u64 kPrecheckBytes = 1048576;
constexpr u64 kMaxReach = u64{1} << 30;
constexpr int kMinWidth = 16, kMaxWidth = 255;
constexpr u64 kMinBreaks = 64;

inline bool Blank(u8 c) { return c == ' ' || c == 9 || c == 13 || c == 10; }

// Maps how far the next word would reach to one of 17 contexts. Context 16 covers a reach above
// kMaxReach, and otherwise the context is reach minus width clamped to -8..8, plus 8. For example,
// reach 70 at width 72 gives context 6.
inline int Context(u64 reach, int width) {
  if (reach > kMaxReach) return 16;
  const i64 d = std::clamp<i64>(static_cast<i64>(reach) - width, -8, 8);
  return static_cast<int>(d + 8);
}

// Counts of space gaps and soft breaks per context.
struct Model {
  u32 spaces[17] = {};
  u32 breaks[17] = {};
  u32 P(int c) const {
    // Break probability in 1/4096 with half a count of prior on each side, so an unused context
    // gives 2048. For example, 3 breaks and 1 space give 7*4096/10 = 2867.
    const u64 p = (2 * u64{breaks[c]} + 1) * 4096 / (2 * (u64{spaces[c]} + breaks[c]) + 2);
    return static_cast<u32>(std::clamp<u64>(p, 1, 4095));
  }
  void Update(int c, int brk) {
    if (brk) ++breaks[c];
    else ++spaces[c];
    // Halving keeps each context's total near 1024 so the model adapts, and the +1 keeps a nonzero
    // count from dropping to zero.
    if (spaces[c] + breaks[c] > 1023) {
      spaces[c] = (spaces[c] + 1) >> 1;
      breaks[c] = (breaks[c] + 1) >> 1;
    }
  }
};

class BitEncoder {
 public:
  explicit BitEncoder(std::vector<u8>& out) : out_(out) {}
  void Code(int brk, u32 p) {
    // A break takes the lower part [low, mid] and a space takes (mid, high]. The decoder computes
    // the same mid from the same p and must follow the same rule.
    const u32 mid = low_ + ((high_ - low_) >> 12) * p;
    if (brk) high_ = mid;
    else low_ = mid + 1;
    // While low and high share their top byte, that byte is settled, so it is written and both
    // ends shift left.
    while ((low_ ^ high_) <= 0xFFFFFF) {
      out_.push_back(static_cast<u8>(high_ >> 24));
      low_ <<= 8;
      high_ = (high_ << 8) | 0xFF;
    }
  }
  void Finish() {
    // Writes the four bytes of low, which match the four bytes the decoder reads at its start.
    for (int s = 24; s >= 0; s -= 8) out_.push_back(static_cast<u8>(low_ >> s));
  }

 private:
  std::vector<u8>& out_;
  u32 low_ = 0, high_ = 0xFFFFFFFF;
};

class BitDecoder {
 public:
  BitDecoder(const u8* in, u64 n) : in_(in), end_(in + n) {
    for (int k = 0; k < 4; ++k) x_ = (x_ << 8) | Next();
  }
  int Code(u32 p) {
    const u32 mid = low_ + ((high_ - low_) >> 12) * p;
    // Mirrors the encoder: a code value inside [low, mid] means break.
    const int brk = x_ <= mid;
    if (brk) high_ = mid;
    else low_ = mid + 1;
    while ((low_ ^ high_) <= 0xFFFFFF) {
      low_ <<= 8;
      high_ = (high_ << 8) | 0xFF;
      x_ = (x_ << 8) | Next();
    }
    return brk;
  }

 private:
  // Past the end of the side stream the decoder reads zeros.
  u32 Next() { return in_ < end_ ? *in_++ : 0; }
  const u8* in_;
  const u8* end_;
  u32 low_ = 0, high_ = 0xFFFFFFFF, x_ = 0;
};

// Calls gap(position, gap length 1 or 2, soft break, reach) for every word
// gap of the text in order.
template <class Gap>
void ForEachGap(const u8* t, u64 n, bool crlf, Gap&& gap) {
  u64 line_start = 0;
  for (u64 k = 0; k < n; ++k) {
    const u8 c = t[k];
    u64 glen = 0;
    bool brk = false;
    if (c == ' ') {
      glen = 1;
    } else if (!crlf && c == 10) {
      glen = 1;
      brk = true;
    } else if (crlf && c == 13 && k + 1 < n && t[k + 1] == 10) {
      glen = 2;
      brk = true;
    }
    // A gap counts only when non-blank bytes stand on both sides. In "a  b", neither space
    // qualifies.
    if (glen != 0 && k > 0 && !Blank(t[k - 1]) && k + glen < n && !Blank(t[k + glen])) {
      u64 w = 0;
      while (k + glen + w < n && !Blank(t[k + glen + w])) ++w;
      // Reach is the line's length if the next word stayed on this line. For example, a gap at
      // column 10 followed by a 5-byte word gives 10+1+5 = 16. inverse rebuilds the same number as
      // col+w.
      const u64 reach = std::min(k - line_start + 1 + w, kMaxReach);
      gap(k, glen, brk, reach);
    }
    // Columns restart after every LF, hard or soft. In CR LF text the CR counts toward the column.
    if (c == 10) line_start = k + 1;
  }
}

}  // namespace

bool forward(const u8* text, u64 n, std::vector<u8>& folded, std::vector<u8>& side, bool precheck) {
  // The prefix trial runs with the precheck off, so it does not recurse again.
  if (n > kPrecheckBytes && precheck) {
    std::vector<u8> scratch_folded, scratch_side;
    if (!forward(text, kPrecheckBytes, scratch_folded, scratch_side, false)) return false;
  }
  if (n == 0) return false;
  u64 text_bytes = 0, crlf_pairs = 0, lone_lf = 0;
  for (u64 i = 0; i < n; ++i) {
    const u8 c = text[i];
    if ((c >= 0x20 && c <= 0x7E) || c == 9 || c == 10 || c == 13) ++text_bytes;
    if (c == 10) {
      if (i > 0 && text[i - 1] == 13) ++crlf_pairs;
      else ++lone_lf;
    }
  }
  // At least three quarters of the bytes must be printable ASCII, tab, LF or CR.
  if (4 * text_bytes < 3 * n) return false;
  // The line-break form is chosen by majority, and a tie picks LF.
  const bool crlf = crlf_pairs > lone_lf;

  // Gap counts by reach, with every reach above 1023 counted in the last cell.
  std::vector<u64> space_at(1024, 0), break_at(1024, 0);
  u64 soft_breaks = 0;
  ForEachGap(text, n, crlf, [&](u64, u64, bool brk, u64 reach) {
    (brk ? break_at : space_at)[std::min<u64>(reach, 1023)] += 1;
    soft_breaks += brk;
  });
  if (soft_breaks < kMinBreaks) return false;

  int width = kMinWidth;
  u64 best = ~u64{0};
  // Picks the width whose per-context static split costs the fewest bits. The strict < keeps the
  // smallest width on a tie.
  for (int w = kMinWidth; w <= kMaxWidth; ++w) {
    u64 r[17] = {}, q[17] = {};
    for (int l = 0; l < 1024; ++l) {
      const int c = Context(static_cast<u64>(l), w);
      r[c] += space_at[l];
      q[c] += break_at[l];
    }
    u64 cost = 0;
    for (int c = 0; c < 17; ++c) {
      if (r[c] + q[c] == 0) continue;
      const u64 all = Log2Fixed(r[c] + q[c]);
      if (r[c] > 0) cost += r[c] * (all - Log2Fixed(r[c]));
      if (q[c] > 0) cost += q[c] * (all - Log2Fixed(q[c]));
    }
    if (cost < best) {
      best = cost;
      width = w;
    }
  }

  std::vector<u8> coded;
  {
    Model model;
    BitEncoder enc(coded);
    ForEachGap(text, n, crlf, [&](u64, u64, bool brk, u64 reach) {
      const int c = Context(reach, width);
      enc.Code(brk, model.P(c));
      model.Update(c, brk);
    });
    enc.Finish();
  }
  // Refuses the fold unless the coded bits take fewer than 7/16 of a byte per soft break.
  if (16 * coded.size() >= 7 * soft_breaks) return false;

  side.clear();
  side.push_back(static_cast<u8>(width));
  side.push_back(crlf ? 1 : 0);
  side.insert(side.end(), coded.begin(), coded.end());
  folded.clear();
  folded.reserve(n);
  u64 copied = 0;
  // Each soft break, LF or a CR LF pair, becomes one space. The hard breaks and all other bytes
  // are copied as they are.
  ForEachGap(text, n, crlf, [&](u64 k, u64 glen, bool brk, u64) {
    if (!brk) return;
    folded.insert(folded.end(), text + copied, text + k);
    folded.push_back(' ');
    copied = k + glen;
  });
  folded.insert(folded.end(), text + copied, text + n);
  return true;
}

void inverse(const u8* folded, u64 m, const u8* side, u64 side_len, u8* out, u64 out_len) {
  auto fail = [] { throw std::runtime_error("qelmix: the fold does not add up"); };
  if (side_len < 2) fail();
  const int width = side[0];
  const bool crlf = side[1] != 0;
  BitDecoder dec(side + 2, side_len - 2);
  Model model;
  u64 col = 0, o = 0;
  auto put = [&](u8 c) {
    if (o >= out_len) fail();
    out[o++] = c;
  };
  for (u64 i = 0; i < m; ++i) {
    const u8 c = folded[i];
    // The same gap test as ForEachGap, run on the folded text. Each soft break is now a single
    // space between the same two words, so both sides find the same gaps in the same order.
    if (c == ' ' && i > 0 && !Blank(folded[i - 1]) && i + 1 < m && !Blank(folded[i + 1])) {
      col += 1;
      u64 w = 0;
      while (i + 1 + w < m && !Blank(folded[i + 1 + w])) ++w;
      const int ctx = Context(col + w, width);
      const int brk = dec.Code(model.P(ctx));
      model.Update(ctx, brk);
      if (brk) {
        if (crlf) put(13);
        put(10);
        col = 0;
      } else {
        put(' ');
      }
      continue;
    }
    put(c);
    col = c == 10 ? 0 : col + 1;
  }
  // Too few bytes written is also a failure, as is too many in put.
  if (o != out_len) fail();
}

}  // namespace qelmix::fold
