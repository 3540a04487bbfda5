// The static Huffman block coder: counts the byte values of a block, gives
// every value (those absent too) a code of at most 16 bits with the
// package-merge method, and packs the block with that code.
//
// Coded block (inside a memory-compressor frame):
//
//   count    u32 LE   bytes in the block (1 to 32 MiB)
//   lengths  128 B    code length - 1 of byte values 2i (low nibble) and
//                     2i + 1 (high nibble); the lengths form a complete code
//   bits              each byte's code, most significant bit first, packed
//                     from the most significant bit of each byte; the last
//                     byte is padded with zero bits
//
// Codes follow the code tree (BuildHuffmanTree): a first child stands for a
// 0 bit, a second for a 1. At each depth the byte values of that length
// take the last nodes of the depth, the smallest value last.
//
// A coded block never exceeds GetMaxExpansion: the optimal length-limited
// code costs at most what a flat 8-bit code costs on the same weights, so
// the bits take at most n + 224 bytes, and the head 132.
//
// Thread-safety: no state; concurrent calls on one object are safe.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "codecs/tcm/dormant/memory/memory_compressor.h"

namespace tcm {

// A node of a code tree. A leaf has no children; its value is the byte
// value and its weight the byte's count. Other nodes weigh the sum of the
// leaves below them once UpdateHuffmanWeights has run.
struct HuffmanTree {
  u32 value = 0;
  u64 weight = 0;
  std::unique_ptr<HuffmanTree> first;
  std::unique_ptr<HuffmanTree> second;
};

// Code lengths (1 to max_length) for symbols 0..n-1 of the given weights,
// each weight raised by one so that every symbol gets a code: the
// package-merge method with max_length - 1 packaging passes, the working
// list cut to 2n - 2 items after each. REQUIRES: 2 <= n <= 256,
// 2^max_length >= n, max_length <= 16.
std::vector<u32> PackageMergeLengths(const u64* weights, u32 n, u32 max_length);

// The code tree of a complete code given by its lengths: level by level,
// the symbols of a length take the last nodes of the level (the smallest
// symbol last) and every other node gets two children. Leaves weigh
// weights[symbol]. Nothing when the lengths do not form a complete code of
// at most 16 bits.
std::unique_ptr<HuffmanTree> BuildHuffmanTree(const std::vector<u32>& lengths,
                                              const u64* weights);

// Sets every inner node's weight to the sum of its children's, depth first.
u64 UpdateHuffmanWeights(HuffmanTree& node);

// The code of every symbol as read off the tree (first child 0, second 1),
// most significant bit first; codes[s] has lengths[s] bits.
std::vector<u32> HuffmanCodes(const HuffmanTree& root, u32 n);

class HuffmanStatic final : public MemoryCompressor {
 public:
  // 6n/5 + 612, in 64-bit arithmetic so that it cannot wrap.
  u64 GetMaxExpansion(u64 n) const override { return 6 * n / 5 + 612; }
  std::optional<u64> CompressBlock(const u8* in, u64 count, u8* out, u64 out_capacity) override;
  std::optional<u64> DecompressBlock(const u8* in, u64 size, u8* out, u64 out_capacity) override;
};

}  // namespace tcm
