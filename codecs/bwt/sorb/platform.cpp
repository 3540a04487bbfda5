// Default allocator hooks and the processor probe.
//
// The defaults take ordinary heap memory. With the large-page feature a
// block of 256 KiB or more is instead an anonymous mapping advised to use
// transparent huge pages (the Linux stand-in for large pages), so each block
// carries a small header saying how it was obtained and how long it is.
#include "codecs/bwt/sorb/platform.h"

#include <cpuid.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace sorb {
namespace {

// 64 bytes keep cache-line alignment for mapped blocks and 16-byte alignment
// for heap blocks.
constexpr size_t kHeader = 64;
constexpr u64 kHeapBlock = 0x736f72625f686561ull;  // tags in the header
constexpr u64 kMappedBlock = 0x736f72625f6d6170ull;
constexpr size_t kLargeMin = 262144;
constexpr u64 kHugePage = u64{2} << 20;

u64 sorb_LargePageSize = 0;

void* Tag(void* base, u64 kind, u64 bytes) {
  u64* h = static_cast<u64*>(base);
  h[0] = kind;
  h[1] = bytes;
  return static_cast<u8*>(base) + kHeader;
}

void* Allocate(size_t size, bool zeroed) {
  if (size > ~size_t{0} - kHugePage - kHeader) return nullptr;
  size_t bytes = size + kHeader;
  if (size >= kLargeMin && sorb_LargePageSize != 0) {
    size_t rounded = (bytes + sorb_LargePageSize - 1) / sorb_LargePageSize * sorb_LargePageSize;
    void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
      madvise(p, rounded, MADV_HUGEPAGE);
      return Tag(p, kMappedBlock, rounded);
    }
  }
  void* p = zeroed ? std::calloc(1, bytes) : std::malloc(bytes);
  return p ? Tag(p, kHeapBlock, bytes) : nullptr;
}

// Mapped pages come zeroed, so only heap blocks differ between the two.
void* sorb_default_malloc(size_t size) { return Allocate(size, false); }
void* sorb_default_zero_malloc(size_t size) { return Allocate(size, true); }

void sorb_default_free(void* pointer) {
  if (!pointer) return;
  u8* base = static_cast<u8*>(pointer) - kHeader;
  u64 h[2];
  std::memcpy(h, base, sizeof h);
  if (h[0] == kMappedBlock) {
    munmap(base, h[1]);
  } else {
    std::free(base);
  }
}

void* sorb_wrap_zero_malloc(size_t size);

MallocFn sorb_malloc_fn = sorb_default_malloc;
MallocFn sorb_zero_malloc_fn = sorb_default_zero_malloc;
FreeFn sorb_free_fn = sorb_default_free;

void* sorb_wrap_zero_malloc(size_t size) {
  void* p = sorb_malloc_fn(size);
  if (p) std::memset(p, 0, size);
  return p;
}

std::atomic<int> g_cpu_features{-1};

u64 ReadXcr0() {
  u32 lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (u64{hi} << 32) | lo;
}

int ProbeCpu() {
  unsigned a, b, c, d;
  unsigned max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf == 0 || !__get_cpuid(1, &a, &b, &c, &d)) return 0;
  if (!(d & (1u << 26))) return 0;
  int level = 2;
  if (!(c & (1u << 0))) return level;
  level = 3;
  if (!(c & (1u << 9))) return level;
  level = 4;
  if (!(c & (1u << 19))) return level;
  level = 5;
  if (!(c & (1u << 20)) || !(c & (1u << 23))) return level;
  level = 6;
  if (!(c & (1u << 28)) || !(c & (1u << 27))) return level;
  u64 xcr0 = ReadXcr0();
  if ((xcr0 & 6) != 6) return level;
  level = 7;
  if (max_leaf < 7) return level;
  __cpuid_count(7, 0, a, b, c, d);
  if (!(b & (1u << 5))) return level;
  level = 8;
  if (!(b & (1u << 16)) || !(b & (1u << 28)) || (xcr0 & 0xE0) != 0xE0) return level;
  level = 9;
  if (!(b & (1u << 17)) || !(b & (1u << 30)) || !(b & (1u << 31))) return level;
  return 10;
}

}  // namespace

void* sorb_malloc(size_t size) { return sorb_malloc_fn(size); }
void* sorb_zero_malloc(size_t size) { return sorb_zero_malloc_fn(size); }
void sorb_free(void* pointer) {
  if (pointer) sorb_free_fn(pointer);
}

int sorb_platform_init(int features, MallocFn malloc_fn, MallocFn zero_malloc_fn,
                       FreeFn free_fn) {
  if (zero_malloc_fn) {
    sorb_zero_malloc_fn = zero_malloc_fn;
    if (malloc_fn) sorb_malloc_fn = malloc_fn;
  } else if (malloc_fn) {
    sorb_malloc_fn = malloc_fn;
    sorb_zero_malloc_fn = sorb_wrap_zero_malloc;
  }
  if (free_fn) sorb_free_fn = free_fn;
  if (features & kFeatureLargePages) sorb_LargePageSize = kHugePage;
  return 0;
}

int sorb_get_cpu_features() {
  int level = g_cpu_features.load(std::memory_order_relaxed);
  if (level < 0) {
    level = ProbeCpu();
    g_cpu_features.store(level, std::memory_order_relaxed);
  }
  return level;
}

}  // namespace sorb
