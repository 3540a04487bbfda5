/*
 * Default behaviour for the entry reader and writer interfaces, plus the in-memory archive and a
 * chunked stream copy. EntryReader::ReadAt runs the subclass's Read under the reader's one mutex.
 * The default handle from OpenFile sends each read back through ReadAt, so handles used on several
 * threads still reach Read one at a time. MemoryArchive checks every range against the vector's
 * current size before touching it. Copy moves bytes through a single buffer and checks for
 * cancellation before each chunk.
 */
#include "base/interfaces.h"

#include <algorithm>
#include <cstring>

namespace vorn {

namespace {

// The default handle: keeps the reader and the member, forwards to ReadAt.
class Through : public EntryReader::Handle {
 public:
  // The handle holds a reference, so the reader must outlive every handle it opens.
  Through(EntryReader& reader, u64 index) : reader_(reader), index_(index) {}
  bool ReadAt(u64 offset, u8* destination, u64 n) override {
    return reader_.ReadAt(index_, offset, destination, n);
  }

 private:
  EntryReader& reader_;
  u64 index_;
};

// Chunks of a copy: Copy moves any number of bytes through at most this
// many bytes of memory.
constexpr u64 kCopyChunkBytes = 0x100000;

}  // namespace

// Only this default takes the mutex; an override that skips it must make Read safe for concurrent
// callers itself.
bool EntryReader::ReadAt(u64 index, u64 offset, u8* destination, u64 n) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Read(index, offset, destination, n);
}

std::string EntryReader::ReadFailure(u64, const std::string& name) {
  return "cannot read " + name;
}

void EntryReader::ReadAhead(const std::vector<std::pair<u32, u64>>&) {}

std::unique_ptr<EntryReader::Handle> EntryReader::OpenFile(u64 index) {
  return std::make_unique<Through>(*this, index);
}

// A hole is written as real zeros from a 64 KiB static buffer. For example, n = 150 KiB gives
// pieces of 64, 64 and 22 KiB, stopping at the first failed Write with that Write's message left
// in *error.
bool EntryWriter::WriteZeros(u64 index, u64 n, std::string* error) {
  static constexpr u8 kZeros[64 << 10] = {};
  while (n > 0) {
    const u64 piece = std::min<u64>(n, sizeof kZeros);
    if (!Write(index, kZeros, piece, error)) return false;
    n -= piece;
  }
  return true;
}

bool MemoryArchive::Write(const u8* source, u64 n) {
  if (n != 0) bytes_.insert(bytes_.end(), source, source + n);
  return true;
}

bool MemoryArchive::WriteAt(u64 position, const u8* source, u64 n) {
  // Comparing n with size - position, rather than position + n with size, cannot wrap around when
  // either value is near 2^64. position == size with n == 0 passes.
  if (position > bytes_.size() || n > bytes_.size() - position) return false;
  // The memcpy is skipped for zero bytes, so an empty vector's data() is never handed to it.
  if (n != 0) std::memcpy(bytes_.data() + position, source, n);
  return true;
}

bool MemoryArchive::Truncate(u64 n) {
  if (n > bytes_.size()) return false;
  bytes_.resize(n);
  return true;
}

bool MemoryArchive::ReadAt(u64 position, u8* destination, u64 n) {
  if (position > bytes_.size() || n > bytes_.size() - position) return false;
  if (n != 0) std::memcpy(destination, bytes_.data() + position, n);
  return true;
}

bool Copy(ByteSource& src, u64 n, ByteSink& sink, Progress* progress) {
  if (n == 0) return true;
  // The buffer is min(n, 1 MiB), so a small copy allocates only what it moves.
  std::vector<u8> buffer(std::min(n, kCopyChunkBytes), 0);
  u64 left = n;
  while (left > 0) {
    ThrowIfStopped(progress);
    const u64 c = std::min<u64>(left, buffer.size());
    // A short read fails the whole copy; bytes already given to the sink stay there, and progress
    // has already counted them.
    if (src.Read(buffer.data(), c) < c) return false;
    if (!sink.Write(buffer.data(), c)) return false;
    AddProgress(progress, c);
    left -= c;
  }
  return true;
}


}  // namespace vorn
