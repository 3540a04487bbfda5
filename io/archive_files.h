// Archives on disk: the source an archive is read from, and the sink that
// builds one as "<archive>.partial" and gives it the archive's name only on
// Commit, so that a failed or cancelled run never leaves a half-written
// archive nor harms an existing one.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/interfaces.h"
#include "io/file.h"

namespace vorn {

class StopCleanup;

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
  // The system's reason when the file could not be opened ("No such file
  // or directory"); empty when it was.
  std::string reason;

 private:
  u64 size_ = 0;
  u64 position_ = 0;  // all ones after a failed read: the next read seeks
};

// Why `path` (UTF-8) cannot become an archive, as the sink would say when
// it fails: "cannot write X: a folder of that name is in the way", or the
// system's reason why no file can be made there ("cannot write X: No such
// file or directory" when its folder is missing, "...: Permission denied"
// when the folder cannot be written). Empty when nothing in the way can be
// seen; a file of that name is not in the way, it is replaced. Asks the
// file system only, and creates nothing. The sink still checks everything
// when it writes, since anything may change in between: this only lets a
// command refuse before it reads its input.
std::string ArchivePathProblem(const std::string& path);

// Writes an archive file. One thread at a time.
//
// Two runs writing one archive never spoil each other: the partial file is
// held under an exclusive advisory lock (flock) for as long as it exists,
// so a second sink of the same name fails instead of removing it, and a
// leftover is removed only when no process holds its lock. Commit never
// puts the archive over one that appeared while it was being written,
// unless the sink may replace.
class FileArchiveSink : public ArchiveSink {
 public:
  // `path` is the archive's UTF-8 name. The partial file is created anew
  // and exclusively (a link is never followed) and locked; a leftover of a
  // killed run (unlocked, and empty or beginning with the archive magic)
  // or a link of that name is removed first. A partial file that another
  // sink holds, or any other file of that name, is kept and makes the
  // creation fail (see failure()). On failure `file` is not open and
  // every write fails. With `replace`, Commit replaces whatever has the
  // archive's name; without it, only what had it when the sink was made.
  explicit FileArchiveSink(const std::string& path, bool replace = false);
  // Without a successful Commit, removes the partial file it created.
  ~FileArchiveSink() override;
  FileArchiveSink(const FileArchiveSink&) = delete;
  FileArchiveSink& operator=(const FileArchiveSink&) = delete;

  bool Write(const u8* source, u64 n) override;
  u64 Tell() override { return written_; }
  bool WriteAt(u64 position, const u8* source, u64 n) override;
  bool Truncate(u64 n) override;

  // Flushes the partial file to the disk and moves it to the archive's
  // name, then closes it. False on any failure, with a message naming the
  // archive in *error when given; the partial file is then removed by the
  // destructor.
  bool Commit(std::string* error = nullptr);

  // Why the partial file could not be made, naming the archive; empty when
  // it was made.
  const std::string& failure() const { return failure_; }

  File file;
  // The system's reason when the creation, a Write or Commit failed ("No
  // space left on device"), for the caller's message; empty otherwise.
  std::string reason;

 private:
  bool Create();

  std::filesystem::path target_;
  std::filesystem::path partial_;
  std::string name_;         // the archive's name, for messages
  bool replace_ = false;
  bool target_existed_ = false;
  u64 target_device_ = 0;    // identity of what had the archive's name
  u64 target_inode_ = 0;
  u64 written_ = 0;
  bool created_ = false;
  bool committed_ = false;
  std::string failure_;
  std::unique_ptr<StopCleanup> stop_cleanup_;
};

}  // namespace vorn
