// Bit-history state machines of the tcm models: a state is a byte, and a
// table gives its successor after a 0 and after a 1. A stored machine is
// renumbered before use so that the states reachable from its start come
// in depth-first order; the numbering is part of each model's format.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "codecs/tcm/stream.h"

namespace tcm {

// Renumbers the states reachable from `state` depth first: a state met
// for the first time takes the number table.size() (and a (0, 0) pair in
// `table`), then its after-0 successor is renumbered, then its after-1
// successor, and the two numbers become its pair. A state already in
// `numbers` keeps its number. Returns the number of `state`.
// `transitions[s][y]` is the successor of stored state s after bit y.
u64 OptimizeStatesRec(u32 state, const u8 (*transitions)[2], std::map<u64, u64>& numbers,
                      std::vector<std::pair<u64, u64>>& table);

}  // namespace tcm
