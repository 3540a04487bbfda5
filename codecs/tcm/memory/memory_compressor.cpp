// The framing of the memory compressors and the two copying block codecs.
#include "codecs/tcm/memory/memory_compressor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/leb128.h"

namespace tcm {
namespace {

// A buffer that grows to the largest size asked for and is never cleared:
// every byte a block codec reads was written first.
class Buffer {
 public:
  // Replaces the storage rather than growing it, so old contents are lost. The new bytes are left
  // uninitialised.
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

// Reads at most count bytes in blocks of up to kMemoryBlockBytes. Each block is written as a
// LEB128 coded length followed by the coded bytes, and a single zero byte, the LEB128 of 0, ends
// the stream. Allocation failure becomes an error string instead of an exception.
bool MemoryCompressor::Compress(ByteSource& in, ByteSink& out, u64 count, std::string* error) {
  try {
    Buffer input;
    Buffer output;
    u64 left = count;
    for (;;) {
      const u64 want = std::min(left, kMemoryBlockBytes);
      input.Reserve(want);
      // When count is used up, want is 0 and no read is attempted, so the source is not read past
      // count.
      const u64 n = want == 0 ? 0 : in.Read(input.data(), want);
      if (n == 0) break;
      const u64 capacity = GetMaxExpansion(n);
      output.Reserve(capacity);
      const std::optional<u64> coded = CompressBlock(input.data(), n, output.data(), capacity);
      if (!coded) {
        *error = "block coder refused a block";
        return false;
      }
      if (*coded == 0) {
        // An empty frame is the end mark: the block would be lost.
        *error = "block coder wrote nothing";
        return false;
      }
      std::vector<u8> size;
      vorn::PutLeb128(size, *coded);
      if (!out.Write(size.data(), size.size()) || !out.Write(output.data(), *coded)) {
        *error = "cannot write output";
        return false;
      }
      left -= n;
    }
    const u8 end = 0;
    if (!out.Write(&end, 1)) {
      *error = "cannot write output";
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
}

bool MemoryCompressor::Decompress(ByteSource& in, ByteSink& out, u64 count, std::string* error) {
  try {
    // No valid frame can exceed the worst-case coded size of a full block.
    const u64 in_buffer_size = GetMaxExpansion(kMemoryBlockBytes);
    Buffer input;
    Buffer output;
    u64 total = 0;
    for (;;) {
      // The frame length, one byte at a time so that nothing past the
      // sequence is read.
      u64 size = 0;
      for (int i = 0;; ++i) {
        u8 byte;
        if (in.Read(&byte, 1) != 1) {
          *error = "frame length cut short";
          return false;
        }
        // The last permitted byte may only be 0 or 1. This also rejects a continuation bit there.
        if (i == vorn::kMaxLeb128Bytes - 1 && byte > 1) {
          *error = "frame length too large";
          return false;
        }
        size |= static_cast<u64>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) break;
      }
      if (size == 0) break;
      if (size > in_buffer_size) {
        *error = "frame larger than a coded block";
        return false;
      }
      input.Reserve(size);
      if (in.Read(input.data(), size) != size) {
        *error = "frame cut short";
        return false;
      }
      // Once total reaches count, room is 0 and any block that decodes to a byte fails. That case
      // is reported as trailing data.
      const u64 room = std::min(kMemoryBlockBytes, count - total);
      output.Reserve(room);
      const std::optional<u64> decoded = DecompressBlock(input.data(), size, output.data(), room);
      if (!decoded) {
        *error = total == count ? "data after the decoded length" : "bad block";
        return false;
      }
      if (!out.Write(output.data(), *decoded)) {
        *error = "cannot write output";
        return false;
      }
      total += *decoded;
    }
    // kMemoryNoLimit skips the exact-length check.
    if (count != kMemoryNoLimit && total != count) {
      *error = "decoded length differs";
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
}

std::optional<u64> MemCopyCompressor::CompressBlock(const u8* in, u64 count, u8* out,
                                                    u64 out_capacity) {
  // Frames carry the block unchanged. The capacity check matches what `Compress` reserves.
  if (out_capacity < GetMaxExpansion(count)) return std::nullopt;
  if (count != 0) std::memcpy(out, in, count);
  return count;
}

std::optional<u64> MemCopyCompressor::DecompressBlock(const u8* in, u64 size, u8* out,
                                                      u64 out_capacity) {
  if (size > out_capacity) return std::nullopt;
  if (size != 0) std::memcpy(out, in, size);
  return size;
}

std::optional<u64> BitStreamCompressor::CompressBlock(const u8* in, u64 count, u8* out,
                                                      u64 out_capacity) {
  // Appends a 0 byte, so even an empty block gives a nonempty frame and is not mistaken for the
  // end mark.
  if (out_capacity < GetMaxExpansion(count)) return std::nullopt;
  if (count != 0) std::memcpy(out, in, count);
  out[count] = 0;
  return count + 1;
}

std::optional<u64> BitStreamCompressor::DecompressBlock(const u8* in, u64 size, u8* out,
                                                        u64 out_capacity) {
  // Refuses an empty frame, one without the trailing 0, or one whose payload exceeds the room.
  if (size == 0 || in[size - 1] != 0 || size - 1 > out_capacity) return std::nullopt;
  if (size > 1) std::memcpy(out, in, size - 1);
  return size - 1;
}

}  // namespace tcm
