// Forward BWT through libdivsufsort's suffix array.
//
// The suffix array (the 4n-byte work array) gives both the transform and the
// places of the sampled suffixes in one pass. The transformed bytes are
// packed into the front of the work array as they are produced (byte j is
// written only after entry j/4 ≤ j has been read), then copied over the input.
#include <divsufsort.h>

#include <cstring>

#include "codecs/bwt/bwt.h"
#include "codecs/bwt/platform.h"

namespace sorb {

int sorb_bwt_init(int) { return 0; }

int sorb_bwt_encode(u8* data, int n, u8* num_indexes, int* indexes, int) {
  if (!data || n < 0) return kSorbBadParameter;
  const bool want_aux = num_indexes && indexes;
  if (want_aux && n < 16) return kSorbBadParameter;
  if (n <= 1) return n;  // U = T, primary index 1 (0 for an empty block)

  SorbArray<saidx_t> sa(static_cast<size_t>(n), false);
  if (!sa) return kSorbNotEnoughMemory;
  if (divsufsort(data, sa.get(), n) != 0) return kSorbNotEnoughMemory;

  const int r = BwtAuxInterval(n);
  const int k = want_aux ? (n - 1) / r : 0;
  const u32 mask = static_cast<u32>(r) - 1;
  u8* packed = reinterpret_cast<u8*>(sa.get());
  int primary = 0;
  int w = 0;
  const u8 last = data[n - 1];
  for (int j = 0; j < n; ++j) {
    const saidx_t i = sa[j];
    if (i == 0) {
      primary = j + 1;
      continue;
    }
    if (want_aux && (static_cast<u32>(i) & mask) == 0) {
      const int q = static_cast<int>(static_cast<u32>(i) / static_cast<u32>(r));
      if (q <= k) indexes[q - 1] = j;
    }
    packed[w++] = data[i - 1];
  }
  data[0] = last;
  std::memcpy(data + 1, packed, static_cast<size_t>(n - 1));
  if (want_aux) *num_indexes = static_cast<u8>(k);
  return primary;
}

int sorb_bwt_gpu_encode(u8*, int, u8*, int*, int) { return kSorbBadParameter; }

}  // namespace sorb
