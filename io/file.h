// Files: a small buffered file object, modification times and two
// whole-file helpers.
//
// `File` opens with open(2) (close-on-exec, never blocking on a FIFO),
// refuses anything that is not a regular file, and then reads and writes
// through a C stream with a 1 MiB buffer. Every operation reports failure
// by its result; nothing throws.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/records.h"

namespace vorn {

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  // Closes a file still open (errors ignored); owners call Close to learn
  // whether the last writes reached the disk.
  ~File();

  // Opens `path`. Mode letters as for fopen: "r" read an existing file,
  // "w" create or truncate, "+" read and write; "x" with "w" creates a new
  // file exclusively and never through a symbolic link (for temporary
  // files). "b" is accepted and changes nothing. A file still open is
  // closed first. False, with the object closed, when the path cannot be
  // opened or is not a regular file; errno then holds the system's reason,
  // EISDIR for a folder, or 0 for another kind of file.
  bool Open(const std::filesystem::path& path, const char* mode);

  // Takes ownership of the open descriptor `fd` (closed on failure) and
  // builds the stream as Open does; "r"/"w"/"+" only say how the stream may
  // be used. False when `fd` is not a regular file.
  bool Adopt(int fd, const char* mode);

  // All of n bytes or false.
  bool Read(u8* destination, u64 n);
  bool Write(const u8* source, u64 n);
  // Positions from the start, or at the end.
  bool Seek(u64 position);
  bool SeekEnd();
  // Flushes, then sets the file's length to `size`; the stream position
  // does not move, even when it now lies beyond the end.
  bool Truncate(u64 size);
  // Flushes and closes; true when no file was open.
  bool Close();

  // Flushes and sets the file's modification time (nanoseconds since 1970,
  // the access time untouched) through the open descriptor; true for 0,
  // which means unknown and changes nothing.
  bool SetModificationTime(i64 nanoseconds);

  // Writes the stream's buffer to the file; false when closed or when the
  // write fails.
  bool Flush();

  // The descriptor under the stream, -1 when closed.
  int Descriptor() const;

  // True from a successful Open or Adopt until Close.
  bool IsOpen() const { return cfile_ != nullptr; }

 private:
  std::FILE* cfile_ = nullptr;
  std::unique_ptr<char[]> buffer_;
};

// The file's modification time in nanoseconds since 1970-01-01 UTC (links
// followed); 0 when it cannot be read.
i64 FileMTime(const std::filesystem::path& path);

// Sets the modification time (the access time is left alone); nothing for
// 0, errors ignored.
void SetFileMTime(const std::filesystem::path& path, i64 nanoseconds);

// Reads exactly n bytes of `path` from `offset`; false when the file cannot
// be opened, the seek fails or the file is too short.
bool ReadFileRange(const std::filesystem::path& path, u64 offset, u8* destination, u64 n);

// Creates or truncates `path` and writes n bytes; true only when all were
// written and the file closed cleanly.
bool WriteWholeFile(const std::filesystem::path& path, const u8* data, u64 n);

}  // namespace vorn
