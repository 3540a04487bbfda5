/*
 * Codes a probability width as its bit length less one, then at most four bits below the top bit,
 * so only widths of up to five significant bits come back exact; for example, 40 sends 5 then 4,
 * and decoding gives (16 + 4) << 1 = 40.
 */
#include "deflate/sub_model.h"

namespace inflex {

void encodeProb(ArithmeticEncoder& enc, u32 width) {
  const u32 len = bitLength(width);
  enc.encodeBits(len - 1, 4);
  if (len <= 4) {
    enc.encodeBits(width - (1u << (len - 1)), len - 1);
  } else {
    enc.encodeBits((width >> (len - 5)) & 15, 4);
  }
}

u32 decodeProb(ArithmeticDecoder& dec) {
  const u32 e = dec.decodeBits(4) & 15;  // damaged data: keep the shift defined
  if (e >= 4) {
    const u32 d = dec.decodeBits(4) & 15;
    return (16 + d) << (e - 4);
  }
  return dec.decodeBits(e) + (1u << e);
}

}  // namespace inflex
