// The compressing frame: LZP, block sorter, QLFC front, header; the stored
// fallback; the checksum.
//
// Compress works inside the caller's output buffer (n + 28 bytes): the
// LZP output, the sorted block and finally the block itself live there; the
// only temporaries are the coder's buffer and each stage's own tables.
#include <zlib.h>

#include <cstring>

#include "codecs/bwt/sorb/block_format.h"
#include "codecs/bwt/sorb/coder.h"
#include "codecs/bwt/sorb/lzp.h"
#include "codecs/bwt/sorb/sorb_bwt.h"
#include "codecs/bwt/sorb/st.h"
#include "io/large_pages.h"

namespace sorb {
namespace {

// Fills the header of a block whose payload is already in place.
void WriteHeader(u8* out, int block_size, int n, i32 mode, int index, u32 data_check) {
  StoreI32(out + kBlockSizeOffset, block_size);
  StoreI32(out + kDataSizeOffset, n);
  StoreI32(out + kModeOffset, mode);
  StoreI32(out + kIndexOffset, index);
  StoreLe32(out + kDataCheckOffset, data_check);
  StoreLe32(out + kPayloadCheckOffset,
           Adler32(out + kHeaderSize, block_size - kHeaderSize, 0));
  StoreLe32(out + kHeaderCheckOffset, Adler32(out, kHeaderCheckOffset, 0));
}

// The stored block when the input already sits at out + 28.
int FinishStored(u8* out, int n, u32 data_check) {
  WriteHeader(out, n + kHeaderSize, n, 0, 0, data_check);
  return n + kHeaderSize;
}

int CheckParameters(i64 n, i64 max_n, int hash_bits, int min_len, int sorter, int coder) {
  if (sorter != kSorterBwt && (sorter < 3 || sorter > 8)) return kSorbBadParameter;
  if (coder < kCoderStatic || coder > kCoderFast) return kSorbBadParameter;
  if (hash_bits != 0 || min_len != 0) {
    if (min_len < kMinLzpMinLen || min_len > kMaxLzpMinLen || hash_bits < kMinLzpHashBits ||
        hash_bits > kMaxLzpHashBits) {
      return kSorbBadParameter;
    }
  }
  if (n < 0 || n > max_n) return kSorbBadParameter;
  return 0;
}

// Runs the sorter on data[0..n) (28 writable bytes behind it); returns the
// index and sets k to the number of auxiliary indexes kept.
int Sort(u8* data, int n, int sorter, int original_n, u8& k, int* indexes) {
  k = 0;
  int index;
  if (sorter == kSorterBwt) {
    index = sorb_bwt_encode(data, n, &k, indexes, 0);
  } else {
    index = sorb_st_encode(data, n, sorter, 0);
  }
  if (original_n < kAuxIndexFrom) k = 0;
  return index;
}

// Appends the aux indexes and their count behind m coded bytes at out + 28.
void WriteTrailer(u8* out, int m, u8 k, const int* indexes) {
  u8* t = out + kHeaderSize + m;
  for (int j = 0; j < k; ++j) StoreI32(t + 4 * j, indexes[j]);
  t[4 * k] = k;
}

}  // namespace

u32 Adler32(const u8* data, int n, int) {
  if (n <= 0) return 1;
  return static_cast<u32>(adler32_z(1, data, static_cast<size_t>(n)));
}

int Store(const u8* input, u8* output, int n, int) {
  if (n > 0) std::memmove(output + kHeaderSize, input, static_cast<size_t>(n));
  return FinishStored(output, n, Adler32(output + kHeaderSize, n, 0));
}

int Compress(const u8* input, u8* output, int n, int hash_bits, int min_len, int sorter,
                  int coder, int features) {
  if (input == output) {
    return CompressInPlace(output, n, hash_bits, min_len, sorter, coder, features);
  }
  if (int r = CheckParameters(n, kMaxBlockInput, hash_bits, min_len, sorter, coder)) return r;
  if (n <= kStoreAtMost) return Store(input, output, n, features);

  Mode mode{sorter, coder, 0, 0};
  int sorted_n = -1;
  if (hash_bits != 0 || min_len != 0) {
    sorted_n = sorb_lzp_compress(input, output, n, hash_bits, min_len, features);
    if (sorted_n >= 0) {
      mode.lzp_min_len = min_len;
      mode.lzp_hash_bits = hash_bits;
    }
  }
  if (sorted_n < 0) {
    std::memcpy(output, input, static_cast<size_t>(n));
    sorted_n = n;
  }
  u8 k = 0;
  int indexes[256];
  const int index = Sort(output, sorted_n, sorter, n, k, indexes);
  if (index < 0) return index;

  vorn::LargeArray<u8> coded(static_cast<size_t>(sorted_n) + kCoderSlack, false);
  if (!coded) return kSorbNotEnoughMemory;
  const int m = sorb_coder_compress(output, coded.get(), sorted_n, coder, features);
  if (m < 0 || i64{m} + 4 * k + 1 >= n) return Store(input, output, n, features);
  std::memcpy(output + kHeaderSize, coded.get(), static_cast<size_t>(m));
  WriteTrailer(output, m, k, indexes);
  const int block_size = kHeaderSize + m + 4 * k + 1;
  WriteHeader(output, block_size, n, PackMode(mode), index, Adler32(input, n, 0));
  return block_size;
}

// The steps of Compress again, apart on purpose: with the input
// overwritten there is no stored fallback (-3 instead), and LZP needs a copy.
int CompressInPlace(u8* data, int n, int hash_bits, int min_len, int sorter, int coder,
                          int features) {
  if (int r = CheckParameters(n, kMaxInplaceInput, hash_bits, min_len, sorter, coder)) return r;
  const u32 data_check = Adler32(data, n, 0);
  if (n <= kStoreAtMost) {
    std::memmove(data + kHeaderSize, data, static_cast<size_t>(n));
    return FinishStored(data, n, data_check);
  }
  Mode mode{sorter, coder, 0, 0};
  int sorted_n = n;
  if (hash_bits != 0 || min_len != 0) {
    vorn::LargeArray<u8> lzp(static_cast<size_t>(n), false);
    if (!lzp) return kSorbNotEnoughMemory;
    const int r = sorb_lzp_compress(data, lzp.get(), n, hash_bits, min_len, features);
    if (r >= 0) {
      std::memcpy(data, lzp.get(), static_cast<size_t>(r));
      sorted_n = r;
      mode.lzp_min_len = min_len;
      mode.lzp_hash_bits = hash_bits;
    }
  }
  u8 k = 0;
  int indexes[256];
  const int index = Sort(data, sorted_n, sorter, n, k, indexes);
  if (index < 0) return index;

  vorn::LargeArray<u8> coded(static_cast<size_t>(sorted_n) + kCoderSlack, false);
  if (!coded) return kSorbNotEnoughMemory;
  const int m = sorb_coder_compress(data, coded.get(), sorted_n, coder, features);
  if (m < 0 || i64{m} + 4 * k + 1 >= n) return kSorbNotCompressible;
  std::memcpy(data + kHeaderSize, coded.get(), static_cast<size_t>(m));
  WriteTrailer(data, m, k, indexes);
  const int block_size = kHeaderSize + m + 4 * k + 1;
  WriteHeader(data, block_size, n, PackMode(mode), index, data_check);
  return block_size;
}

}  // namespace sorb
