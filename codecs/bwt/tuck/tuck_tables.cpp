// Expands the run-length coded model tables once per process.
//
// The state maps are 458,752 bytes, mostly runs of one pair index, so the
// source keeps them as (value, run) pairs; the limits are stored as is.
#include "codecs/bwt/tuck/tuck_tables.h"

#include <cstddef>

namespace vorn::tuck {
namespace {

// kStateRuns: pairs (value, run length) covering the nine maps in kind
// order; kLimits: the 800 limits in kind order.
#include "codecs/bwt/tuck/tuck_tables_data.inc"

struct Expanded {
  u8 states[kTotalContexts];
  KindTables kinds[kKindCount];
  bool valid = true;

  Expanded() {
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < sizeof(kStateRuns) / sizeof(kStateRuns[0]); i += 2) {
      for (u32 r = 0; r < kStateRuns[i + 1] && at < kTotalContexts; ++r) {
        states[at++] = static_cast<u8>(kStateRuns[i]);
      }
    }
    valid = at == kTotalContexts;
    while (at < kTotalContexts) states[at++] = 0;
    u32 context = 0, pair = 0;
    for (int k = 0; k < kKindCount; ++k) {
      kinds[k] = KindTables{states + context, kLimits + pair, pair};
      for (u32 c = 0; c < kKindShapes[k].contexts; ++c) {
        if (states[context + c] >= kKindShapes[k].pairs) valid = false;
      }
      context += kKindShapes[k].contexts;
      pair += kKindShapes[k].pairs;
    }
  }
};

static_assert(sizeof(kLimits) / sizeof(kLimits[0]) == kTotalPairs);

}  // namespace

const KindTables* TuckTables() {
  static const Expanded* expanded = new Expanded();
  return expanded->kinds;
}

}  // namespace vorn::tuck
