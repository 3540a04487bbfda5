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
#include "io/large_pages.h"

namespace vorn::bwt {

Result Forward(const u8* t, u8* u, i32 n, i32 r, i32* indexes, i32* freq) {
  if (!t || !u || !indexes || n < 0 || r < 2 || (r & (r - 1)) != 0) return Result::kBadParameter;
  if (freq) {
    std::memset(freq, 0, 256 * sizeof(i32));
    for (i32 i = 0; i < n; ++i) ++freq[t[i]];
  }
  if (n <= 1) {
    if (n == 1) u[0] = t[0];
    indexes[0] = n;
    return Result::kOk;
  }
  LargeArray<saidx_t> sa(static_cast<size_t>(n), false);
  if (!sa) return Result::kNoMemory;
  if (divsufsort(t, sa.get(), n) != 0) return Result::kNoMemory;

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
  return Result::kOk;
}

}  // namespace vorn::bwt
