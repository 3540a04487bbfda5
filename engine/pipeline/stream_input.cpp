/*
 * Supplies the bytes a stream's codec reads, choosing one source at construction. .NET streams use
 * Assemblies and whole-file filters use Sheets. Unfiltered streams read from Joined alone, and
 * running filters pass Joined's bytes through a FilterStream work window. Assemblies and Sheets
 * share PieceSource::Read, which drains buffer_ and asks the subclass for another piece only once
 * it is empty and no member has failed. Each source keeps the entry index of the member it could
 * not read or transform, and StreamInput asks the active source for it in Failed and Failure.
 */
#include "engine/pipeline/stream_input.h"

#include <algorithm>
#include <cstring>

#include "engine/pipeline/whole_filters.h"
#include "filters/filter_dotnet.h"

namespace vorn {

namespace {

constexpr u64 kPiece = 0x100000;           // 1 MiB
// Capacity of the running-filter window; the filter's unfinished tail stays at its front, so each
// refill gets this size less that tail.
constexpr u64 kWindow = 0x110000;          // 1 MiB + 64 KiB

}  // namespace

u64 Joined::Read(u8* destination, u64 n) {
  u64 sum = 0;
  while (sum < n && at_.file < files_.size()) {
    const u32 e = files_[at_.file];
    const u64 size = entries_[e].size;
    // Take bounds the request by what remains of the current member, so one reader call never
    // spans two members.
    const u64 len = at_.Take(n - sum, size);
    if (len != 0 && !reader_.Read(e, at_.offset, destination + sum, len)) {
      failed_ = e;
      // Pushing the cursor past the last member makes this and every later Read and Skip stop at
      // once.
      at_.file = files_.size();
      break;
    }
    sum += len;
    at_.Advance(len, size);
  }
  return sum;
}

bool Joined::Skip(u64 n) {
  while (n != 0) {
    if (at_.file >= files_.size()) return false;
    const u64 size = entries_[files_[at_.file]].size;
    const u64 len = at_.Take(n, size);
    at_.Advance(len, size);
    n -= len;
  }
  return true;
}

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
    // After a failure no further piece is made, so Read returns only what was already delivered.
    if (failed_ != kNotDuplicate || !NextPiece()) break;
  }
  return sum;
}

bool Assemblies::NextPiece() {
  if (at_.file >= files_.size()) return false;
  const u32 e = files_[at_.file];
  const u64 size = entries_[e].size;
  // Members up to kDotnetMaxFileBytes become one piece, encoded in place at its unchanged length;
  // larger members pass through raw in kPiece slices.
  const bool whole = size <= kDotnetMaxFileBytes;
  const u64 len = whole ? size : at_.Take(kPiece, size);
  buffer_.resize(len);
  if ((len != 0 && !reader_.Read(e, at_.offset, buffer_.data(), len)) ||
      (whole && !DotnetEncodeChecked(buffer_.data(), len))) {
    failed_ = e;
    buffer_.clear();
    return false;
  }
  at_.Advance(len, size);
  return true;
}

bool Sheets::NextPiece() {
  const u64 k = at_.file;
  if (k >= stream_.files.size()) return false;
  const u32 e = stream_.files[k];
  const u64 size = entries_[e].size;
  const u64 planned = stream_.filtered_sizes[k];
  auto fail = [&] {
    failed_ = e;
    buffer_.clear();
    return false;
  };
  if (k < plan_.filtered_cache.size() && plan_.filtered_cache[k] != nullptr) {
    // Made while planning; handed over once.
    buffer_ = *plan_.filtered_cache[k];
    plan_.filtered_cache[k].reset();
    at_.NextFile();
    return true;
  }
  if (k < plan_.filter_files.size() && plan_.filter_files[k] == 1) {
    std::vector<u8> whole(size);
    std::vector<u8> form;
    if ((size != 0 && !reader_.Read(e, 0, whole.data(), size)) ||
        !FindWholeFilter(stream_.filter)->encode(whole.data(), size, &form) ||
        form.size() + 1 != planned) {
      return fail();
    }
    buffer_.assign(1, 1);
    buffer_.insert(buffer_.end(), form.begin(), form.end());
    at_.NextFile();
    return true;
  }
  u64 len = 0;  // of the member's own bytes
  // A raw record takes several calls. The first yields only mode byte 0 with len 0, so the cursor
  // stays put; later calls yield kPiece slices until Advance reports the member done. For a 2.5
  // MiB member that is 1 byte, then 1 MiB, 1 MiB and 0.5 MiB.
  if (!raw_open_) {
    if (size + 1 != planned) return fail();
    buffer_.assign(1, 0);
    raw_open_ = true;
  } else {
    len = at_.Take(kPiece, size);
    buffer_.resize(len);
    if (len != 0 && !reader_.Read(e, at_.offset, buffer_.data(), len)) return fail();
  }
  if (at_.Advance(len, size)) raw_open_ = false;
  return true;
}

StreamInput::StreamInput(EntryReader& reader, const std::vector<Entry>& entries,
                         const StreamReport& stream, StreamPlan& plan)
    : reader_(reader), entries_(entries), joined_(reader, entries, stream.files) {
  const FilterId id = stream.filter;
  if (id == FilterId::kDotNet) {
    assemblies_ = std::make_unique<Assemblies>(reader, entries, stream.files);
  } else if (FindWholeFilter(id) != nullptr) {
    sheets_ = std::make_unique<Sheets>(reader, entries, stream, plan);
  }
  // plain_ is true whenever no running filter applies, and only then is the window left
  // unallocated.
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
      // Joined returns nothing only at its end or after a failure; either way the filter then gets
      // its last call with ended_ set.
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
  // Only unfiltered streams skip by cursor; every other kind must produce the bytes, which are
  // read into scratch and dropped.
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
  if (failed != kNotDuplicate) return reader_.ReadFailure(failed, entries_[failed].name);
  // With no failed member, a short read or skip can only come from the members ending early.
  return "a file changed while being read";
}

}  // namespace vorn
