/*
 * Produces the bytes a stream's codec reads, in stream order. Plain streams are the members joined
 * end to end by Joined. A .NET-filtered stream goes through Assemblies and a stream with a
 * whole-file filter goes through Sheets; both are piece sources, where PieceSource::Read drains a
 * buffer that NextPiece refills. Any other filter runs over a sliding window filled from Joined.
 * Each source records a failed read as that member's entry index, and kNotDuplicate means no
 * failure, which is what Failed and Failure test.
 */
#include "engine/stream_input.h"

#include <algorithm>
#include <cstring>

#include "engine/whole_filters.h"
#include "filters/filter_dotnet.h"

namespace vorn {

namespace {

constexpr u64 kPiece = 0x100000;           // 1 MiB
constexpr u64 kDotnetWhole = 0x8000000;    // 128 MiB
constexpr u64 kWindow = 0x110000;          // 1 MiB + 64 KiB

}  // namespace

// Crosses member boundaries inside one call; a member that is finished or empty just advances
// file_. After a failed read, file_ jumps past the end, so this call and every later one come back
// short.
u64 Joined::Read(u8* destination, u64 n) {
  u64 sum = 0;
  while (sum < n && file_ < files_.size()) {
    const u32 e = files_[file_];
    const u64 size = entries_[e].size;
    if (offset_ >= size) {
      ++file_;
      offset_ = 0;
      continue;
    }
    // Takes the smaller of what the caller still wants and what the member has left, e.g. n 10,
    // sum 4, size 100, offset_ 98 gives len 2.
    const u64 len = std::min(n - sum, size - offset_);
    if (!reader_.Read(e, offset_, destination + sum, len)) {
      failed_ = e;
      file_ = files_.size();
      break;
    }
    sum += len;
    offset_ += len;
  }
  return sum;
}

// Moves only the counters by the members' sizes and reads no bytes, so a member that could not be
// read is not noticed here.
bool Joined::Skip(u64 n) {
  while (n != 0) {
    if (file_ >= files_.size()) return false;
    const u64 size = entries_[files_[file_]].size;
    if (offset_ >= size) {
      ++file_;
      offset_ = 0;
      continue;
    }
    const u64 len = std::min(n, size - offset_);
    offset_ += len;
    n -= len;
  }
  return true;
}

// Once the buffer is drained it is cleared and NextPiece refills it; a recorded failure, or
// NextPiece having nothing left, ends the read short.
u64 PieceSource::Read(u8* destination, u64 n) {
  u64 sum = 0;
  while (sum < n) {
    if (taken_ < buffer_.size()) {
      const u64 c = std::min(n - sum, buffer_.size() - taken_);
      std::memcpy(destination + sum, buffer_.data() + taken_, c);
      taken_ += c;
      sum += c;
      continue;
    }
    taken_ = 0;
    buffer_.clear();
    if (failed_ != kNotDuplicate || !NextPiece()) break;
  }
  return sum;
}

bool Assemblies::NextPiece() {
  if (file_ >= files_.size()) return false;
  const u32 e = files_[file_];
  const u64 size = entries_[e].size;
  // A member of up to 128 MiB is read whole and encoded in place by DotnetEncodeChecked. A larger
  // one passes unencoded in 1 MiB pieces, so a 300 MiB member takes 300 calls.
  const bool whole = size <= kDotnetWhole;
  const u64 len = whole ? size : std::min(size - offset_, kPiece);
  buffer_.resize(len);
  if ((len != 0 && !reader_.Read(e, offset_, buffer_.data(), len)) ||
      (whole && !DotnetEncodeChecked(buffer_.data(), len))) {
    failed_ = e;
    buffer_.clear();
    return false;
  }
  offset_ += len;
  if (offset_ >= size) {
    ++file_;
    offset_ = 0;
  }
  return true;
}

// Every member starts with a tag byte: 1 is followed by the whole filter's form and 0 by the raw
// bytes. Tag plus body must equal the size planned in filtered_sizes, or the member counts as
// failed.
bool Sheets::NextPiece() {
  if (file_ >= stream_.files.size()) return false;
  const u32 e = stream_.files[file_];
  const u64 size = entries_[e].size;
  const u64 planned = stream_.filtered_sizes[file_];
  auto fail = [&] {
    failed_ = e;
    buffer_.clear();
    return false;
  };
  // Copies the form made during planning and then frees it, so the cached copy is handed over only
  // once.
  if (file_ < plan_.filtered_cache.size() && plan_.filtered_cache[file_] != nullptr) {
    // Made while planning; handed over once.
    buffer_ = *plan_.filtered_cache[file_];
    plan_.filtered_cache[file_].reset();
    ++file_;
    return true;
  }
  if (file_ < plan_.filter_files.size() && plan_.filter_files[file_] == 1) {
    std::vector<u8> whole(size);
    std::vector<u8> form;
    if ((size != 0 && !reader_.Read(e, 0, whole.data(), size)) ||
        !FindWholeFilter(stream_.filter)->encode(whole.data(), size, &form) ||
        form.size() + 1 != planned) {
      return fail();
    }
    buffer_.assign(1, 1);
    buffer_.insert(buffer_.end(), form.begin(), form.end());
    ++file_;
    return true;
  }
  // For a raw member the first call yields only the tag byte 0 and later calls give 1 MiB pieces.
  // A size that no longer matches the plan fails before anything of the member is served.
  if (!raw_open_) {
    if (size + 1 != planned) return fail();
    buffer_.assign(1, 0);
    raw_open_ = true;
  } else {
    const u64 len = std::min(size - offset_, kPiece);
    buffer_.resize(len);
    if (len != 0 && !reader_.Read(e, offset_, buffer_.data(), len)) return fail();
    offset_ += len;
  }
  if (offset_ >= size) {
    ++file_;
    offset_ = 0;
    raw_open_ = false;
  }
  return true;
}

StreamInput::StreamInput(EntryReader& reader, const std::vector<Entry>& entries,
                         const StreamReport& stream, StreamPlan& plan)
    : entries_(entries), joined_(reader, entries, stream.files) {
  const FilterId id = stream.filter;
  if (id == FilterId::kDotNet) {
    assemblies_ = std::make_unique<Assemblies>(reader, entries, stream.files);
  } else if (FindWholeFilter(id) != nullptr) {
    sheets_ = std::make_unique<Sheets>(reader, entries, stream, plan);
  }
  // plain_ is also set when a piece source exists, so only a running filter gets the window.
  plain_ = id == FilterId::kNone || assemblies_ != nullptr || sheets_ != nullptr;
  filter_.type = FilterByte(id);
  filter_.encode = true;
  if (!plain_) window_.resize(kWindow);
}

u64 StreamInput::Read(u8* destination, u64 n) {
  if (assemblies_ != nullptr) return assemblies_->Read(destination, n);
  if (sheets_ != nullptr) return sheets_->Read(destination, n);
  if (plain_) return joined_.Read(destination, n);
  // A source answers short only at its end: the window is refilled as
  // often as it takes to deliver all n bytes.
  u64 sum = 0;
  while (sum < n) {
    if (taken_ == ready_) {
      if (ended_) break;
      // The bytes the filter left unfinished go back to the front.
      std::memmove(window_.data(), window_.data() + ready_, filled_ - ready_);
      filled_ -= ready_;
      taken_ = ready_ = 0;
      const u64 got = joined_.Read(window_.data() + filled_, window_.size() - filled_);
      // A refill that gets nothing marks the end, so the last Process call passes ended_ true, and
      // the loop stops once those final ready bytes are taken.
      ended_ = got == 0;
      filled_ += got;
      ready_ = filter_.Process(window_.data(), filled_, ended_);
      continue;
    }
    const u64 c = std::min(n - sum, ready_ - taken_);
    std::memcpy(destination + sum, window_.data() + taken_, c);
    taken_ += c;
    sum += c;
  }
  return sum;
}

bool StreamInput::Skip(u64 n) {
  if (n == 0) return true;
  // Only a stream served straight from Joined skips by sizes. Every other stream must run its
  // filter, so its bytes are read and dropped through a scratch buffer of at most 1 MiB.
  if (plain_ && assemblies_ == nullptr && sheets_ == nullptr) return joined_.Skip(n);
  std::vector<u8> scratch(std::min(n, kPiece));
  while (n != 0) {
    const u64 got = Read(scratch.data(), std::min<u64>(n, scratch.size()));
    if (got == 0) return false;
    n -= got;
  }
  return true;
}

u32 StreamInput::FailedIndex() const {
  if (assemblies_ != nullptr) return assemblies_->failed();
  if (sheets_ != nullptr) return sheets_->failed();
  return joined_.failed();
}

bool StreamInput::Failed() const { return FailedIndex() != kNotDuplicate; }

std::string StreamInput::Failure() const {
  const u32 failed = FailedIndex();
  if (failed != kNotDuplicate) return "cannot read " + entries_[failed].name;
  // With no failed member, a short read is put down to a member whose size changed since planning.
  return "a file changed while being read";
}

}  // namespace vorn
