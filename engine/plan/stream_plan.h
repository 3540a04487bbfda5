// What a compression knows of a stream beyond its report: the per-file
// choices of a whole-file filter and the records made while planning. It
// lives only as long as the compression; the report (base/records.h) is the
// plain result that the archive and the caller see.
#pragma once

#include <memory>
#include <vector>

#include "base/records.h"

namespace vorn {

struct StreamPlan {
  // Filters 12 and 13, per file of the stream: the mode byte of its record
  // (1 = stored transformed, 0 = stored as it is). Empty for other filters.
  std::vector<u8> filter_files;
  // Filters 12 and 13, per file: the record made while planning, handed
  // once to the reading step (which releases it); null = transform again.
  std::vector<std::shared_ptr<const std::vector<u8>>> filtered_cache;
};

}  // namespace vorn
