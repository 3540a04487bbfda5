/*
 * Holds the byte streams and the bit readers and writers under the coders. BitInputStream reads
 * kChunk pieces into a buffer with kMargin spare bytes in front, and _fill moves bytes into the
 * 64-bit cache bits_, lowest bit first. BitOutputStream gathers bits the same way and writes whole
 * kChunk pieces. getBytes and putBytes first reach a byte boundary, while copyBytesTo does nothing
 * off one.
 */
#include "deflate/bit_stream.h"

#include <algorithm>
#include <cstring>

namespace inflex {

namespace {

// rev8 in bitReverse mirrors a byte by swapping its nibbles through kReverse4; kLeading4 and
// kTrailing4 give the last step of the nibble-wise zero counts.
constexpr u8 kReverse4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
constexpr u8 kLeading4[16] = {4, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr u8 kTrailing4[16] = {4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

// v << s, 0 once s leaves the word (hostile integers shift that far).
u64 ShiftLeft(u64 v, u32 s) { return s >= 64 ? 0 : v << s; }

}  // namespace

// ---------------------------------------------------------------- MemStream

MemStream::MemStream(const std::vector<u8>& data, u64 offset, u64 size) {
  if (offset >= data.size()) return;
  // size is clipped to what follows offset before the addition, so offset + size cannot wrap.
  const u64 end = std::min<u64>(data.size(), offset + std::min(size, data.size() - offset));
  data_.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
               data.begin() + static_cast<std::ptrdiff_t>(end));
}

size_t MemStream::read(unsigned char* buffer, size_t size) {
  const u64 k = std::min<u64>(size, data_.size() - position_);
  if (k != 0) std::memcpy(buffer, data_.data() + position_, k);
  position_ += k;
  return k;
}

size_t MemStream::write(const unsigned char* buffer, size_t size) {
  // Writing past the end grows the buffer; after a seek back, bytes are overwritten in place.
  if (position_ + size > data_.size()) data_.resize(position_ + size);
  if (size != 0) std::memcpy(data_.data() + position_, buffer, size);
  position_ += size;
  return size;
}

u64 MemStream::seek(u64 position) {
  const u64 old = position_;
  // Positions beyond the data clamp to its end; the old position is returned.
  position_ = std::min<u64>(position, data_.size());
  return old;
}

std::vector<u8> MemStream::take() {
  std::vector<u8> out = std::move(data_);
  data_.clear();
  position_ = 0;
  return out;
}

size_t SpanInputStream::read(unsigned char* buffer, size_t size) {
  const u64 k = std::min<u64>(size, size_ - position_);
  if (k != 0) std::memcpy(buffer, data_ + position_, k);
  position_ += k;
  return k;
}

size_t CompareOutputStream::write(const unsigned char* buffer, size_t size) {
  if (same_) {
    // Once a write differs or runs past the expected bytes, same_ stays false; while it holds,
    // every write so far fitted, so size_ - position_ cannot wrap.
    same_ = size <= size_ - position_ &&
            (size == 0 || std::memcmp(buffer, expected_ + position_, size) == 0);
  }
  position_ += size;
  return size;
}

// -------------------------------------------------------- OutputCacheStream

size_t OutputCacheStream::write(const unsigned char* buffer, size_t size) {
  cache_.insert(cache_.end(), buffer, buffer + size);
  return size;
}

void OutputCacheStream::flushUpTo(u64 position) {
  // cacheStart_ is the stream position of cache_'s first byte; only the bytes the output accepted
  // leave the cache.
  const u64 k = std::min<u64>(cache_.size(), position - cacheStart_);
  const u64 w = output_.write(cache_.data(), k);
  cacheStart_ += w;
  cache_.erase(cache_.begin(), cache_.begin() + static_cast<std::ptrdiff_t>(w));
}

// ----------------------------------------------------------- BitInputStream

void BitInputStream::_fillBytes() {
  if (bufferPos_ < fastLimit_ || inputEnded_) return;
  const u32 tail = bufferSize_ - bufferPos_;  // at most kMargin
  // The unread tail moves to end just before the new chunk, keeping the bytes contiguous.
  std::memmove(buffer_ + kMargin - tail, buffer_ + bufferPos_, tail);
  bufferPos_ = kMargin - tail;
  const u32 n = static_cast<u32>(input_.read(buffer_ + kMargin, kChunk));
  bufferSize_ = kMargin + n;
  inputEnded_ = n != kChunk;
  // Positions below fastLimit_ have at least kMargin buffered bytes after them; when n does not
  // exceed bufferPos_, fastLimit_ equal to bufferPos_ shuts the fast path.
  fastLimit_ = std::max(bufferPos_, n);
}

void BitInputStream::_fill() {
  if (bufferPos_ < fastLimit_) {
    if (bitCount_ > 56) return;
    // k whole bytes bring bitCount_ to between 57 and 64: from 5 bits, k = 7 gives 61. The 8-byte
    // load reaches past them, so the surplus is masked off unless the cache is full.
    const u32 k = (56 - bitCount_) / 8 + 1;
    u64 v;
    std::memcpy(&v, buffer_ + bufferPos_, 8);
    bits_ |= v << bitCount_;
    bitCount_ += 8 * k;
    if (bitCount_ < 64) bits_ &= (u64{1} << bitCount_) - 1;
    bufferPos_ += k;
    return;
  }
  if (!inputEnded_) _fillBytes();
  while (bitCount_ <= 56 && bufferPos_ < bufferSize_) {
    bits_ |= u64{buffer_[bufferPos_++]} << bitCount_;
    bitCount_ += 8;
  }
}

u64 BitInputStream::copyBytesTo(OutputStream& out, u64 n) {
  // Only whole bytes can be copied; a partly read byte gives 0.
  if (bitCount_ % 8 != 0) return 0;
  u8 local[8];
  u64 k = 0;
  while (k < n && bitCount_ > 0) {
    local[k++] = static_cast<u8>(bits_);
    bits_ >>= 8;
    bitCount_ -= 8;
    bitPos_ += 8;
  }
  if (k != 0) {
    const u64 w = out.write(local, k);
    if (w < k) return w;
  }
  if (k >= n) return k;
  for (;;) {
    const u64 c = std::min<u64>(n - k, bufferSize_ - bufferPos_);
    const u64 w = c == 0 ? 0 : out.write(buffer_ + bufferPos_, c);
    bitPos_ += 8 * w;
    bufferPos_ += static_cast<u32>(w);
    k += w;
    if (w != c || (inputEnded_ && bufferPos_ == bufferSize_ && bitCount_ == 0)) break;
    _fillBytes();
    if (k >= n) break;
    // With bytes buffered below the fast limit _fillBytes does nothing:
    // the loop copies them first.
  }
  return k;
}

u64 BitInputStream::getBytes(u8* destination, u64 n) {
  skip(bitCount_ % 8);
  u64 k = 0;
  while (k < n && bitCount_ > 0) {
    destination[k++] = static_cast<u8>(bits_);
    bits_ >>= 8;
    bitCount_ -= 8;
    bitPos_ += 8;
  }
  while (k < n) {
    if (bufferPos_ == bufferSize_) {
      if (inputEnded_) break;
      // A zero fastLimit_ keeps _fillBytes from returning early.
      fastLimit_ = 0;
      _fillBytes();
      if (bufferPos_ == bufferSize_) break;
    }
    const u64 c = std::min<u64>(n - k, bufferSize_ - bufferPos_);
    std::memcpy(destination + k, buffer_ + bufferPos_, c);
    bufferPos_ += static_cast<u32>(c);
    bitPos_ += 8 * c;
    k += c;
  }
  return k;
}

u64 BitInputStream::getVLI() {
  // The first group fills the rest of the current byte and later ones take 8 bits; each group's
  // top bit says another follows. b adds 2^o per extra group so each value has one form. Aligned,
  // 0xC8 0x00 gives s = 72, o = 7, b = 128: 200.
  u32 w = 8 - static_cast<u32>(bitPos_ % 8);
  u32 o = 0;
  u64 s = 0;
  u64 b = 0;
  for (;;) {
    const u64 c = get(w);
    const u64 top = u64{1} << (w - 1);
    if ((c & top) == 0) return b + s + ShiftLeft(c, o);
    s += ShiftLeft(c - top, o);
    o += w - 1;
    b += ShiftLeft(1, o);
    w = 8;
    // A damaged integer runs on for ever: past 64 bits it has no meaning.
    if (o > 70) return ~u64{0};
  }
}

// ---------------------------------------------------------- BitOutputStream

void BitOutputStream::_flush() {
  if (bitCount_ >= 8) {
    const u32 whole = bitCount_ / 8;
    for (u32 i = 0; i < whole; ++i) buffer_[bufferPos_++] = static_cast<u8>(bits_ >> (8 * i));
    // A shift by 64 is undefined, hence the full-cache case.
    bits_ = whole == 8 ? 0 : bits_ >> (8 * whole);
    bitCount_ %= 8;
  }
  if (bufferPos_ >= kChunk) {
    output_.write(buffer_, kChunk);
    std::memmove(buffer_, buffer_ + kChunk, bufferPos_ - kChunk);
    bufferPos_ -= kChunk;
  }
}

void BitOutputStream::flush() {
  _flush();
  if (bitCount_ != 0) {
    buffer_[bufferPos_++] = static_cast<u8>(bits_);
    bits_ = 0;
    bitCount_ = 0;
  }
  output_.write(buffer_, bufferPos_);
  bufferPos_ = 0;
}

u64 BitOutputStream::putBytes(const u8* data, u64 n) {
  // flush pads the pending bits to a byte, so the raw bytes start on a byte boundary.
  flush();
  return output_.write(data, n);
}

void BitOutputStream::putVLI(u64 value) {
  u32 w = 8 - bitPhase();
  while (value >= (u64{1} << (w - 1))) {
    put(static_cast<u32>((value & ((u64{1} << (w - 1)) - 1)) | (u64{1} << (w - 1))), w);
    // The minus 1 mirrors getVLI's b: aligned, 128 takes two bytes, 0x80 then 0x00.
    value = (value >> (w - 1)) - 1;
    w = 8;
  }
  put(static_cast<u32>(value), w);
}

// ---------------------------------------------------------------- helpers

u32 bitLength(u32 x) { return 32 - bitLeadingZeroes(x); }

u32 bitReverse(u32 value, u32 bits) {
  if (bits == 0) return 0;
  auto rev8 = [](u32 v) { return static_cast<u32>(kReverse4[v & 15] << 4 | kReverse4[(v >> 4) & 15]); };
  // The reversed byte, word or double word is shifted down to its low `bits` bits: reversing 1 in
  // 3 bits gives 4.
  if (bits <= 8) return rev8(value) >> (8 - bits);
  if (bits <= 16) return (rev8(value) << 8 | rev8(value >> 8)) >> (16 - bits);
  const u32 r = rev8(value) << 24 | rev8(value >> 8) << 16 | rev8(value >> 16) << 8 | rev8(value >> 24);
  return bits == 32 ? r : r >> (32 - bits);
}

u32 bitLeadingZeroes(u32 x) {
  // Zero returns 32 at once, since the nibble loop would never end on it.
  if (x == 0) return 32;
  u32 n = 0;
  while ((x >> 28) == 0) {
    x <<= 4;
    n += 4;
  }
  return n + kLeading4[x >> 28];
}

u32 bitTrailingZeroes(u32 x) {
  if (x == 0) return 32;
  u32 n = 0;
  while ((x & 15) == 0) {
    x >>= 4;
    n += 4;
  }
  return n + kTrailing4[x & 15];
}

u32 sumArray(const u32* values, u32 n) {
  u32 lanes[8] = {};
  u32 i = 0;
  // Eight lanes, then the tail; u32 addition wraps modulo 2^32, so the changed order leaves the
  // sum as a plain loop would give it.
  for (; i + 8 <= n; i += 8) {
    for (u32 l = 0; l < 8; ++l) lanes[l] += values[i + l];
  }
  u32 sum = 0;
  for (u32 l = 0; l < 8; ++l) sum += lanes[l];
  for (; i < n; ++i) sum += values[i];
  return sum;
}

}  // namespace inflex
