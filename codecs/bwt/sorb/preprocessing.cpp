// Reversible reorderings: block reversal and record-lane grouping.
#include <algorithm>
#include <cstring>

#include "codecs/bwt/sorb/detectors.h"
#include "io/large_pages.h"

namespace sorb {
namespace {

// Moves byte j of record i between i*record + j (records) and j*m + i
// (lanes); the n - m*record tail keeps its place.
int Regroup(u8* data, int n, int record, bool to_lanes) {
  if (record < 1) return kSorbBadParameter;
  if (record == 1) return 0;
  vorn::LargeArray<u8> copy(static_cast<size_t>(n), false);
  if (!copy) return kSorbNotEnoughMemory;
  std::memcpy(copy.get(), data, static_cast<size_t>(n));
  const i64 m = n / record;
  const u8* in = copy.get();
  for (i64 i = 0; i < m; ++i) {
    for (int j = 0; j < record; ++j) {
      if (to_lanes) {
        data[j * m + i] = in[i * record + j];
      } else {
        data[i * record + j] = in[j * m + i];
      }
    }
  }
  return 0;
}

}  // namespace

int sorb_reverse_block(u8* data, int n) {
  std::reverse(data, data + n);
  return 0;
}

int sorb_reorder_forward(u8* data, int n, int record, int) { return Regroup(data, n, record, true); }

int sorb_reorder_reverse(u8* data, int n, int record, int) { return Regroup(data, n, record, false); }

}  // namespace sorb
