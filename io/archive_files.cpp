#include "io/archive_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/paths.h"
#include "io/stop_signals.h"

namespace vorn {

FileArchiveSource::FileArchiveSource(const std::string& path) {
  std::error_code code;
  u64 size = std::filesystem::file_size(PathFromUtf8(path), code);
  if (code) {
    reason = code.message();
    return;
  }
  errno = 0;
  if (!file.Open(PathFromUtf8(path), "rb")) {
    reason = errno != 0 ? std::strerror(errno) : "not a regular file";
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

// The system's reason for failing to put a file at a name.
std::string WriteFailureReason(int code) {
  return code == EISDIR ? std::string("a folder of that name is in the way")
                        : std::string(std::strerror(code));
}

std::string CannotWrite(const std::string& name, const std::string& reason) {
  return "cannot write " + name + (reason.empty() ? "" : ": " + reason);
}

// Whether the open descriptor is still the file that `path` names (and not
// a file someone removed, or replaced, since it was opened).
bool StillNamed(int fd, const std::filesystem::path& path) {
  struct stat open_status, named;
  return ::fstat(fd, &open_status) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open_status.st_dev == named.st_dev && open_status.st_ino == named.st_ino;
}

enum class Leftover { kRemoved, kBusy, kKept };

// Removes what stands at the partial name when it is a leftover: a link
// (removing it never touches its target), or a regular file that no
// process holds locked and that is empty or begins with the archive magic.
// A file that another sink holds is busy; anything else is a file of the
// user's that happens to have that name, and is kept.
Leftover RemoveLeftover(const std::filesystem::path& partial) {
  struct stat status;
  if (::lstat(partial.c_str(), &status) != 0) return Leftover::kRemoved;  // gone meanwhile
  if (S_ISLNK(status.st_mode)) {
    ::unlink(partial.c_str());
    return Leftover::kRemoved;
  }
  if (!S_ISREG(status.st_mode)) return Leftover::kKept;
  // Opened for writing: where flock is carried by POSIX locks (NFS), an
  // exclusive lock needs it.
  const int fd = ::open(partial.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Leftover::kKept;
  Leftover result = Leftover::kKept;
  // A file system without locks cannot tell a live file from a leftover:
  // it is judged by its content alone, as before locks were taken.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    result = Leftover::kBusy;
  } else if (!StillNamed(fd, partial)) {
    result = Leftover::kRemoved;  // replaced meanwhile: look again
  } else {
    struct stat open_status;
    char magic[4] = {};
    const bool ours = ::fstat(fd, &open_status) == 0 &&
                      (open_status.st_size == 0 ||
                       (::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "VORN", 4) == 0));
    // Removed while locked, so that no writer can have taken it meanwhile.
    if (ours && ::unlink(partial.c_str()) == 0) result = Leftover::kRemoved;
  }
  ::close(fd);
  return result;
}

}  // namespace

std::string ArchivePathProblem(const std::string& path) {
  const std::filesystem::path target = PathFromUtf8(path);
  if (target.empty()) return CannotWrite(path, WriteFailureReason(ENOENT));
  struct stat status;
  if (::lstat(target.c_str(), &status) == 0) {
    // Commit's rename cannot put a file over a folder; it replaces a file
    // or a link (never what the link points to).
    if (S_ISDIR(status.st_mode)) return CannotWrite(path, WriteFailureReason(EISDIR));
  } else if (errno != ENOENT) {
    return CannotWrite(path, WriteFailureReason(errno));  // a name too long, ...
  }
  // The partial file is created in the archive's folder, so that folder
  // must exist and take a new file.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (::stat(folder.c_str(), &status) != 0) return CannotWrite(path, WriteFailureReason(errno));
  if (!S_ISDIR(status.st_mode)) return CannotWrite(path, WriteFailureReason(ENOTDIR));
  // Asked with the effective ids, which the creation is checked against.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return CannotWrite(path, WriteFailureReason(errno));
  }
  return "";
}

FileArchiveSink::FileArchiveSink(const std::string& path, bool replace)
    : target_(PathFromUtf8(path)),
      partial_(PathFromUtf8(path + ".partial")),
      name_(path),
      replace_(replace) {
  struct stat status;
  if (::lstat(target_.c_str(), &status) == 0) {
    target_existed_ = true;
    target_device_ = status.st_dev;
    target_inode_ = status.st_ino;
  }
  // Held from the creation to the registration, so that a stop in between
  // cannot miss the new file.
  auto hold = HoldStops();
  created_ = Create();
  if (created_) {
    stop_cleanup_ = std::make_unique<StopCleanup>(
        [partial = partial_] { ::unlink(partial.c_str()); });
  }
}

bool FileArchiveSink::Create() {
  // A few rounds: a leftover removed, or a file of ours removed by a
  // sweeper that saw it before it was locked, sends us round again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(partial_.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno != EEXIST) {
        reason = WriteFailureReason(errno);
        break;
      }
      const Leftover leftover = RemoveLeftover(partial_);
      if (leftover == Leftover::kBusy) {
        failure_ = name_ + " is already being written by another process";
        return false;
      }
      if (leftover == Leftover::kKept) {
        reason = partial_.string() + " is in the way (not an archive of ours)";
        break;
      }
      continue;
    }
    // Locked before anything is written; a sweeper that took the lock
    // first has removed the name, and the check below sees it. Where the
    // file system has no locks, the file goes unlocked.
    if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
        !StillNamed(fd, partial_)) {
      ::close(fd);
      continue;
    }
    if (!file.Adopt(fd, "wb")) {
      reason = std::strerror(errno);
      ::unlink(partial_.c_str());
      break;
    }
    return true;
  }
  failure_ = CannotWrite(name_, reason);
  return false;
}

FileArchiveSink::~FileArchiveSink() {
  if (!committed_) {
    // Removed while the lock is still held, and only when the name is
    // still ours.
    auto hold = HoldStops();
    if (created_ && file.Descriptor() >= 0 && StillNamed(file.Descriptor(), partial_)) {
      ::unlink(partial_.c_str());
    }
    file.Close();
    stop_cleanup_.reset();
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

bool FileArchiveSink::Commit(std::string* error) {
  auto fail = [&](std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
  };
  // The system's reason for the last failure, kept in `reason`.
  auto system_failure = [&](int code) {
    reason = WriteFailureReason(code);
    return fail(CannotWrite(name_, reason));
  };
  if (!file.IsOpen() || committed_) return fail(CannotWrite(name_, ""));
  // Reach the disk before the rename, so that a crash cannot leave an
  // empty file where the previous archive was.
  if (!file.Flush() || ::fsync(file.Descriptor()) != 0) return system_failure(errno);
  const std::string appeared = name_ + " appeared while it was being written (use -f to replace it)";
  // Renamed while the lock is held: another sink may take the name only
  // once it is free again.
  auto hold = HoldStops();
  int moved = -1;
  struct stat status;
  const bool exists = ::lstat(target_.c_str(), &status) == 0;
  if (replace_) {
    moved = ::rename(partial_.c_str(), target_.c_str());
  } else if (exists) {
    // Only what had the name when we began may be replaced.
    if (!target_existed_ || static_cast<u64>(status.st_dev) != target_device_ ||
        static_cast<u64>(status.st_ino) != target_inode_) {
      return fail(appeared);
    }
    moved = ::rename(partial_.c_str(), target_.c_str());
  } else {
    moved = ::renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EEXIST) return fail(appeared);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // The file system cannot refuse in a rename: a hard link can.
      moved = ::link(partial_.c_str(), target_.c_str());
      if (moved != 0 && errno == EEXIST) return fail(appeared);
      if (moved == 0) {
        ::unlink(partial_.c_str());
      } else if (errno == EPERM || errno == EOPNOTSUPP) {  // no hard links either
        moved = ::rename(partial_.c_str(), target_.c_str());
      }
    }
  }
  if (moved != 0) return system_failure(errno);
  committed_ = true;
  stop_cleanup_.reset();
  file.Close();  // its bytes reached the disk above
  return true;
}

}  // namespace vorn
