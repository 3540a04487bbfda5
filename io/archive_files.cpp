#include "io/archive_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/paths.h"

namespace vorn {

FileArchiveSource::FileArchiveSource(const std::string& path) {
  std::error_code code;
  u64 size = std::filesystem::file_size(PathFromUtf8(path), code);
  if (code || !file.Open(PathFromUtf8(path), "rb")) {
    file.Close();
    return;
  }
  size_ = size;
}

FileArchiveSource::~FileArchiveSource() { file.Close(); }

bool FileArchiveSource::ReadAt(u64 position, u8* destination, u64 n) {
  if (position > size_ || size_ - position < n) return false;
  if (position != position_) {
    if (!file.Seek(position)) {
      position_ = ~u64{0};
      return false;
    }
  }
  if (!file.Read(destination, n)) {
    position_ = ~u64{0};
    return false;
  }
  position_ = position + n;
  return true;
}

namespace {

// Whether what stands at the partial name may be removed: a link (removing
// it never touches its target), or a regular file that a killed run left,
// empty or beginning with the archive magic. Anything else is a file of
// the user's that happens to have that name.
bool IsLeftover(const std::filesystem::path& partial) {
  struct stat status;
  if (::lstat(partial.c_str(), &status) != 0) return false;
  if (S_ISLNK(status.st_mode)) return true;
  if (!S_ISREG(status.st_mode)) return false;
  if (status.st_size == 0) return true;
  int fd = ::open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  const bool ours = ::read(fd, magic, 4) == 4 && std::memcmp(magic, "VORN", 4) == 0;
  ::close(fd);
  return ours;
}

}  // namespace

FileArchiveSink::FileArchiveSink(const std::string& path)
    : target_(PathFromUtf8(path)), partial_(PathFromUtf8(path + ".partial")) {
  // A partial file left by a run that was killed would otherwise block
  // every later run; a user's own file of that name makes the creation
  // below fail instead of being lost.
  if (IsLeftover(partial_)) ::unlink(partial_.c_str());
  created_ = file.Open(partial_, "wbx");
  if (!created_) {
    reason = errno == EEXIST ? partial_.string() + " is in the way (not an archive of ours)"
                             : std::strerror(errno);
  }
}

FileArchiveSink::~FileArchiveSink() {
  if (!committed_) {
    file.Close();
    if (created_) ::unlink(partial_.c_str());
  }
  file.Close();
}

bool FileArchiveSink::Write(const u8* source, u64 n) {
  if (!file.Write(source, n)) {
    if (file.IsOpen()) reason = std::strerror(errno);
    return false;
  }
  written_ += n;
  return true;
}

bool FileArchiveSink::WriteAt(u64 position, const u8* source, u64 n) {
  if (position > written_ || written_ - position < n) return false;
  bool ok = file.Seek(position);
  ok = ok && file.Write(source, n);
  ok = file.SeekEnd() && ok;
  return ok;
}

bool FileArchiveSink::Truncate(u64 n) {
  if (n > written_) return false;
  if (!file.Truncate(n) || !file.Seek(n)) return false;
  written_ = n;
  return true;
}

bool FileArchiveSink::Commit() {
  if (!file.IsOpen() || committed_) return false;
  // Reach the disk before the rename, so that a crash cannot leave an
  // empty file where the previous archive was.
  bool ok = file.Flush() && ::fsync(file.Descriptor()) == 0;
  int error = ok ? 0 : errno;
  if (!file.Close() && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    reason = std::strerror(error);
    return false;
  }
  if (::rename(partial_.c_str(), target_.c_str()) != 0) {
    reason = errno == EISDIR ? std::string("a folder of that name is in the way")
                             : std::strerror(errno);
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace vorn
