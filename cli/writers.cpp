/*
 * Implements the comparing and collecting writers. CompareWriter keeps, per open entry index, how
 * many bytes have matched the reference reader so far, and checks that count against the announced
 * size at Close; Commit or Abort then forgets the index. MemoryCollector appends each index's
 * bytes to its own vector and counts every byte written against one limit.
 */
#include "cli/writers.h"

#include <cstring>

namespace vorn::cli {

bool CompareWriter::Open(u64 index, const Entry& entry, std::string*) {
  open_files_[index] = File{0, entry.size, entry.name};
  return true;
}

bool CompareWriter::Write(u64 index, const u8* source, u64 n, std::string* error) {
  // For an index never opened, operator[] makes an empty File of size 0, so any write of one or
  // more bytes fails, naming an empty member.
  File& file = open_files_[index];
  scratch_.resize(n);
  // compared never exceeds size, so size - compared cannot wrap.
  if (n <= file.size - file.compared &&
      reference_->Read(index, file.compared, scratch_.data(), n) &&
      (n == 0 || std::memcmp(scratch_.data(), source, n) == 0)) {
    file.compared += n;
    return true;
  }
  *error = "MISMATCH in " + file.name;
  return false;
}

bool CompareWriter::Close(u64 index, std::string* error) {
  auto it = open_files_.find(index);
  // Closing an index that was never opened or was already committed reports no error.
  if (it == open_files_.end() || it->second.compared == it->second.size) return true;
  *error = "MISMATCH in " + it->second.name + " (short)";
  return false;
}

bool CompareWriter::Commit(u64 index, std::string*) {
  open_files_.erase(index);
  return true;
}

void CompareWriter::Abort(u64 index) { open_files_.erase(index); }

bool MemoryCollector::Open(u64 index, const Entry&, std::string*) {
  // Grows the list so members may open in any index order; indices never opened stay empty.
  if (index >= buffers_.size()) buffers_.resize(index + 1);
  buffers_[index].clear();
  return true;
}

bool MemoryCollector::Write(u64 index, const u8* source, u64 n, std::string* error) {
  if (index >= buffers_.size()) {
    *error = "file written out of order";
    return false;
  }
  used_ += n;
  // The used_ < n test catches a wrap of the 64-bit sum. Bytes of a failed write stay counted.
  if (used_ > limit_ || used_ < n) {
    too_large_ = true;
    *error = "too large for memory";
    return false;
  }
  buffers_[index].insert(buffers_[index].end(), source, source + n);
  return true;
}

void MemoryCollector::Abort(u64 index) {
  // Swapping with an empty vector releases the memory, but used_ keeps those bytes counted.
  if (index < buffers_.size()) std::vector<u8>().swap(buffers_[index]);
}

}  // namespace vorn::cli
