#include "codecs/tcm/adapter_streams.h"

#include <algorithm>
#include <cstring>

#include "codecs/tcm/failure.h"

namespace tcm {

namespace {

constexpr u64 kCheckMask = 4095;
constexpr u64 kReportMask = 65535;
constexpr u64 kReportBytes = 65536;

// The cancellation test: raises Cancelled when the flag is set.
inline void TestCancel(vorn::Progress* progress, bool* cancelled) {
  if (progress != nullptr && progress->Stopped()) {
    *cancelled = true;
    throw vorn::Cancelled{};
  }
}

// A decoder that writes past the block's size is decoding damaged data,
// whose stored length may be any number: it stops here instead of running
// on for as many symbols as that number says.
[[noreturn]] void Overflowed(bool* overflow) {
  *overflow = true;
  throw Failure("tcm: block decodes to another size");
}

// The per-byte step of a writer at its new position.
inline void AfterByte(u64 pos, vorn::Progress* progress, bool* cancelled) {
  if ((pos & kCheckMask) == 0) TestCancel(progress, cancelled);
  if ((pos & kReportMask) == 0 && progress != nullptr) progress->Add(kReportBytes);
}

}  // namespace

void BlockReadStream::Check() { TestCancel(progress_, &cancelled_); }

int BlockReadStream::get() {
  if (cancelled_ || pos_ >= size_) return -1;
  const int c = data_[pos_++];
  AfterByte(pos_, progress_, &cancelled_);
  return c;
}

u64 BlockReadStream::read(u8* dst, u64 n) {
  if (cancelled_) return 0;
  Check();
  const u64 k = std::min(n, size_ - pos_);
  if (k != 0) std::memcpy(dst, data_ + pos_, k);
  const u64 crossed = (pos_ + k) / kReportBytes - pos_ / kReportBytes;
  pos_ += k;
  if (crossed != 0 && progress_ != nullptr) progress_->Add(crossed * kReportBytes);
  return k;
}

void BoundedWriteStream::put(int c) {
  if (cancelled_) return;
  if (pos_ < capacity_) {
    buffer_[pos_] = static_cast<u8>(c);
  } else {
    Overflowed(&overflow_);
  }
  ++pos_;
  AfterByte(pos_, progress_, &cancelled_);
}

void BoundedWriteStream::write(const u8* src, u64 n) {
  // Whole stretches between the 4 KiB test points at once; the same tests
  // and reports as byte by byte.
  while (n != 0 && !cancelled_) {
    const u64 to_mark = kCheckMask + 1 - (pos_ & kCheckMask);
    const u64 k = std::min(n, to_mark);
    if (pos_ < capacity_) std::memcpy(buffer_ + pos_, src, std::min(k, capacity_ - pos_));
    if (pos_ + k > capacity_) Overflowed(&overflow_);
    pos_ += k;
    src += k;
    n -= k;
    AfterByte(pos_, progress_, &cancelled_);
  }
}

bool SourceReadStream::Fill() {
  if (cancelled_ || remaining_ == 0) return false;
  TestCancel(progress_, &cancelled_);
  if (progress_ != nullptr && buffer_len_ != 0) progress_->Add(buffer_len_);
  buffer_pos_ = 0;
  buffer_len_ = 0;
  const u64 got = source_->Read(buffer_, std::min<u64>(remaining_, sizeof buffer_));
  if (got == 0) {
    remaining_ = 0;
    return false;
  }
  remaining_ -= got;
  total_ += got;
  buffer_len_ = got;
  return true;
}

int SourceReadStream::get() {
  if (buffer_pos_ == buffer_len_ && !Fill()) return -1;
  return buffer_[buffer_pos_++];
}

u64 SourceReadStream::read(u8* dst, u64 n) {
  u64 copied = 0;
  while (copied < n) {
    if (buffer_pos_ == buffer_len_ && !Fill()) break;
    const u64 k = std::min(n - copied, buffer_len_ - buffer_pos_);
    std::memcpy(dst + copied, buffer_ + buffer_pos_, k);
    buffer_pos_ += k;
    copied += k;
  }
  return copied;
}

void SinkWriteStream::put(int c) {
  if (cancelled_) return;
  if (pos_ < capacity_) {
    chunk_.push_back(static_cast<u8>(c));
    if (chunk_.size() == kChunkBytes) {
      if (sink_ok_) sink_ok_ = sink_->Write(chunk_.data(), chunk_.size());
      chunk_.clear();
    }
  } else {
    Overflowed(&overflow_);
  }
  ++pos_;
  AfterByte(pos_, progress_, &cancelled_);
}

void SinkWriteStream::write(const u8* src, u64 n) {
  // Stretches that end at the next test point, chunk end or capacity; the
  // same tests, reports and sink writes as byte by byte.
  while (n != 0 && !cancelled_) {
    u64 k = std::min(n, kCheckMask + 1 - (pos_ & kCheckMask));
    if (pos_ < capacity_) {
      k = std::min({k, capacity_ - pos_, kChunkBytes - chunk_.size()});
      chunk_.insert(chunk_.end(), src, src + k);
      if (chunk_.size() == kChunkBytes) {
        if (sink_ok_) sink_ok_ = sink_->Write(chunk_.data(), chunk_.size());
        chunk_.clear();
      }
    } else {
      Overflowed(&overflow_);
    }
    pos_ += k;
    src += k;
    n -= k;
    AfterByte(pos_, progress_, &cancelled_);
  }
}

void SinkWriteStream::Finish() {
  if (!chunk_.empty() && sink_ok_) sink_ok_ = sink_->Write(chunk_.data(), chunk_.size());
  chunk_.clear();
}

}  // namespace tcm
