// Deflate re-compression is not built yet: no file is cut into parts, so
// every file is stored as it is.
#include "engine/deflate_parts.h"

namespace vorn {

Status PlanDeflateParts(std::vector<Entry>& entries, PartsReader& parts,
                        const Settings& settings, int threads, bool inflex,
                        std::vector<Recipe>* recipes, std::string* error) {
  (void)entries, (void)parts, (void)threads, (void)inflex, (void)recipes, (void)error;
  return CancelRequested(settings.cancel) ? Status::kCancelled : Status::kOk;
}

}  // namespace vorn
