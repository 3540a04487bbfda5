// Two indexes over the inflated bytes of one meta block, with which the
// reconstruction repeats, position by position, the match search of a
// zlib-style compressor so that its choices can be predicted exactly.
//
// InflexHashChainExt keeps zlib's hash chains (a hash of three bytes, a head
// per hash value, a link to the next older node of the same hash) and a
// depth per node, so that the hops between two nodes of one chain are a
// subtraction. InflexSeqChain keeps chains of runs of one byte value: inside
// a run every position has the same hash, and a chain walk there costs a hop
// per byte; the sequence chain jumps from run to run instead.
//
// Both address positions through 16-bit node indexes (position - indexBias,
// the first byte at index 8, index 0 for "none"); when the index space is
// nearly full every index moves down by 7E00 hex. Memory is fixed per
// chain, whatever the buffer size. Every decision here (hash, shifts,
// limits) is part of what the reconstruction data means.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "deflate/bit_stream.h"

namespace inflex {

// A zeroed table of 65536 node entries, taken from a small process-wide
// store of cleared tables when one is there. Chains are made for every
// meta block (several per block), so fresh zeroed tables would cost a
// clearing of 64 Ki entries, and page faults, even for a stream of a few
// KiB; a table given back is cleared only below the highest entry written.
template <class T>
class NodeTable {
 public:
  NodeTable();
  ~NodeTable();
  NodeTable(NodeTable&& other) noexcept : data_(other.data_), written_(other.written_) {
    other.data_ = nullptr;
  }
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;
  NodeTable& operator=(NodeTable&&) = delete;

  T* get() { return data_; }
  const T* get() const { return data_; }
  T& operator[](u32 i) { return data_[i]; }
  const T& operator[](u32 i) const { return data_[i]; }
  // Entries below `end` may have been written. Every write must be covered.
  void written(u32 end) { written_ = std::max(written_, end); }

 private:
  T* data_;
  u32 written_ = 0;
};

inline constexpr u32 kIndexShift = 0x7E00;
inline constexpr u32 kSkippedDepth = 0xFFFF8000u;

class InflexHashChainExt {
 public:
  // `bytes` is borrowed and outlives the chain.
  InflexHashChainExt(const std::vector<u8>& bytes, u8 memLevel);

  // Enters positions [position, position + count) and advances.
  void updateHash(u32 count);
  // Enters only `position` (the start of a long match), marks the rest of
  // the match as skipped, and advances past it.
  void skipHash(u32 count);

  u32 position() const { return position_; }
  u32 byteCount() const { return byteCount_; }
  const u8* bytes() const { return bytes_; }
  u32 head(u32 hash) const { return chainHead_[hash]; }
  u32 next(u32 node) const { return nodeNext_[node & 0xFFFF]; }
  u32 depth(u32 node) const { return nodeDepth_[node & 0xFFFF]; }
  u32 indexOf(u32 pos) const { return pos - indexBias_; }
  // Hash of the three bytes at position(). REQUIRES: position() + 2 < byteCount().
  u32 hashAt() const {
    return ((u32{rollingHash_} << hashShift_) ^ bytes_[position_ + 2]) & hashMask_;
  }
  // Hash of the three bytes at position() + 1. REQUIRES: position() + 3 < byteCount().
  u32 hashNext() const {
    const u32 h = (u32{rollingHash_} << hashShift_) ^ bytes_[position_ + 2];
    return ((h << hashShift_) ^ bytes_[position_ + 3]) & hashMask_;
  }

  void reshift();

 private:
  void feed(u8 b) { rollingHash_ = static_cast<u16>((u32{rollingHash_} << hashShift_) ^ b); }
  void enter(u32 node, u32 hash) {
    nodeDepth_.written(node + 1);
    nodeNext_.written(node + 1);
    nodeDepth_[node] = nodeDepth_[chainHead_[hash]] + 1;
    nodeNext_[node] = chainHead_[hash];
    chainHead_[hash] = static_cast<u16>(node);
  }

  const u8* bytes_;
  u32 byteCount_;
  u32 position_ = 0;
  std::vector<u16> chainHead_;
  NodeTable<u32> nodeDepth_;
  NodeTable<u16> nodeNext_;
  u8 hashShift_;
  u16 rollingHash_ = 0;
  u16 hashMask_;
  u32 indexBias_ = static_cast<u32>(-8);
};

struct SeqRunEntry {
  u16 backOffset;  // FFFF: fewer than three equal bytes from here
  u16 runLength;   // at a run start: the run's length; else 1
};

class InflexSeqChain {
 public:
  explicit InflexSeqChain(const std::vector<u8>& bytes);

  const SeqRunEntry& entry(u32 index) const { return runs_[index & 0xFFFF]; }
  u32 indexOf(u32 pos) const { return pos - indexBias_; }
  u32 cursor() const { return cursor_; }
  // The token predictor has moved n bytes on.
  void advance(u32 n) {
    cursor_ += n;
    while (cursor_ - indexBias_ > 0xFE07) _reshift();
  }

  void _build(u32 firstIndex, u32 count);
  void _reshift();

 private:
  // Closes the run that starts at `start` before index `end`.
  void closeRun(u32 start, u32 end);

  const u8* bytes_;
  u32 byteCount_;
  u32 buildPosition_ = 0;
  NodeTable<SeqRunEntry> runs_;
  u32 indexBias_ = static_cast<u32>(-8);
  u32 cursor_ = 0;
  u16 lastRunStart_[256] = {};
};

}  // namespace inflex
