#include "codecs/tcm/mem_map.h"

#include <new>

namespace tcm {

void MemMap::resize(u64 n, vorn::Paging paging) {
  if (n == size_ && paging == paging_ && block_) {
    zero();
    return;
  }
  block_ = vorn::LargeBuffer();
  size_ = 0;
  if (n > ~std::size_t{0}) throw std::bad_alloc();
  vorn::LargeBuffer block(static_cast<std::size_t>(n), true, paging);
  if (!block) throw std::bad_alloc();
  block_ = std::move(block);
  size_ = n;
  paging_ = paging;
}

void MemMap::release() {
  block_ = vorn::LargeBuffer();
  size_ = 0;
}

// A mapped block gives its pages back rather than being written over
// (vorn::LargeBuffer::Zero): a model re-initialised for a small block then
// pays for the pages that block touches, not for the whole table.
void MemMap::zero() {
  if (block_ && size_ != 0) block_.Zero(static_cast<std::size_t>(size_));
}

}  // namespace tcm
