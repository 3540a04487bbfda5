// The streams that carry the tcm archiver's bytes between its coder and
// files on disk.
//
// File is a Stream over one C-runtime file with positioned reads and
// writes that may be called from several threads. FileSegmentStream shows
// the file pieces of one solid block as one continuous stream: it walks
// the block's FileSegments (file index, ranges in stream order), asks its
// subclass for each file's stream, and moves every range with one
// positioned call. Files are opened lazily, once per segment record.
//
// Failures: a File whose write cannot complete ends the call
// (tcm::Failure naming the file); a file that cannot be opened is
// reported by the opener and then reads as empty.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/tcm/dormant/archive/file_list.h"
#include "codecs/tcm/stream.h"

namespace tcm {

class File final : public Stream {
 public:
  enum Mode { kRead = 1, kWrite = 2, kUpdate = 3 };

  File() = default;
  ~File() override { close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // 0, or the C library's error number. kWrite creates or truncates,
  // kUpdate opens an existing file for reading and writing in place.
  int open(const std::string& path, Mode mode);
  // False when the buffered bytes could not be written out.
  bool close();
  bool is_open() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }

  u64 tell() const override { return offset_.load(std::memory_order_relaxed); }
  int get() override;
  void put(int c) override;
  u64 read(u8* dst, u64 n) override;
  void write(const u8* src, u64 n) override;
  // A failed seek is silent (the next transfer then moves nothing).
  void seek(u64 pos) override;
  u64 readat(u64 pos, u8* dst, u64 n) override;
  void writeat(u64 pos, const u8* src, u64 n) override;

 private:
  std::mutex mutex_;
  std::atomic<u64> offset_{0};  // read by progress reporting on another thread
  std::FILE* handle_ = nullptr;
  std::string path_;
};

struct SegmentRange {
  u64 offset_ = 0;
  u64 length_ = 0;
  bool operator==(const SegmentRange&) const = default;
};

struct FileSegments {
  u64 file_idx_ = 0;
  u64 base_offset_ = 0;
  u64 total_size_ = 0;  // the sum of the range lengths
  std::vector<SegmentRange> ranges_;
};

class FileSegmentStream : public Stream {
 public:
  explicit FileSegmentStream(const std::vector<FileSegments>* segments) : segments_(segments) {}

  u64 tell() const override { return count_.load(std::memory_order_relaxed); }
  int get() override;
  void put(int c) override;
  // Fewer than n only at the end of the segments.
  u64 read(u8* dst, u64 n) override;
  // Bytes past the end of the segments are dropped.
  void write(const u8* src, u64 n) override;

 protected:
  // The stream of file `file_idx`, called when the walk enters a record.
  virtual Stream* openNewStream(u64 file_idx) = 0;

 private:
  // Moves to the next byte to transfer; false at the end of the segments.
  bool Advance();

  const std::vector<FileSegments>* segments_;
  Stream* stream_ = nullptr;
  i64 cur_segment_ = -1;
  u64 cur_range_ = 0;
  u64 num_ranges_ = 0;
  u64 pos_ = 0;
  u64 range_end_ = 0;
  std::atomic<u64> count_{0};
};

// Answers openNewStream with a File. Reading (compression) opens each
// file at the path `path_of` gives; writing (extraction) creates a file on
// its first opening and updates it in place on later ones, so pieces that
// earlier blocks placed survive. Open failures go to `errors`, one line
// naming the file, and the file then reads as empty or takes nothing.
class FileSegmentStreamFileList final : public FileSegmentStream {
 public:
  using PathOf = std::function<std::string(u64 file_idx)>;
  FileSegmentStreamFileList(const std::vector<FileSegments>* segments, FileList* files,
                            bool write, PathOf path_of, std::vector<std::string>* errors);

 protected:
  Stream* openNewStream(u64 file_idx) override;

 private:
  FileList* files_;
  bool write_;
  PathOf path_of_;
  std::vector<std::string>* errors_;
  std::unique_ptr<File> file_;
};

// A write-only stream that compares every byte written to it with the next
// byte of a reference stream and counts the bytes that differ. Only the
// first difference in its life is reported, as one line on `err`:
// "Difference found at byte! <reference position> b1: ref: <r> new: <v>".
// Bytes the reference does not have (it ended) count as differences; the
// reference value shown for them is -1. seek positions the reference, so
// writeat compares with the reference's bytes from that position.
class VerifyStream final : public WriteStream {
 public:
  VerifyStream(Stream* ref, std::ostream* err) : ref_(ref), err_(err) {}

  u64 tell() const override { return count_; }
  void put(int c) override;
  void write(const u8* src, u64 n) override;
  void seek(u64 pos) override { ref_->seek(pos); }

  u64 differences() const { return differences_; }
  // Starts counting the bytes compared afresh (the differences stay).
  void ResetCount() { count_ = 0; }

 private:
  void Difference(int ref, int got);

  Stream* ref_;  // not owned
  std::ostream* err_;
  u64 differences_ = 0;
  u64 count_ = 0;
};

// Answers openNewStream with a VerifyStream over the existing file, so that
// an extraction in verify mode compares its output with files on disk.
// `remaining` holds, per file index, the bytes still expected; every file
// left is charged with the bytes compared for it, and a file given more
// than expected is reported ("Wrote <n> extra bytes to <path>") and set to
// 0. Open failures go to `err` ("Error opening: <path> (<reason>)") and the
// file then compares as empty.
class VerifyFileSegmentStreamFileList final : public FileSegmentStream {
 public:
  using PathOf = FileSegmentStreamFileList::PathOf;
  VerifyFileSegmentStreamFileList(const std::vector<FileSegments>* segments, const FileList* files,
                                  std::vector<u64>* remaining, PathOf path_of, std::ostream* err);
  // Settles the file being compared.
  ~VerifyFileSegmentStreamFileList() override { SubBytes(cur_file_); }

  u64 differences() const { return verify_stream_.differences(); }

 protected:
  Stream* openNewStream(u64 file_idx) override;

 private:
  // Charges file i with the bytes compared since its stream was opened.
  void SubBytes(u64 i);

  const FileList* files_;
  std::vector<u64>* remaining_;  // not owned; one entry per file
  PathOf path_of_;
  std::ostream* err_;
  File file_;
  VerifyStream verify_stream_;
  u64 cur_file_ = 0;
};

}  // namespace tcm
