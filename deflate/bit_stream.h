// Byte and bit streams of the deflate reconstruction code: abstract byte
// streams, a growable memory stream, an output cache that keeps recent
// bytes addressable (back-references are copied out of it), and bit readers
// and writers in deflate's least-significant-bit-first order, with the
// variable-length integers of the reconstruction data.
//
// Every object here belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <vector>

#include "base/types.h"

namespace inflex {

using namespace vorn::integers;

class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual bool eof() const = 0;
  // Bytes delivered; fewer than `size` means the stream has ended.
  virtual size_t read(unsigned char* buffer, size_t size) = 0;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Bytes accepted.
  virtual size_t write(const unsigned char* buffer, size_t size) = 0;
};

class SeekableStream {
 public:
  virtual ~SeekableStream() = default;
  virtual u64 tell() const = 0;
  // Returns the position held before the call.
  virtual u64 seek(u64 position) = 0;
};

class SeekableInputStream : public InputStream, public SeekableStream {};
class SeekableInputOutputStream : public SeekableInputStream, public OutputStream {};

// A byte vector with one position shared by reading and writing.
class MemStream : public SeekableInputOutputStream {
 public:
  MemStream() = default;
  explicit MemStream(const std::vector<u8>& data) : data_(data) {}
  // The bytes [offset, offset + size) of data, clipped to its end.
  MemStream(const std::vector<u8>& data, u64 offset, u64 size);

  bool eof() const override { return position_ == data_.size(); }
  size_t read(unsigned char* buffer, size_t size) override;
  size_t write(const unsigned char* buffer, size_t size) override;
  u64 tell() const override { return position_; }
  u64 seek(u64 position) override;

  // The owner may take the bytes out, leaving the stream empty.
  std::vector<u8>& data() { return data_; }
  std::vector<u8> take();

 private:
  std::vector<u8> data_;
  u64 position_ = 0;
};

// Reads borrowed bytes, which outlive the stream; nothing is copied.
class SpanInputStream : public InputStream {
 public:
  SpanInputStream(const u8* data, u64 size) : data_(data), size_(size) {}
  bool eof() const override { return position_ == size_; }
  size_t read(unsigned char* buffer, size_t size) override;

 private:
  const u8* data_;
  u64 size_;
  u64 position_ = 0;
};

// Takes every byte written and checks it against borrowed expected bytes
// instead of keeping it: a proof that a stream comes out as expected costs
// no copy of it. same() is true while everything written so far equals the
// expected bytes at the same place (and did not run past their end).
class CompareOutputStream : public OutputStream {
 public:
  CompareOutputStream(const u8* expected, u64 size) : expected_(expected), size_(size) {}
  size_t write(const unsigned char* buffer, size_t size) override;
  bool same() const { return same_; }
  // Bytes written so far.
  u64 written() const { return position_; }

 private:
  const u8* expected_;
  u64 size_;
  u64 position_ = 0;
  bool same_ = true;
};

// Keeps every byte written until the owner flushes it on to `output`; the
// kept bytes are addressable by absolute stream position.
class OutputCacheStream : public OutputStream {
 public:
  explicit OutputCacheStream(OutputStream& output) : output_(output) {}
  size_t write(const unsigned char* buffer, size_t size) override;
  // Passes on the cached bytes before `position` (clipped to the cache).
  // REQUIRES: position >= cacheStartPos().
  void flushUpTo(u64 position);
  u64 cacheStartPos() const { return cacheStart_; }
  u64 cacheEndPos() const { return cacheStart_ + cache_.size(); }
  // The byte at absolute position p. REQUIRES: cacheStartPos() <= p < cacheEndPos().
  u8 at(u64 p) const { return cache_[p - cacheStart_]; }
  std::vector<u8>& cache() { return cache_; }
  const std::vector<u8>& cache() const { return cache_; }

 private:
  OutputStream& output_;
  std::vector<u8> cache_;
  u64 cacheStart_ = 0;
};

// Reads bits least significant first. Past the end of the input it yields
// zero bits; bitPos() keeps counting what was asked for.
class BitInputStream {
 public:
  explicit BitInputStream(InputStream& input) : input_(input) {}

  // REQUIRES: n <= 31.
  u32 peek(u32 n) {
    if (bitCount_ < n) _fill();
    return static_cast<u32>(bits_ & ((u64{1} << n) - 1));
  }
  void skip(u32 n) {
    bits_ >>= n;
    bitCount_ -= n < bitCount_ ? n : bitCount_;
    bitPos_ += n;
  }
  u32 get(u32 n) {
    const u32 v = peek(n);
    skip(n);
    return v;
  }
  u64 bitPos() const { return bitPos_; }
  bool eof() const { return inputEnded_ && bufferPos_ == bufferSize_ && bitCount_ == 0; }

  // Byte-aligned reads; each returns the bytes delivered.
  u64 getBytes(u8* destination, u64 n);
  u64 copyBytesTo(OutputStream& out, u64 n);
  u64 getVLI();

  void _fill();
  void _fillBytes();

 private:
  static constexpr u32 kMargin = 16;
  static constexpr u32 kChunk = 1024;

  InputStream& input_;
  u8 buffer_[kMargin + kChunk] = {};
  u32 bufferPos_ = 0;
  u32 bufferSize_ = 0;
  u32 fastLimit_ = 0;
  bool inputEnded_ = false;
  u64 bits_ = 0;
  u32 bitCount_ = 0;
  u64 bitPos_ = 0;
};

// Writes bits least significant first, in 1024-byte writes.
class BitOutputStream {
 public:
  explicit BitOutputStream(OutputStream& output) : output_(output) {}

  // REQUIRES: n <= 31. Only the low n bits of value are written.
  void put(u32 value, u32 n) {
    if (bitCount_ + n >= 64) _flush();
    bits_ |= (u64{value} & ((u64{1} << n) - 1)) << bitCount_;
    bitCount_ += n;
  }
  // Writes everything, zero-padding the last byte.
  void flush();
  // flush(), then one write of the bytes; the write's result.
  u64 putBytes(const u8* data, u64 n);
  void putVLI(u64 value);
  // Bits written so far modulo 8.
  u32 bitPhase() const { return bitCount_ % 8; }

  void _flush();

 private:
  static constexpr u32 kChunk = 1024;

  OutputStream& output_;
  u8 buffer_[kChunk + 64] = {};
  u32 bufferPos_ = 0;
  u64 bits_ = 0;
  u32 bitCount_ = 0;
};

// Significant bits of x (0 for 0).
u32 bitLength(u32 x);
// The low `bits` bits of value in reverse order; bits in 0..32.
u32 bitReverse(u32 value, u32 bits);
u32 bitLeadingZeroes(u32 x);
u32 bitTrailingZeroes(u32 x);
// Sum modulo 2^32.
u32 sumArray(const u32* values, u32 n);

}  // namespace inflex
