// The classes phase of a compression: every file to be stored gets its
// FileClass, the rule that chose it and a sub-kind that later splits its
// class into separate streams.
#pragma once

#include <string>
#include <vector>

#include "base/interfaces.h"

namespace vorn {

// Over every entry that is not a folder, a duplicate or rebuilt: sets
// file_class and class_source and fills `sub_kind` (one slot per entry,
// SubKind{} for entries it leaves alone). Duplicates are left to the caller.
// kCancelled, or kFailed with "cannot read " + name.
[[nodiscard]] Status ClassifyEntries(std::vector<Entry>& entries, EntryReader& reader,
                                     const Settings& settings, int threads,
                                     std::vector<SubKind>* sub_kind, std::string* error);

}  // namespace vorn
