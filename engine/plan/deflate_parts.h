// The deflate phase of a compression: deflate streams inside container-like
// files are cut out as part entries, and each such file gets a recipe that
// re-makes it at extraction.
#pragma once

#include <string>
#include <vector>

#include "base/interfaces.h"
#include "engine/plan/parts_reader.h"

namespace vorn {

// A stream's name as a part entry's name: split at '/' and '\', ':' made
// '_', empty, "." and ".." components dropped, joined with '/'.
std::string PartName(const std::string& name);

// Appends part entries behind `entries` (their bytes go to `parts`), marks
// each rebuilt file and appends its recipe. Streams that this process's
// zlib makes again exactly are kept; with `inflex`, so are raw streams
// whose reconstruction data provably re-makes them. Files stay whole when
// zlib is not the release archives are defined against
// (ZlibReleaseSupported).
// kCancelled, or kFailed with "cannot read " + name.
[[nodiscard]] Status PlanDeflateParts(std::vector<Entry>& entries, PartsReader& parts,
                                      const Settings& settings, int threads, bool inflex,
                                      std::vector<Recipe>* recipes, std::string* error);

}  // namespace vorn
