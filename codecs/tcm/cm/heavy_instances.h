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
    r[0] = {0xD8203F, lzp ? 30u : 101u, 0xFFFFFFFF, 5, 8, 8};
    r[1] = {0x25820B6, lzp ? 30u : 101u, 0xFFFFFFFF, 7, 8, 8};
    CommonRecords(lzp, k, r);
  }
};

struct Inputs13 {
  static constexpr int kInputs = 13;
  static constexpr int kWmixInput = -1;
  static void Records(bool lzp, bool, u64 k, ProfileRecord r[5]) {
    r[0] = {0xD860BF, lzp ? 30u : 101u, 0xFFFFFFFF, 7, 8, 8};
    r[1] = {0x25960B6, lzp ? 30u : 101u, 0xFFFFFFFF, 7, 8, 8};
    CommonRecords(lzp, k, r);
  }
};

struct Inputs15 {
  static constexpr int kInputs = 15;
  static constexpr int kWmixInput = 13;
  static void Records(bool lzp, bool wmix, u64 k, ProfileRecord r[5]) {
    r[0] = {wmix ? 0xCD860BFu : 0xDC60BFu, lzp ? 30u : 101u, 0xFFFFFFFF, 7, 8, 8};
    r[1] = {wmix ? 0xE5960B6u : 0x25D60B6u, lzp ? 30u : 101u, 0xFFFFFFFF, 7, 8, 8};
    CommonRecords(lzp, k, r);
  }
};

}  // namespace tcm::cm
