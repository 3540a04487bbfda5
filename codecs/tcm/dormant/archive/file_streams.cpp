/*
 * Implements the archiver's disk streams. File wraps a C FILE handle and tracks its own byte
 * offset, so seek can skip a move to where it already is, and readat and writeat can check under a
 * mutex that a seek landed before transferring. FileSegmentStream walks a list of segment records
 * range by range. It asks its subclass for a stream when it enters each record and turns every
 * range into positioned readat or writeat calls. The file-list subclass opens real files, and the
 * verify subclass wraps each file in a VerifyStream and charges compared bytes against a per-file
 * budget.
 */
#include "codecs/tcm/dormant/archive/file_streams.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include "codecs/tcm/tcm_utilities.h"

namespace tcm {

int File::open(const std::string& path, Mode mode) {
  // Reopening releases any earlier handle first.
  close();
  const char* m = mode == kUpdate ? "r+b" : mode == kWrite ? "wb" : "rb";
  // errno is cleared so that a failure which leaves errno untouched returns EIO rather than a
  // stale value.
  errno = 0;
  handle_ = std::fopen(path.c_str(), m);
  if (handle_ == nullptr) return errno != 0 ? errno : EIO;
  path_ = path;
  offset_ = static_cast<u64>(ftello(handle_));
  return 0;
}

bool File::close() {
  bool ok = true;
  if (handle_ != nullptr) ok = std::fclose(handle_) == 0;
  // The handle is dropped even when fclose fails, so a later close or the destructor does not
  // close it again.
  handle_ = nullptr;
  offset_ = 0;
  return ok;
}

int File::get() {
  offset_ += 1;
  return handle_ != nullptr ? std::fgetc(handle_) : -1;
}

void File::put(int c) {
  const u8 b = static_cast<u8>(c);
  write(&b, 1);
}

u64 File::read(u8* dst, u64 n) {
  if (handle_ == nullptr || n == 0) return 0;
  const u64 got = std::fread(dst, 1, n, handle_);
  offset_ += got;
  return got;
}

void File::write(const u8* src, u64 n) {
  if (n == 0) return;
  if (handle_ == nullptr) throw Failure("cannot write " + path_ + " (not open)");
  // fwrite may move fewer than n bytes, so the loop resumes from where it stopped. A write
  // interrupted by a signal (EINTR) clears the stream's error flag and retries, and any other
  // stall throws.
  while (n > 0) {
    const u64 k = std::fwrite(src, 1, n, handle_);
    if (k > 0) {
      offset_ += k;
      src += k;
      n -= k;
      continue;
    }
    if (std::ferror(handle_) && errno == EINTR) {
      std::clearerr(handle_);
      continue;
    }
    throw Failure("cannot write " + path_ + " (" + ErrorText(errno) + ")");
  }
}

void File::seek(u64 pos) {
  // On a failed fseeko, offset_ keeps its old value, which readat and writeat detect by comparing
  // it with pos.
  if (pos == offset_ || handle_ == nullptr) return;
  if (fseeko(handle_, static_cast<off_t>(pos), SEEK_SET) == 0) offset_ = pos;
}

u64 File::readat(u64 pos, u8* dst, u64 n) {
  // The lock makes seek and transfer one step, so another positioned call cannot move the handle
  // between them.
  std::lock_guard<std::mutex> lock(mutex_);
  seek(pos);
  // A failed seek reads as zero bytes. With no handle open, seek returns early, so every pos gives
  // 0.
  if (offset_ != pos) return 0;
  return read(dst, n);
}

void File::writeat(u64 pos, const u8* src, u64 n) {
  std::lock_guard<std::mutex> lock(mutex_);
  seek(pos);
  if (offset_ != pos) throw Failure("cannot seek in " + path_);
  write(src, n);
}

int FileSegmentStream::get() {
  u8 b;
  return read(&b, 1) == 1 ? b : -1;
}

void FileSegmentStream::put(int c) {
  const u8 b = static_cast<u8>(c);
  write(&b, 1);
}

bool FileSegmentStream::Advance() {
  // This is a loop because a range may be empty and a record may have no ranges. The first call
  // starts with pos_ and range_end_ both 0 and cur_segment_ at -1, so it opens the first record.
  // For ranges {5,5},{0,5} the walk covers bytes 5..9 and then 0..4 of that file.
  while (pos_ >= range_end_) {
    if (cur_segment_ >= 0 && cur_range_ < num_ranges_) {
      const FileSegments& seg = (*segments_)[static_cast<size_t>(cur_segment_)];
      const SegmentRange& r = seg.ranges_[cur_range_++];
      // Range offsets are relative to the record's base_offset_.
      pos_ = r.offset_ + seg.base_offset_;
      range_end_ = pos_ + r.length_;
      continue;
    }
    if (cur_segment_ + 1 >= static_cast<i64>(segments_->size())) {
      // Parking cur_segment_ at the end keeps later calls returning false.
      cur_segment_ = static_cast<i64>(segments_->size());
      return false;
    }
    ++cur_segment_;
    const FileSegments& seg = (*segments_)[static_cast<size_t>(cur_segment_)];
    num_ranges_ = seg.ranges_.size();
    // The stream is opened even for a record that holds no ranges.
    stream_ = openNewStream(seg.file_idx_);
    cur_range_ = 0;
  }
  return true;
}

u64 FileSegmentStream::read(u8* dst, u64 n) {
  u64 moved = 0;
  while (moved < n && Advance()) {
    // For example, with 3 bytes left in the range and 10 requested, k is 3 and the next pass moves
    // to the next range.
    const u64 k = std::min(range_end_ - pos_, n - moved);
    const u64 m = stream_->readat(pos_, dst + moved, k);
    pos_ += m;
    moved += m;
    // A file shorter than its ranges ends the stream early; the caller's
    // count check reports it.
    if (m < k) break;
  }
  count_ += moved;
  return moved;
}

void FileSegmentStream::write(const u8* src, u64 n) {
  u64 moved = 0;
  while (moved < n && Advance()) {
    const u64 k = std::min(range_end_ - pos_, n - moved);
    // A failed seek throws inside writeat, so there is no short count here. Bytes left when
    // Advance returns false are dropped and not counted.
    stream_->writeat(pos_, src + moved, k);
    pos_ += k;
    moved += k;
  }
  count_ += moved;
}

FileSegmentStreamFileList::FileSegmentStreamFileList(const std::vector<FileSegments>* segments,
                                                     FileList* files, bool write, PathOf path_of,
                                                     std::vector<std::string>* errors)
    : FileSegmentStream(segments),
      files_(files),
      write_(write),
      path_of_(std::move(path_of)),
      errors_(errors) {}

Stream* FileSegmentStreamFileList::openNewStream(u64 file_idx) {
  // Replacing file_ destroys the previous File, which closes it.
  file_ = std::make_unique<File>();
  if (file_idx >= files_->size()) throw Failure("segment names a missing file");
  FileInfo& f = (*files_)[file_idx];
  File::Mode mode = File::kRead;
  if (write_) {
    // open_count counts write openings. The first opening truncates (kWrite), and later ones keep
    // the pieces already written (kUpdate).
    mode = f.open_count() == 0 ? File::kWrite : File::kUpdate;
    f.set_open_count(f.open_count() + 1);
  }
  const std::string path = path_of_(file_idx);
  const int err = file_->open(path, mode);
  if (err != 0) {
    if (write_) throw Failure("cannot open " + f.name() + " (" + ErrorText(err) + ")");
    // When reading, the failure is only recorded. file_ stays unopened and its readat returns 0,
    // so the record's ranges read as short.
    if (errors_ != nullptr) errors_->push_back("Error opening: " + f.name() + " (" + ErrorText(err) + ")");
  }
  return file_.get();
}

}  // namespace tcm

namespace tcm {

void VerifyStream::Difference(int ref, int got) {
  // Every difference is counted but only the first is printed. The position shown is the
  // reference's tell after its read, so a write of 8 bytes differing at index 1 reports 8, while
  // the same byte sent by put reports 2.
  if (differences_++ == 0 && err_ != nullptr) {
    *err_ << "Difference found at byte! " << ref_->tell() << " b1: ref: " << ref << " new: " << got
          << std::endl;
  }
}

void VerifyStream::put(int c) {
  const int r = ref_->get();
  if (r != c) Difference(r, c);
  ++count_;
}

void VerifyStream::write(const u8* src, u64 n) {
  u8 chunk[4096];
  while (n > 0) {
    const u64 k = std::min<u64>(n, sizeof chunk);
    // The reference may return fewer than k bytes. Only those m bytes are compared, and the loop
    // continues with the rest.
    const u64 m = ref_->read(chunk, k);
    for (u64 i = 0; i < m; ++i) {
      if (chunk[i] != src[i]) Difference(chunk[i], src[i]);
    }
    if (m == 0) {
      // The reference has ended: what is left has nothing to match.
      for (u64 i = 0; i < n; ++i) Difference(-1, src[i]);
      count_ += n;
      return;
    }
    count_ += m;
    src += m;
    n -= m;
  }
}

// verify_stream_ reads from file_, which is declared before it and so is constructed first.
VerifyFileSegmentStreamFileList::VerifyFileSegmentStreamFileList(
    const std::vector<FileSegments>* segments, const FileList* files, std::vector<u64>* remaining,
    PathOf path_of, std::ostream* err)
    : FileSegmentStream(segments),
      files_(files),
      remaining_(remaining),
      path_of_(std::move(path_of)),
      err_(err),
      verify_stream_(&file_, err) {
  TCM_CHECK(remaining_->size() == files_->size());
}

void VerifyFileSegmentStreamFileList::SubBytes(u64 i) {
  const u64 n = verify_stream_.tell();
  // If nothing has been compared yet, for example before the first record opens while cur_file_ is
  // still 0, every entry stays unchanged.
  if (n == 0) return;
  u64& rem = (*remaining_)[i];  // i was checked when its stream was opened
  // For example, 10 bytes compared against 5 remaining reports 5 extra and sets the entry to 0.
  if (rem < n) {
    if (err_ != nullptr) *err_ << "Wrote " << n - rem << " extra bytes to " << path_of_(i) << std::endl;
    rem = 0;
  } else {
    rem -= n;
  }
}

Stream* VerifyFileSegmentStreamFileList::openNewStream(u64 file_idx) {
  // The file being left is charged before the count restarts for the new one.
  SubBytes(cur_file_);
  verify_stream_.ResetCount();
  if (file_idx >= files_->size()) throw Failure("segment names a missing file");
  cur_file_ = file_idx;
  const std::string path = path_of_(file_idx);
  // open closes the previous file first. On failure file_ stays closed, and every byte compared
  // counts as a difference against -1.
  const int err = file_.open(path, File::kRead);
  if (err != 0 && err_ != nullptr) *err_ << "Error opening: " << path << " (" << ErrorText(err) << ")" << std::endl;
  return &verify_stream_;
}

}  // namespace tcm
