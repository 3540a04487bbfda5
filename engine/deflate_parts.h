// The deflate phase of a compression: deflate streams inside container-like
// files are cut out as part entries, and each such file gets a recipe that
// re-makes it at extraction.
#pragma once

#include <string>
#include <vector>

#include "base/interfaces.h"
#include "engine/parts_reader.h"

namespace vorn {

// Appends part entries behind `entries` (their bytes go to `parts`), marks
// each rebuilt file and appends its recipe. `inflex` false leaves out the
// streams only inflex could re-make.
// kCancelled, or kFailed with "cannot read " + name.
[[nodiscard]] Status PlanDeflateParts(std::vector<Entry>& entries, PartsReader& parts,
                                      const Settings& settings, int threads, bool inflex,
                                      std::vector<Recipe>* recipes, std::string* error);

}  // namespace vorn
