// QLFC block front, encoding side: count, cut, code, fall back to raw.
#include <algorithm>
#include <cstring>

#include "codecs/bwt/sorb/block_format.h"
#include "codecs/bwt/sorb/coder.h"
#include "codecs/bwt/sorb/qlfc.h"

namespace sorb {

int sorb_coder_num_blocks(int n) { return SorbPieceCount(n); }

// When more sampled changes are found than there are pieces, cuts fall at every per-th sampled
// change, so stretches of long runs give longer pieces. Otherwise the block is split evenly and
// the last piece takes the remainder: n = 100 and count = 3 give sizes 33, 33 and 34.
void sorb_coder_split_blocks(const u8* input, int n, int count, i32* starts, i32* sizes) {
  constexpr int kStride = 32;
  i64 changes = 0;
  // Only every 32nd adjacent pair is compared, so the count is a sample and not the total number
  // of changes.
  for (i64 i = 1; i < n; i += kStride) changes += input[i] != input[i - 1];
  if (changes > count) {
    const i64 per = changes / count;
    int cut = 0;
    i64 seen = 0;
    starts[0] = 0;
    // This pass visits the same sampled pairs, and changes is at least count × per, so all count −
    // 1 cuts are placed before the loop ends.
    for (i64 i = 1; i < n && cut < count - 1; i += kStride) {
      if (input[i] != input[i - 1] && ++seen == per) {
        sizes[cut] = static_cast<i32>(i - starts[cut]);
        starts[++cut] = static_cast<i32>(i);
        seen = 0;
      }
    }
    sizes[count - 1] = n - starts[count - 1];
    return;
  }
  const int chunk = n / count;
  for (int p = 0; p < count; ++p) {
    starts[p] = chunk * p;
    sizes[p] = p + 1 < count ? chunk : n - chunk * (count - 1);
  }
}

int sorb_coder_encode_block(const u8* input, u8* output, int n, int room, i64 capacity,
                            int coder) {
  switch (coder) {
    case kCoderStatic: return sorb_qlfc_static_encode_block(input, output, n, room, capacity);
    case kCoderAdaptive: return sorb_qlfc_adaptive_encode_block(input, output, n, room, capacity);
    case kCoderFast: return sorb_qlfc_fast_encode_block(input, output, n, room, capacity);
  }
  return kSorbBadParameter;
}

int sorb_coder_compress_serial(const u8* input, u8* output, int n, int coder) {
  const i64 capacity = i64{n} + kCoderSlack;
  // With room n − 1, a single coded block plus its count byte stays shorter than n.
  const int count = sorb_coder_num_blocks(n);
  if (count == 1) {
    const int m = sorb_coder_encode_block(input, output + 1, n, n - 1, capacity - 1, coder);
    if (m < 0) return m;
    output[0] = 1;
    return m + 1;
  }
  i32 starts[kMaxSubBlocks + 1];
  i32 sizes[kMaxSubBlocks + 1];
  sorb_coder_split_blocks(input, n, count, starts, sizes);
  output[0] = static_cast<u8>(count);
  // Sub-blocks are written after the count byte and the 8-byte records: with count = 4, the first
  // one starts at offset 33.
  i64 p = 1 + 8 * i64{count};
  for (int i = 0; i < count; ++i) {
    const int size = sizes[i];
    // Each sub-block's budget is capped so that the total written so far stays below n.
    const int room = static_cast<int>(std::min<i64>(size, n - p));
    int m = sorb_coder_encode_block(input + starts[i], output + p, size, room, capacity - p,
                                    coder);
    // A coded length equal to the size would read back as a raw copy.
    if (m < 0 || m == size) {
      // A raw copy is taken only while the front still ends up shorter than n; otherwise the whole
      // front answers -3.
      if (p + size >= n) return kSorbNotCompressible;
      std::memcpy(output + p, input + starts[i], static_cast<size_t>(size));
      m = size;
    }
    StoreI32(output + 1 + 8 * i, size);
    StoreI32(output + 5 + 8 * i, m);
    p += m;
  }
  return static_cast<int>(p);
}

int sorb_coder_compress(const u8* input, u8* output, int n, int coder, int) {
  if (coder < kCoderStatic || coder > kCoderFast) return kSorbBadParameter;
  return sorb_coder_compress_serial(input, output, n, coder);
}

}  // namespace sorb
