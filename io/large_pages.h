// Large working buffers that may ask the kernel for transparent huge pages.
//
// The block sorters and coders walk tables of several times their block in
// random order; with 4 KiB pages most of those walks also miss the TLB. A
// buffer of kHugePageMinBytes or more is therefore an anonymous mapping,
// rounded up to whole huge pages and advised to use them; a smaller one, or
// one whose mapping fails, comes from the heap. Mapped pages come zeroed.
//
// Thread-safety: buffers are independent; any thread may make or free one.
#pragma once

#include <cstddef>
#include <utility>

namespace vorn {

// Requests from this size up are mapped and advised to use huge pages.
inline constexpr std::size_t kHugePageMinBytes = 262144;
// The huge page size mappings are rounded up to.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// How a mapped buffer is paged. A table that will be touched all over
// wants huge pages (fewer faults, far fewer TLB misses); one that a short
// input touches in a few scattered places wants small ones, since every
// huge page touched once is 2 MiB the kernel must zero.
enum class Paging { kHuge, kSmall };

// Owns one buffer of at least `bytes` bytes; empty when memory is short.
class LargeBuffer {
 public:
  LargeBuffer() = default;
  // Zero-filled when `zeroed`; `bytes` of 0 still gives a buffer. A mapped
  // buffer's pages are only allocated (zeroed) when first written.
  LargeBuffer(std::size_t bytes, bool zeroed, Paging paging = Paging::kHuge);
  ~LargeBuffer();
  LargeBuffer(LargeBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        mapped_bytes_(std::exchange(other.mapped_bytes_, 0)) {}
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(mapped_bytes_, other.mapped_bytes_);
    return *this;
  }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  explicit operator bool() const { return data_ != nullptr; }
  void* data() const { return data_; }
  // True when the buffer is a mapping (the large-page path was taken).
  bool mapped() const { return mapped_bytes_ != 0; }
  // Sets the first `bytes` bytes to zero; REQUIRES: bytes <= the size asked
  // for. A mapping gives the whole pages of that prefix back instead of
  // writing them (they come back zeroed when next touched), so clearing a
  // table of many MiB that a small block barely touched costs only what the
  // block touched.
  void Zero(std::size_t bytes);

 private:
  void* data_ = nullptr;
  std::size_t mapped_bytes_ = 0;  // 0 for a heap block
};

// `count` elements of T in a LargeBuffer; empty on failure or when the
// byte count would overflow. The elements are raw (or zeroed) memory and
// are never destroyed: T is a plain type, or one built in place whose
// destructor does nothing.
template <class T>
class LargeArray {
 public:
  LargeArray() = default;
  LargeArray(std::size_t count, bool zeroed)
      : buffer_(count > ~std::size_t{0} / sizeof(T) ? LargeBuffer()
                                                     : LargeBuffer(count * sizeof(T), zeroed)) {}

  explicit operator bool() const { return static_cast<bool>(buffer_); }
  T* get() const { return static_cast<T*>(buffer_.data()); }
  T& operator[](std::size_t i) const { return get()[i]; }

 private:
  LargeBuffer buffer_;
};

}  // namespace vorn
