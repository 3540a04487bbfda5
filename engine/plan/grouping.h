// Ordering and grouping: how the files to store become streams.
//
// The groups phase finds large files of one class and sub-kind that share
// much of their content, by comparing content-defined fingerprints, and
// joins them so that one stream holds them side by side. The streams phase
// packs small files into streams of at most 32 MiB in an order that puts
// files of one type and name together, and gives every group of large
// files, and every other large file, a stream of its own.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/interfaces.h"

namespace vorn {

inline constexpr u64 kLargeFile = 4194304;        // 4 MiB: large from here on
inline constexpr u64 kSmallStreamCap = 33554432;  // 32 MiB per small-file stream

// The text after the last '.' when it lies after the last '/', ASCII
// letters lowered; empty without one. A leading dot counts ('.profile').
std::string Extension(const std::string& name);

// The text after the last '/', or the whole name.
std::string BaseName(const std::string& name);

// Stream order of two names: by Extension, then BaseName, then the whole
// name, each compared as unsigned bytes.
bool FileOrderLess(const std::string& a, const std::string& b);

// The sorted, repeat-free anchor hashes of one file, read through its
// handle 1 MiB at a time. False on a failed open or read, or when the
// cancel flag is seen before a piece.
bool Fingerprint(EntryReader& reader, u32 index, u64 size,
                 const std::atomic<bool>* cancel, std::vector<u64>* anchors);

struct GroupOptions {
  bool enabled = true;  // false: VORN_NO_GROUP
  bool debug = false;   // VORN_GROUP_DEBUG: one line per measured pair
};

// Fills `leader` (one slot per entry) with each grouped file's group leader,
// the file itself for a large file in no group, and kNotDuplicate for files
// that are not large candidates. `block_limit` caps a group's bytes.
// kCancelled, or kFailed with "cannot read " + name.
[[nodiscard]] Status FormGroups(const std::vector<Entry>& entries, EntryReader& reader,
                                const std::vector<SubKind>& sub_kind, u64 block_limit,
                                const Settings& settings, int threads,
                                const GroupOptions& options, std::vector<u32>* leader,
                                std::string* error);

// The stream list, class by class and sub-kind by sub-kind, small-file
// streams before large-file streams; every stream without a filter.
std::vector<StreamReport> FormStreams(const std::vector<Entry>& entries,
                                      const std::vector<SubKind>& sub_kind,
                                      const std::vector<u32>& leader);

}  // namespace vorn
