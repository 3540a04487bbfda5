// The light model sizes: 3 inputs (turbo), 4 (fast) and 6 (mid, and the
// simple profile of algorithm type 7). They are instances of the one model
// template (cm_model.h) and differ from the 14-input model only in their
// slot count and their five profile records; the initial mixer weight
// follows from the slot count there.
//
// Record fields in order: context mask, shortest match coded as a flag,
// no-match run before the fast model, spare order (read by nothing), match
// order, highest order. Records 0/1 serve text, 2/3 binary and 0/4 the
// simple profile (record 0 without a match candidate, the other with one).
// `a` is 30 with expected-byte coding on, `a4` 12; both 101 (never, since a
// match stops growing at 80) with it off. Every record fills all inputs.
#pragma once

#include "codecs/tcm/cm/cm_model.h"

namespace tcm::cm {

namespace light {
constexpr u64 kNever = 0xFFFFFFFF;
constexpr u64 kFastAfter = 25000;
inline u64 FlagFrom(bool lzp) { return lzp ? 30 : 101; }
inline u64 SimpleFlagFrom(bool lzp) { return lzp ? 12 : 101; }
}  // namespace light

struct Inputs3 {
  static constexpr int kInputs = 3;
  static constexpr int kWmixInput = -1;
  static void Records(bool lzp, bool, u64, ProfileRecord r[5]) {
    const u64 a = light::FlagFrom(lzp), a4 = light::SimpleFlagFrom(lzp);
    r[0] = {0x2014, a, light::kNever, 4, 8, 8};
    r[1] = {0x2014, a, light::kNever, 4, 8, 8};
    r[2] = {0x4000A, 101, light::kFastAfter, 3, 5, 5};
    r[3] = {0x40006, light::kNever, light::kNever, 2, 5, 5};
    r[4] = {0x7, a4, light::kNever, 2, 7, 7};
  }
};

struct Inputs4 {
  static constexpr int kInputs = 4;
  static constexpr int kWmixInput = -1;
  static void Records(bool lzp, bool, u64, ProfileRecord r[5]) {
    const u64 a = light::FlagFrom(lzp), a4 = light::SimpleFlagFrom(lzp);
    r[0] = {0x402014, a, light::kNever, 4, 8, 8};
    r[1] = {0x2094, a, light::kNever, 7, 8, 8};
    r[2] = {0x4400A, 101, light::kFastAfter, 3, 5, 5};
    r[3] = {0x40016, light::kNever, light::kNever, 4, 5, 5};
    r[4] = {0xF, a4, light::kNever, 3, 7, 7};
  }
};

struct Inputs6 {
  static constexpr int kInputs = 6;
  static constexpr int kWmixInput = -1;
  static void Records(bool lzp, bool, u64, ProfileRecord r[5]) {
    const u64 a = light::FlagFrom(lzp), a4 = light::SimpleFlagFrom(lzp);
    r[0] = {0x40203C, a, light::kNever, 5, 8, 8};
    r[1] = {0x2402094, a, light::kNever, 7, 8, 8};
    r[2] = {0x84400E, 101, light::kFastAfter, 3, 5, 5};
    r[3] = {0x844016, light::kNever, light::kNever, 4, 5, 5};
    r[4] = {0x5F, a4, light::kNever, 6, 7, 7};
  }
};

}  // namespace tcm::cm
