// The decompressing frame: header validation, then the stages in reverse
// order. Nothing is used before it is verified (header checksum before any
// field, payload checksum before any stage), and beyond the checksums every
// stage is bounded by the buffers it is handed: the trailer must fit the
// payload, the coder may not write past the data size, the LZP stage may
// not write past the output.
#include <cstring>

#include "codecs/bwt/sorb/block_format.h"
#include "codecs/bwt/sorb/coder.h"
#include "codecs/bwt/sorb/lzp.h"
#include "codecs/bwt/sorb/sorb_bwt.h"
#include "codecs/bwt/sorb/st.h"
#include "io/large_pages.h"

namespace sorb {
namespace {

struct Header {
  int block_size;
  int data_size;
  i32 mode;
  int index;
  u32 data_check;
  u32 payload_check;
};

// Steps 2-4 of the header check on at least 28 bytes.
int ReadHeader(const u8* block, Header& h) {
  if (LoadLe32(block + kHeaderCheckOffset) != Adler32(block, kHeaderCheckOffset, 0)) {
    return kSorbDataCorrupt;
  }
  h.block_size = LoadI32(block + kBlockSizeOffset);
  h.data_size = LoadI32(block + kDataSizeOffset);
  h.mode = LoadI32(block + kModeOffset);
  h.index = LoadI32(block + kIndexOffset);
  h.data_check = LoadLe32(block + kDataCheckOffset);
  h.payload_check = LoadLe32(block + kPayloadCheckOffset);
  if (!ValidMode(h.mode)) return kSorbDataCorrupt;
  if (h.block_size < kHeaderSize || i64{h.block_size} > i64{h.data_size} + kHeaderSize ||
      h.index < 0 || h.index > h.data_size) {
    return kSorbDataCorrupt;
  }
  return 0;
}

}  // namespace

int BlockInfo(const u8* block, int size, int* block_size, int* data_size, int) {
  if (size < kHeaderSize) return kSorbUnexpectedEob;
  Header h;
  if (int r = ReadHeader(block, h)) return r;
  if (block_size) *block_size = h.block_size;
  if (data_size) *data_size = h.data_size;
  return 0;
}

int Decompress(const u8* input, int input_size, u8* output, int output_size, int features) {
  if (input == output) return DecompressInPlace(output, input_size, output_size, features);
  if (input_size < kHeaderSize) return kSorbUnexpectedEob;
  Header h;
  if (int r = ReadHeader(input, h)) return r;
  if (input_size < h.block_size || output_size < h.data_size) return kSorbUnexpectedEob;
  const u8* payload = input + kHeaderSize;
  const int payload_size = h.block_size - kHeaderSize;
  if (Adler32(payload, payload_size, 0) != h.payload_check) return kSorbDataCorrupt;

  if (h.mode == 0) {
    // A stored block is its data: both sizes and both checksums agree.
    if (payload_size != h.data_size || h.data_check != h.payload_check) return kSorbDataCorrupt;
    if (h.data_size > 0) std::memcpy(output, payload, static_cast<size_t>(h.data_size));
    return 0;
  }
  const Mode mode = UnpackMode(h.mode);
  if (mode.coder == 0) return kSorbBadParameter;  // what the coder stage answers
  if (payload_size < 1) return kSorbDataCorrupt;
  const int k = payload[payload_size - 1];
  if (k > kMaxAuxIndexes || payload_size < 4 * k + 1) return kSorbDataCorrupt;
  int indexes[kMaxAuxIndexes];
  const u8* trailer = payload + payload_size - 1 - 4 * k;
  for (int j = 0; j < k; ++j) indexes[j] = LoadI32(trailer + 4 * j);

  int n = sorb_coder_decompress(payload, payload_size - 4 * k - 1, output, h.data_size,
                                mode.coder, features);
  if (n < 0) return n;
  int r;
  if (mode.sorter == kSorterBwt) {
    r = sorb_bwt_decode(output, n, h.index, k, indexes, features);
  } else if (mode.sorter >= 3 && mode.sorter <= 8) {
    r = sorb_st_decode(output, n, mode.sorter, h.index, features);
  } else {
    r = kSorbDataCorrupt;
  }
  if (r < 0) return r;
  if (mode.lzp_hash_bits != 0) {
    vorn::LargeArray<u8> lzp(static_cast<size_t>(n), false);
    if (!lzp) return kSorbNotEnoughMemory;
    std::memcpy(lzp.get(), output, static_cast<size_t>(n));
    n = sorb_lzp_decompress(lzp.get(), output, n, h.data_size, mode.lzp_hash_bits,
                            mode.lzp_min_len, features);
    if (n < 0) return n;
  }
  if (n != h.data_size || Adler32(output, n, 0) != h.data_check) return kSorbDataCorrupt;
  return 0;
}

int DecompressInPlace(u8* data, int input_size, int output_size, int features) {
  if (input_size < kHeaderSize) return kSorbUnexpectedEob;
  Header h;
  if (int r = ReadHeader(data, h)) return r;
  if (input_size < h.block_size || output_size < h.data_size) return kSorbUnexpectedEob;
  if (h.mode == 0) {
    const int payload_size = h.block_size - kHeaderSize;
    if (Adler32(data + kHeaderSize, payload_size, 0) != h.payload_check) {
      return kSorbDataCorrupt;
    }
    if (payload_size != h.data_size || h.data_check != h.payload_check) return kSorbDataCorrupt;
    std::memmove(data, data + kHeaderSize, static_cast<size_t>(h.data_size));
    return 0;
  }
  vorn::LargeArray<u8> block(static_cast<size_t>(h.block_size), false);
  if (!block) return kSorbNotEnoughMemory;
  std::memcpy(block.get(), data, static_cast<size_t>(h.block_size));
  return Decompress(block.get(), h.block_size, data, output_size, features);
}

}  // namespace sorb
