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

  const i64 table_end = 1 + 8 * i64{count};
  if (table_end > input_size) return kSorbDataCorrupt;
  i64 in_pos = table_end;
  i64 out_pos = 0;
  for (int i = 0; i < count; ++i) {
    const i32 size = LoadI32(input + 1 + 8 * i);
    const i32 stored = LoadI32(input + 5 + 8 * i);
    if (size < 0 || stored < 0 || stored > input_size - in_pos || size > capacity - out_pos) {
      return kSorbDataCorrupt;
    }
    const u8* in = input + in_pos;
    if (size == stored) {
      std::memcpy(output + out_pos, in, static_cast<size_t>(size));
    } else {
      const int r = sorb_coder_decode_block(in, in + stored, output + out_pos, size, coder);
      if (r < 0) return r;
      if (r != size) return kSorbDataCorrupt;
    }
    in_pos += stored;
    out_pos += size;
  }
  return static_cast<int>(out_pos);
}

}  // namespace sorb
