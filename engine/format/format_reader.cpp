// The reading primitives of the container: a windowed reader over an
// ArchiveSource that never reads a payload it skips.
#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "engine/format/format.h"

namespace vorn {

// Serves bytes, little-endian u32s, LEB128s, byte runs and skips from one window of at most
// kReadWindowBytes, refilled by ReadAt at the current position. Skip only moves position_, so a
// skipped payload is never read. The first read past the end or failed ReadAt clears ok_ for good,
// and every later call then returns 0 or false.
Reader::Reader(ArchiveSource& source) : source_(source), size_(source.Size()) {}

bool Reader::Fill() {
  if (!ok_) return false;
  // A position still inside the last window needs no read; after a Skip past it, the new window
  // starts exactly at position_.
  if (position_ >= window_start_ && position_ < window_start_ + window_length_) return true;
  if (position_ >= size_) {
    ok_ = false;
    return false;
  }
  const u64 length = std::min<u64>(kReadWindowBytes, size_ - position_);
  if (window_.size() < length) window_.resize(length);
  if (!source_.ReadAt(position_, window_.data(), length)) {
    window_length_ = 0;
    ok_ = false;
    return false;
  }
  window_start_ = position_;
  window_length_ = length;
  return true;
}

u8 Reader::U8() {
  if (!Fill()) return 0;
  return window_[position_++ - window_start_];
}

u32 Reader::U32() {
  u8 bytes[4];
  for (u8& b : bytes) b = U8();
  return ok_ ? LoadLe32(bytes) : 0;
}

u64 Reader::Leb128() {
  u64 v = 0;
  for (int i = 0; i < kMaxLeb128Bytes; ++i) {
    const u8 b = U8();
    if (!ok_) return 0;
    v |= static_cast<u64>(b & 0x7F) << (7 * i);  // the tenth group keeps bit 63
    if (!(b & 0x80)) return v;
  }
  ok_ = false;
  return 0;
}

bool Reader::Bytes(u64 n, std::string* out) {
  if (!ok_) return false;
  // Checked before the loop, so a huge stored length fails at once instead of growing out.
  if (n > left()) {
    ok_ = false;
    return false;
  }
  while (n > 0) {
    if (!Fill()) return false;
    const u64 offset = position_ - window_start_;
    const u64 take = std::min<u64>(n, window_length_ - offset);
    out->append(reinterpret_cast<const char*>(window_.data() + offset), take);
    position_ += take;
    n -= take;
  }
  return true;
}

bool Reader::Skip(u64 n) {
  if (!ok_) return false;
  if (n > left()) {
    ok_ = false;
    return false;
  }
  position_ += n;
  return true;
}

}  // namespace vorn
