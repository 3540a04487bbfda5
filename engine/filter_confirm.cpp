// The .NET round-trip check and the whole-file trials of xlsx and JPEG
// streams, each on ParallelFor.
#include "engine/filter_confirm.h"

#include <atomic>
#include <memory>

#include "engine/parallel_for.h"
#include "engine/whole_filters.h"
#include "filters/filter_dotnet.h"

namespace vorn {

namespace {

constexpr u64 kDotnetLimit = 134217728;      // 128 MiB: larger files pass unfiltered
constexpr u64 kWholeFileLimit = 268435456;   // 256 MiB: larger files stay raw
constexpr u64 kCacheLimit = 536870912;       // 512 MiB of records kept for reading

}  // namespace

// Reads each listed file whole and runs the checked .NET encode on it, then scans the statuses in
// list order after the parallel pass. The first nonzero status decides the result: -1 with *bad
// set to its entry index, or 0. If none is set, the result is 1. So a refusal at position 0
// returns 0 even if position 2 failed to read. Files over kDotnetLimit keep status 0 and count as
// passing, and an empty list returns 1.
int AssembliesRoundTrip(EntryReader& reader, const std::vector<Entry>& entries,
                        const std::vector<u32>& files, u32* bad, int threads) {
  // One slot per position, so threads write disjoint elements without locking.
  std::vector<int> status(files.size(), 0);
  ParallelFor(files.size(), threads, [&](u64 k) {
    const u32 i = files[k];
    const u64 n = entries[i].size;
    if (n > kDotnetLimit) return true;
    std::vector<u8> buffer(n);
    // A zero-size file skips the read, and its empty buffer still goes through the encode check.
    if (n != 0 && !reader.ReadAt(i, 0, buffer.data(), n)) {
      status[k] = 2;
    } else if (!DotnetEncodeChecked(buffer.data(), n)) {
      status[k] = 1;
    }
    return true;
  });
  for (u64 k = 0; k < files.size(); ++k) {
    if (status[k] == 2) {
      *bad = files[k];
      return -1;
    }
    if (status[k] == 1) return 0;
  }
  return 1;
}

bool ConfirmFilters(std::vector<StreamReport>& streams, const std::vector<Entry>& entries,
                    EntryReader& reader, const std::vector<StreamCodecs>& codecs,
                    const Settings& settings, int threads, std::string* error) {
  for (u64 s = 0; s < streams.size(); ++s) {
    if (!codecs[s].dotnet_check) continue;
    u32 bad = 0;
    const int r = AssembliesRoundTrip(reader, entries, streams[s].files, &bad, threads);
    if (r < 0) {
      *error = "cannot read " + entries[bad].name;
      return false;
    }
    // A result of 0 leaves the stream's filter as it was, so one refusing file keeps the whole
    // stream off kDotNet.
    if (r > 0) streams[s].filter = static_cast<u8>(FilterId::kDotNet);
  }

  // Flattens every file of every whole-filter stream into one work list, so ParallelFor balances
  // across streams rather than per stream.
  struct Item {
    u64 stream, position;
  };
  std::vector<Item> work;
  for (u64 s = 0; s < streams.size(); ++s) {
    StreamReport& r = streams[s];
    if (FindWholeFilter(r.filter) == nullptr) continue;
    // The per-file arrays are sized before the parallel pass, because the workers write only into
    // their own preallocated slots.
    r.filtered_sizes.assign(r.files.size(), 0);
    r.filter_files.assign(r.files.size(), 0);
    r.filtered_cache.assign(r.files.size(), nullptr);
    for (u64 k = 0; k < r.files.size(); ++k) work.push_back({s, k});
  }
  std::vector<u8> failed(work.size(), 0);
  std::atomic<u64> cached{0};
  auto cancelled = [&] { return settings.cancel != nullptr && settings.cancel->load(); };
  ParallelFor(work.size(), threads, [&](u64 w) {
    if (cancelled()) return false;
    StreamReport& r = streams[work[w].stream];
    const u64 k = work[w].position;
    const u32 i = r.files[k];
    const u64 n = entries[i].size;
    // Preset before the size check, so a file over kWholeFileLimit still adds n + 1 to the stream
    // total.
    r.filtered_sizes[k] = n + 1;
    if (n > kWholeFileLimit) return true;
    std::vector<u8> buffer(n);
    if (n != 0 && !reader.ReadAt(i, 0, buffer.data(), n)) {
      failed[w] = 1;
      return true;
    }
    auto record = std::make_shared<std::vector<u8>>();
    FindWholeFilter(r.filter)->filter_file(buffer.data(), n, record.get());
    r.filtered_sizes[k] = record->size();
    // The record's first byte is its mode. A value of 1 marks a transformed record, and files that
    // are never filtered keep mode 0.
    r.filter_files[k] = (*record)[0];
    // fetch_add returns the total before this record. A 20 MiB record arriving after 500 MiB is
    // refused (520 > 512), and because the counter keeps its bytes, a later 1 MiB record is
    // refused too.
    if ((*record)[0] == 1 && cached.fetch_add(record->size()) + record->size() <= kCacheLimit)
      r.filtered_cache[k] = std::move(record);
    return true;
  });
  // Cancellation is reported ahead of any read failure from the same run.
  if (cancelled()) {
    *error = kCancelledError;
    return false;
  }
  // Reports the first failed file in work order, so the error names a stable entry whatever the
  // thread timing.
  for (u64 w = 0; w < work.size(); ++w) {
    if (failed[w]) {
      *error = "cannot read " + entries[streams[work[w].stream].files[work[w].position]].name;
      return false;
    }
  }
  for (StreamReport& r : streams) {
    if (FindWholeFilter(r.filter) == nullptr) continue;
    bool any = false;
    for (u8 mode : r.filter_files) any |= mode == 1;
    // No transformed record in the stream: the filter is dropped and the per-file arrays are
    // emptied, as if no filter had been chosen.
    if (!any) {
      r.filter = 0;
      r.filtered_sizes.clear();
      r.filter_files.clear();
      r.filtered_cache.clear();
      continue;
    }
    // Recomputed as the sum of record sizes. The test for mixed raw and transformed records checks
    // that total.
    r.total = 0;
    for (u64 size : r.filtered_sizes) r.total += size;
  }
  return true;
}

}  // namespace vorn
