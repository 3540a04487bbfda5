// Duplicate detection: files whose bytes equal an earlier file's are stored
// once. Two files are duplicates only when their sizes are equal, their
// CRC-32C values agree and a byte-by-byte comparison finds no difference;
// files of a size nobody else has are never read.
#pragma once

#include <string>
#include <vector>

#include "base/interfaces.h"

namespace vorn {

// Over `candidates` (ascending entry indices; no folders, no empty files)
// sets each later copy's duplicate_of to the earliest candidate with the
// same bytes, and adds the size of every such copy that is not a part to
// the settings' progress counter. Reads through `reader`'s handles on up to
// `threads` threads.
// kCancelled, or kFailed with "cannot read " + name (the first failed entry
// in entry order); then no entry has been changed.
[[nodiscard]] Status FindDuplicates(std::vector<Entry>& entries, EntryReader& reader,
                                    const std::vector<u32>& candidates,
                                    const Settings& settings, int threads, std::string* error);

}  // namespace vorn
