// Archives on disk: the source an archive is read from, and the sink that
// builds one as "<archive>.partial" and gives it the archive's name only on
// Commit, so that a failed or cancelled run never leaves a half-written
// archive nor harms an existing one.
#pragma once

#include <filesystem>
#include <string>

#include "base/interfaces.h"
#include "io/file.h"

namespace vorn {

// Reads an archive file. One thread at a time.
class FileArchiveSource : public ArchiveSource {
 public:
  // `path` is UTF-8. When the file cannot be opened, `file` is not open,
  // Size() is 0 and every read fails.
  explicit FileArchiveSource(const std::string& path);
  ~FileArchiveSource() override;

  u64 Size() override { return size_; }
  // Exactly bytes [position, position + n); never a partial read at the end.
  bool ReadAt(u64 position, u8* destination, u64 n) override;

  File file;

 private:
  u64 size_ = 0;
  u64 position_ = 0;  // all ones after a failed read: the next read seeks
};

// Writes an archive file. One thread at a time.
class FileArchiveSink : public ArchiveSink {
 public:
  // `path` is the archive's UTF-8 name. The partial file is created anew
  // and exclusively (a link is never followed); a leftover of a killed run
  // (empty, or beginning with the archive magic) or a link of that name is
  // removed first, any other file of that name is kept and makes the
  // creation fail. On failure `file` is not open and every write fails.
  explicit FileArchiveSink(const std::string& path);
  // Without a successful Commit, removes the partial file it created.
  ~FileArchiveSink() override;

  bool Write(const u8* source, u64 n) override;
  u64 Tell() override { return written_; }
  bool WriteAt(u64 position, const u8* source, u64 n) override;
  bool Truncate(u64 n) override;

  // Flushes the partial file to the disk, closes it and moves it over the
  // archive's name (replacing an archive of that name). False on any
  // failure; the partial file is then removed by the destructor.
  bool Commit();

  File file;
  // Why the creation, a Write or Commit failed ("No space left on
  // device"), for the caller's message; empty otherwise.
  std::string reason;

 private:
  std::filesystem::path target_;
  std::filesystem::path partial_;
  u64 written_ = 0;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace vorn
