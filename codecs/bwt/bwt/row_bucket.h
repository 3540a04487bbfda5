// The byte of a row of a sorted block: the bucket whose row range holds it,
// given the first row of every byte's bucket (start[0..256], ascending,
// start[256] one past the last row). Used by the BWT inverse for unpacked
// links and by the sort-transform decoder, whose rows carry no byte.
//
// A table over row >> shift gives the bucket holding the first row of each
// slice, a short forward scan the exact one. kSlots trades the table's size
// against the scan: the BWT inverse builds one table per large block on the
// heap (64 Ki slots), the sort transform keeps a small one on the stack.
#pragma once

#include "base/types.h"

namespace vorn::bwt {

template <u32 kSlots>
class RowBucket {
 public:
  // REQUIRES: start outlives this object; rows = start[256].
  RowBucket(const u32* start, u32 rows) : start_(start) {
    while ((rows >> shift_) >= kSlots) ++shift_;
    int c = 0;
    for (u32 s = 0; s < kSlots; ++s) {
      while (c < 255 && start_[c + 1] <= (s << shift_)) ++c;
      slot_[s] = static_cast<u8>(c);
    }
  }
  // REQUIRES: row < rows.
  u8 operator()(u32 row) const {
    u32 c = slot_[row >> shift_];
    while (start_[c + 1] <= row) ++c;
    return static_cast<u8>(c);
  }

 private:
  const u32* start_;
  int shift_ = 0;
  u8 slot_[kSlots];
};

}  // namespace vorn::bwt
