// The sorb library's allocator: three replaceable hooks, their installation,
// and a processor feature probe.
//
// Every allocation of the library's stages goes through sorb_malloc,
// sorb_zero_malloc and sorb_free; SorbArray wraps one allocation so that each
// early return frees what it took. The hooks are written only by
// sorb_platform_init, which runs before any other thread uses the library.
#pragma once

#include <cstddef>
#include <utility>

#include "codecs/bwt/sorb/sorb.h"

namespace sorb {

void* sorb_malloc(size_t size);
void* sorb_zero_malloc(size_t size);
void sorb_free(void* pointer);

// Installs the given hooks (null keeps the current one; a malloc hook alone
// also serves zero_malloc through a zero-filling wrapper) and, with
// kFeatureLargePages, lets large allocations ask for transparent huge pages.
int sorb_platform_init(int features, MallocFn malloc_fn,
                       MallocFn zero_malloc_fn, FreeFn free_fn);

// Processor feature level: 0 none, 2 SSE2 ... 8 AVX2, 9 AVX-512F/CD,
// 10 AVX-512DQ/BW/VL. Computed once.
int sorb_get_cpu_features();

// Owns `count` elements of T from the sorb allocator; empty on failure.
template <class T>
class SorbArray {
 public:
  SorbArray() = default;
  SorbArray(size_t count, bool zeroed) {
    if (count > ~size_t{0} / sizeof(T)) return;
    size_t bytes = count * sizeof(T);
    if (bytes == 0) bytes = 1;
    data_ = static_cast<T*>(zeroed ? sorb_zero_malloc(bytes) : sorb_malloc(bytes));
  }
  ~SorbArray() { sorb_free(data_); }
  SorbArray(SorbArray&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  SorbArray& operator=(SorbArray&& other) noexcept {
    std::swap(data_, other.data_);
    return *this;
  }
  SorbArray(const SorbArray&) = delete;
  SorbArray& operator=(const SorbArray&) = delete;

  explicit operator bool() const { return data_ != nullptr; }
  T* get() const { return data_; }
  T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
};

}  // namespace sorb
