#include "engine/stream_input.h"

#include <algorithm>

namespace vorn {

u64 Joined::Read(u8* destination, u64 n) {
  u64 sum = 0;
  while (sum < n && file_ < files_.size()) {
    const u32 e = files_[file_];
    const u64 size = entries_[e].size;
    if (offset_ >= size) {
      ++file_;
      offset_ = 0;
      continue;
    }
    const u64 len = std::min(n - sum, size - offset_);
    if (!reader_.Read(e, offset_, destination + sum, len)) {
      failed_ = e;
      file_ = files_.size();
      break;
    }
    sum += len;
    offset_ += len;
  }
  return sum;
}

bool Joined::Skip(u64 n) {
  while (n != 0) {
    if (file_ >= files_.size()) return false;
    const u64 size = entries_[files_[file_]].size;
    if (offset_ >= size) {
      ++file_;
      offset_ = 0;
      continue;
    }
    const u64 len = std::min(n, size - offset_);
    offset_ += len;
    n -= len;
  }
  return true;
}

StreamInput::StreamInput(EntryReader& reader, const std::vector<Entry>& entries,
                         const StreamReport& stream)
    : entries_(entries), filter_(stream.filter), joined_(reader, entries, stream.files) {}

u64 StreamInput::Read(u8* destination, u64 n) {
  if (filter_ != 0) return 0;
  return joined_.Read(destination, n);
}

bool StreamInput::Skip(u64 n) {
  if (n == 0) return true;
  if (filter_ != 0) return false;
  return joined_.Skip(n);
}

bool StreamInput::Failed() const {
  return filter_ != 0 || joined_.failed() != kNotDuplicate;
}

std::string StreamInput::Failure() const {
  if (filter_ != 0) return "filter " + std::to_string(filter_) + " is not available";
  if (joined_.failed() != kNotDuplicate) {
    return "cannot read " + entries_[joined_.failed()].name;
  }
  return "a file changed while being read";
}

}  // namespace vorn
