/*
 * Turns the files to store into streams in two steps that share the `leader` vector: FormGroups
 * fills it and FormStreams reads it. FormGroups buckets large files by class and sub-kind,
 * fingerprints each file in a bucket of two or more with a rolling gear hash, and counts the
 * anchors each pair shares. It then joins pairs, most shared first, with a union-find capped by
 * the block limit. FormStreams packs the small files of each class and sub-kind, sorted by
 * FileOrderLess, into streams of at most kSmallStreamCap bytes, and gives each group root and each
 * ungrouped large file a stream of its own.
 */
#include "engine/plan/grouping.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <utility>

#include "engine/plan/parallel_for.h"

namespace vorn {

namespace {

// Read size for fingerprints, and also the least shared content, counted as anchors × 256, that
// lets two files join.
constexpr u64 kAnchorPieceBytes = 1 << 20;

// The gear table: the first 256 outputs of SplitMix64 from state 0.
struct Gear {
  u64 value[256];
  Gear() {
    u64 state = 0;
    for (u64& v : value) {
      state += 0x9E3779B97F4A7C15ull;
      u64 z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      v = z ^ (z >> 31);
    }
  }
};

// A function-local static is built on first use, and C++ initializes it once even when threads
// reach it together.
const Gear& GearTable() {
  static const Gear gear;
  return gear;
}

int CompareBytes(const std::string& a, const std::string& b) {
  // std::string compares through char_traits<char>, which orders as
  // unsigned bytes, a prefix first.
  return a.compare(b);
}

// Merge walk over two ascending, repeat-free vectors, as Fingerprint leaves them: each step
// advances the smaller side, or counts a match and advances both. For example, {1, 3, 5} and {3,
// 4, 5} give 2.
u64 SharedCount(const std::vector<u64>& a, const std::vector<u64>& b) {
  u64 shared = 0;
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return shared;
}

}  // namespace

// For example, 'Photo.JPG' gives 'jpg'; 'dir.v2/readme' gives empty because the dot lies before
// the last slash; 'a.' gives empty as well.
std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos && slash > dot) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string BaseName(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// For example, 'b/x.txt' sorts before 'a/y.txt': the extensions are equal, so 'x.txt' < 'y.txt'
// decides before the whole names are compared.
bool FileOrderLess(const std::string& a, const std::string& b) {
  if (int c = CompareBytes(Extension(a), Extension(b)); c != 0) return c < 0;
  if (int c = CompareBytes(BaseName(a), BaseName(b)); c != 0) return c < 0;
  return CompareBytes(a, b) < 0;
}

bool Fingerprint(EntryReader& reader, u32 index, u64 size,
                 const std::atomic<bool>* cancel, std::vector<u64>* anchors) {
  anchors->clear();
  std::unique_ptr<EntryReader::Handle> handle = reader.OpenFile(index);
  if (handle == nullptr) return false;
  const u64* gear = GearTable().value;
  std::vector<u8> buffer(std::min(size, kAnchorPieceBytes));
  // h carries over between pieces, so the anchors do not depend on where the 1 MiB reads split the
  // file; a size of 0 reads nothing and yields no anchors.
  u64 h = 0;
  for (u64 offset = 0; offset < size;) {
    if (CancelRequested(cancel)) return false;
    const u64 len = std::min(size - offset, kAnchorPieceBytes);
    if (!handle->ReadAt(offset, buffer.data(), len)) return false;
    for (const u8* in = buffer.data(), *in_end = in + len; in != in_end; ++in) {
      // Doubling shifts each byte's gear value out of the 64-bit h after 64 more bytes, so h
      // depends only on the last 64 bytes. An anchor is a position where h's top 8 bits are zero,
      // about one position in 256.
      h = 2 * h + gear[*in];
      if (h < (u64{1} << 56)) [[unlikely]] anchors->push_back(h);
    }
    offset += len;
  }
  std::sort(anchors->begin(), anchors->end());
  anchors->erase(std::unique(anchors->begin(), anchors->end()), anchors->end());
  return true;
}

Status FormGroups(const std::vector<Entry>& entries, EntryReader& reader,
                  const std::vector<SubKind>& sub_kind, u64 block_limit,
                  const Settings& settings, int threads, const GroupOptions& options,
                  std::vector<u32>* leader_out, std::string* error) {
  const size_t count = entries.size();
  std::vector<u32>& leader = *leader_out;
  // Every slot starts as kNotDuplicate. With grouping disabled, or in a bucket of one, a large
  // file keeps that value, and FormStreams treats it like a leader of its own.
  leader.assign(count, kNotDuplicate);

  // 1. Buckets by (class, sub-kind), large candidates in entry order.
  std::map<std::pair<u8, u8>, std::vector<u32>> buckets;
  for (u32 i = 0; i < count; ++i) {
    const Entry& e = entries[i];
    // Folders, duplicates, rebuilt entries and files under kLargeFile (4 MiB) are never grouped.
    if (e.folder || e.duplicate_of != kNotDuplicate || e.rebuilt || e.size < kLargeFile) continue;
    buckets[{static_cast<u8>(e.file_class), sub_kind[i].byte()}].push_back(i);
  }
  if (!options.enabled) return Status::kOk;

  // 2. Files to fingerprint and the pairs to measure.
  std::vector<u32> listed;
  std::vector<std::pair<u32, u32>> pairs;
  for (const auto& [key, files] : buckets) {
    if (files.size() < 2) continue;
    listed.insert(listed.end(), files.begin(), files.end());
    for (size_t i = 0; i < files.size(); ++i) {
      // Every pair within a bucket with i < j, so a bucket of 4 files gives 6 pairs; first is
      // always the lower entry index.
      for (size_t j = i + 1; j < files.size(); ++j) pairs.emplace_back(files[i], files[j]);
    }
  }
  if (listed.empty()) return Status::kOk;

  // 3. Fingerprints.
  std::vector<std::vector<u64>> anchors(count);
  std::vector<u8> failed(listed.size(), 0);
  ParallelFor(listed.size(), threads, [&](u64 k) {
    const u32 index = listed[k];
    if (!Fingerprint(reader, index, entries[index].size, settings.cancel, &anchors[index])) {
      failed[k] = 1;
    }
    return !CancelRequested(settings.cancel);
  });
  // Cancellation is reported ahead of any read failure, and a failure names the first failed file
  // in listed order.
  if (CancelRequested(settings.cancel)) return Status::kCancelled;
  for (size_t k = 0; k < listed.size(); ++k) {
    if (failed[k]) {
      *error = reader.ReadFailure(listed[k], entries[listed[k]].name);
      return Status::kFailed;
    }
  }

  // 4. Shared anchors per pair.
  std::vector<u64> shared(pairs.size(), 0);
  ParallelFor(pairs.size(), threads, [&](u64 k) {
    shared[k] = SharedCount(anchors[pairs[k].first], anchors[pairs[k].second]);
    return true;
  });

  // 5. Pairs by shared count, largest first, stable.
  std::vector<size_t> order(pairs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Ties keep the order in which pairs were listed, so the joins, and thus the groups, are the
  // same for any thread count.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return shared[a] > shared[b]; });

  // 6, 7. Union-find joins under the block limit.
  std::vector<u64> group_bytes(count, 0);
  for (u32 index : listed) {
    leader[index] = index;
    group_bytes[index] = entries[index].size;
  }
  // Walks leader links up to a root without compressing the path; flattening is done once at the
  // end.
  auto root = [&](u32 x) {
    while (leader[x] != x && leader[x] != kNotDuplicate) x = leader[x];
    return x;
  };
  for (size_t k : order) {
    const u32 a = pairs[k].first;
    const u32 b = pairs[k].second;
    const u64 s = shared[k] * 256;
    const u64 size_a = entries[a].size;
    const u64 size_b = entries[b].size;
    const u64 f = entries[a].file_class == FileClass::kCompressed ? 10 : 2;
    bool joined = false;
    u32 ra = 0;
    u32 rb = 0;
    // A join needs s of at least 1 MiB (4096 anchors) and at least half of the smaller file, or a
    // tenth when the bucket's class is compressed. For example, two 8 MiB plain files need s ≥ 4
    // MiB, which is 16384 shared anchors.
    if (s >= kAnchorPieceBytes && f * s >= std::min(size_a, size_b)) {
      ra = root(a);
      rb = root(b);
      if (ra != rb) {
        const u64 sum = group_bytes[ra] + group_bytes[rb];
        // The first test rejects a sum that wrapped past 2^64; the second keeps a group within
        // block_limit.
        joined = sum >= group_bytes[ra] && block_limit >= sum;
      }
    }
    if (options.debug && s > 0) {
      std::fprintf(stderr, "group: %10llu shared of %llu, %llu%s: %s | %s\n",
                   static_cast<unsigned long long>(s), static_cast<unsigned long long>(size_a),
                   static_cast<unsigned long long>(size_b), joined ? " joined" : "",
                   entries[a].name.c_str(), entries[b].name.c_str());
    }
    if (joined) {
      // The lower index becomes the root, so a group's leader is its earliest entry and links
      // always point to smaller indices.
      const u32 low = std::min(ra, rb);
      const u32 high = std::max(ra, rb);
      leader[high] = low;
      group_bytes[low] += group_bytes[high];
    }
  }

  // 8. Flatten.
  for (u32 index : listed) leader[index] = root(index);
  return Status::kOk;
}

std::vector<StreamReport> FormStreams(const std::vector<Entry>& entries,
                                      const std::vector<SubKind>& sub_kind,
                                      const std::vector<u32>& leader) {
  std::vector<StreamReport> streams;
  auto by_order = [&](u32 a, u32 b) { return FileOrderLess(entries[a].name, entries[b].name); };
  auto finish = [&](StreamReport& s, FileClass c, SubKind k, u8 grouped) {
    s.file_class = c;
    s.filter = FilterId::kNone;
    s.kind = k;
    s.grouped = grouped;
    s.total = 0;
    for (u32 f : s.files) s.total += entries[f].size;
    streams.push_back(std::move(s));
  };
  for (int c = 0; c < kFileClassCount; ++c) {
    const FileClass file_class = static_cast<FileClass>(c);
    for (int byte = 0; byte < SubKind::CountIn(file_class); ++byte) {
      const SubKind k = SubKind::FromByte(static_cast<u8>(byte));
      std::vector<u32> small;
      std::vector<u32> large;
      for (u32 i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.folder || e.size == 0 || e.duplicate_of != kNotDuplicate || e.rebuilt) continue;
        if (e.file_class != file_class || sub_kind[i] != k) continue;
        (e.size < kLargeFile ? small : large).push_back(i);
      }
      std::stable_sort(small.begin(), small.end(), by_order);
      StreamReport current;
      u64 bytes = 0;
      for (u32 f : small) {
        // A file starts a new stream when it would push the current one past 32 MiB. For example,
        // ten 3 MiB files fill 30 MiB and the eleventh opens a new stream. The non-empty test
        // stops a stream from being closed before it holds any file.
        if (!current.files.empty() && bytes + entries[f].size > kSmallStreamCap) {
          finish(current, file_class, k, 0);
          current = StreamReport{};
          bytes = 0;
        }
        current.files.push_back(f);
        bytes += entries[f].size;
      }
      if (!current.files.empty()) finish(current, file_class, k, 0);

      for (u32 x : large) {
        // Only roots and large files left at kNotDuplicate start a stream; members are gathered
        // under their root.
        if (leader[x] != x && leader[x] != kNotDuplicate) continue;
        StreamReport group;
        for (u32 y : large) {
          if (y == x || leader[y] == x) group.files.push_back(y);
        }
        std::stable_sort(group.files.begin(), group.files.end(), by_order);
        const u8 grouped = group.files.size() > 1 ? 1 : 0;
        finish(group, file_class, k, grouped);
      }
    }
  }
  return streams;
}

}  // namespace vorn
