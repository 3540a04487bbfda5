// Large buffers: an advised anonymous mapping from kHugePageMinBytes up,
// the heap below (and whenever the mapping fails).
#include "io/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vorn {

LargeBuffer::LargeBuffer(std::size_t bytes, bool zeroed, Paging paging) {
  if (bytes == 0) bytes = 1;
  if (bytes >= kHugePageMinBytes && bytes <= ~std::size_t{0} - kHugePageBytes) {
    const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      // Advice only: the mapping works with either page size.
      madvise(p, rounded, paging == Paging::kHuge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
      data_ = p;
      mapped_bytes_ = rounded;
      return;
    }
  }
  data_ = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
}

LargeBuffer::~LargeBuffer() {
  if (mapped_bytes_ != 0) {
    munmap(data_, mapped_bytes_);
  } else {
    std::free(data_);
  }
}

void LargeBuffer::Zero(std::size_t bytes) {
  if (data_ == nullptr || bytes == 0) return;
  // Private anonymous pages read as zeros again once dropped.
  std::size_t dropped = 0;
  if (mapped_bytes_ != 0) {
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t whole = page > 0 ? bytes / static_cast<std::size_t>(page) * page : 0;
    if (whole != 0 && madvise(data_, whole, MADV_DONTNEED) == 0) dropped = whole;
  }
  std::memset(static_cast<char*>(data_) + dropped, 0, bytes - dropped);
}

}  // namespace vorn
