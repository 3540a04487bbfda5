// QLFC block front, decoding side. The table is checked against both
// buffers before any sub-block is touched, and every sub-block must decode
// to exactly its recorded size.
#include <cstring>

#include "codecs/bwt/sorb/block_format.h"
#include "codecs/bwt/sorb/coder.h"
#include "codecs/bwt/sorb/qlfc.h"

namespace sorb {

int sorb_coder_decode_block(const u8* in, const u8* in_end, u8* output, i64 capacity, int coder) {
  switch (coder) {
    case kCoderStatic: return sorb_qlfc_static_decode_block(in, in_end, output, capacity);
    case kCoderAdaptive: return sorb_qlfc_adaptive_decode_block(in, in_end, output, capacity);
    case kCoderFast: return sorb_qlfc_fast_decode_block(in, in_end, output, capacity);
  }
  return kSorbBadParameter;
}

int sorb_coder_decompress(const u8* input, int input_size, u8* output, int capacity, int coder,
                          int) {
  if (coder < kCoderStatic || coder > kCoderFast) return kSorbBadParameter;
  if (input_size < 1) return kSorbUnexpectedEob;
  const int count = input[0];
  const u8* in_end = input + input_size;
  if (count == 0) return 0;
  if (count == 1) return sorb_coder_decode_block(input + 1, in_end, output, capacity, coder);

  return ReadPieceTable(input, input_size, count, output, capacity,
                        [coder](const u8* in, const u8* piece_end, u8* out, i32 size) {
                          return sorb_coder_decode_block(in, piece_end, out, size, coder);
                        });
}

}  // namespace sorb
