// MemoryBudget asks the machine for its free memory; it sits apart from the
// scheduler so that the scheduler's arithmetic (pipeline.h) stays free of
// any platform call and can be tested with any budget.
#include "engine/pipeline/pipeline.h"
#include "io/system.h"

namespace vorn {

u64 MemoryBudget(u64 requested) {
  if (requested != 0) return requested;
  return BudgetForFreeMemory(AvailableMemory());
}

}  // namespace vorn
