// Filter confirmation, right after the probes: filters that act on whole
// files must work on every file they touch, and their output sizes must be
// known before the stream table is written.
//  - .NET (3): a stream flagged by the probes gets the filter only when
//    every file of at most 128 MiB round-trips through it.
//  - xlsx (12) and JPEG (13): every file becomes a record (mode byte and
//    payload); the records' sizes go into the stream report, their modes
//    and, within 512 MiB in total, the transformed records themselves into
//    the stream's plan. A stream where no file was transformed falls back
//    to no filter.
#pragma once

#include <string>
#include <vector>

#include "engine/plan/probes.h"
#include "engine/plan/stream_plan.h"

namespace vorn {

// 1 when every file of `files` of at most 128 MiB survives the .NET
// filter's checked encode, 0 when one does not, -1 when a read failed
// (*bad = its entry index).
int AssembliesRoundTrip(EntryReader& reader, const std::vector<Entry>& entries,
                        const std::vector<u32>& files, u32* bad, int threads);

// Settles filters 3, 12 and 13 for every stream. REQUIRES: plans->size()
// == streams.size(). kCancelled, or kFailed with "cannot read " + name.
[[nodiscard]] Status ConfirmFilters(std::vector<StreamReport>& streams,
                                    std::vector<StreamPlan>* plans,
                                    const std::vector<Entry>& entries, EntryReader& reader,
                                    const std::vector<StreamCodecs>& codecs,
                                    const Settings& settings, int threads, std::string* error);

}  // namespace vorn
