// The framing of the memory compressors and the two copying block codecs.
#include "codecs/tcm/dormant/memory/memory_compressor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/leb128.h"
#include "codecs/tcm/failure.h"

namespace tcm {
namespace {

// A buffer that grows to the largest size asked for and is never cleared:
// every byte a block codec reads was written first.
class Buffer {
 public:
  // A larger request replaces the array without copying or initializing it; a smaller request
  // keeps the current contents.
  void Reserve(u64 n) {
    if (n <= size_) return;
    data_ = std::make_unique_for_overwrite<u8[]>(n);
    size_ = n;
  }
  u8* data() { return data_.get(); }

 private:
  std::unique_ptr<u8[]> data_;
  u64 size_ = 0;
};

}  // namespace

void MemoryCompressor::compress(Stream* in, Stream* out, u64 count) {
  Buffer input;
  Buffer output;
  u64 left = count;
  for (;;) {
    const u64 want = std::min(left, kMemoryBlockBytes);
    input.Reserve(want);
    // With nothing left to take, read is not called at all and the loop ends.
    const u64 n = want == 0 ? 0 : in->read(input.data(), want);
    if (n == 0) break;
    // The output buffer is sized to GetMaxExpansion, so a conforming block codec never refuses a
    // block here.
    const u64 capacity = GetMaxExpansion(n);
    output.Reserve(capacity);
    const std::optional<u64> coded = CompressBlock(input.data(), n, output.data(), capacity);
    if (!coded) throw Failure("block coder refused a block");
    // An empty frame is the end mark: the block would be lost.
    if (*coded == 0) throw Failure("block coder wrote nothing");
    std::vector<u8> size;
    // For example, 300 becomes 0xAC 0x02: the low seven bits with the continuation bit set, then
    // 300 >> 7.
    vorn::PutLeb128(size, *coded);
    out->write(size.data(), size.size());
    out->write(output.data(), *coded);
    left -= n;
  }
  out->put(0);
}

void MemoryCompressor::decompress(Stream* in, Stream* out, u64 count) {
  // No valid frame is longer than a full block coded at its largest expansion, so this bounds each
  // input allocation.
  const u64 in_buffer_size = GetMaxExpansion(kMemoryBlockBytes);
  Buffer input;
  Buffer output;
  u64 total = 0;
  for (;;) {
    // The frame length, one byte at a time so that nothing past the
    // sequence is read.
    u64 size = 0;
    for (int i = 0;; ++i) {
      const int byte = in->get();
      if (byte < 0) throw Failure("frame length cut short");
      // On the last allowed byte only 0 or 1 fits the remaining top bit of a u64, and byte > 1
      // also rejects a continuation bit there, so the loop cannot run past that byte.
      if (i == vorn::kMaxLeb128Bytes - 1 && byte > 1) throw Failure("frame length too large");
      size |= static_cast<u64>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) break;
    }
    if (size == 0) break;
    if (size > in_buffer_size) throw Failure("frame larger than a coded block");
    input.Reserve(size);
    if (in->read(input.data(), size) != size) throw Failure("frame cut short");
    // With kMemoryNoLimit, count - total stays huge and room is a full block. Once total reaches
    // count, room is 0, so any further block fails, and the message below tells that case apart
    // from a block that simply does not fit.
    const u64 room = std::min(kMemoryBlockBytes, count - total);
    output.Reserve(room);
    const std::optional<u64> decoded = DecompressBlock(input.data(), size, output.data(), room);
    if (!decoded) throw Failure(total == count ? "data after the decoded length" : "bad block");
    out->write(output.data(), *decoded);
    total += *decoded;
  }
  // This catches a sequence that ended before producing count bytes.
  if (count != kMemoryNoLimit && total != count) throw Failure("decoded length differs");
}

std::optional<u64> MemCopyCompressor::CompressBlock(const u8* in, u64 count, u8* out,
                                                    u64 out_capacity) {
  // GetMaxExpansion is n here, so this refuses only an output smaller than the input.
  if (out_capacity < GetMaxExpansion(count)) return std::nullopt;
  if (count != 0) std::memcpy(out, in, count);
  return count;
}

std::optional<u64> MemCopyCompressor::DecompressBlock(const u8* in, u64 size, u8* out,
                                                      u64 out_capacity) {
  // A copied block decodes to its own size, so anything longer than the room is refused.
  if (size > out_capacity) return std::nullopt;
  if (size != 0) std::memcpy(out, in, size);
  return size;
}

std::optional<u64> BitStreamCompressor::CompressBlock(const u8* in, u64 count, u8* out,
                                                      u64 out_capacity) {
  // Capacity n + 100 always covers the n copied bytes plus the trailing 0x00.
  if (out_capacity < GetMaxExpansion(count)) return std::nullopt;
  if (count != 0) std::memcpy(out, in, count);
  out[count] = 0;
  return count + 1;
}

std::optional<u64> BitStreamCompressor::DecompressBlock(const u8* in, u64 size, u8* out,
                                                        u64 out_capacity) {
  // The block must be non-empty, must end in 0x00, and must have a payload that fits the room.
  if (size == 0 || in[size - 1] != 0 || size - 1 > out_capacity) return std::nullopt;
  if (size > 1) std::memcpy(out, in, size - 1);
  return size - 1;
}

}  // namespace tcm
