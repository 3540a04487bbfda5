/*
 * Renumbers a stored bit-history machine depth first from a start state, building the new
 * successor table as it goes.
 */
#include "codecs/tcm/dormant/rolz/state_map.h"

namespace tcm {

u64 OptimizeStatesRec(u32 state, const u8 (*transitions)[2], std::map<u64, u64>& numbers,
                      std::vector<std::pair<u64, u64>>& table) {
  const auto it = numbers.find(state);
  if (it != numbers.end()) return it->second;
  // The number is taken and recorded before recursing, so a path that leads back to this state
  // returns it instead of recursing again.
  const u64 number = table.size();
  numbers.emplace(state, number);
  table.emplace_back(0, 0);
  const u64 after0 = OptimizeStatesRec(transitions[state][0], transitions, numbers, table);
  const u64 after1 = OptimizeStatesRec(transitions[state][1], transitions, numbers, table);
  table[number] = {after0, after1};
  return number;
}

}  // namespace tcm
