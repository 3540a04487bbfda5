// Builds small ustar archives in memory for tests, optionally gzip-wrapped
// (zlib), so that foreign-archive tests know every member byte.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vorn::testing {

// A plain file '0' carries data; for '5' and '2' the data is ignored and the size field is 0.
struct TarMember {
  std::string name;      // folders end in "/"
  std::string data;      // file bytes
  char type = '0';       // '0' file, '5' folder, '2' symbolic link
  std::string link;      // target of a link
};

// Each member gets a 512-byte header, and file data is padded to a multiple of 512. Two zero
// blocks end the archive. snprintf cuts names and link targets to 99 characters.
inline std::string MakeTar(const std::vector<TarMember>& members) {
  std::string tar;
  for (const TarMember& m : members) {
    char header[512] = {};
    std::snprintf(header, 100, "%s", m.name.c_str());
    std::snprintf(header + 100, 8, "%07o", m.type == '5' ? 0755 : 0644);
    std::snprintf(header + 108, 8, "%07o", 0);
    std::snprintf(header + 116, 8, "%07o", 0);
    std::snprintf(header + 124, 12, "%011o", m.type == '0' ? static_cast<unsigned>(m.data.size()) : 0u);
    std::snprintf(header + 136, 12, "%011o", 1700000000u);
    header[156] = m.type;
    std::snprintf(header + 157, 100, "%s", m.link.c_str());
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    // The checksum is summed with its own field set to spaces, then written as six octal digits, a
    // NUL and a space.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(header + 148, 8, "%06o", sum);
    header[155] = ' ';
    tar.append(header, 512);
    if (m.type == '0') {
      tar += m.data;
      // For example, 5 bytes get 507 zero bytes of padding, and 512 bytes get none.
      tar.append((512 - m.data.size() % 512) % 512, '\0');
    }
  }
  tar.append(1024, '\0');
  return tar;
}

inline std::string Gzip(const std::string& data) {
  z_stream z{};
  // Window bits 15+16 make zlib write a gzip wrapper. The buffer, deflateBound plus 64 bytes, lets
  // a single Z_FINISH call finish the stream, which is then cut to total_out.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace vorn::testing
