// The strict JPEG reader behind the JPEG screen. It keeps coefficients only
// for progressive frames (refinement scans need to know which coefficients
// are already non-zero); sequential scans are decoded and dropped.
#include "filters/jpeg_syntax.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "filters/jpeg_icc.h"
#include "filters/jpeg_screen.h"

namespace vorn {
namespace {

using i8 = std::int8_t;
using i16 = std::int16_t;

// Symbols of a DC table must lie below this value, and an AC coefficient's magnitude category plus
// its point shift Al must too (checked in Block).
constexpr int kDcAlphabet = 12;  // DC magnitude categories 0..11
// Caps the coefficient storage of all components together, at 128 bytes (64 i16) per padded block.
// Frame checks the cap for sequential frames as well, although only progressive frames allocate.
constexpr u64 kMaxCoefficientBytes = 1ull << 30;

// Zigzag position -> natural position of the 64 coefficients.
constexpr u8 kNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Canonical Huffman decoding tables, indexed by code length 1 to 16 (index 0 is unused). Decode
// accepts a code of length len once it is at most maxcode[len].
struct Huffman {
  bool defined = false;
  int maxcode[17];  // largest code of each length, -1 when none
  int valptr[17];   // index into values of the first code of each length
  int mincode[17];
  u8 values[256];
};

// Parses one table; false on duplicate values, values out of range, an
// empty table, or lengths that over-fill (or exactly fill) the code space.
bool BuildHuffman(const u8* counts, const u8* values, int total, bool dc, Huffman* h) {
  // Tables passes the sum of the 16 length counts, which can reach 4080. This bound keeps it
  // within values[256].
  if (total < 1 || total > 256) return false;
  std::array<bool, 256> seen{};
  for (int i = 0; i < total; ++i) {
    if (dc && values[i] >= kDcAlphabet) return false;
    if (seen[values[i]]) return false;
    seen[values[i]] = true;
    h->values[i] = values[i];
  }
  // Canonical assignment: each length takes the next `count` consecutive codes, then the code is
  // doubled for the next length. Counts 1 at length 1 and 1 at length 2 give codes 0 and 10 (2);
  // the check below sees 1 < 2 and then 3 < 4.
  int code = 0, index = 0;
  for (int len = 1; len <= 16; ++len) {
    const int count = counts[len - 1];
    h->valptr[len] = index;
    h->mincode[len] = code;
    code += count;
    index += count;
    h->maxcode[len] = count ? code - 1 : -1;
    // The all-ones code of each length is reserved.
    if (code >= (1 << len)) return false;
    code <<= 1;
  }
  h->defined = true;
  return true;
}

// blocks_w and blocks_h count the blocks a single-component scan codes. stride and rows count the
// blocks of whole MCUs an interleaved scan codes, and they size coef.
struct Component {
  u8 id = 0, h = 1, v = 1, quant = 0;
  u64 blocks_w = 0, blocks_h = 0;  // blocks covering the component
  u64 stride = 0, rows = 0;        // blocks covering whole MCUs
  std::vector<i16> coef;           // progressive frames only
  std::array<i8, 64> bit{};        // lowest bit coded per coefficient; -1 none
};

// Reads the entropy-coded bytes of one scan, one bit at a time, up to the
// next marker. Reading past the marker is an error.
class BitReader {
 public:
  // The segment end is located at once, so Bit never reads into the marker that closes the
  // entropy-coded data.
  BitReader(const u8* d, u64 n, u64 pos) : d_(d), n_(n), pos_(pos) { FindEnd(); }
  bool Bit(int* b) {
    if (bits_ == 0) {
      if (pos_ >= end_) return false;
      byte_ = d_[pos_++];
      // FindEnd stops at the first 0xFF followed by a non-zero byte, so any 0xFF before end_ is
      // followed by 0x00.
      if (byte_ == 0xFF) ++pos_;  // the stuffed zero
      bits_ = 8;
    }
    *b = (byte_ >> --bits_) & 1;
    return true;
  }
  // Reads `count` bits, most significant first; a count of 0 yields 0.
  bool Bits(int count, int* v) {
    *v = 0;
    for (int i = 0; i < count; ++i) {
      int b;
      if (!Bit(&b)) return false;
      *v = (*v << 1) | b;
    }
    return true;
  }
  // Bits are added one at a time until the code fits a length's range. With the table above, bits
  // 1 then 0 give code 1 (> maxcode[1] 0), then code 2 (<= maxcode[2] 2), selecting
  // values[valptr[2] + 0]. Lengths with no codes have maxcode -1 and never match.
  bool Decode(const Huffman& h, int* symbol) {
    int code = 0;
    for (int len = 1; len <= 16; ++len) {
      int b;
      if (!Bit(&b)) return false;
      code = (code << 1) | b;
      if (code <= h.maxcode[len]) {
        *symbol = h.values[h.valptr[len] + code - h.mincode[len]];
        return true;
      }
    }
    return false;  // no such code
  }
  // At a restart: the rest of the byte is padding (all ones, as the
  // recompressor's decoder insists); RSTn must follow at once.
  bool Restart(int expected) {
    // The reader must sit exactly at the marker, and that marker must be RST0 to RST7 with the
    // expected number. Decoding then resumes after its two bytes with a fresh end.
    if (!PaddedWithOnes()) return false;
    bits_ = 0;
    if (pos_ != end_ || end_ + 1 >= n_ || d_[end_ + 1] != 0xD0 + expected) return false;
    pos_ = end_ + 2;
    FindEnd();
    return true;
  }
  // After the last block the next marker must start right away.
  bool AtMarker(u64* marker) const {
    // *marker receives the offset of the 0xFF that starts the next marker, and Run continues
    // parsing from there.
    if (!PaddedWithOnes() || pos_ != end_ || end_ + 1 >= n_) return false;
    *marker = end_;
    return true;
  }

 private:
  bool PaddedWithOnes() const {
    // This covers the unread low bits of the current byte: with 3 bits left the mask is 7, and
    // those bits must be 111. With none left the mask is 0, which always passes.
    const int mask = (1 << bits_) - 1;
    return (byte_ & mask) == mask;
  }
  void FindEnd() {
    end_ = pos_;
    while (end_ + 1 < n_ && !(d_[end_] == 0xFF && d_[end_ + 1] != 0)) ++end_;
    // Without a closing marker end_ becomes n_. Bit may still read to the end, but Restart and
    // AtMarker then fail.
    if (end_ + 1 >= n_) end_ = n_;  // no marker: running out is an error
  }
  const u8* d_;
  u64 n_, pos_, end_ = 0;
  int byte_ = 0, bits_ = 0;
};

// JPEG sign extension of an s-bit value, for s >= 1. With s 3, v 2 is below 4 and gives 2 - 8 + 1
// = -5, while v 5 stays 5.
int Extend(int v, int s) { return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v; }

// comp holds indexes into comps_ in frame order; dc and ac hold table ids. ss and se bound the
// spectral band in zigzag order, and ah and al are the successive-approximation bit positions.
struct Scan {
  int count = 0;
  int comp[4];
  int dc[4], ac[4];
  int ss = 0, se = 63, ah = 0, al = 0;
};

// Run walks the marker segments in file order. Frame, table and progression state persist across
// scans, and eobrun_ carries an end-of-band run from block to block within one scan.
class Reader {
 public:
  Reader(const u8* d, u64 n) : d_(d), n_(n) {}
  bool Run();

 private:
  bool Frame(const u8* seg, u64 len, bool progressive);
  bool Tables(const u8* seg, u64 len);
  bool Quant(const u8* seg, u64 len);
  bool ScanHeader(const u8* seg, u64 len, Scan* scan);
  bool ScanData(const Scan& scan, u64* pos);
  bool Block(BitReader& br, const Scan& scan, int k, i16* coef, int* dc_pred);

  const u8* d_;
  u64 n_;
  bool frame_ = false, progressive_ = false, dri_ = false;
  u64 width_ = 0, height_ = 0;
  int hmax_ = 1, vmax_ = 1;
  std::vector<Component> comps_;
  Huffman dc_[4], ac_[4];
  std::array<bool, 4> quant_defined_{}, quant_used_{};
  // Id of the first quantisation table defined; Run only tests that one was defined at all.
  int first_quant_ = -1;
  // 0 means no restart markers are expected.
  u64 restart_ = 0;
  // The number of following blocks still covered by an end-of-band run. It must be 0 at every
  // restart and at the end of a scan.
  u64 eobrun_ = 0;
  int scans_ = 0;
  std::vector<IccChunk> icc_;
};

bool Reader::Frame(const u8* seg, u64 len, bool progressive) {
  // Only one frame is allowed, with 8-bit samples.
  if (frame_ || len < 6 || seg[0] != 8) return false;
  height_ = LoadBe16(seg + 1);
  width_ = LoadBe16(seg + 3);
  const u64 count = seg[5];
  if ((count != 1 && count != 3) || len != 6 + 3 * count) return false;
  // Zero dimensions fail here. With a 1000-byte file and height 100, the width may be at most
  // 5120.
  if (!JpegDimensionsFit(width_, height_, n_)) return false;
  comps_.resize(count);
  for (u64 c = 0; c < count; ++c) {
    Component& k = comps_[c];
    k.id = seg[6 + 3 * c];
    k.h = seg[7 + 3 * c] >> 4;
    k.v = seg[7 + 3 * c] & 15;
    k.quant = seg[8 + 3 * c];
    if (k.h < 1 || k.h > 2 || k.v < 1 || k.v > 2 || k.quant > 3) return false;
    for (u64 o = 0; o < c; ++o) {
      if (comps_[o].id == k.id) return false;
    }
    hmax_ = std::max<int>(hmax_, k.h);
    vmax_ = std::max<int>(vmax_, k.v);
    quant_used_[k.quant] = true;
  }
  // MCUs across, rounded up: width 100 with hmax_ 2 gives (100 + 15) / 16 = 7.
  const u64 mcu_w = (width_ + 8 * hmax_ - 1) / (8 * hmax_);
  const u64 mcu_h = (height_ + 8 * vmax_ - 1) / (8 * vmax_);
  u64 bytes = 0;
  for (Component& k : comps_) {
    // The component's own width, scaled by h/hmax_ and rounded up, then counted in blocks. Width
    // 100 with h 1 and hmax_ 2 gives 50 samples and 7 blocks, while stride is 7 × 1 = 7. With h 2
    // it gives 13 blocks against a stride of 14.
    k.blocks_w = ((width_ * k.h + hmax_ - 1) / hmax_ + 7) / 8;
    k.blocks_h = ((height_ * k.v + vmax_ - 1) / vmax_ + 7) / 8;
    k.stride = mcu_w * k.h;
    k.rows = mcu_h * k.v;
    k.bit.fill(-1);
    bytes += k.stride * k.rows * 128;
  }
  if (bytes > kMaxCoefficientBytes) return false;
  if (progressive) {
    for (Component& k : comps_) k.coef.assign(k.stride * k.rows * 64, 0);
  }
  progressive_ = progressive;
  frame_ = true;
  return true;
}

bool Reader::Tables(const u8* seg, u64 len) {
  u64 at = 0;
  while (at < len) {
    // Each table needs its class/id byte and 16 length counts before any values.
    if (len - at < 17) return false;
    const u8 cls = seg[at] >> 4, id = seg[at] & 15;
    if (cls > 1 || id > 3) return false;
    int total = 0;
    for (int i = 0; i < 16; ++i) total += seg[at + 1 + i];
    if (u64(total) > len - at - 17) return false;
    Huffman& h = cls == 0 ? dc_[id] : ac_[id];
    if (!BuildHuffman(seg + at + 1, seg + at + 17, total, cls == 0, &h)) return false;
    at += 17 + total;
  }
  // An empty segment is refused; a later table with the same class and id replaces the earlier
  // one.
  return len > 0;
}

bool Reader::Quant(const u8* seg, u64 len) {
  u64 at = 0;
  while (at < len) {
    const u8 precision = seg[at] >> 4, id = seg[at] & 15;
    // Precision 0 means 8-bit entries, 1 means 16-bit; a zero entry is refused below.
    if (precision > 1 || id > 3) return false;
    const u64 size = precision ? 128 : 64;
    if (len - at - 1 < size) return false;
    for (u64 i = 0; i < 64; ++i) {
      const u32 q = precision ? LoadBe16(seg + at + 1 + 2 * i) : seg[at + 1 + i];
      if (q == 0) return false;
    }
    if (first_quant_ < 0) first_quant_ = id;
    quant_defined_[id] = true;
    at += 1 + size;
  }
  return len > 0;
}

bool Reader::ScanHeader(const u8* seg, u64 len, Scan* scan) {
  if (!frame_ || len < 1) return false;
  scan->count = seg[0];
  // The length must be exact: the count byte, two bytes per component, then Ss, Se and the Ah/Al
  // byte.
  if (scan->count < 1 || scan->count > 4 || len != 4 + 2 * u64(scan->count)) return false;
  int previous = -1;
  for (int i = 0; i < scan->count; ++i) {
    const u8 id = seg[1 + 2 * i];
    int index = -1;
    for (size_t c = 0; c < comps_.size(); ++c) {
      if (comps_[c].id == id) index = int(c);
    }
    // An unknown id leaves index at -1, so requiring a strictly increasing index also refuses
    // unknown and repeated components.
    if (index <= previous) return false;  // unknown, repeated or out of order
    previous = index;
    scan->comp[i] = index;
    scan->dc[i] = seg[2 + 2 * i] >> 4;
    scan->ac[i] = seg[2 + 2 * i] & 15;
    if (scan->dc[i] > 3 || scan->ac[i] > 3) return false;
  }
  const u8* p = seg + 1 + 2 * scan->count;
  scan->ss = p[0];
  scan->se = p[1];
  scan->ah = p[2] >> 4;
  scan->al = p[2] & 15;
  if (!progressive_) {
    if (scan->ss != 0 || scan->se != 63 || scan->ah != 0 || scan->al != 0) return false;
  } else {
    if (scan->ss > scan->se || scan->se > 63 || scan->al > 13 || scan->ah > 13) return false;
    // In a progressive frame, a DC scan codes only the DC coefficient, and AC scans name one
    // component.
    if (scan->ss == 0 && scan->se != 0) return false;
    if (scan->ss > 0 && scan->count != 1) return false;
  }
  for (int i = 0; i < scan->count; ++i) {
    if (scan->ss == 0 && !dc_[scan->dc[i]].defined) return false;
    if (scan->se > 0 && !ac_[scan->ac[i]].defined) return false;
    // Successive approximation: a band is first coded with Ah 0, then
    // refined one bit at a time; AC bands only after the DC coefficient.
    Component& c = comps_[scan->comp[i]];
    // bit[k] records the Al last coded. Example: a first scan with Al 2 sets 2, and then only Ah
    // 2/Al 1, then Ah 1/Al 0 may follow. A sequential frame likewise codes each component once.
    if (scan->ss > 0 && c.bit[0] < 0) return false;
    for (int k = scan->ss; k <= scan->se; ++k) {
      if (scan->ah == 0 ? c.bit[k] >= 0 : (c.bit[k] != scan->ah || scan->al != scan->ah - 1))
        return false;
      c.bit[k] = i8(scan->al);
    }
  }
  return true;
}

// One block of a first scan (Ah 0) or of a refinement scan; coef may be a
// scratch block for sequential frames.
bool Reader::Block(BitReader& br, const Scan& scan, int k, i16* coef, int* dc_pred) {
  int ss = scan.ss;
  const int se = scan.se, al = scan.al;
  // End-of-band runs longer than one block are legal only in progressive AC scans.
  const bool runs = progressive_ && ss > 0;  // end-of-block runs allowed
  if (ss == 0) {
    if (scan.ah == 0) {
      int s, bits = 0;
      if (!br.Decode(dc_[scan.dc[k]], &s)) return false;
      if (s > 0 && !br.Bits(s, &bits)) return false;
      // DC is coded as a difference from the previous block of the same component in this scan.
      const int value = *dc_pred + (s ? Extend(bits, s) : 0);
      const int shifted = value * (1 << al);
      if (shifted < -32768 || shifted > 32767) return false;
      *dc_pred = value;
      coef[0] = i16(shifted);
    } else {
      int b;
      if (!br.Bit(&b)) return false;
      // A DC refinement is one raw bit placed at position al.
      coef[0] = i16(coef[0] | (b << al));
    }
    ss = 1;
  }
  // DC-only scans end here.
  if (ss > se) return true;

  if (scan.ah == 0) {
    // A block inside a pending run keeps its whole band at zero.
    if (eobrun_ > 0) {
      --eobrun_;
      return true;
    }
    int zero_runs = 0;
    for (int i = ss; i <= se; ++i) {
      int rs;
      if (!br.Decode(ac_[scan.ac[k]], &rs)) return false;
      const int r = rs >> 4, s = rs & 15;
      if (s > 0) {
        i += r;
        // The position after skipping r zeros must stay within the band.
        if (i > se || s + al >= kDcAlphabet) return false;
        int bits;
        if (!br.Bits(s, &bits)) return false;
        coef[kNatural[i]] = i16(Extend(bits, s) * (1 << al));
        zero_runs = 0;
      } else if (r == 15) {
        i += 15;
        // This counts ZRLs (16 zeros each) not followed by a coefficient. A block that ends on
        // them, at an EOB or at the band end, is refused.
        ++zero_runs;
      } else {
        // EOBr covers 2^r blocks plus r extra bits, including this one: r 2 with bits 3 gives 7,
        // leaving 6 for the blocks that follow.
        u64 run = u64{1} << r;
        if (r > 0) {
          int bits;
          if (!runs || !br.Bits(r, &bits)) return false;
          run += u64(bits);
        }
        eobrun_ = run - 1;
        break;
      }
    }
    return zero_runs == 0;
  }

  // Refinement: new coefficients are +-1 << al; those already non-zero
  // get one correction bit each.
  const int p1 = 1 << al, m1 = -(1 << al);
  int i = ss;
  bool zero_run = false;
  if (eobrun_ == 0) {
    for (; i <= se; ++i) {
      int rs;
      if (!br.Decode(ac_[scan.ac[k]], &rs)) return false;
      int r = rs >> 4, s = rs & 15, value = 0;
      if (s) {
        // A refinement scan may only add coefficients of magnitude 1, with a sign bit.
        if (s != 1) return false;
        int b;
        if (!br.Bit(&b)) return false;
        value = b ? p1 : m1;
        zero_run = false;
      } else if (r != 15) {
        u64 run = u64{1} << r;
        if (r > 0) {
          int bits;
          if (!br.Bits(r, &bits)) return false;
          run += u64(bits);
        }
        // The run is not reduced by one here, because this block's remaining non-zero coefficients
        // are still corrected and counted below.
        eobrun_ = run;
        break;
      } else {
        zero_run = true;
      }
      // Walks the band from i. Non-zero coefficients take a correction bit, and zero ones use up
      // r; the walk stops at the zero after r of them, where a new coefficient goes. A ZRL (r 15)
      // therefore passes 16 zeros.
      do {
        i16& c = coef[kNatural[i]];
        if (c != 0) {
          int b;
          if (!br.Bit(&b)) return false;
          // A correction bit moves the magnitude away from zero, and only if that bit is not
          // already set.
          if (b && (c & p1) == 0) c = i16(c >= 0 ? c + p1 : c + m1);
        } else if (--r < 0) {
          break;
        }
        ++i;
      } while (i <= se);
      if (value) {
        // No zero was left in the band for the new coefficient.
        if (i > se) return false;
        coef[kNatural[i]] = i16(value);
      }
    }
  }
  if (zero_run) return false;
  // Blocks in an end-of-band run still receive correction bits for their non-zero coefficients,
  // then use up one block of the run.
  if (eobrun_ > 0) {
    for (; i <= se; ++i) {
      i16& c = coef[kNatural[i]];
      if (c != 0) {
        int b;
        if (!br.Bit(&b)) return false;
        if (b && (c & p1) == 0) c = i16(c >= 0 ? c + p1 : c + m1);
      }
    }
    --eobrun_;
  }
  return true;
}

bool Reader::ScanData(const Scan& scan, u64* pos) {
  BitReader br(d_, n_, *pos);
  eobrun_ = 0;
  // DC predictors are per scan component; they start at 0 and are reset at each restart.
  int dc_pred[4] = {0, 0, 0, 0};
  std::array<i16, 64> scratch;
  // Progressive blocks are addressed in the component's stride grid; sequential blocks decode into
  // zeroed scratch and are then dropped.
  auto block = [&](int k, u64 bx, u64 by) {
    Component& c = comps_[scan.comp[k]];
    i16* coef = scratch.data();
    if (progressive_) {
      coef = c.coef.data() + (by * c.stride + bx) * 64;
    } else {
      scratch.fill(0);
    }
    return Block(br, scan, k, coef, &dc_pred[k]);
  };

  u64 mcus, mcu_w;
  // A single-component scan is non-interleaved: one block per MCU over the component's own blocks,
  // not its padded stride grid.
  if (scan.count == 1) {
    const Component& c = comps_[scan.comp[0]];
    mcu_w = c.blocks_w;
    mcus = c.blocks_w * c.blocks_h;
  } else {
    mcu_w = (width_ + 8 * hmax_ - 1) / (8 * hmax_);
    mcus = mcu_w * ((height_ + 8 * vmax_ - 1) / (8 * vmax_));
  }
  int next_restart = 0;
  for (u64 m = 0; m < mcus; ++m) {
    // A restart comes every restart_ MCUs, numbered RST0 to RST7 cyclically, and no end-of-band
    // run may span it.
    if (restart_ && m > 0 && m % restart_ == 0) {
      if (eobrun_ != 0 || !br.Restart(next_restart)) return false;
      next_restart = (next_restart + 1) & 7;
      std::fill(dc_pred, dc_pred + 4, 0);
    }
    const u64 mx = m % mcu_w, my = m / mcu_w;
    if (scan.count == 1) {
      if (!block(0, mx, my)) return false;
      continue;
    }
    for (int k = 0; k < scan.count; ++k) {
      const Component& c = comps_[scan.comp[k]];
      for (u64 y = 0; y < c.v; ++y) {
        for (u64 x = 0; x < c.h; ++x) {
          if (!block(k, mx * c.h + x, my * c.v + y)) return false;
        }
      }
    }
  }
  // On success pos is moved to the marker after the entropy-coded data.
  return eobrun_ == 0 && br.AtMarker(pos);
}

bool Reader::Run() {
  if (n_ < 4 || d_[0] != 0xFF || d_[1] != 0xD8) return false;
  u64 pos = 2;
  for (;;) {
    // Every step must start at a marker, so fill bytes and stray data are refused.
    if (pos + 2 > n_ || d_[pos] != 0xFF) return false;
    const u8 m = d_[pos + 1];
    pos += 2;
    // EOI ends parsing; whatever follows it is ignored.
    if (m == 0xD9) break;
    if (pos + 2 > n_) return false;
    const u64 len = LoadBe16(d_ + pos);
    if (len < 2 || len > n_ - pos) return false;
    const u8* seg = d_ + pos + 2;
    const u64 body = len - 2;
    // pos passes the segment before dispatch; for SOS, ScanData moves it past the entropy-coded
    // data.
    pos += len;
    switch (m) {
      case 0xC0: case 0xC1: case 0xC2:
        if (!Frame(seg, body, m == 0xC2)) return false;
        break;
      case 0xC4:
        if (!Tables(seg, body)) return false;
        break;
      case 0xDB:
        if (!Quant(seg, body)) return false;
        break;
      case 0xDD:
        if (dri_ || body != 2) return false;  // one restart interval per file
        dri_ = true;
        restart_ = LoadBe16(seg);
        break;
      case 0xDA: {
        Scan scan;
        if (!ScanHeader(seg, body, &scan) || !ScanData(scan, &pos)) return false;
        ++scans_;
        break;
      }
      case 0xFE:
        break;
      case 0xE2:
        // The 12 bytes compared include the terminating NUL; a sequence number and a chunk count
        // follow.
        if (body >= 14 && std::memcmp(seg, "ICC_PROFILE", 12) == 0)
          icc_.push_back({seg[12], seg[13], seg + 14, body - 14});
        break;
      default:
        // Any other marker, such as other frame types or a stray RSTn, is refused.
        if (m >= 0xE0 && m <= 0xEF) break;  // application segments
        return false;
    }
  }
  // At least one frame and one scan are required, and the ICC check is given the component count,
  // which is 1 or 3.
  if (!frame_ || scans_ == 0 || !IccAcceptable(icc_, int(comps_.size()))) return false;
  // Every quantisation table must serve a component, the first one too.
  for (int t = 0; t < 4; ++t) {
    if (quant_used_[t] && !quant_defined_[t]) return false;
    if (quant_defined_[t] && !quant_used_[t]) return false;
  }
  // At least one DQT segment is required.
  return first_quant_ >= 0;
}

}  // namespace

// A fresh Reader is used per call, so no state carries over from one file to the next.
bool JpegSyntaxValid(const u8* data, u64 n) {
  Reader reader(data, n);
  return reader.Run();
}

}  // namespace vorn
