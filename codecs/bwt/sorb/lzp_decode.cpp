// LZP decoders: the container reader and the chunk decoder.
//
// A valid container never needs them, but every read and write here is
// checked: the chunk table must fit the input, each chunk must decode to
// exactly its recorded length inside the output, and a token stream may not
// end inside a token or name a match longer than the room left.
#include <cstring>

#include "codecs/bwt/sorb/block_format.h"
#include "codecs/bwt/sorb/lzp.h"
#include "io/large_pages.h"

namespace sorb {

int sorb_lzp_decode_block(const u8* in, const u8* in_end, u8* out, u8* out_end, int hash_bits,
                          int min_len) {
  if (in_end - in < kLzpContextBytes) return kSorbUnexpectedEob;
  if (out_end - out < kLzpContextBytes) return kSorbDataCorrupt;
  if (hash_bits < 1 || hash_bits > 30) return kSorbBadParameter;
  vorn::LargeArray<u32> table(size_t{1} << hash_bits, true);
  if (!table) return kSorbNotEnoughMemory;
  const u32 mask = (u32{1} << hash_bits) - 1;
  std::memcpy(out, in, kLzpContextBytes);
  in += kLzpContextBytes;
  u8* o = out + kLzpContextBytes;
  while (in < in_end) {
    const u32 pos = static_cast<u32>(o - out);
    u32& slot = table[LzpHash(o, mask)];
    const u32 p = slot;
    slot = pos;
    const u8 t = *in++;
    if (p == 0 || t != kLzpMatchFlag) {
      if (o >= out_end) return kSorbDataCorrupt;
      *o++ = t;
      continue;
    }
    if (in >= in_end) return kSorbDataCorrupt;
    if (*in == kLzpEscape) {
      ++in;
      if (o >= out_end) return kSorbDataCorrupt;
      *o++ = kLzpMatchFlag;
      continue;
    }
    i64 len = min_len;
    for (;;) {
      if (in >= in_end) return kSorbDataCorrupt;
      const u8 b = *in++;
      if (b == kLzpEscape) return kSorbDataCorrupt;  // never a length byte
      len += b;
      if (b != kLzpLengthMore) break;
      if (len > out_end - o) return kSorbDataCorrupt;
    }
    if (len > out_end - o) return kSorbDataCorrupt;
    // Forward byte copy: a match may overlap the bytes it produces.
    const u8* src = out + p;
    if (o - src >= 16) {
      i64 i = 0;
      for (; i + 16 <= len && o + i - src >= 16; i += 16) std::memcpy(o + i, src + i, 16);
      for (; i < len; ++i) o[i] = src[i];
    } else {
      for (i64 i = 0; i < len; ++i) o[i] = src[i];
    }
    o += len;
  }
  return static_cast<int>(o - out);
}

int sorb_lzp_decompress(const u8* input, u8* output, int n, int capacity, int hash_bits,
                        int min_len, int) {
  if (n < 1 || capacity < 0) return kSorbUnexpectedEob;
  const int chunks = input[0];
  if (chunks == 0) return 0;
  if (chunks == 1) {
    return sorb_lzp_decode_block(input + 1, input + n, output, output + capacity, hash_bits,
                                 min_len);
  }
  return ReadPieceTable(input, n, chunks, output, capacity,
                        [hash_bits, min_len](const u8* in, const u8* in_end, u8* out,
                                             i32 decoded) {
                          return sorb_lzp_decode_block(in, in_end, out, out + decoded,
                                                       hash_bits, min_len);
                        });
}

}  // namespace sorb
