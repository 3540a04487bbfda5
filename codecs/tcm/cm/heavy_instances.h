// The heavy model sizes: high (11 inputs), max (13) and dictionary max
// (15). They share records 2 to 4 with the 14-input model and differ in
// their text records (0 and 1). Only the dictionary max model feeds the
// wmix byte model's probability into a literal input; it is made only for
// dictionary blocks, so its text records are those of the wmix flag.
#pragma once

#include "codecs/tcm/cm/cm_model.h"

namespace tcm::cm {

struct Inputs11 {
  static constexpr int kInputs = 11;
  static constexpr int kWmixInput = -1;
  static void Records(bool lzp, bool, u64 k, ProfileRecord r[5]) {
    TextRecords(lzp, 0xD8203F, 5, 0x25820B6, r);
    CommonRecords(lzp, k, r);
  }
};

struct Inputs13 {
  static constexpr int kInputs = 13;
  static constexpr int kWmixInput = -1;
  static void Records(bool lzp, bool, u64 k, ProfileRecord r[5]) {
    TextRecords(lzp, 0xD860BF, 7, 0x25960B6, r);
    CommonRecords(lzp, k, r);
  }
};

struct Inputs15 {
  static constexpr int kInputs = 15;
  static constexpr int kWmixInput = 13;
  static void Records(bool lzp, bool wmix, u64 k, ProfileRecord r[5]) {
    TextRecords(lzp, wmix ? 0xCD860BF : 0xDC60BF, 7, wmix ? 0xE5960B6 : 0x25D60B6, r);
    CommonRecords(lzp, k, r);
  }
};

}  // namespace tcm::cm
