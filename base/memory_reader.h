// Members served from memory: the entry reader of the command line's
// convert (a foreign archive's members, collected first) and of the fuzz
// targets.
#pragma once

#include <cstring>
#include <vector>

#include "base/interfaces.h"

namespace vorn {

// Serves buffers()[i] as member i. The buffers are borrowed and must not
// change while the reader is in use. Reads are lock-free, so ReadAt may run
// on many threads at once.
class MemoryReader : public EntryReader {
 public:
  explicit MemoryReader(const std::vector<std::vector<u8>>* buffers) : buffers_(buffers) {}

  // False for an index past the list or a range past the member's end.
  bool Read(u64 index, u64 offset, u8* destination, u64 n) override {
    if (index >= buffers_->size()) return false;
    const std::vector<u8>& buffer = (*buffers_)[index];
    if (offset > buffer.size() || buffer.size() - offset < n) return false;
    if (n != 0) std::memcpy(destination, buffer.data() + offset, n);
    return true;
  }
  bool ReadAt(u64 index, u64 offset, u8* destination, u64 n) override {
    return Read(index, offset, destination, n);
  }

 private:
  const std::vector<std::vector<u8>>* buffers_;
};

}  // namespace vorn
