// What the fuzz targets share: a cursor over the fuzzer's input for taking
// parameters, in-memory readers and writers that check the engine's side of
// every contract, and a meter of the heap a call takes.
//
// A broken promise ends the process through Die(), which libFuzzer reports
// as a crash and saves the input. Nothing here is used outside fuzz/.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/interfaces.h"
#include "base/memory_reader.h"
#include "base/records.h"
#include "io/paths.h"

namespace vorn::fuzz {

[[noreturn]] inline void Die(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Check(bool ok, const std::string& what) {
  if (!ok) Die(what);
}

// ------------------------------------------------------------ the input

// Takes parameters off the front of the input; past its end every value
// reads as 0, so short inputs still mean something.
class InputCursor {
 public:
  InputCursor(const u8* data, size_t size) : in_(data), in_end_(data + size) {}

  u8 U8() { return in_ < in_end_ ? *in_++ : 0; }
  // Little-endian: the first byte taken is the lowest.
  u32 U16() { return TakeLe(2); }
  u32 U24() { return TakeLe(3); }
  u32 U32() { return TakeLe(4); }
  // A size in [0, cap] from three bytes (a u24), small far more often than
  // large, so that most inputs cost little while every size stays within
  // reach. A value below 4 KiB is the size itself (seeds write small sizes
  // so). Above, the top byte picks the range through a table, not a branch
  // the fuzzer could steer by: three values in four keep the low 12 bits
  // (below 4 KiB), most others the low 16 (below 64 KiB), and one value in
  // 256 spreads the low 16 bits over all of [0, cap]. Runs of 0x00 or 0xFF,
  // which mutations like to insert, land below 4 KiB. A size above the cap
  // wraps into it.
  u64 Size(u64 cap) {
    const u32 v = U24();
    u64 size = v;
    if (v >= kSmallSize) {
      const u32 low = v & 0xFFFF;
      const u32 bits = kSizeBits[v >> 16];
      size = bits != 0 ? low & ((u32{1} << bits) - 1) : (u64{low} * cap) / 0xFFFF;
    }
    return size <= cap ? size : size % (cap + 1);
  }
  // Up to n bytes; fewer at the end.
  std::vector<u8> Take(size_t n) {
    n = std::min<size_t>(n, Left());
    std::vector<u8> out(in_, in_ + n);
    in_ += n;
    return out;
  }
  const u8* data() const { return in_; }
  size_t Left() const { return static_cast<size_t>(in_end_ - in_); }

 private:
  // One byte per statement, so they are taken in order (the operands of
  // `|` are unsequenced).
  u32 TakeLe(int bytes) {
    u8 b[4] = {};
    for (int i = 0; i < bytes; ++i) b[i] = U8();
    return LoadLe32(b);
  }

  static constexpr u32 kSmallSize = 1 << 12;
  static constexpr u8 kWholeRange = 0x5B;  // the top byte that reaches the cap
  static constexpr std::array<u8, 256> kSizeBits = [] {
    std::array<u8, 256> bits{};
    for (u32 top = 0; top < 256; ++top) {
      bits[top] = top == kWholeRange ? 0 : (top % 4 == 3 && top != 0xFF) ? 16 : 12;
    }
    return bits;
  }();
  const u8* in_;
  const u8* in_end_;
};

// ------------------------------------------------------------ the heap

// Counts the bytes the process holds on the heap while it is on, and the
// highest count since Start. Installed once; libFuzzer's own hooks run
// beside it. Allocations of every thread count, so only meter calls that
// run alone.
class HeapMeter {
 public:
  static void Install() {
    static const bool installed = [] {
      __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
      return true;
    }();
    (void)installed;
  }
  static void Start() {
    current_.store(0);
    peak_.store(0);
    on_.store(true);
  }
  // The highest count since Start, in bytes.
  static u64 Stop() {
    on_.store(false);
    const long long peak = peak_.load();
    return peak < 0 ? 0 : static_cast<u64>(peak);
  }

 private:
  static void OnMalloc(const volatile void*, size_t size) {
    if (!on_.load(std::memory_order_relaxed)) return;
    const long long now = current_.fetch_add(static_cast<long long>(size)) +
                          static_cast<long long>(size);
    long long peak = peak_.load(std::memory_order_relaxed);
    while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
    }
  }
  static void OnFree(const volatile void* p) {
    if (p == nullptr || !on_.load(std::memory_order_relaxed)) return;
    // Runs before the block is released, so its size is still known.
    const size_t size = __sanitizer_get_allocated_size(const_cast<const void*>(p));
    current_.fetch_sub(static_cast<long long>(size));
  }

  static inline std::atomic<bool> on_{false};
  static inline std::atomic<long long> current_{0};
  static inline std::atomic<long long> peak_{0};
};

// What a decoder may hold beyond its own DecodeMemory estimate: the
// engine's and the standard library's small change, never a whole block.
inline constexpr u64 kHeapMarginBytes = 4 << 20;

// The JPEG un-filter's heap is libjxl's: per pixel of the image, whose
// count the filter bounds by 512 per byte of the JPEG, plus tables whose
// sizes the stream's headers set (a crafted stream of a 96 x 64 image was
// seen taking 120 MB).
inline constexpr u64 kJpegPixelsPerByte = 512;
inline constexpr u64 kJpegHeapPerPixel = 64;
inline constexpr u64 kJpegLibraryBytes = 256 << 20;
inline u64 JpegUnfilterHeap(u64 jpeg_bytes) {
  return kJpegLibraryBytes + kJpegHeapPerPixel * kJpegPixelsPerByte * jpeg_bytes;
}

// ------------------------------------------------------------ members

// Receives members and dies when the caller breaks the writer's contract:
// an unsafe name (one that could leave the destination), a member opened
// twice, bytes for a member not open or past its stated size, a commit
// before close or (with exact sizes) of fewer bytes than stated. Keeps the
// committed bytes when asked to; refuses (as a full disk would) past
// `limit` bytes in all.
class CheckingWriter : public EntryWriter {
 public:
  enum class Sizes {
    kExact,   // the engine: every member gets exactly its size
    kAtMost,  // foreign archives: a stated size is a ceiling; 0 = unknown
  };
  explicit CheckingWriter(bool keep, Sizes sizes = Sizes::kExact, u64 limit = u64{1} << 30)
      : keep_(keep), sizes_(sizes), limit_(limit) {}

  bool Directory(const Entry& entry, std::string*) override {
    CheckName(entry.name);
    Check(entry.folder != 0, "a file reached Directory: " + entry.name);
    folders.push_back(entry.name);
    return true;
  }
  bool Open(u64 index, const Entry& entry, std::string*) override {
    CheckName(entry.name);
    Check(entry.folder == 0, "a folder was opened: " + entry.name);
    Check(open_.count(index) == 0 && done_.count(index) == 0,
          "member opened twice: " + entry.name);
    open_[index] = Member{entry.name, entry.size, 0, false, {}};
    return true;
  }
  bool Write(u64 index, const u8* source, u64 n, std::string* error) override {
    auto it = open_.find(index);
    Check(it != open_.end() && !it->second.closed, "write to a member not open");
    Member& m = it->second;
    if (sizes_ == Sizes::kExact || m.size != 0) {
      Check(n <= m.size - m.written, "more bytes than stated for " + m.name);
    }
    total_ += n;
    if (total_ > limit_) {
      *error = "the destination is full";
      return false;
    }
    m.written += n;
    if (keep_) m.bytes.insert(m.bytes.end(), source, source + n);
    return true;
  }
  bool Close(u64 index, std::string*) override {
    auto it = open_.find(index);
    Check(it != open_.end() && !it->second.closed, "close of a member not open");
    it->second.closed = true;
    return true;
  }
  bool Commit(u64 index, std::string*) override {
    auto it = open_.find(index);
    Check(it != open_.end() && it->second.closed, "commit before close");
    Member& m = it->second;
    Check(sizes_ != Sizes::kExact || m.written == m.size, "committed " + std::to_string(m.written) + " of " +
                                   std::to_string(m.size) + " bytes of " + m.name);
    committed[index] = std::move(m.bytes);
    done_[index] = true;
    open_.erase(it);
    return true;
  }
  void Abort(u64 index) override {
    if (open_.erase(index) != 0) done_[index] = true;
  }

  // Every member opened was committed or aborted.
  bool Settled() const { return open_.empty(); }

  std::map<u64, std::vector<u8>> committed;  // by entry index
  std::vector<std::string> folders;

 private:
  struct Member {
    std::string name;
    u64 size = 0;
    u64 written = 0;
    bool closed = false;
    std::vector<u8> bytes;
  };

  static void CheckName(const std::string& name) {
    Check(SafeArchiveName(name), "unsafe name reached the writer: " + name);
  }

  bool keep_;
  Sizes sizes_;
  u64 limit_;
  u64 total_ = 0;
  std::map<u64, Member> open_;
  std::map<u64, bool> done_;
};

}  // namespace vorn::fuzz
