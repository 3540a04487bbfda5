/*
 * Small sources and sinks that move bytes between codecs, caller buffers and the archive. The
 * wrappers also count bytes, fold them into a CRC-32C or remember the first failure.
 */
#include "engine/pipeline/byte_streams.h"

#include <algorithm>
#include <cstring>

#include "base/crc32c.h"

namespace vorn {

u64 MemorySource::Read(u8* destination, u64 n) {
  const u64 c = std::min(n, remaining_);
  // The zero-length case skips memcpy, so a null cursor is never passed to it.
  if (c != 0) std::memcpy(destination, cursor_, c);
  cursor_ += c;
  remaining_ -= c;
  consumed_ += c;
  return c;
}

bool VectorSink::Write(const u8* source, u64 n) {
  if (n != 0) out_.insert(out_.end(), source, source + n);
  return true;
}

u64 BlockSource::Read(u8* destination, u64 n) {
  const u64 r = inner_.Read(destination, std::min(n, remaining_));
  // Only the r bytes actually delivered enter the CRC.
  crc_ = Crc32cExtend(crc_, destination, r);
  remaining_ -= r;
  consumed_ += r;
  return r;
}

bool CheckedSink::Write(const u8* source, u64 n) {
  // Once a write has failed, later writes return false without reaching the archive.
  if (failed_) return false;
  if (!sink_.Write(source, n)) {
    failed_ = true;
    return false;
  }
  return true;
}

u64 RangeSource::Read(u8* destination, u64 n) {
  const u64 len = std::min(n, remaining_);
  // Returns 0 both at the end of the range and after a failed read.
  if (len == 0 || failed_) return 0;
  if (!source_.ReadAt(position_, destination, len)) {
    failed_ = true;
    return 0;
  }
  position_ += len;
  remaining_ -= len;
  return len;
}

bool CrcSink::Write(const u8* source, u64 n) {
  // The CRC and the count are updated before the inner write, so they include bytes whose write
  // fails.
  crc_ = Crc32cExtend(crc_, source, n);
  total_ += n;
  return inner_.Write(source, n);
}

}  // namespace vorn
