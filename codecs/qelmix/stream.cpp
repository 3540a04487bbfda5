// The QMX1 writer and the payload reader: the fold, the code lengths and
// the header around the body coder of the stream's view count.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "base/byte_order.h"
#include "codecs/qelmix/body_instances.h"
#include "codecs/qelmix/code_tree.h"
#include "codecs/qelmix/parts.h"
#include "codecs/qelmix/qelmix.h"
#include "codecs/qelmix/tables.h"
#include "codecs/qelmix/text_fold.h"

namespace qelmix {

namespace {

// The header's bytes up to the view table bits: what a reader bounds the
// model by.
std::vector<u8> HeadOf(const Config& c, u8 flags) {
  // Pushes the header bytes in the order CompressConfig writes them (magic, version, flags, table
  // bits, LZP length, view count, view ids, view table bits), so StreamModelLimit, reading this
  // prefix, sees exactly what a reader of the finished stream will see.
  std::vector<u8> head(kMagic, kMagic + 4);
  head.push_back(kVersion);
  head.push_back(flags);
  head.push_back(static_cast<u8>(c.bits));
  head.push_back(static_cast<u8>(c.lzp));
  head.push_back(static_cast<u8>(c.views.size()));
  head.insert(head.end(), c.views.begin(), c.views.end());
  head.insert(head.end(), c.view_bits.begin(), c.view_bits.end());
  return head;
}

// The reader refuses a model larger than the first kHeadBytes of the header
// imply (or, for a part, than kPartModelLimit), and explicit table sizes can
// ask for more: the widest table then gives up a bit at a time until the
// model fits, so that every stream written is one the reader builds.
// Settings that already fit, the defaults among them, are left as they are.
void FitModel(Config& c, u8 flags) {
  // Pads the view bits with 0 (derived), so every view has an entry that can be lowered below.
  c.view_bits.resize(c.views.size(), 0);
  for (;;) {
    const std::vector<u8> head = HeadOf(c, flags);
    // The head is rebuilt on each pass because the view bits just lowered are among the bytes the
    // limit is computed from.
    const u64 limit =
        c.part ? kPartModelLimit : StreamModelLimit(head.data(), std::min<u64>(head.size(), kHeadBytes));
    if (model_bytes(c) <= limit) return;
    // `widest == views.size()` means no table was found, and starting at 10 only tables above 10
    // bits qualify, since 10 is the smallest explicit size parse_header accepts; once every table
    // is at 10 bits and the model still does not fit, the stream is refused.
    size_t widest = c.views.size();
    int widest_bits = 10;
    for (size_t k = 0; k < c.views.size(); ++k) {
      const int b = view_table_bits(c, k);
      if (b > widest_bits) {
        widest = k;
        widest_bits = b;
      }
    }
    if (widest == c.views.size()) {
      throw std::runtime_error("qelmix: the model does not fit the memory a stream may use");
    }
    // Writes an explicit size, so a derived table becomes explicit. For example, a 24-bit table
    // drops to 23, which halves its `64 << bits` share of model_bytes. Every pass lowers one table
    // by a bit, so the loop ends.
    c.view_bits[widest] = static_cast<u8>(widest_bits - 1);
  }
}

}  // namespace

// The order is: check the views and the tree kind, fold, write the header, fit the model, write
// the code lengths, sizes and side info, then code the body.
std::vector<u8> CompressConfig(const u8* data, u64 n, const Config& settings) {
  Config cfg = settings;
  if (cfg.views.size() > kMaxViews) refuse_views(cfg.views.size());
  const EncodeBody encode = encoder_for(cfg.views.size());
  if (encode == nullptr) refuse_views(cfg.views.size());
  if (cfg.streams != 1 && cfg.tree == 3) {
    throw std::runtime_error("qelmix: per-context code trees need one stream");
  }
  // `work` is what the encoder sees: the folded primer, the fitted view bits and the code lengths.
  // `cfg` keeps the caller's primer, whose length and hash go in the header, matching the unfolded
  // primer that DecompressStream checks before folding.
  Config work = cfg;
  const u8* body = data;
  u64 body_n = n;
  std::vector<u8> folded, side, folded_primer, primer_side;
  bool fold = false;
  // When fold::forward returns false, the data is coded as it is and no fold flag is set.
  if (cfg.fold && fold::forward(data, n, folded, side, true)) {
    fold = true;
    body = folded.data();
    body_n = folded.size();
    // The primer is folded only when the body is. DecompressStream repeats this same call, so both
    // sides derive the same primer, or both keep the raw one if folding it fails.
    if (cfg.primer_len != 0 &&
        fold::forward(cfg.primer, cfg.primer_len, folded_primer, primer_side, true)) {
      work.primer = folded_primer.data();
      work.primer_len = folded_primer.size();
    }
  }

  std::vector<u8> out;
  out.insert(out.end(), kMagic, kMagic + 4);
  out.push_back(kVersion);
  u8 flags = 0;
  if (cfg.apm) flags |= kFlagApm;
  if (fold) flags |= kFlagFold;
  if (cfg.streams == 2) flags |= kFlagTwoStreams;
  if (cfg.tree != 0) flags |= kFlagTree;
  if (cfg.tree == 2) flags |= kFlagAlphabetic;
  if (cfg.statemaps) flags |= kFlagStateMaps;
  if (cfg.tree == 3) flags |= kFlagContextTrees;
  if (cfg.primer_len != 0) flags |= kFlagPrimer;
  FitModel(cfg, flags);
  work.view_bits = cfg.view_bits;
  out.push_back(flags);
  out.push_back(static_cast<u8>(cfg.bits));
  out.push_back(static_cast<u8>(cfg.lzp));
  out.push_back(static_cast<u8>(cfg.views.size()));
  out.insert(out.end(), cfg.views.begin(), cfg.views.end());
  for (size_t k = 0; k < cfg.views.size(); ++k) {
    out.push_back(k < cfg.view_bits.size() ? cfg.view_bits[k] : 0);
  }
  if (cfg.primer_len != 0) {
    // The primer is stored as its length, then that length XOR its FNV-1a hash. DecompressStream
    // recomputes both from the caller's primer.
    vorn::AppendLe64(out, cfg.primer_len);
    vorn::AppendLe64(out, cfg.primer_len ^ Fnv1a64(cfg.primer, cfg.primer_len));
  }
  // Code lengths over the (folded) primer and then the body, one sequence.
  if (cfg.tree == 3) {
    // Counts are indexed by previous byte * 256 + byte, with `prev` starting at 0 and carried from
    // the primer into the body. For example, primer "ab" and body "c" count rows 0/'a', 'a'/'b'
    // and 'b'/'c'.
    std::vector<u64> counts(65536, 0);
    u8 prev = 0;
    for (u64 i = 0; i < work.primer_len; ++i) {
      ++counts[prev * 256 + work.primer[i]];
      prev = work.primer[i];
    }
    for (u64 i = 0; i < body_n; ++i) {
      ++counts[prev * 256 + body[i]];
      prev = body[i];
    }
    // A row never seen writes a single 0 presence byte and keeps length 8 here. parse_header fills
    // absent rows with 8 as well, so encoder and decoder agree.
    work.lengths.assign(65536, 8);
    for (int c = 0; c < 256; ++c) {
      const u64* row = counts.data() + 256 * c;
      if (std::all_of(row, row + 256, [](u64 v) { return v == 0; })) {
        out.push_back(0);
        continue;
      }
      out.push_back(1);
      const std::array<u8, 256> l = alphabetic_lengths(row);
      std::copy(l.begin(), l.end(), work.lengths.begin() + 256 * c);
      out.insert(out.end(), l.begin(), l.end());
    }
  } else if (cfg.tree == 1 || cfg.tree == 2) {
    u64 counts[256] = {};
    for (u64 i = 0; i < work.primer_len; ++i) ++counts[work.primer[i]];
    for (u64 i = 0; i < body_n; ++i) ++counts[body[i]];
    // Tree kind 2 uses alphabetic lengths, kind 1 Huffman. The lengths go both into the header and
    // into `work` for the encoder.
    const std::array<u8, 256> l = cfg.tree == 2 ? alphabetic_lengths(counts) : huffman_lengths(counts);
    work.lengths.assign(l.begin(), l.end());
    out.insert(out.end(), l.begin(), l.end());
  }
  // The raw length is always written. A folded stream adds the folded length, the side length and
  // the side bytes, which DecompressStream passes to fold::inverse.
  vorn::AppendLe64(out, n);
  if (fold) {
    vorn::AppendLe64(out, body_n);
    vorn::AppendLe32(out, static_cast<u32>(side.size()));
    out.insert(out.end(), side.begin(), side.end());
  }
  encode(body, body_n, work, out);
  return out;
}

// Gives the model bound a possibly partial or foreign header allows, never less than
// kPartModelLimit. Fields are clamped rather than refused, because parse_header rejects a bad
// header later.
u64 StreamModelLimit(const u8* head, u64 head_len) {
  constexpr u64 kLimit = kPartModelLimit;
  if (head_len < 9 || std::memcmp(head, kMagic, 4) != 0) return kLimit;
  Config c;
  c.bits = std::clamp<u32>(head[6], 10, 26);
  c.apm = head[5] & kFlagApm;
  c.streams = head[5] & kFlagTwoStreams ? 2 : 1;
  // The view count is capped at kMaxViews, so the loop stays bounded even on a bad byte.
  const u64 n = std::min<u64>(head[8], kMaxViews);
  for (u64 k = 0; k < n; ++k) {
    // An unseen id is taken as the view of the largest default table.
    c.views.push_back(9 + k < head_len ? head[9 + k] : 8);
    // A view table size the prefix does not reach is taken as 16 bits when the table bits are
    // under 17, otherwise as derived (0).
    c.view_bits.push_back(9 + n + k < head_len ? head[9 + n + k] : (c.bits < 17 ? 16 : 0));
  }
  // Clamping to 26 keeps the `64 << bits` shifts in model_bytes bounded.
  for (u8& b : c.view_bits) b = b > 26 ? 26 : b;
  return std::max(kLimit, model_bytes(c));
}

// For a QMXB header, byte 5 is clamped to 2..16 and multiplied by 2^28 bytes. Either way, twice
// the raw size is added.
u64 DecodeMemory(const u8* head, u64 head_len, u64 raw) {
  if (head_len >= 6 && std::memcmp(head, kPartsMagic, 4) == 0) {
    return 2 * raw + std::clamp<u64>(head[5], 2, 16) * (u64{1} << 28);
  }
  return 2 * raw + StreamModelLimit(head, head_len);
}

namespace {

// The model bound is checked before decode builds any tables, and the primer is checked against
// the stored length and hash before it is used.
void DecompressStream(const u8* payload, u64 len, u8* out, u64 out_len, const u8* primer,
                      u64 primer_len, vorn::Progress* progress, u64 model_limit) {
  Config c;
  u64 body_offset = 0;
  const u64 raw = parse_header(payload, len, c, body_offset);
  if (raw != out_len) throw std::runtime_error("qelmix: size mismatch");
  const DecodeBody decode = decoder_for(c.views.size());
  if (decode == nullptr) refuse_views(c.views.size());
  if (model_bytes(c) > model_limit) {
    throw std::runtime_error("qelmix: the header asks for more model memory than a stream may use");
  }
  c.progress = progress;
  if (c.has_primer) {
    if (primer_len == 0) throw std::runtime_error("qelmix: this payload needs its primer");
    // Compares the caller's primer before folding, as CompressConfig hashed it.
    if (primer_len != c.stored_primer_len ||
        (primer_len ^ Fnv1a64(primer, primer_len)) != c.stored_primer_check) {
      throw std::runtime_error("qelmix: not the primer this payload was compressed with");
    }
  } else if (primer_len != 0) {
    throw std::runtime_error("qelmix: this payload was compressed without a primer");
  }
  std::vector<u8> folded_primer, primer_side;
  c.primer = primer;
  c.primer_len = primer_len;
  if (c.fold && primer_len != 0 && fold::forward(primer, primer_len, folded_primer, primer_side, true)) {
    c.primer = folded_primer.data();
    c.primer_len = folded_primer.size();
  }
  const u8* body = payload + body_offset;
  const u64 body_size = len - body_offset;
  if (!c.fold) {
    decode(body, body_size, c, out, out_len);
    return;
  }
  // A folded body decodes into body_len bytes. fold::inverse then rebuilds out_len bytes using the
  // side info, which sits in the payload at side_offset.
  std::vector<u8> unfolded(c.body_len);
  decode(body, body_size, c, unfolded.data(), c.body_len);
  fold::inverse(unfolded.data(), c.body_len, payload + c.side_offset, c.side_len, out, out_len);
}

}  // namespace

void DecompressInto(const u8* payload, u64 len, u8* out, u64 out_len, const u8* primer,
                     u64 primer_len, vorn::Progress* progress) {
  // The tables must exist before any model reads them. call_once makes repeated calls cheap.
  EnsureTables();
  Parts parts;
  if (parse_parts(payload, len, parts)) {
    // The parts writer never takes a primer, so a primer given for a parts payload is refused.
    if (primer_len != 0) throw std::runtime_error("qelmix: this payload was compressed without a primer");
    decompress_parts(payload, len, parts, out, out_len, progress);
    return;
  }
  // The bound comes only from the first kHeadBytes, the same prefix FitModel measured on the
  // writer's side.
  DecompressStream(payload, len, out, out_len, primer, primer_len, progress,
                   StreamModelLimit(payload, std::min(len, kHeadBytes)));
}

void DecompressInto(const u8* payload, u64 len, u8* out, u64 out_len, vorn::Progress* progress) {
  DecompressInto(payload, len, out, out_len, nullptr, 0, progress);
}

// A part of a parts payload: any complete payload but another parts
// payload, which the writer never makes.
void decompress_part(const u8* payload, u64 len, u8* out, u64 out_len, vorn::Progress* progress) {
  // A part that is itself a parts payload is refused. Its model is bounded by the fixed
  // kPartModelLimit, whatever its header says.
  Parts nested;
  if (parse_parts(payload, len, nested)) throw std::runtime_error("qelmix: bad parts header");
  DecompressStream(payload, len, out, out_len, nullptr, 0, progress, kPartModelLimit);
}

u64 DecodedSize(const u8* payload, u64 len) {
  Parts parts;
  // For a parts payload, the decoded size is the sum of the raw sizes of its parts.
  if (parse_parts(payload, len, parts)) {
    u64 sum = 0;
    for (int k = 0; k < parts.count; ++k) sum += parts.raw[k];
    return sum;
  }
  Config c;
  u64 body_offset = 0;
  // For a single stream, parse_header returns the raw length and throws on a truncated or
  // malformed header.
  return parse_header(payload, len, c, body_offset);
}

u64 PrimerSize(const u8* payload, u64 len) {
  Parts parts;
  // Parts payloads never carry a primer, so the answer is 0.
  if (parse_parts(payload, len, parts)) return 0;
  Config c;
  u64 body_offset = 0;
  parse_header(payload, len, c, body_offset);
  return c.has_primer ? c.stored_primer_len : 0;
}

}  // namespace qelmix
