// Memory compressors: block codecs that work from one memory buffer into
// another, run over byte streams in framed blocks.
//
// MemoryCompressor::Compress cuts its input into blocks of at most 32 MiB,
// has the subclass code each block, and writes each coded block behind its
// length:
//
//   frame:  size (LEB128, the coded bytes that follow; 0 ends the sequence)
//           data (size bytes)
//
// The sequence ends with a single 0x00. A frame does not record how many
// bytes its block decodes to: every block but the last holds 32 MiB, and a
// block codec reports how many bytes it decoded. A coded block is never
// empty (an empty one would read as the end), so Compress refuses a block
// codec that writes nothing.
//
// Thread-safety: the classes here hold no state; one call works only on its
// own buffers and the streams it is given.
#pragma once

#include <optional>

#include "codecs/tcm/compressor.h"

namespace tcm {

using namespace vorn::integers;

inline constexpr u64 kMemoryBlockBytes = u64{1} << 25;  // 32 MiB
// Passed as count: as many bytes as the stream holds.
inline constexpr u64 kMemoryNoLimit = ~u64{0};

class MemoryCompressor : public Compressor {
 public:

  // The output capacity that coding an n-byte block may need.
  virtual u64 GetMaxExpansion(u64 n) const = 0;

  // Codes the `count` bytes at `in` (1 to kMemoryBlockBytes) into `out`,
  // which holds `out_capacity` bytes. Returns the number of bytes written,
  // or nothing (and writes nothing) when out_capacity is below
  // GetMaxExpansion(count).
  virtual std::optional<u64> CompressBlock(const u8* in, u64 count, u8* out,
                                           u64 out_capacity) = 0;

  // Decodes the coded block of `size` bytes at `in` into `out`, which holds
  // `out_capacity` bytes. Returns the number of bytes decoded, or nothing
  // when the block is malformed or would not fit; it never writes past
  // out_capacity.
  virtual std::optional<u64> DecompressBlock(const u8* in, u64 size, u8* out,
                                             u64 out_capacity) = 0;

  // Codes at most `count` bytes of `in` (fewer when it ends first) into the
  // frame sequence on `out`. Throws tcm::Failure when the block codec
  // refuses a block or writes nothing for it, and passes on what the
  // streams throw (std::bad_alloc too).
  void compress(Stream* in, Stream* out, u64 count) override;
  // Reads one frame sequence from `in` and writes the decoded blocks to
  // `out`: exactly `count` bytes, or any number with kMemoryNoLimit. Reads
  // exactly the bytes of the sequence. Throws tcm::Failure when the
  // sequence is malformed, cut short or decodes to another length than
  // `count`.
  void decompress(Stream* in, Stream* out, u64 count) override;
};

// The block codec is a plain copy: a stream is the input cut into 32 MiB
// pieces, each behind its length, and a final 0x00.
class MemCopyCompressor final : public MemoryCompressor {
 public:
  u64 GetMaxExpansion(u64 n) const override { return n; }
  std::optional<u64> CompressBlock(const u8* in, u64 count, u8* out, u64 out_capacity) override;
  std::optional<u64> DecompressBlock(const u8* in, u64 size, u8* out, u64 out_capacity) override;
};

// A block is coded as itself followed by one 0x00 byte; decoding checks and
// drops that byte.
class BitStreamCompressor final : public MemoryCompressor {
 public:
  // n + 100 for every block size (the sum of 100 kept as slack).
  u64 GetMaxExpansion(u64 n) const override { return n + 100; }
  std::optional<u64> CompressBlock(const u8* in, u64 count, u8* out, u64 out_capacity) override;
  std::optional<u64> DecompressBlock(const u8* in, u64 size, u8* out, u64 out_capacity) override;
};

}  // namespace tcm
