// The output buffer of a range encoder that writes 32-bit little-endian
// words: a growing block of memory, and the carry that an encoder with a
// 64-bit low adds into the words it has already written.
//
// Both binary range coders of the project (qelbin's and qelmix's) keep
// their own arithmetic and share this buffer, so the growth rule — start
// with room for `capacity` bytes, double when a word would not fit — and
// the carry walk exist once.
//
// Thread-safety: a buffer belongs to one thread.
#pragma once

#include <cstdlib>
#include <new>

#include "base/byte_order.h"
#include "base/types.h"

namespace vorn {

class WordBuffer {
 public:
  // Room for `capacity` bytes before the first growth; throws
  // std::bad_alloc.
  explicit WordBuffer(u64 capacity) {
    buf_ = static_cast<u8*>(std::malloc(capacity + 64));
    if (buf_ == nullptr) throw std::bad_alloc();
    out_ = buf_;
    limit_ = buf_ + capacity + 56;
  }
  ~WordBuffer() { std::free(buf_); }
  WordBuffer(const WordBuffer&) = delete;
  WordBuffer& operator=(const WordBuffer&) = delete;

  // Appends one word; throws std::bad_alloc when the buffer cannot grow.
  void Put(u32 word) {
    if (out_ > limit_) [[unlikely]] Grow();
    StoreLe32(out_, word);
    out_ += 4;
  }

  // Adds one to the words written so far, read as one number whose most
  // significant word came first. Nothing happens before the first word.
  void Carry() {
    if (out_ == buf_) return;
    u8* w = out_;
    do {
      w -= 4;
      const u32 v = LoadLe32(w) + 1;
      StoreLe32(w, v);
      if (v != 0) break;
    } while (w != buf_);
  }

  bool empty() const { return out_ == buf_; }
  const u8* data() const { return buf_; }
  u64 size() const { return static_cast<u64>(out_ - buf_); }

 private:
  void Grow() {
    const u64 offset = static_cast<u64>(out_ - buf_);
    const u64 size = 2 * static_cast<u64>(limit_ - buf_) + 16;
    u8* grown = static_cast<u8*>(std::realloc(buf_, size));
    if (grown == nullptr) throw std::bad_alloc();
    buf_ = grown;
    out_ = buf_ + offset;
    limit_ = buf_ + size - 8;
  }

  u8* buf_;
  u8* out_;
  u8* limit_;
};

}  // namespace vorn
