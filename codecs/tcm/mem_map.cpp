#include "codecs/tcm/mem_map.h"

#include <new>

namespace tcm {

void MemMap::resize(u64 n) {
  if (n == size_ && block_) {
    zero();
    return;
  }
  block_ = vorn::LargeBuffer();
  size_ = 0;
  if (n > ~std::size_t{0}) throw std::bad_alloc();
  vorn::LargeBuffer block(static_cast<std::size_t>(n), true);
  if (!block) throw std::bad_alloc();
  block_ = std::move(block);
  size_ = n;
}

void MemMap::release() {
  block_ = vorn::LargeBuffer();
  size_ = 0;
}

void MemMap::zero() {
  if (block_ && size_ != 0) std::memset(block_.data(), 0, size_);
}

}  // namespace tcm
