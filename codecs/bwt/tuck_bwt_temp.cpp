// TEMPORARY stand-in for the shared BWT layer (see tuck_bwt_temp.h).
#include "codecs/bwt/tuck_bwt_temp.h"

#include <divsufsort.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vorn::tuck {

int TempBwtForward(const std::uint8_t* t, std::uint8_t* u, std::int32_t n, std::int32_t r,
                   std::int32_t* indexes) {
  // A single byte skips the suffix sort; its one suffix sits at row 1, after the sentinel row.
  if (n == 1) {
    u[0] = t[0];
    indexes[0] = 1;
    return 0;
  }
  std::unique_ptr<std::int32_t[]> sa(new std::int32_t[n]);
  if (divsufsort(t, sa.get(), n) != 0) return -2;
  u[0] = t[n - 1];
  std::int32_t at = 1;
  for (std::int32_t j = 0; j < n; ++j) {
    const std::int32_t i = sa[j];
    // Samples every r-th text position; with r = 4, suffix 8 at place 3 stores 4 in indexes[2].
    if (i % r == 0) indexes[i / r] = j + 1;
    // Suffix 0 is preceded by the sentinel, which is left out, so u receives exactly n bytes.
    if (i != 0) u[at++] = t[i - 1];
  }
  return 0;
}

int TempBwtInverse(std::uint8_t* u, std::int32_t n, std::int32_t r, const std::int32_t* indexes) {
  (void)r;
  const std::int32_t primary = indexes[0];
  if (primary < 1 || primary > n) return -1;
  // Column with the sentinel at `primary`.
  std::vector<std::uint8_t> col(n + 1);
  std::memcpy(col.data(), u, primary);
  col[primary] = 0;
  std::memcpy(col.data() + primary + 1, u + primary, n - primary);
  std::int64_t start[257] = {};
  for (std::int32_t i = 0; i <= n; ++i) if (i != primary) ++start[col[i] + 1];
  // Ranks start at 1 because row 0, the sentinel's own suffix, sorts before all others.
  start[0] = 1;
  for (int c = 1; c <= 256; ++c) start[c] += start[c - 1];
  std::vector<std::int32_t> lf(n + 1);
  for (std::int32_t i = 0; i <= n; ++i) {
    if (i != primary) lf[i] = static_cast<std::int32_t>(start[col[i]]++);
  }
  std::int32_t row = 0;
  // Steps LF backwards from row 0, filling u from its end; meeting the sentinel row early, or
  // missing it at the end, means the indexes were inconsistent.
  for (std::int32_t k = n - 1; k >= 0; --k) {
    if (row == primary) return -1;
    u[k] = col[row];
    row = lf[row];
  }
  return row == primary ? 0 : -1;
}

}  // namespace vorn::tuck
