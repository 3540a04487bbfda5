#include "deflate/deflate_rebuild.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/byte_order.h"
#include "deflate/deflate_blocks.h"

namespace vorn {

namespace {

constexpr u32 kMaxZlibChunk = std::numeric_limits<u32>::max();
constexpr u64 kRedeflateChunk = 65536;
constexpr u64 kMatchChunk = 1024;
// Deflate cannot expand data by more than this factor (a 258-byte match
// costs at least one bit): the inflate buffer is never sized beyond what
// the input could possibly hold, whatever a container header claims.
constexpr u64 kMaxDeflateRatio = 1032;
constexpr u64 kMinInflateBuffer = 4096;

// Closes the inflater or deflater on every way out.
struct InflateGuard {
  z_stream* z;
  ~InflateGuard() { inflateEnd(z); }
};
struct DeflateGuard {
  z_stream* z;
  ~DeflateGuard() { deflateEnd(z); }
};

// The two bytes at p are a zlib header of a deflate stream with a window of
// at most 32 KiB and no preset dictionary.
bool ValidZlibHeader(const u8* p) {
  return (p[0] & 0x0F) == 8 && (p[0] & 0x80) == 0 && LoadBe16(p) % 31 == 0 &&
         (p[1] & 0x20) == 0;
}

bool Deflate(const u8* raw, u64 raw_len, DeflateParams params, const DeflateSink& sink,
             u64 chunk) {
  if (raw_len > kMaxInflated) return false;
  z_stream z{};
  const int window = params.zlib ? params.windowBits : -static_cast<int>(params.windowBits);
  if (deflateInit2(&z, params.level, Z_DEFLATED, window, params.memLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  DeflateGuard guard{&z};
  std::vector<u8> buffer(chunk);
  z.next_in = const_cast<Bytef*>(raw);
  z.avail_in = static_cast<uInt>(raw_len);
  for (;;) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(chunk);
    const int ret = deflate(&z, z.avail_in != 0 ? Z_NO_FLUSH : Z_FINISH);
    const u64 produced = chunk - z.avail_out;
    if (produced != 0 && !sink(buffer.data(), produced)) return false;
    if (ret == Z_STREAM_END) return true;
    if (ret != Z_OK && ret != Z_BUF_ERROR) return false;
  }
}

// ---------------------------------------------------------------- zlib's rules

// What the blocks of a stream say about the zlib settings that could have
// made it. Every rule holds for all of zlib 1.2.13's output at levels 1 to
// 9 with the default strategy, so a candidate ruled out here could never
// have matched: trying fewer candidates changes no result, only the time a
// stream that zlib did not make costs.
struct ZlibRules {
  bool any = true;              // false: no zlib candidate can match
  u32 max_distance = 0;         // zlib keeps references within window - 262
  bool far_length3 = false;     // length-3 references beyond 4096: levels 1-3 only
  u32 full_block_tokens = 0;    // tokens of the non-final Huffman blocks; 0: none seen
};

constexpr u32 kMinLookahead = 262;  // zlib's MIN_LOOKAHEAD
constexpr u32 kTooFar = 4096;       // zlib's TOO_FAR

class NullOutput : public inflex::OutputStream {
 public:
  size_t write(const unsigned char*, size_t size) override { return size; }
};

ZlibRules ReadZlibRules(const u8* comp, u64 comp_len, bool zlib) {
  ZlibRules r;
  if (zlib) {
    if (comp_len < 2) return r;
    comp += 2;
    comp_len -= 2;
  }
  inflex::SpanInputStream source(comp, comp_len);
  inflex::BitInputStream in(source);
  NullOutput sink;
  inflex::OutputCacheStream cache(sink);
  inflex::InflexBlockDecoder decoder(in, cache);
  for (;;) {
    inflex::InflexTokenBlock block;
    bool last = false;
    if (!decoder.readBlock(block, last)) return r;  // zlib's own run will decide
    if (block.type != inflex::InflexTokenBlock::Stored) {
      for (const inflex::InflexToken& t : block.tokens) {
        if (t.length < 3) continue;
        if (t.irregular258) r.any = false;  // zlib sends 258 as code 285
        r.max_distance = std::max<u32>(r.max_distance, t.distance);
        if (t.length == 3 && t.distance > kTooFar) r.far_length3 = true;
      }
      // zlib ends a block before its last only when the symbol buffer of
      // its memory level is full: every such block has the same count.
      if (!last) {
        const u32 count = static_cast<u32>(block.tokens.size());
        if (r.full_block_tokens != 0 && r.full_block_tokens != count) r.any = false;
        r.full_block_tokens = count;
      }
    }
    if (!r.any || last) return r;
    if (cache.cacheEndPos() > 32768) cache.flushUpTo(cache.cacheEndPos() - 32768);
  }
}

bool MayMatch(const ZlibRules& r, const DeflateParams& c) {
  if (!r.any) return false;
  if (r.max_distance > (u32{1} << c.windowBits) - kMinLookahead) return false;
  if (r.far_length3 && c.level >= 4) return false;
  if (r.full_block_tokens != 0 && r.full_block_tokens != (u32{1} << (c.memLevel + 6)) - 1) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- zip

void ScanZip(const u8* data, u64 size, u64 min_inflated, u64& allowance,
             std::vector<DeflateStream>* out) {
  u64 pos = 0;
  while (pos + 30 <= size && LoadLe32(data + pos) == 0x04034B50) {
    const u16 flags = LoadLe16(data + pos + 6);
    const u16 method = LoadLe16(data + pos + 8);
    const u32 comp_size = LoadLe32(data + pos + 18);
    const u32 raw_size = LoadLe32(data + pos + 22);
    const u16 name_len = LoadLe16(data + pos + 26);
    const u16 extra_len = LoadLe16(data + pos + 28);
    const u64 start = pos + 30 + name_len + extra_len;
    if (start > size) return;
    if (flags & 1) return;  // encrypted: nothing after it can be trusted
    const bool descriptor = (flags & 8) != 0;
    if (method == 8) {
      std::vector<u8> inflated;
      u64 consumed = 0;
      const u64 hint = raw_size == 0xFFFFFFFFu ? 0 : raw_size;
      if (!Inflate(data + start, size - start, false, hint, allowance, &inflated, &consumed)) {
        return;
      }
      if (!descriptor && comp_size != 0xFFFFFFFFu && comp_size != consumed) return;
      if (inflated.size() >= min_inflated) {
        DeflateStream s;
        s.offset = start;
        s.length = consumed;
        s.windowBits = 15;
        s.name.assign(reinterpret_cast<const char*>(data + pos + 30), name_len);
        allowance -= inflated.size();
        s.inflated = std::move(inflated);
        out->push_back(std::move(s));
      }
      pos = start + consumed;
      if (descriptor) {
        pos += (pos + 4 <= size && LoadLe32(data + pos) == 0x08074B50) ? 16 : 12;
      }
    } else if (method == 0 && !descriptor && comp_size != 0xFFFFFFFFu &&
               comp_size <= size - start) {
      pos = start + comp_size;
    } else {
      return;
    }
  }
}

// ---------------------------------------------------------------- git pack

void ScanPack(const u8* data, u64 size, u64 min_inflated, u64& allowance,
              std::vector<DeflateStream>* out) {
  if (size < 32) return;
  const u32 version = LoadBe32(data + 4);
  const u32 count = LoadBe32(data + 8);
  if ((version != 2 && version != 3) || count == 0) return;
  u64 pos = 12;
  for (u32 object = 0; object < count && pos < size; ++object) {
    u8 byte = data[pos++];
    const u32 type = (byte >> 4) & 7;
    u64 declared = byte & 15;
    unsigned shift = 4;
    while ((byte & 0x80) && pos < size && shift <= 60) {
      byte = data[pos++];
      const u64 bits = shift == 60 ? (byte & 15) : (byte & 0x7F);
      declared |= bits << shift;
      shift += 7;
    }
    if (type == 6) {
      while (pos < size && (data[pos] & 0x80)) ++pos;
      if (pos >= size) return;
      ++pos;
    } else if (type == 7) {
      pos += 20;
    } else if (type == 0 || type == 5) {
      return;
    }
    if (pos >= size) return;
    std::vector<u8> inflated;
    u64 consumed = 0;
    // A declared size past the cap cannot inflate to it: leave the pack
    // whole from here on.
    if (declared > allowance) return;
    if (!Inflate(data + pos, size - pos, true, declared, allowance, &inflated, &consumed) ||
        inflated.size() != declared) {
      return;
    }
    if (declared >= min_inflated) {
      DeflateStream s;
      s.offset = pos;
      s.length = consumed;
      s.zlib = true;
      s.windowBits = 15;
      allowance -= inflated.size();
      s.inflated = std::move(inflated);
      out->push_back(std::move(s));
    }
    pos += consumed;
  }
}

// ---------------------------------------------------------------- PDF

void ScanPdf(const u8* data, u64 size, u64 min_inflated, u64& allowance,
             std::vector<DeflateStream>* out) {
  static constexpr char kKey[] = "stream";
  if (size <= 8) return;
  // Each failed attempt inflates as far as its data decodes. A file made of
  // overlapping stream starts could make that quadratic, so the bytes
  // consumed by failed attempts are capped in proportion to the file.
  u64 wasted = 0;
  const u64 waste_cap = 4 * size + (u64{64} << 20);
  u64 r = 0;
  while (r + 8 < size) {
    const void* hit = std::memchr(data + r, 's', size - r);
    if (hit == nullptr) return;
    const u64 pos = static_cast<u64>(static_cast<const u8*>(hit) - data);
    r = pos + 1;
    if (size - pos < 8 || std::memcmp(data + pos, kKey, 6) != 0) continue;
    if (pos >= 3 && std::memcmp(data + pos - 3, "end", 3) == 0) continue;
    u64 d = pos + 6;
    if (data[d] == '\r') {
      ++d;
      if (d < size && data[d] == '\n') ++d;
    } else if (data[d] == '\n') {
      ++d;
    } else {
      continue;
    }
    if (!(d + 2 < size) || !ValidZlibHeader(data + d)) continue;
    std::vector<u8> inflated;
    u64 consumed = 0;
    if (!Inflate(data + d + 2, size - d - 2, false, 0, allowance, &inflated, &consumed)) {
      wasted += consumed + inflated.size();
      if (wasted > waste_cap) return;
      continue;
    }
    r = d + 2 + consumed;
    if (inflated.size() >= min_inflated) {
      DeflateStream s;
      s.offset = d + 2;
      s.length = consumed;
      s.windowBits = static_cast<u8>((data[d] >> 4) + 8);
      s.name = kPdfStreamName;
      allowance -= inflated.size();
      s.inflated = std::move(inflated);
      out->push_back(std::move(s));
    }
  }
}

// ---------------------------------------------------------------- PNG

void ScanPng(const u8* data, u64 size, u64 min_inflated, u64& allowance,
             std::vector<DeflateStream>* out) {
  if (size < 20) return;
  // The image's inflated size as the header gives it (non-interlaced), a
  // hint that spares the inflate buffer its regrowth; Inflate caps it.
  u64 expected = 0;
  if (size >= 33 && LoadBe32(data + 8) == 13 && std::memcmp(data + 12, "IHDR", 4) == 0 &&
      data[28] == 0) {
    static constexpr u8 kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    const u64 width = LoadBe32(data + 16);
    const u64 height = LoadBe32(data + 20);
    const u8 colour = data[25];
    if (colour < 7 && kChannels[colour] != 0 && width != 0 && width <= (u64{1} << 31)) {
      expected = height * (1 + (width * kChannels[colour] * data[24] + 7) / 8);
    }
  }
  std::vector<DeflateStream::Piece> pieces;
  u64 pos = 8;
  while (size - pos >= 12) {
    const u64 length = LoadBe32(data + pos);
    if (length > size - 12 - pos) break;
    const u8* type = data + pos + 4;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (length != 0) pieces.push_back({pos + 8, length});
    } else if (!pieces.empty()) {
      break;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      return;
    }
    pos += length + 12;
  }
  if (pieces.empty()) return;
  std::vector<u8> joined;
  for (const auto& p : pieces) joined.insert(joined.end(), data + p.offset, data + p.offset + p.length);
  if (joined.size() < 8 || !ValidZlibHeader(joined.data())) return;
  std::vector<u8> inflated;
  u64 consumed = 0;
  if (!Inflate(joined.data() + 2, joined.size() - 2, false, expected, allowance, &inflated,
               &consumed) ||
      inflated.size() < min_inflated) {
    return;
  }
  DeflateStream s;
  u64 w = 0;
  for (const auto& p : pieces) {
    const u64 from = std::max<u64>(w, 2);
    const u64 to = std::min<u64>(w + p.length, consumed + 2);
    if (to > from) s.parts.push_back({p.offset + (from - w), to - from});
    w += p.length;
  }
  s.offset = s.parts.front().offset;
  s.length = consumed;
  s.windowBits = static_cast<u8>((joined[0] >> 4) + 8);
  s.name = kPngDataName;
  allowance -= inflated.size();
  s.inflated = std::move(inflated);
  if (s.parts.size() > 1) {
    s.joined.assign(joined.begin() + 2, joined.begin() + 2 + static_cast<std::ptrdiff_t>(consumed));
  } else {
    s.parts.clear();
  }
  out->push_back(std::move(s));
}

}  // namespace

bool Inflate(const u8* data, u64 len, bool zlib, u64 expected, u64 max_out,
             std::vector<u8>* out, u64* consumed) {
  out->clear();
  *consumed = 0;
  max_out = std::min(max_out, kMaxInflated);
  z_stream z{};
  if (inflateInit2(&z, zlib ? 15 : -15) != Z_OK) return false;
  InflateGuard guard{&z};
  const u64 offered = std::min<u64>(len, kMaxZlibChunk);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(offered);
  // One byte beyond the cap tells a stream of exactly max_out bytes from a
  // longer one.
  const u64 limit = max_out + 1;
  u64 initial = expected != 0 ? expected : kMinInflateBuffer;
  initial = std::min({initial, limit, offered * kMaxDeflateRatio + kMinInflateBuffer});
  out->resize(std::max<u64>(initial, std::min<u64>(kMinInflateBuffer, limit)));
  u64 produced = 0;
  int ret = Z_OK;
  for (;;) {
    if (produced == out->size()) {
      if (produced >= limit) break;
      out->resize(std::min(limit, std::max<u64>(2 * produced, kMinInflateBuffer)));
    }
    z.next_out = out->data() + produced;
    z.avail_out = static_cast<uInt>(std::min<u64>(out->size() - produced, kMaxZlibChunk));
    const uInt before = z.avail_out;
    ret = inflate(&z, Z_NO_FLUSH);
    produced += before - z.avail_out;
    if (ret != Z_OK) break;
  }
  out->resize(std::min(produced, max_out));
  out->shrink_to_fit();
  *consumed = offered - z.avail_in;
  return ret == Z_STREAM_END && produced <= max_out;
}

bool FindDeflateStreams(const u8* data, u64 size, u64 min_inflated,
                        std::vector<DeflateStream>* out, bool allow_png, u64 max_inflated) {
  out->clear();
  u64 allowance = max_inflated;
  if (size < 4) return false;
  if (LoadLe32(data) == 0x04034B50) {
    ScanZip(data, size, min_inflated, allowance, out);
  } else if (std::memcmp(data, "PACK", 4) == 0) {
    ScanPack(data, size, min_inflated, allowance, out);
  } else if (size == 4) {
    return false;
  } else {
    static constexpr u8 kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const u64 head = std::min<u64>(size, 1024);
    bool pdf = false;
    for (u64 p = 0; p + 5 <= head && !pdf; ++p) pdf = std::memcmp(data + p, "%PDF-", 5) == 0;
    if (pdf) {
      ScanPdf(data, size, min_inflated, allowance, out);
    } else if (allow_png && size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
      ScanPng(data, size, min_inflated, allowance, out);
    }
  }
  return !out->empty();
}

bool MatchParams(const u8* raw, u64 raw_len, const u8* comp, u64 comp_len, bool zlib,
                 DeflateParams hint, DeflateParams* out, u8 window_bits) {
  if (raw_len > kMaxInflated) return false;
  std::vector<DeflateParams> candidates;
  DeflateParams first = hint;
  first.zlib = zlib;
  candidates.push_back(first);
  for (u8 level : {6, 9, 1, 5, 7, 8, 4, 3, 2}) {
    for (u8 mem : {8, 9}) {
      if (level == hint.level && mem == hint.memLevel && window_bits == hint.windowBits) continue;
      candidates.push_back(DeflateParams{level, mem, window_bits, zlib});
    }
  }
  // The rules are read only when the first candidate fails: most streams
  // match their file's first one.
  ZlibRules rules;
  bool rules_read = false;
  for (const DeflateParams& c : candidates) {
    if (&c != &candidates.front()) {
      if (!rules_read) {
        rules = ReadZlibRules(comp, comp_len, zlib);
        rules_read = true;
      }
      if (!MayMatch(rules, c)) continue;
    }
    u64 at = 0;
    const DeflateSink compare = [&](const u8* bytes, u64 n) {
      if (n > comp_len - at || std::memcmp(bytes, comp + at, n) != 0) return false;
      at += n;
      return true;
    };
    if (Deflate(raw, raw_len, c, compare, kMatchChunk) && at == comp_len) {
      *out = c;
      return true;
    }
  }
  return false;
}

bool Redeflate(const u8* raw, u64 raw_len, DeflateParams params, const DeflateSink& sink) {
  return Deflate(raw, raw_len, params, sink, kRedeflateChunk);
}

bool ZlibReleaseSupported() {
  return std::strcmp(zlibVersion(), kZlibRelease) == 0 &&
         std::strcmp(ZLIB_VERSION, kZlibRelease) == 0;
}

}  // namespace vorn
