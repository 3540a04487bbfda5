// Payload repairs per codec family. Payload layouts are the codecs' own;
// only the fields that guard the data are touched here.
#include "fuzz/codec_families.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/leb128.h"
#include "codecs/qelmix/qelmix.h"
#include "codecs/qelmix/stream_format.h"
#include "engine/codec_registry.h"

namespace vorn::fuzz {

namespace {

void NoFixUp(std::vector<u8>&, u64, u8) {}

u32 Adler(const u8* p, size_t n) {
  uLong a = adler32(0, nullptr, 0);
  while (n != 0) {  // zlib takes uInt lengths
    const uInt piece = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    a = adler32(a, p, piece);
    p += piece;
    n -= piece;
  }
  return static_cast<u32>(a);
}

// A sorb block: 28-byte header (block size, data size, mode, index, data
// Adler-32, payload Adler-32, header Adler-32), then the payload. The data
// checksum needs the decoded bytes, so it stays: every stage runs before it
// is compared.
void SorbFixUp(std::vector<u8>& p, u64 raw, u8 flags) {
  constexpr size_t kHeader = 28;
  if (p.size() < kHeader) return;
  if (flags & kFixSizes) {
    StoreLe32(&p[0], static_cast<u32>(p.size()));
    StoreLe32(&p[4], static_cast<u32>(raw));
  }
  if (flags & kFixChecksums) {
    StoreLe32(&p[20], Adler(p.data() + kHeader, p.size() - kHeader));
    StoreLe32(&p[24], Adler(p.data(), 24));
  }
}

// Table bits a QMX1 header may ask for unless kLargeModels is set: views
// of 2^14 buckets of 64 bytes (1 MiB). The reader's tables grow with the
// header's bits, whatever the block's size: at the writer's 21 bits a
// decode of a few bytes touches hundreds of MiB.
constexpr u8 kSmallTableBits = 14;

// A QMX1 stream carries no checksum; its raw length must equal the block's
// size before anything is decoded, so that is the field repaired. Unless
// kLargeModels is set, the stream's table bits and each view's are capped
// first (a parts payload keeps its parts' headers).
void QelmixFixUp(std::vector<u8>& p, u64 raw, u8 flags) {
  if ((flags & kLargeModels) != kLargeModels && p.size() >= 9 &&
      std::memcmp(p.data(), qelmix::kMagic, 4) == 0) {
    p[6] = std::min(p[6], kSmallTableBits);
    const size_t views = std::min<size_t>(p[8], qelmix::kMaxViews);
    for (size_t k = 0; k < views && 9 + views + k < p.size(); ++k) {
      u8& bits = p[9 + views + k];
      bits = std::min(bits, kSmallTableBits);
    }
  }
  if (!(flags & kFixSizes)) return;
  try {
    qelmix::Config c;
    u64 body_offset = 0;
    qelmix::parse_header(p.data(), p.size(), c, body_offset);
    StoreLe64(&p[c.fold ? c.side_offset - 20 : body_offset - 8], raw);
  } catch (...) {
    // Not a stream header (a parts payload, or damaged): left as it is.
  }
}

// A qelbin stream: "QBIN", version, filter, codec, flags, then varints of
// the input size, the filtered size, the block count and each block's raw
// and packed sizes. The repair states `raw` as both sizes and makes the
// last block take up what the table leaves of raw and of the payload, so
// that a mutated payload reaches the block coders.
void QelbinFixUp(std::vector<u8>& p, u64 raw, u8 flags) {
  if (!(flags & kFixSizes) || p.size() < 8) return;
  size_t pos = 8;
  auto get = [&p, &pos](u64& v) {
    const u8* in = p.data() + pos;
    if (!GetLeb128(in, p.data() + p.size(), &v)) return false;
    pos = static_cast<size_t>(in - p.data());
    return true;
  };
  auto put = [](std::vector<u8>& out, u64 v) { PutLeb128(out, v); };
  u64 input = 0, filtered = 0, count = 0;
  if (!get(input) || !get(filtered) || !get(count) || count == 0 || count > 16) return;
  std::vector<u64> sizes(2 * count);
  for (u64& v : sizes)
    if (!get(v)) return;
  const std::vector<u8> payload(p.begin() + static_cast<std::ptrdiff_t>(pos), p.end());
  u64 raw_left = raw, packed_left = payload.size();
  for (u64 i = 0; i + 1 < count; ++i) {
    sizes[2 * i] = std::min(sizes[2 * i], raw_left);
    sizes[2 * i + 1] = std::min(sizes[2 * i + 1], packed_left);
    raw_left -= sizes[2 * i];
    packed_left -= sizes[2 * i + 1];
  }
  sizes[2 * count - 2] = raw_left;
  sizes[2 * count - 1] = packed_left;
  std::vector<u8> out(p.begin(), p.begin() + 8);
  put(out, raw);
  put(out, raw);
  put(out, count);
  for (u64 v : sizes) put(out, v);
  out.insert(out.end(), payload.begin(), payload.end());
  p.swap(out);
}

// A tcm block header starts with the memory level, which sizes the model's
// tables (up to several GiB at level 11) and nothing else of the format,
// then the algorithm type, where 10 differs from 9 only in the size of the
// network (3 GiB of hashed rows against 768 MiB). The repair keeps the
// level within 0..1 (the levels of the family's variants and their seeds),
// or within 0..6 (the level of the tiers' tcm-t6 and tcm-x6) when all the
// kLargeModels bits are set: a model's set-up grows with the level, and at
// 6 it cost a hundred times a small block's decode. It also turns 10 into
// 9, so that each decode stays affordable; the sizes' own limits are
// unit-tested (codecs/tcm/). The
// symbol count after the header is cut to a few times the decoded size:
// behind a dictionary filter the decoder cannot bound it (the dictionary
// travels in the coded stream), and each symbol of a 13-input model costs
// microseconds under the sanitizers.
void TcmFixUp(std::vector<u8>& p, u64 raw, u8 flags) {
  const u8 levels = (flags & kLargeModels) == kLargeModels ? 7 : 2;
  if (!p.empty()) p[0] = static_cast<u8>(p[0] % levels);
  if (p.size() >= 2 && p[1] == 10) p[1] = 9;
  constexpr u64 kFixedHeaderBytes = 5;
  if (p.size() <= kFixedHeaderBytes) return;
  const u8* at = p.data() + kFixedHeaderBytes;
  const u8* end = p.data() + p.size();
  u64 wmix = 0, length = 0;
  if (!GetLeb128(at, end, &wmix)) return;
  const u8* length_at = at;
  if (!GetLeb128(at, end, &length)) return;
  const u64 cap = 4 * raw + 4096;
  if (length <= cap) return;
  std::vector<u8> out(p.begin(), p.begin() + (length_at - p.data()));
  PutLeb128(out, cap);
  out.insert(out.end(), at, end);
  p.swap(out);
}

// The variants of a table row, without its empty slots.
std::vector<std::string> Variants(const CodecRow& row) {
  std::vector<std::string> names;
  for (const char* name : row.variants) {
    if (name != nullptr) names.push_back(name);
  }
  return names;
}

// qelmix with small tables: the settings the writer varies (mode, code
// tree, state maps, APM, two streams, text fold, LZP length) from `pick`,
// and 10 to 13 table bits.
bool QelmixSmallEncode(const u8* data, u64 n, u8 pick, std::vector<u8>& out) {
  if (n == 0) return false;
  qelmix::Options o;
  o.mode = pick % 3;
  o.bits = 10 + (pick >> 2) % 4;
  o.tree = (pick >> 4) & 3;
  o.streams = o.tree != 3 && (pick & 0x40) ? 2 : 1;
  o.statemaps = pick & 0x08;
  o.sse = pick & 0x80 ? 1 : -1;
  o.fold = pick & 0x02 ? 1 : -1;
  o.lzp = pick & 0x01 ? 8 : 32;
  try {
    const std::vector<u8> payload = qelmix::Compress(data, n, o, nullptr);
    out.insert(out.end(), payload.begin(), payload.end());
    return true;
  } catch (...) {
    return false;
  }
}

// What the fuzz targets add to a codec table row; a codec without an entry
// here is fuzzed with no repair and the default block cap.
CodecFamily FuzzFamily(const CodecRow& row) {
  CodecFamily f{row.id_name, Variants(row), NoFixUp};
  switch (row.id) {
    case CodecId::kSorb:
      f.fix_up = SorbFixUp;
      break;
    case CodecId::kTuck:
      // Guarded only by the archive's CRC. Its parse costs far more per
      // byte than the sorb coders', so its blocks stay small: every path
      // below the 1 MiB sampling interval is reached by 16 KiB.
      f.max_raw = (1 << 14) - 1;
      break;
    case CodecId::kTcm:
      // Guarded only by the archive's CRC; small blocks keep a context-mixing
      // decoder fast. The row's variants are one name per model size at low
      // memory levels: "tcm-max" and "tcm-supermax" take memory level 11
      // (GiB of tables per block), far past a fuzzer's memory; their
      // 13-input model is "tcm-x", their 14-input one is reached by the
      // tcm_block targets.
      f.fix_up = TcmFixUp;
      f.max_raw = (1 << 14) - 1;
      break;
    case CodecId::kQelmix:
      // Each decode builds a model of a few hundred MiB (mostly untouched
      // mappings), so blocks stay small enough for hundreds of runs a second.
      f.fix_up = QelmixFixUp;
      f.max_raw = 4095;
      f.small_encode = QelmixSmallEncode;
      break;
    case CodecId::kQelbin:
      // A context mixer decodes some 2 MB/s: small blocks keep it at
      // hundreds of inputs a second.
      f.fix_up = QelbinFixUp;
      f.max_raw = (1 << 14) - 1;
      break;
    default:
      break;
  }
  return f;
}

}  // namespace

const std::vector<CodecFamily>& Families() {
  static const std::vector<CodecFamily> families = [] {
    std::vector<CodecFamily> out;
    for (const CodecRow& row : BuiltInCodecs().rows()) {
      if (row.make != nullptr) out.push_back(FuzzFamily(row));
    }
    return out;
  }();
  return families;
}

bool CostlyCodec(const std::string& name) {
  const CodecRow* row = BuiltInCodecs().Named(name);
  for (const CodecRow& r : BuiltInCodecs().rows()) {
    if (row == nullptr && name == r.id_name) row = &r;  // a listing's block name
  }
  return row != nullptr && row->costly;
}

void WarmUp(const Codec& encoder, const Codec& decoder) {
  std::vector<u8> sample(4096);
  for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<u8>("warm up "[i % 8]);
  std::vector<u8> coded;
  if (encoder.Encode(sample.data(), sample.size(), BlockHint{}, coded)) {
    std::vector<u8> back(sample.size());
    decoder.Decode(coded.data(), coded.size(), back.data(), back.size(), nullptr);
  }
}

const CodecFamily* FindFamily(const std::string& family) {
  for (const CodecFamily& f : Families()) {
    if (family == f.family) return &f;
  }
  return nullptr;
}

}  // namespace vorn::fuzz
