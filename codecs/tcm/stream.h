// The byte-stream interface of the tcm engine and its plain streams.
//
// Every filter, model and adapter of the engine moves bytes through Stream.
// The operations keep the engine's lower-case names; an operation a stream
// does not support ends the coding call (UnimplementedError). Models read
// and write their coded bytes through BufferedStreamReader/Writer, which
// touch the underlying stream once per 4096 bytes.
//
// Thread-safety: a stream belongs to one coding call on one thread.
#pragma once

#include <cstring>
#include <exception>
#include <vector>

#include "base/types.h"
#include "codecs/tcm/failure.h"

namespace tcm {

using namespace vorn::integers;

class Stream {
 public:
  virtual ~Stream() = default;
  // Bytes delivered or accepted so far.
  virtual u64 tell() const = 0;
  // The next byte 0..255, or -1 at the end.
  virtual int get() = 0;
  // Accepts the low eight bits of c.
  virtual void put(int c) = 0;
  // Up to n bytes into dst; the count stored. Default: get() repeatedly.
  virtual u64 read(u8* dst, u64 n);
  // Default: seek(pos), then read.
  virtual u64 readat(u64 pos, u8* dst, u64 n);
  // Default: put() for each byte in order.
  virtual void write(const u8* src, u64 n);
  // Default: seek(pos), then write.
  virtual void writeat(u64 pos, const u8* src, u64 n);
  // Default: unsupported.
  virtual void seek(u64 pos);
};

// A stream that only delivers bytes: put is unsupported.
class ReadStream : public Stream {
 public:
  void put(int c) override;
};

// A stream that only accepts bytes: get is unsupported.
class WriteStream : public Stream {
 public:
  int get() override;
};

// Reads [begin, end) of memory it does not own.
class ReadMemoryStream final : public ReadStream {
 public:
  ReadMemoryStream(const u8* begin, const u8* end) : start_(begin), cur_(begin), end_(end) {}
  u64 tell() const override { return static_cast<u64>(cur_ - start_); }
  int get() override { return cur_ < end_ ? *cur_++ : -1; }
  u64 read(u8* dst, u64 n) override;

 private:
  const u8* start_;
  const u8* cur_;
  const u8* end_;
};

// Appends to a vector it does not own; tell() is the vector's length.
class WriteVectorStream final : public WriteStream {
 public:
  explicit WriteVectorStream(std::vector<u8>* target) : target_(target) {}
  u64 tell() const override { return target_->size(); }
  void put(int c) override { target_->push_back(static_cast<u8>(c)); }
  void write(const u8* src, u64 n) override { target_->insert(target_->end(), src, src + n); }

 private:
  std::vector<u8>* target_;
};

// Counts and discards what it is given.
class VoidWriteStream final : public WriteStream {
 public:
  u64 tell() const override { return count_; }
  void put(int) override { ++count_; }
  void write(const u8*, u64 n) override { count_ += n; }
  void seek(u64 pos) override { count_ = pos; }

 private:
  u64 count_ = 0;
};

// The bytes a range decoder may fetch past the end of its coded data: its
// start fetches a whole code register (five bytes) and the encoder's flush
// may leave fewer behind it. Every decoder of a block stays within this.
inline constexpr u32 kCodedReadAheadBytes = 8;

// Buffered reading for the models' per-byte loops. get() answers -1 once
// the stream has ended (the models take its low eight bits, 0xFF), and
// asks the stream again on every later call.
template <u32 kSize>
class BufferedStreamReader {
 public:
  explicit BufferedStreamReader(Stream* stream) : stream_(stream) {}
  virtual ~BufferedStreamReader() = default;

  int get() {
    if (pos_ == size_) [[unlikely]] {
      if (!Refill()) return -1;
    }
    return buffer_[pos_++];
  }
  bool Refill() {
    pos_ = 0;
    size_ = stream_->read(buffer_, kSize);
    if (size_ == 0) {
      eof_ = true;
      return false;
    }
    return true;
  }
  // The next coded byte of a range decoder: 0xFF once the stream has
  // ended, for at most kCodedReadAheadBytes calls; one call more ends the
  // coding call with Failure. A decoder that needs more than its read-ahead
  // past the end of its payload is decoding damaged data, whose stored
  // symbol count may say anything: it stops here instead of running on.
  u32 GetCoded() {
    if (pos_ == size_) [[unlikely]] return CodedRefill();
    return buffer_[pos_++];
  }
  // Bytes read from the stream but not yet taken by get().
  u64 Remaining() const { return size_ - pos_; }
  bool eof() const { return eof_; }

 private:
  u32 CodedRefill() {
    if (Refill()) return buffer_[pos_++];
    if (++coded_past_end_ > kCodedReadAheadBytes) throw Failure("tcm: coded data ends early");
    return 0xFF;
  }

  Stream* stream_;
  u64 size_ = 0;
  u64 pos_ = 0;
  u8 buffer_[kSize];
  bool eof_ = false;
  u32 coded_past_end_ = 0;
};

// Buffered writing for the models. The destructor flushes, except while
// an exception unwinds the coding call (the block has failed anyway, and a
// second throw would end the process).
template <u32 kSize>
class BufferedStreamWriter {
 public:
  explicit BufferedStreamWriter(Stream* stream)
      : stream_(stream), cur_(buffer_), unwinding_(std::uncaught_exceptions()) {}
  virtual ~BufferedStreamWriter() noexcept(false) {
    if (std::uncaught_exceptions() == unwinding_) flush();
  }

  void put(int c) {
    if (cur_ == buffer_ + kSize) [[unlikely]] flush();
    *cur_++ = static_cast<u8>(c);
  }
  void flush() {
    u8* end = cur_;
    cur_ = buffer_;  // first, so a throwing write leaves nothing to write twice
    stream_->write(buffer_, static_cast<u64>(end - buffer_));
  }

 private:
  Stream* stream_;
  u8 buffer_[kSize];
  u8* cur_;
  int unwinding_;
};

}  // namespace tcm
