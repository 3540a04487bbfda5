// The .NET round-trip check and the whole-file trials of xlsx and JPEG
// streams, each on ParallelFor.
#include "engine/plan/filter_confirm.h"

#include <atomic>
#include <memory>

#include "engine/plan/parallel_for.h"
#include "engine/pipeline/whole_filters.h"
#include "filters/filter_dotnet.h"

namespace vorn {

namespace {

constexpr u64 kDotnetLimit = 134217728;      // 128 MiB: larger files pass unfiltered
constexpr u64 kWholeFileLimit = 268435456;   // 256 MiB: larger files stay raw
constexpr u64 kCacheLimit = 536870912;       // 512 MiB of records kept for reading

}  // namespace

// Slot k of `status` belongs to files[k]: 0 means passed or skipped, 1 rejected by the checked
// encode, 2 a failed read. The scan goes in `files` order and stops at the first nonzero slot, so
// -1 comes back only when a read failure precedes any rejected file. Files over 128 MiB leave 0
// and never block the filter.
int AssembliesRoundTrip(EntryReader& reader, const std::vector<Entry>& entries,
                        const std::vector<u32>& files, u32* bad, int threads) {
  std::vector<int> status(files.size(), 0);
  ParallelFor(files.size(), threads, [&](u64 k) {
    const u32 i = files[k];
    const u64 n = entries[i].size;
    if (n > kDotnetLimit) return true;
    std::vector<u8> buffer(n);
    // An empty file is not read; the checked encode still runs on its zero bytes.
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

Status ConfirmFilters(std::vector<StreamReport>& streams, std::vector<StreamPlan>* plans,
                      const std::vector<Entry>& entries, EntryReader& reader,
                      const std::vector<StreamCodecs>& codecs,
                      const Settings& settings, int threads, std::string* error) {
  for (u64 s = 0; s < streams.size(); ++s) {
    if (!codecs[s].dotnet_check) continue;
    u32 bad = 0;
    // r == 0 leaves streams[s].filter unchanged; only r > 0 switches it to kDotNet.
    const int r = AssembliesRoundTrip(reader, entries, streams[s].files, &bad, threads);
    if (r < 0) {
      *error = reader.ReadFailure(bad, entries[bad].name);
      return Status::kFailed;
    }
    if (r > 0) streams[s].filter = FilterId::kDotNet;
  }

  // One item per file position of every stream with a whole-file filter, so all such streams share
  // a single ParallelFor.
  struct Item {
    u64 stream, position;
  };
  std::vector<Item> work;
  for (u64 s = 0; s < streams.size(); ++s) {
    StreamReport& r = streams[s];
    if (FindWholeFilter(r.filter) == nullptr) continue;
    r.filtered_sizes.assign(r.files.size(), 0);
    (*plans)[s].filter_files.assign(r.files.size(), 0);
    (*plans)[s].filtered_cache.assign(r.files.size(), nullptr);
    for (u64 k = 0; k < r.files.size(); ++k) work.push_back({s, k});
  }
  std::vector<u8> failed(work.size(), 0);
  std::atomic<u64> cached{0};
  ParallelFor(work.size(), threads, [&](u64 w) {
    if (CancelRequested(settings.cancel)) return false;
    StreamReport& r = streams[work[w].stream];
    StreamPlan& plan = (*plans)[work[w].stream];
    const u64 k = work[w].position;
    const u32 i = r.files[k];
    const u64 n = entries[i].size;
    // Set first so that a file over 256 MiB, which returns early, keeps n + 1, counting a mode
    // byte before its raw bytes; filter_files keeps 0 for it.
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
    plan.filter_files[k] = (*record)[0];
    // fetch_add returns the earlier total, so the test checks the total after this record. A
    // refused record still stays counted: at 510 MiB, a 3 MiB record brings the total to 513 MiB
    // and is refused, and every later record is refused as well.
    if ((*record)[0] == 1 && cached.fetch_add(record->size()) + record->size() <= kCacheLimit)
      plan.filtered_cache[k] = std::move(record);
    return true;
  });
  // Cancellation is reported ahead of any read failure.
  if (CancelRequested(settings.cancel)) return Status::kCancelled;
  // The failure reported is the first in work order: lowest stream, then lowest position.
  for (u64 w = 0; w < work.size(); ++w) {
    if (failed[w]) {
      const u32 file = streams[work[w].stream].files[work[w].position];
      *error = reader.ReadFailure(file, entries[file].name);
      return Status::kFailed;
    }
  }
  for (u64 s = 0; s < streams.size(); ++s) {
    StreamReport& r = streams[s];
    if (FindWholeFilter(r.filter) == nullptr) continue;
    StreamPlan& plan = (*plans)[s];
    bool any = false;
    for (u8 mode : plan.filter_files) any |= mode == 1;
    // No file got mode 1, so the stream drops the filter and its plan goes back to the default.
    if (!any) {
      r.filter = FilterId::kNone;
      r.filtered_sizes.clear();
      plan = StreamPlan{};
      continue;
    }
    // The stream's total becomes the sum of its record sizes.
    r.total = 0;
    for (u64 size : r.filtered_sizes) r.total += size;
  }
  return Status::kOk;
}

}  // namespace vorn
