#include "codecs/tcm/detector.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tcm {

namespace {

using ByteTable = std::array<u8, 256>;

// Control bytes that never occur in text; tab, line feed, carriage return
// and 0x12 are let through.
constexpr ByteTable MakeReject() {
  ByteTable t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  for (int c : {0x09, 0x0A, 0x0D, 0x12}) t[c] = 0;
  return t;
}
constexpr ByteTable MakeLetter() {
  ByteTable t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 1;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 1;
  return t;
}
// isspace in the C locale.
constexpr ByteTable MakeSpace() {
  ByteTable t{};
  for (int c = 0x09; c <= 0x0D; ++c) t[c] = 1;
  t[0x20] = 1;
  return t;
}
constexpr ByteTable kReject = MakeReject();
constexpr ByteTable kLetter = MakeLetter();
constexpr ByteTable kSpace = MakeSpace();

constexpr u32 kRiff = 0x52494646;  // "RIFF" as the rolling value reads it
constexpr u32 kData = 0x64617461;  // "data" read big-endian

// The scan state of one candidate text run.
struct Run {
  u64 start = 0;
  u64 length = 0;  // bytes counted
  i64 score = 0;
  u64 spaces = 0;
  u64 word = 0;
  u64 digits = 0;
  u32 pending = 0;  // UTF-8 continuation bytes still expected

  bool Text() const {
    return length > 64 && length < 100 * spaces && static_cast<i64>(length) < score;
  }
};

// Continuation bytes after a UTF-8 lead byte; -1 for a byte that cannot
// start a sequence.
int Utf8Follow(u8 ch) {
  if (ch >= 0xFC) return ch <= 0xFD ? 5 : -1;
  if (ch >= 0xF8) return 4;
  if (ch >= 0xF0) return 3;
  if (ch >= 0xE0) return 2;
  if (ch >= 0xC0) return 1;
  return -1;
}

}  // namespace

Detector::Detector(Stream* in) : in_(in), ring_(new u8[kBufferBytes]()) {}

void Detector::RefillRead() {
  u8 local[kReadBytes];
  while (count_ < kBufferBytes) {
    const u64 want = std::min(kReadBytes, kBufferBytes - count_);
    const u64 got = in_->read(local, want);
    if (got == 0) break;
    const u64 at = (read_ + count_) & (kBufferBytes - 1);
    const u64 first = std::min(got, kBufferBytes - at);
    std::memcpy(ring_.get() + at, local, first);
    std::memcpy(ring_.get(), local + first, got - first);
    count_ += got;
  }
}

int Detector::Get() {
  if (count_ == 0) RefillRead();
  if (count_ == 0) return -1;
  const u8 c = ring_[read_];
  read_ = (read_ + 1) & (kBufferBytes - 1);
  --count_;
  return c;
}

u32 Detector::Load32(u64 offset) const {
  return u32{At(offset)} | u32{At(offset + 1)} << 8 | u32{At(offset + 2)} << 16 |
         u32{At(offset + 3)} << 24;
}

bool Detector::Wave(u64 a, DetectedBlock* block) {
  const u64 n = count_;
  if (a + 20 > n) return false;
  const u32 riff_size = Load32(a);
  if (Load32(a + 4) != 0x45564157u || Load32(a + 8) != 0x20746D66u) return false;  // "WAVE", "fmt "
  const u32 fmt_size = Load32(a + 12);
  if (fmt_size != 16 && fmt_size != 18) return false;
  if ((Load32(a + 16) & 0xFFFF) != 1 || (Load32(a + 16) >> 16) != 2) return false;  // PCM, stereo
  u64 chunk = a + fmt_size + 16;
  for (int k = 0; k < 5; ++k) {
    if (chunk + 8 > n) return false;
    const u32 tag = u32{At(chunk)} << 24 | u32{At(chunk + 1)} << 16 | u32{At(chunk + 2)} << 8 | At(chunk + 3);
    const u32 size = Load32(chunk + 4);
    if (tag == kData) {
      if (size >= riff_size) return false;
      const u64 payload = chunk + 8 - a;
      // The RIFF size counts from the byte after "RIFF", so taken as the
      // length of the samples it reaches past the file; a stretch must not
      // run past the bytes at hand, or the encoder would code bytes that
      // are not in the input.
      const u64 samples = std::min<u64>(riff_size, n - payload);
      if (samples != 0) queue_.push_back({Profile::kWave, samples});
      *block = {Profile::kBinary, payload};
      return true;
    }
    chunk += u64{size} + 8;
  }
  return false;
}

Detector::DetectedBlock Detector::detectBlock() {
  if (!queue_.empty()) {
    const DetectedBlock front = queue_.front();
    queue_.pop_front();
    return front;
  }
  RefillRead();
  const u64 n = count_;
  if (n == 0) return {Profile::kEnd, 0};
  auto finish = [](const Run& run) -> DetectedBlock {
    if (run.start > 0) return {Profile::kBinary, run.start};
    return {Profile::kText, run.length};
  };
  Run run;
  for (u64 o = 0; o < n; ++o) {
    const u8 ch = At(o);
    const u32 before = rolling_;
    const u8 prev = static_cast<u8>(before);
    rolling_ = (rolling_ << 8) | ch;
    if (before == kRiff) {
      DetectedBlock wave;
      if (Wave(o, &wave)) return wave;
    }
    bool ends = false;
    if (run.pending > 0) {
      if (ch < 0x80 || ch >= 0xC0) {
        ends = true;
      } else {
        --run.pending;
      }
    } else if (ch >= 0x80) {
      const int follow = Utf8Follow(ch);
      if (follow < 0) {
        ends = true;
      } else {
        run.pending = static_cast<u32>(follow);
      }
    }
    if (ends || kReject[ch]) {
      if (run.Text()) return finish(run);
      if (o + 1 == n) return {Profile::kBinary, o + 1};
      run = Run{};
      run.start = o + 1;
      continue;
    }
    const u32 sp = kSpace[ch];
    const bool digit = ch >= '0' && ch <= '9';
    if (ch == prev) {
      if (sp) {
        run.score += 1;
      } else if (!digit) {
        run.score -= 1;
      }
    } else {
      if (kLetter[ch]) {
        run.score += 10 * kSpace[prev];
        ++run.word;
      } else if (run.word > 0) {
        run.score += 10 * sp + (run.word >= 3 && run.word <= 31 ? 3 * run.word : 0);
        run.word = 0;
      }
      run.score += sp;
      if (digit && run.digits <= 11) run.score += 1;
      run.digits = digit ? run.digits + 1 : 0;
      run.spaces += sp;
    }
    ++run.length;
  }
  if (run.Text()) return finish(run);
  return {Profile::kBinary, n};
}

StretchHeader MakeStretchHeader(const Detector::DetectedBlock& block) {
  const u64 l = block.length - 1;  // all ones for the end of the input
  const u32 k = (l & 0xFF000000u) ? 4 : (l & 0xFF0000u) ? 3 : (l & 0xFF00u) ? 2 : 1;
  StretchHeader h;
  h.bytes[0] = static_cast<u8>((static_cast<u32>(block.profile) & 0x3F) | (k - 1) << 6);
  for (u32 i = 0; i < k; ++i) h.bytes[1 + i] = static_cast<u8>(l >> (8 * i));
  h.size = k + 1;
  return h;
}

bool StretchHeaderReader::Add(u8 b) {
  bytes_[count_++] = b;
  if (count_ < 2 + (u32{bytes_[0]} >> 6)) return false;
  u64 l = 0;
  for (u32 i = count_ - 1; i >= 1; --i) l = (l << 8) | bytes_[i];
  profile_ = bytes_[0] & 0x3F;
  length_ = l + 1;
  count_ = 0;
  return true;
}

}  // namespace tcm
