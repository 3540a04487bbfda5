// The small byte sources and sinks the two pipelines put between codecs,
// memory and the archive. None owns what it reads from or writes to; each
// belongs to one step on one thread.
#pragma once

#include <vector>

#include "base/interfaces.h"

namespace vorn {

// Bytes from a caller's buffer.
class MemorySource : public ByteSource {
 public:
  MemorySource(const u8* data, u64 n) : cursor_(data), remaining_(n) {}
  u64 Read(u8* destination, u64 n) override;
  u64 consumed() const { return consumed_; }
  u64 remaining() const { return remaining_; }

 private:
  const u8* cursor_;
  u64 remaining_;
  u64 consumed_ = 0;
};

// Appends everything to a vector; never fails.
class VectorSink : public ByteSink {
 public:
  explicit VectorSink(std::vector<u8>& out) : out_(out) {}
  bool Write(const u8* source, u64 n) override;

 private:
  std::vector<u8>& out_;
};

// At most `limit` bytes of an inner source, with the CRC-32C of what it
// delivered (0 before the first byte).
class BlockSource : public ByteSource {
 public:
  BlockSource(ByteSource& inner, u64 limit) : inner_(inner), remaining_(limit) {}
  u64 Read(u8* destination, u64 n) override;
  u64 consumed() const { return consumed_; }
  u32 crc() const { return crc_; }

 private:
  ByteSource& inner_;
  u64 remaining_;
  u64 consumed_ = 0;
  u32 crc_ = 0;
};

// Appends to the archive; the first failed write is sticky and ends every
// later write without touching the archive again.
class CheckedSink : public ByteSink {
 public:
  explicit CheckedSink(ArchiveSink& sink) : sink_(sink) {}
  bool Write(const u8* source, u64 n) override;
  bool failed() const { return failed_; }

 private:
  ArchiveSink& sink_;
  bool failed_ = false;
};

// `n` bytes of an archive from `position`; a failed read is sticky.
class RangeSource : public ByteSource {
 public:
  RangeSource(ArchiveSource& source, u64 position, u64 n)
      : source_(source), position_(position), remaining_(n) {}
  u64 Read(u8* destination, u64 n) override;
  bool failed() const { return failed_; }

 private:
  ArchiveSource& source_;
  u64 position_;
  u64 remaining_;
  bool failed_ = false;
};

// Passes bytes on, counting them and folding them into a CRC-32C; the count
// and the CRC include bytes whose write failed.
class CrcSink : public ByteSink {
 public:
  explicit CrcSink(ByteSink& inner) : inner_(inner) {}
  bool Write(const u8* source, u64 n) override;
  u64 total() const { return total_; }
  u32 crc() const { return crc_; }

 private:
  ByteSink& inner_;
  u64 total_ = 0;
  u32 crc_ = 0;
};

}  // namespace vorn
