// The store and order-1 block codecs.
#include "codecs/qelbin/codec_o1.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qelbin {

namespace {

// Scales a 16-bit probability to the coder's 14 bits, floored at 1 so it never codes with 0: p = 3
// gives 0, then 1; 65535 gives 16383.
inline u32 P14(u16 p) { return std::max<u32>(p >> 2, 1); }

// Moves the probability 1/32 of the way toward 65535 or 0: from 0x8000, a 1 bit gives 32768 + 1023
// = 33791.
inline void Learn(u16& p, int bit) {
  p = bit ? static_cast<u16>(p + ((65535 - p) >> 5)) : static_cast<u16>(p - (p >> 5));
}

}  // namespace

void store_compress(const u8* data, u64 n, const QelCodecOptions&, std::vector<u8>& out) {
  out.insert(out.end(), data, data + n);
}

void store_decompress(const u8* payload, u64 m, u8* out, u64 raw, vorn::Progress*) {
  // A store payload is the raw bytes, so any length difference means damage.
  if (m != raw) throw std::runtime_error("qelbin: store payload size mismatch");
  if (m != 0) std::memcpy(out, payload, m);
}

void qelbin_o1_compress(const u8* data, u64 n, const QelCodecOptions&, std::vector<u8>& out) {
  // 256 rows, one per previous byte, each a binary tree of 255 used nodes indexed from 1 by the
  // bits seen so far; all start at one half.
  std::vector<u16> table(65536, 0x8000);
  qelrc::Encoder coder(n / 2 + 64);
  u32 prev = 0;
  for (u64 i = 0; i < n; ++i) {
    const u32 c = data[i];
    u16* row = table.data() + prev * 256;
    u32 node = 1;
    // Most significant bit first, the same order the decoder rebuilds.
    for (int k = 7; k >= 0; --k) {
      const int bit = static_cast<int>(c >> k) & 1;
      coder.Encode(bit, P14(row[node]));
      Learn(row[node], bit);
      node = 2 * node + bit;
    }
    prev = c;
  }
  coder.finish();
  out.insert(out.end(), coder.data(), coder.data() + coder.size());
}

void qelbin_o1_decompress(const u8* payload, u64 m, u8* out, u64 raw, vorn::Progress*) {
  std::vector<u16> table(65536, 0x8000);
  qelrc::Decoder coder(payload, payload + m);
  u32 prev = 0;
  for (u64 i = 0; i < raw; ++i) {
    u16* row = table.data() + prev * 256;
    u32 node = 1;
    for (int k = 0; k < 8; ++k) {
      const int bit = coder.Decode(P14(row[node]));
      Learn(row[node], bit);
      node = 2 * node + bit;
    }
    // After eight bits, node lies in 256..511, so subtracting 256 gives the byte.
    out[i] = static_cast<u8>(node - 256);
    prev = node - 256;
  }
}

}  // namespace qelbin
