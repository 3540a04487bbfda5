/*
 * Splits one index space at first_: indices below it go unchanged to the wrapped reader, and
 * indices at or above it map to slot index - first_ in parts_. Every read path (Read, ReadAt,
 * OpenFile, ReadFailure) makes the same split, and ReadAhead only forwards the inner share. Part
 * reads copy from memory with the same bounds rule in ReadPart and PartHandle.
 */
#include "engine/plan/parts_reader.h"

#include <cstring>

namespace vorn {

namespace {

// Copies straight from the part's buffer. The pointer and size are fixed when OpenFile makes the
// handle.
class PartHandle : public EntryReader::Handle {
 public:
  // Keeps the part's buffer, not its slot: the slot vector may still move.
  explicit PartHandle(const std::vector<u8>& bytes)
      : data_(bytes.data()), size_(bytes.size()) {}
  bool ReadAt(u64 offset, u8* destination, u64 n) override {
    // Checks offset first and then n against what remains, so offset + n is never formed and
    // cannot wrap. With size 100, offset 90 and n 20, 20 > 10 and the read fails.
    if (offset > size_ || n > size_ - offset) return false;
    // An empty part may have a null data pointer, which memcpy must not get even for zero bytes.
    if (n != 0) std::memcpy(destination, data_ + offset, n);
    return true;
  }

 private:
  const u8* data_;
  u64 size_;
};

}  // namespace

bool PartsReader::ReadPart(u64 index, u64 offset, u8* destination, u64 n) const {
  // Callers only come here with index >= first_, so the subtraction does not wrap. An index past
  // the last appended part fails the size check.
  const u64 slot = index - first_;
  if (slot >= parts_.size()) return false;
  const std::vector<u8>& bytes = parts_[slot];
  if (offset > bytes.size() || n > bytes.size() - offset) return false;
  if (n != 0) std::memcpy(destination, bytes.data() + offset, n);
  return true;
}

bool PartsReader::Read(u64 index, u64 offset, u8* destination, u64 n) {
  if (index < first_) return inner_.Read(index, offset, destination, n);
  return ReadPart(index, offset, destination, n);
}

bool PartsReader::ReadAt(u64 index, u64 offset, u8* destination, u64 n) {
  if (index < first_) return inner_.ReadAt(index, offset, destination, n);
  return ReadPart(index, offset, destination, n);
}

void PartsReader::ReadAhead(const std::vector<std::pair<u32, u64>>& plan) {
  std::vector<std::pair<u32, u64>> own;
  own.reserve(plan.size());
  for (const auto& item : plan) {
    // Part entries are already in memory, so only the caller's entries go to the inner reader's
    // read-ahead, in plan order.
    if (item.first < first_) own.push_back(item);
  }
  inner_.ReadAhead(own);
}

std::string PartsReader::ReadFailure(u64 index, const std::string& name) {
  if (index < first_) return inner_.ReadFailure(index, name);
  // Part entries get the base class's message.
  return EntryReader::ReadFailure(index, name);
}

std::unique_ptr<EntryReader::Handle> PartsReader::OpenFile(u64 index) {
  if (index < first_) return inner_.OpenFile(index);
  const u64 slot = index - first_;
  if (slot >= parts_.size()) return nullptr;
  return std::make_unique<PartHandle>(parts_[slot]);
}

}  // namespace vorn
