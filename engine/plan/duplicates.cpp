// Three passes, each over fewer files than the one before: files grouped by
// size; the CRC-32C of their first 64 KiB; the CRC-32C of the whole file for
// the large ones whose heads agree with another's; then, per size group, a
// byte comparison against the group's representatives with the same CRC.
#include "engine/plan/duplicates.h"

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_map>

#include "base/crc32c.h"
#include "engine/plan/parallel_for.h"

namespace vorn {

namespace {

constexpr u64 kHeadBytes = 65536;
constexpr u64 kHashPieceBytes = 1 << 20;

// The CRC-32C of the first n bytes of a file; false on a failed open or
// read, or when the cancel flag is seen before a piece.
bool CrcOfHead(EntryReader& reader, u32 index, u64 n, const Settings& settings, u32* crc) {
  std::unique_ptr<EntryReader::Handle> handle = reader.OpenFile(index);
  if (handle == nullptr) return false;
  std::vector<u8> buffer(std::min(n, kHashPieceBytes));
  u32 c = 0;
  for (u64 offset = 0; offset < n;) {
    if (CancelRequested(settings.cancel)) return false;
    const u64 len = std::min(n - offset, kHashPieceBytes);
    if (!handle->ReadAt(offset, buffer.data(), len)) return false;
    c = Crc32cExtend(c, buffer.data(), len);
    offset += len;
  }
  *crc = c;
  return true;
}

enum class Same { kYes, kNo, kFailed };

// Byte comparison of two files of `size` bytes, piece by piece.
Same CompareFiles(EntryReader& reader, u32 a, u32 b, u64 size, std::vector<u8>& buffer_a,
                  std::vector<u8>& buffer_b) {
  std::unique_ptr<EntryReader::Handle> ha = reader.OpenFile(a);
  std::unique_ptr<EntryReader::Handle> hb = reader.OpenFile(b);
  if (ha == nullptr || hb == nullptr) return Same::kFailed;
  const u64 piece = std::min(size, kHashPieceBytes);
  buffer_a.resize(piece);
  buffer_b.resize(piece);
  for (u64 offset = 0; offset < size;) {
    const u64 len = std::min(size - offset, kHashPieceBytes);
    if (!ha->ReadAt(offset, buffer_a.data(), len) || !hb->ReadAt(offset, buffer_b.data(), len)) {
      return Same::kFailed;
    }
    if (!std::equal(buffer_a.begin(), buffer_a.begin() + len, buffer_b.begin())) return Same::kNo;
    offset += len;
  }
  return Same::kYes;
}

}  // namespace

Status FindDuplicates(std::vector<Entry>& entries, EntryReader& reader,
                      const std::vector<u32>& candidates, const Settings& settings,
                      int threads, std::string* error) {
  // 1. Size groups, ascending size, members in candidate order.
  std::map<u64, std::vector<u32>> by_size;
  for (u32 index : candidates) by_size[entries[index].size].push_back(index);
  std::vector<const std::vector<u32>*> groups;
  std::vector<u32> work;
  for (const auto& [size, members] : by_size) {
    if (members.size() < 2) continue;
    groups.push_back(&members);
    work.insert(work.end(), members.begin(), members.end());
  }

  const size_t count = entries.size();
  std::vector<u32> head_crc(count, 0);
  std::vector<u32> full_crc(count, 0);
  std::vector<u8> failed(count, 0);
  std::vector<u8> needs_full(count, 0);  // large, and its head matches another's
  std::vector<u32> target(count, kNotDuplicate);

  // 2. Head pass.
  ParallelFor(work.size(), threads, [&](u64 k) {
    const u32 index = work[k];
    const u64 size = entries[index].size;
    u32 crc = 0;
    if (!CrcOfHead(reader, index, std::min(size, kHeadBytes), settings, &crc)) {
      failed[index] = 1;
      return true;
    }
    head_crc[index] = crc;
    if (size <= kHeadBytes) full_crc[index] = crc;
    return true;
  });

  // 3. Which large files need their whole CRC.
  std::vector<u32> full_work;
  for (const std::vector<u32>* members : groups) {
    if (entries[members->front()].size <= kHeadBytes) continue;
    std::unordered_map<u32, u32> seen;
    for (u32 index : *members) {
      if (!failed[index]) ++seen[head_crc[index]];
    }
    for (u32 index : *members) {
      if (!failed[index] && seen[head_crc[index]] > 1) {
        needs_full[index] = 1;
        full_work.push_back(index);
      }
    }
  }

  // 4. Full pass.
  ParallelFor(full_work.size(), threads, [&](u64 k) {
    const u32 index = full_work[k];
    u32 crc = 0;
    if (!CrcOfHead(reader, index, entries[index].size, settings, &crc)) {
      failed[index] = 1;
    } else {
      full_crc[index] = crc;
    }
    return true;
  });

  // 5. Comparison, one size group per item.
  ParallelFor(groups.size(), threads, [&](u64 g) {
    const std::vector<u32>& members = *groups[g];
    const u64 size = entries[members.front()].size;
    std::vector<u32> representatives;
    std::vector<u8> buffer_a;
    std::vector<u8> buffer_b;
    for (u32 m : members) {
      if (CancelRequested(settings.cancel)) return false;
      if (failed[m]) continue;
      if (size > kHeadBytes && !needs_full[m]) continue;
      bool matched = false;
      bool broken = false;
      for (u32 r : representatives) {
        if (full_crc[r] != full_crc[m]) continue;
        const Same same = CompareFiles(reader, m, r, size, buffer_a, buffer_b);
        if (same == Same::kFailed) {
          failed[m] = 1;
          broken = true;
          break;
        }
        if (same == Same::kYes) {
          target[m] = r;
          matched = true;
          break;
        }
      }
      if (!matched && !broken) representatives.push_back(m);
    }
    return true;
  });

  // 6. Outcome.
  if (CancelRequested(settings.cancel)) return Status::kCancelled;
  for (size_t i = 0; i < count; ++i) {
    if (failed[i]) {
      *error = reader.ReadFailure(i, entries[i].name);
      return Status::kFailed;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (target[i] == kNotDuplicate) continue;
    entries[i].duplicate_of = target[i];
    if (settings.progress != nullptr && !entries[i].part) {
      settings.progress->fetch_add(entries[i].size);
    }
  }
  return Status::kOk;
}

}  // namespace vorn
