// Test helpers: deflate streams made with zlib or with a minimal encoder of
// their own, and the containers that hold them (zip, git pack, PDF, PNG),
// built byte by byte so that every field can be set wrong on purpose.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/byte_order.h"

namespace vorn::test {

using Bytes = std::vector<u8>;

// Text-like bytes with enough repeats for every level to find matches.
inline Bytes Words(u64 n, u32 seed) {
  static const char* kWords[] = {"alpha ", "beta ", "gamma ", "delta ", "stream ", "zip ",
                                 "deflate\n", "the ", "of ", "window ", "match ", "42 "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = kWords[rng() % 12];
    out.insert(out.end(), w, w + std::strlen(w));
    if (rng() % 7 == 0) out.push_back(static_cast<u8>('a' + rng() % 26));
  }
  out.resize(n);
  return out;
}

// zlib's deflate with the given settings (window negative: raw).
inline Bytes Zlib(const Bytes& raw, int level, int mem, int window, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window, mem, strategy), Z_OK);
  Bytes out(deflateBound(&z, raw.size()) + 64);
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A raw deflate stream no zlib setting makes: one final fixed-Huffman block
// of literals only, as the simplest encoders write it.
inline Bytes LiteralsOnly(const Bytes& raw) {
  Bytes out;
  u64 acc = 0;
  int bits = 0;
  auto put = [&](u32 value, int n) {  // LSB first
    acc |= u64{value} << bits;
    bits += n;
    while (bits >= 8) {
      out.push_back(static_cast<u8>(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  auto put_code = [&](u32 code, int n) {  // Huffman codes go MSB first
    u32 reversed = 0;
    for (int i = 0; i < n; ++i) reversed |= ((code >> i) & 1) << (n - 1 - i);
    put(reversed, n);
  };
  put(1, 1);  // final
  put(1, 2);  // fixed Huffman
  for (u8 b : raw) {
    if (b < 144) {
      put_code(0x30 + b, 8);
    } else {
      put_code(0x190 + (b - 144), 9);
    }
  }
  put_code(0, 7);  // end of block
  if (bits) out.push_back(static_cast<u8>(acc));
  return out;
}

inline void Append(Bytes& out, const void* p, u64 n) {
  const u8* b = static_cast<const u8*>(p);
  out.insert(out.end(), b, b + n);
}
inline void Append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
inline void Append(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

struct ZipMember {
  ZipMember(std::string n, Bytes r, u16 m = 8, Bytes c = {}, u16 f = 0, bool sig = true,
            i64 size = -1)
      : name(std::move(n)), raw(std::move(r)), method(m), comp(std::move(c)), flags(f),
        descriptor_signature(sig), size_override(size) {}
  std::string name;
  Bytes raw;
  u16 method = 8;  // 8 deflate, 0 stored
  Bytes comp;      // deflate data for method 8 (default: level 6)
  u16 flags = 0;
  bool descriptor_signature = true;
  i64 size_override = -1;  // compressed size written in the header
};

inline Bytes Zip(std::vector<ZipMember> members) {
  Bytes out;
  for (ZipMember& m : members) {
    if (m.method == 8 && m.comp.empty()) m.comp = Zlib(m.raw, 6, 8, -15);
    const Bytes& data = m.method == 8 ? m.comp : m.raw;
    const u32 crc = static_cast<u32>(crc32(0, m.raw.data(), static_cast<uInt>(m.raw.size())));
    const u32 comp_size = m.size_override >= 0 ? static_cast<u32>(m.size_override)
                                               : static_cast<u32>(data.size());
    AppendLe32(out, 0x04034B50);
    AppendLe16(out, 20);
    AppendLe16(out, m.flags);
    AppendLe16(out, m.method);
    AppendLe32(out, 0);
    AppendLe32(out, (m.flags & 8) ? 0 : crc);
    AppendLe32(out, (m.flags & 8) ? 0 : comp_size);
    AppendLe32(out, (m.flags & 8) ? 0 : static_cast<u32>(m.raw.size()));
    AppendLe16(out, static_cast<u16>(m.name.size()));
    AppendLe16(out, 0);
    Append(out, m.name);
    Append(out, data);
    if (m.flags & 8) {
      if (m.descriptor_signature) AppendLe32(out, 0x08074B50);
      AppendLe32(out, crc);
      AppendLe32(out, comp_size);
      AppendLe32(out, static_cast<u32>(m.raw.size()));
    }
  }
  Append(out, std::string("PK\x01\x02 central directory follows"));
  return out;
}

inline Bytes Pack(u32 version, const std::vector<Bytes>& objects, const std::vector<i64>& declared = {}) {
  Bytes out = {'P', 'A', 'C', 'K'};
  const u8 be[8] = {0, 0, 0, static_cast<u8>(version), 0, 0, 0,
                    static_cast<u8>(objects.size())};
  Append(out, be, 8);
  for (size_t i = 0; i < objects.size(); ++i) {
    u64 size = i < declared.size() && declared[i] >= 0 ? static_cast<u64>(declared[i])
                                                       : objects[i].size();
    u8 byte = static_cast<u8>(0x30 | (size & 15));  // type 3, a blob
    size >>= 4;
    while (size) {
      out.push_back(byte | 0x80);
      byte = static_cast<u8>(size & 0x7F);
      size >>= 7;
    }
    out.push_back(byte);
    Append(out, Zlib(objects[i], 6, 8, 15));
  }
  out.resize(out.size() + 20, 0xAB);  // the pack's checksum
  return out;
}

inline Bytes Pdf(const std::vector<Bytes>& bodies, const std::string& eol = "\n") {
  Bytes out;
  Append(out, std::string("%PDF-1.4\n"));
  for (const Bytes& b : bodies) {
    Append(out, "1 0 obj\n<< /Filter /FlateDecode >>\nstream" + eol);
    Append(out, b);
    Append(out, std::string("\nendstream\nendobj\n"));
  }
  Append(out, std::string("%%EOF\n"));
  return out;
}

inline Bytes PngChunk(const char* type, const Bytes& data) {
  Bytes out;
  u8 len[4];
  StoreBe32(len, static_cast<u32>(data.size()));
  Append(out, len, 4);
  Append(out, type, 4);
  Append(out, data);
  AppendLe32(out, 0x12345678);  // the chunk CRC is not looked at
  return out;
}

// A PNG whose zlib data is cut into IDAT chunks of `cut` bytes.
inline Bytes Png(const Bytes& zlib_data, u64 cut, bool iend_first = false) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Append(out, PngChunk("IHDR", Bytes(13, 1)));
  if (iend_first) Append(out, PngChunk("IEND", {}));
  for (u64 at = 0; at < zlib_data.size(); at += cut) {
    const u64 n = std::min(cut, zlib_data.size() - at);
    Append(out, PngChunk("IDAT", Bytes(zlib_data.begin() + at, zlib_data.begin() + at + n)));
    if (at == 0) Append(out, PngChunk("IDAT", {}));  // empty chunks do not end the run
  }
  Append(out, PngChunk("IEND", {}));
  return out;
}


// A file of the samples under deflate/testdata.
inline Bytes Sample(const std::string& name) {
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/deflate/testdata/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vorn::test
