// Forward BWT through libdivsufsort's suffix array.
//
// The suffix array (the 4n-byte work array) gives the transform and the
// places of the sampled suffixes in one pass. In place, the transformed
// bytes are packed into the front of the work array as they are produced
// (byte j is written only after entry j/4 <= j has been read), then copied
// over the input.
#include <divsufsort.h>

#include <cstring>

#include "codecs/bwt/bwt/bwt.h"
#include "codecs/bwt/sorb/platform.h"

namespace vorn::bwt {

int Forward(const u8* t, u8* u, i32 n, i32 r, i32* indexes, i32* freq) {
  if (!t || !u || !indexes || n < 0 || r < 2 || (r & (r - 1)) != 0) return sorb::kSorbBadParameter;
  if (freq) {
    std::memset(freq, 0, 256 * sizeof(i32));
    for (i32 i = 0; i < n; ++i) ++freq[t[i]];
  }
  if (n <= 1) {
    if (n == 1) u[0] = t[0];
    indexes[0] = n;
    return 0;
  }
  sorb::SorbArray<saidx_t> sa(static_cast<size_t>(n), false);
  if (!sa) return sorb::kSorbNotEnoughMemory;
  if (divsufsort(t, sa.get(), n) != 0) return sorb::kSorbNotEnoughMemory;

  const u32 mask = static_cast<u32>(r) - 1;
  const int shift = __builtin_ctz(static_cast<u32>(r));
  const bool in_place = t == u;
  u8* out = in_place ? reinterpret_cast<u8*>(sa.get()) : u + 1;
  const u8 last = t[n - 1];
  i32 w = 0;
  for (i32 j = 0; j < n; ++j) {
    const saidx_t i = sa[j];
    if ((static_cast<u32>(i) & mask) == 0) indexes[static_cast<u32>(i) >> shift] = j + 1;
    if (i != 0) out[w++] = t[i - 1];
  }
  u[0] = last;
  if (in_place) std::memcpy(u + 1, out, static_cast<size_t>(n - 1));
  return 0;
}

}  // namespace vorn::bwt

namespace sorb {

int sorb_bwt_init(int) { return 0; }

int sorb_bwt_encode(u8* data, int n, u8* num_indexes, int* indexes, int) {
  if (!data || n < 0) return kSorbBadParameter;
  const bool want_aux = num_indexes && indexes;
  if (want_aux && n < 16) return kSorbBadParameter;
  if (n <= 1) return n;
  // Without auxiliary indexes one interval covers the block (two entries
  // suffice for every n below 2^31).
  const int r = want_aux ? BwtAuxInterval(n) : 1 << 30;
  i32 all[kMaxAuxIndexes + 2];
  const int result = vorn::bwt::Forward(data, data, n, r, all, nullptr);
  if (result < 0) return result;
  if (want_aux) {
    const int k = (n - 1) / r;
    for (int j = 1; j <= k; ++j) indexes[j - 1] = all[j] - 1;
    *num_indexes = static_cast<u8>(k);
  }
  return all[0];
}

int sorb_bwt_gpu_encode(u8*, int, u8*, int*, int) { return kSorbBadParameter; }

}  // namespace sorb
