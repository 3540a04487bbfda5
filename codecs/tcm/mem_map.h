// MemMap: the zeroed block behind a model's large tables.
//
// Large blocks are mapped, advised to use huge pages or not as the caller
// says, small ones come from the heap (the threshold is io/large_pages.h's).
// A block always starts zero-filled; a mapped one takes memory only where
// it is written. When no memory can be had, resize throws
// std::bad_alloc, so no table is ever used without memory behind it.
//
// Thread-safety: a map belongs to one model; maps are independent.
#pragma once

#include "codecs/tcm/stream.h"
#include "io/large_pages.h"

namespace tcm {

class MemMap {
 public:
  MemMap() = default;
  virtual ~MemMap() = default;
  MemMap(const MemMap&) = delete;
  MemMap& operator=(const MemMap&) = delete;

  // A zero-filled block of n bytes (n = 0 included); a resize to the
  // current size and paging zero-fills the block in place instead of
  // reallocating.
  void resize(u64 n, vorn::Paging paging = vorn::Paging::kHuge);
  // Frees the block; the map is empty.
  void release();
  void zero();

  void* data() const { return block_.data(); }
  u64 size() const { return size_; }
  // Whether the block is a huge-page mapping.
  bool large() const { return block_.mapped(); }

 private:
  vorn::LargeBuffer block_;
  u64 size_ = 0;
  vorn::Paging paging_ = vorn::Paging::kHuge;
};

}  // namespace tcm
