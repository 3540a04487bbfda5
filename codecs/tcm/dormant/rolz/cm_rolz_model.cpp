// Builds the CM-ROLZ bit model: the renumbered transition table, the
// initial probabilities, the stretch and squash tables and the mixers.
#include "codecs/tcm/dormant/rolz/cm_rolz_model.h"

#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "codecs/tcm/dormant/rolz/state_map.h"

namespace tcm {
namespace {

#include "codecs/tcm/dormant/rolz/cm_rolz_tables.inc"

// The squash curve through 33 knots, 128 apart from -2048 to 2048.
constexpr int kSquashKnots[33] = {1,    2,    4,    6,    19,   25,   38,   71,   82,   128,  210,
                                  323,  497,  778,  1142, 1526, 2047, 2570, 2954, 3318, 3599, 3773,
                                  3886, 3968, 4014, 4025, 4058, 4071, 4077, 4090, 4092, 4094, 4095};

}  // namespace

void BuildRolzTransitions(u8 (&next_state)[256][2]) {
  // Number 0 is set aside; stored state 0 takes number 1 and the recursion
  // starts at its two successors.
  std::map<u64, u64> numbers{{0, 1}};
  std::vector<std::pair<u64, u64>> table(2, {0, 0});
  const u64 after0 = OptimizeStatesRec(kStoredTransitions[0][0], kStoredTransitions, numbers, table);
  const u64 after1 = OptimizeStatesRec(kStoredTransitions[0][1], kStoredTransitions, numbers, table);
  table[1] = {after0, after1};
  std::memset(next_state, 0, sizeof(next_state));
  for (u64 n = 1; n < table.size() && n < 256; ++n) {
    next_state[n][0] = static_cast<u8>(table[n].first);
    next_state[n][1] = static_cast<u8>(table[n].second);
  }
  next_state[0][0] = next_state[1][0];
  next_state[0][1] = next_state[1][1];
}

int CmRolzModel::SquashKnots(int x) {
  const int d = x + 2048;
  const int i = d >> 7;
  const int w = d & 127;
  const int v = (kSquashKnots[i] * (128 - w) + kSquashKnots[i + 1] * w + 64) >> 7;
  return v < 1 ? 1 : (v > 4095 ? 4095 : v);
}

void CmRolzModel::Init() {
  BuildRolzTransitions(next_state_);
  for (int n = 0; n < 256; ++n) {
    o1_probs_[n] = static_cast<i32>(kOrder1Initial[n]) << 18;
    o2_probs_[n] = static_cast<i32>(kOrder2Initial[n]) << 18;
  }
  for (int k = 0; k < 3; ++k) {
    // Fresh mappings come zeroed; the old ones are released first so that
    // two generations never coexist.
    order1_[k] = LargeArray<u8>();
    order2_[k] = LargeArray<u8>();
    order1_[k] = LargeArray<u8>(kRolzOrder1Entries, true);
    order2_[k] = LargeArray<u8>(kRolzOrder2Entries, true);
    if (!order1_[k] || !order2_[k]) throw std::bad_alloc();
  }
  lit_hist_ = 0;

  // stretch_[p] is the smallest x whose squash exceeds p, else 2047.
  int pi = 0;
  for (int x = -2048; x <= 2047; ++x) {
    const int v = SquashKnots(x);
    for (; pi < v; ++pi) stretch_[pi] = static_cast<i16>(x);
  }
  for (; pi < 4096; ++pi) stretch_[pi] = 2047;
  for (int i = 0; i < 32768; ++i) {
    const int x = i <= 16382 ? i : i - 32768;
    squash_[i] = static_cast<i16>(x > 2047 ? 4095 : (x < -2047 ? 1 : SquashKnots(x)));
  }

  mixers_.assign(256, Mixer<i32, 2>());
}

}  // namespace tcm
