#include "io/disk_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "io/paths.h"
#include "io/stop_signals.h"

namespace vorn {

namespace {

// An owned descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::vector<std::string> SplitName(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

enum class FolderWalk { kOk, kMissing, kBlocked };

// Opens a folder below `dir` without following a link at any step.
int OpenFolderAt(int dir, const std::string& part) {
  int fd = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) {
    ::close(fd);
    errno = ENOTDIR;
    return -1;
  }
  return fd;
}

// The system's text for an error number ("Read-only file system").
std::string SystemReason(int error) { return std::strerror(error); }

// Why parts[i] could not be entered as a folder below `dir` after an error
// `error`: what stands in the way when it is our own refusal (a link, a
// file), else the system's reason.
std::string BlockedReason(int dir, const std::vector<std::string>& parts, size_t i, int error) {
  std::string prefix;
  for (size_t k = 0; k <= i; ++k) prefix += (k ? "/" : "") + parts[k];
  struct stat status;
  if (::fstatat(dir, parts[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(status.st_mode)) return prefix + " is a symbolic link";
    if (!S_ISDIR(status.st_mode)) return prefix + " is not a folder";
  }
  return SystemReason(error);
}

// Enters parts[0 .. count) below `root`, one component at a time, creating
// missing folders when `create` is set. A symbolic link, a file or anything
// else in the way blocks the walk; *reason then says why.
FolderWalk EnterFolders(int root, const std::vector<std::string>& parts, size_t count, bool create,
                  Fd* out, std::string* reason) {
  Fd current(::dup(root));
  if (current.get() < 0) {
    *reason = SystemReason(errno);
    return FolderWalk::kBlocked;
  }
  for (size_t i = 0; i < count; ++i) {
    int fd = OpenFolderAt(current.get(), parts[i]);
    if (fd < 0 && errno == ENOENT) {
      if (!create) return FolderWalk::kMissing;
      if (::mkdirat(current.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
        *reason = BlockedReason(current.get(), parts, i, errno);
        return FolderWalk::kBlocked;
      }
      fd = OpenFolderAt(current.get(), parts[i]);
    }
    if (fd < 0) {
      *reason = BlockedReason(current.get(), parts, i, errno);
      return FolderWalk::kBlocked;
    }
    current = Fd(fd);
  }
  *out = std::move(current);
  return FolderWalk::kOk;
}

// The names in the folder open as `folder_fd` ("." and ".." left out),
// read through a descriptor of its own so that the folder's stays
// untouched; none when it cannot be read.
std::vector<std::string> NamesIn(int folder_fd) {
  std::vector<std::string> names;
  int list_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return names;
  DIR* dir = ::fdopendir(list_fd);
  if (dir == nullptr) {
    ::close(list_fd);
    return names;
  }
  while (struct dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

// Removes what a staging folder holds: the temporary files (and any empty
// folder), through the folder's own descriptor so that no name is
// followed. Errors are ignored.
void EmptyFolder(int folder_fd) {
  for (const std::string& name : NamesIn(folder_fd)) {
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0) {
      ::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR);
    }
  }
}

constexpr const char kStagingPrefix[] = ".vorn-extract-";

// A name of the form ".vorn-extract-<n>" that MakeStaging gives.
bool IsStagingName(const std::string& name) {
  const std::string prefix = kStagingPrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  size_t at = prefix.size();
  if (at < name.size() && name[at] == '-') ++at;
  if (at == name.size()) return false;
  for (; at < name.size(); ++at) {
    if (name[at] < '0' || name[at] > '9') return false;
  }
  return true;
}

// Whether `fd` is still what `name` names inside the folder `dir`.
bool StillNamedAt(int dir, const std::string& name, int fd) {
  struct stat open_status, named;
  return ::fstat(fd, &open_status) == 0 &&
         ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open_status.st_dev == named.st_dev && open_status.st_ino == named.st_ino;
}

// Removes the staging folders in `dest` that no live extraction holds: a
// writer keeps its folder locked (flock) for as long as it exists, so one
// that can be locked was left by a run that was killed.
void RemoveAbandonedStaging(int dest) {
  for (const std::string& name : NamesIn(dest)) {
    if (!IsStagingName(name)) continue;
    Fd folder(::openat(dest, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) continue;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // in use
    if (!StillNamedAt(dest, name, folder.get())) continue;
    EmptyFolder(folder.get());
    ::unlinkat(dest, name.c_str(), AT_REMOVEDIR);
  }
}

std::string UnsafeName(const std::string& name) {
  return name + ": unsafe name, " + ArchiveNameProblem(name);
}

std::string Exists(const std::string& name) {
  return name + " exists (use -f to replace it)";
}

}  // namespace

DiskWriter::DiskWriter(const std::string& destination, bool replace)
    : dest_(PathFromUtf8(destination)), replace_(replace) {}

DiskWriter::~DiskWriter() {
  auto hold = HoldStops();
  for (auto& [index, pending] : pending_) DropTemp(&pending);
  pending_.clear();
  RemoveStaging();
  stop_cleanup_.reset();
  if (dest_fd_ >= 0) ::close(dest_fd_);
}

void DiskWriter::RemoveStaging() {
  if (staging_fd_ < 0) return;
  // Leftovers are files we created; remove them through the folder's own
  // descriptor, then the folder (while its lock is still held).
  EmptyFolder(staging_fd_);
  ::unlinkat(dest_fd_, staging_.c_str(), AT_REMOVEDIR);
  ::close(staging_fd_);
  staging_fd_ = -1;
}

bool DiskWriter::OpenDestination(bool create) {
  if (dest_fd_ >= 0) return true;
  std::error_code code;
  if (create) std::filesystem::create_directories(dest_, code);
  dest_fd_ = ::open(dest_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dest_fd_ < 0) {
    // The creation's error says more ("Read-only file system") than the
    // open's ("No such file or directory") when both failed.
    dest_error_ = code ? SystemReason(code.value()) : SystemReason(errno);
  }
  return dest_fd_ >= 0;
}

bool DiskWriter::MakeStaging() {
  if (staging_fd_ >= 0) return true;
  if (!OpenDestination(true)) return false;
  RemoveAbandonedStaging(dest_fd_);
  auto hold = HoldStops();
  for (int attempt = 0; attempt < 100; ++attempt) {
    long long ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    std::string name = kStagingPrefix + std::to_string(ticks);
    if (::mkdirat(dest_fd_, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      dest_error_ = SystemReason(errno);
      return false;
    }
    int fd = ::openat(dest_fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      dest_error_ = SystemReason(errno);
      ::unlinkat(dest_fd_, name.c_str(), AT_REMOVEDIR);
      return false;
    }
    // Locked for its whole life, so that another extraction into the same
    // destination never takes it for abandoned. One that took it in the
    // moment before the lock has removed it: make another.
    // Where the file system has no locks (flock fails otherwise), the
    // folder goes unlocked, and no sweeper can lock it either.
    if ((::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
        !StillNamedAt(dest_fd_, name, fd)) {
      ::close(fd);
      continue;
    }
    staging_fd_ = fd;
    staging_ = name;
    stop_cleanup_ = std::make_unique<StopCleanup>([this] { RemoveStaging(); });
    return true;
  }
  return false;
}

void DiskWriter::DropTemp(Pending* pending) {
  if (pending->file) {
    pending->file->Close();
    pending->file.reset();
  }
  if (staging_fd_ >= 0) ::unlinkat(staging_fd_, pending->temp.c_str(), 0);
}

bool DiskWriter::Directory(const Entry& entry, std::string* error) {
  if (!SafeArchiveName(entry.name)) {
    *error = UnsafeName(entry.name);
    return false;
  }
  std::vector<std::string> parts = SplitName(entry.name);
  Fd folder;
  std::string reason;
  auto hold = HoldStops();
  if (!OpenDestination(true)) {
    *error = "cannot create folder " + entry.name + ": cannot write in " + Utf8Name(dest_) +
             ": " + dest_error_;
    return false;
  }
  if (EnterFolders(dest_fd_, parts, parts.size(), true, &folder, &reason) != FolderWalk::kOk) {
    *error = "cannot create folder " + entry.name + ": " + reason;
    return false;
  }
  return true;
}

bool DiskWriter::Open(u64 index, const Entry& entry, std::string* error) {
  if (!SafeArchiveName(entry.name)) {
    *error = UnsafeName(entry.name);
    return false;
  }
  std::vector<std::string> parts = SplitName(entry.name);
  bool existed = false;
  if (OpenDestination(false)) {
    Fd parent;
    std::string reason;
    FolderWalk walk = EnterFolders(dest_fd_, parts, parts.size() - 1, false, &parent, &reason);
    if (walk == FolderWalk::kBlocked) {
      *error = "cannot write " + entry.name + ": " + reason;
      return false;
    }
    struct stat status;
    existed = walk == FolderWalk::kOk &&
              ::fstatat(parent.get(), parts.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  }
  if (existed && !replace_) {
    *error = Exists(entry.name);
    return false;
  }
  if (!MakeStaging()) {
    *error = "cannot write in " + Utf8Name(dest_) + ": " + dest_error_;
    return false;
  }

  auto old = pending_.find(index);
  if (old != pending_.end()) {
    DropTemp(&old->second);
    pending_.erase(old);
  }
  Pending pending;
  pending.temp = std::to_string(index);
  pending.name = entry.name;
  pending.mtime = entry.mtime;
  pending.existed = existed;
  pending.file = std::make_unique<File>();
  auto hold = HoldStops();
  int fd = ::openat(staging_fd_, pending.temp.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 || !pending.file->Adopt(fd, "wb")) {
    *error = "cannot write " + entry.name + ": " + SystemReason(errno);
    return false;
  }
  pending_.emplace(index, std::move(pending));
  return true;
}

bool DiskWriter::Write(u64 index, const u8* source, u64 n, std::string* error) {
  auto it = pending_.find(index);
  if (it == pending_.end() || !it->second.file) {
    *error = "file written out of order";
    return false;
  }
  Pending& pending = it->second;
  if (!pending.file->Write(source, n)) {
    *error = "cannot write " + pending.name + ": " + SystemReason(errno);
    return false;
  }
  pending.size += n;
  if (n > 0) pending.ends_in_hole = false;
  return true;
}

bool DiskWriter::WriteZeros(u64 index, u64 n, std::string* error) {
  auto it = pending_.find(index);
  if (it == pending_.end() || !it->second.file) {
    *error = "file written out of order";
    return false;
  }
  Pending& pending = it->second;
  // Seek refuses a position past the largest offset without an errno.
  errno = EFBIG;
  if (n > ~u64{0} - pending.size || !pending.file->Seek(pending.size + n)) {
    *error = "cannot write " + pending.name + ": " + SystemReason(errno);
    return false;
  }
  pending.size += n;
  if (n > 0) pending.ends_in_hole = true;
  return true;
}

bool DiskWriter::Close(u64 index, std::string* error) {
  auto it = pending_.find(index);
  if (it == pending_.end() || !it->second.file) {
    *error = "file closed out of order";
    return false;
  }
  Pending& pending = it->second;
  // A trailing hole has only been seeked over: the length makes it part of
  // the file. The time is set on the open file, before it is moved into
  // place; a failure to set it is not an error, a failure to flush is.
  bool flushed = pending.ends_in_hole ? pending.file->Truncate(pending.size)
                                      : pending.file->Flush();
  const int flush_error = errno;
  pending.file->SetModificationTime(pending.mtime);
  bool closed = pending.file->Close();
  const int close_error = errno;
  pending.file.reset();
  if (!flushed || !closed) {
    *error = "cannot write " + pending.name + ": " +
             SystemReason(flushed ? close_error : flush_error);
    return false;
  }
  return true;
}

bool DiskWriter::Commit(u64 index, std::string* error) {
  auto it = pending_.find(index);
  if (it == pending_.end() || it->second.file) {
    *error = "file committed out of order";
    return false;
  }
  Pending& pending = it->second;
  std::vector<std::string> parts = SplitName(pending.name);
  const char* leaf = parts.back().c_str();
  Fd parent;
  std::string reason;
  if (EnterFolders(dest_fd_, parts, parts.size() - 1, true, &parent, &reason) != FolderWalk::kOk) {
    *error = "cannot write " + pending.name + ": " + reason;
    return false;
  }
  struct stat status;
  bool exists = ::fstatat(parent.get(), leaf, &status, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !replace_) {
    *error = Exists(pending.name);
    return false;
  }
  auto hold = HoldStops();
  int moved;
  if (!replace_) {
    // Refuses a name that appeared since the check above.
    moved = ::renameat2(staging_fd_, pending.temp.c_str(), parent.get(), leaf, RENAME_NOREPLACE);
    if (moved != 0 && errno == EEXIST) {
      *error = Exists(pending.name);
      return false;
    }
    if (moved != 0 && errno == EINVAL) {  // the file system cannot refuse
      moved = ::renameat(staging_fd_, pending.temp.c_str(), parent.get(), leaf);
    }
  } else {
    // A link of the member's name is replaced itself, never followed.
    moved = ::renameat(staging_fd_, pending.temp.c_str(), parent.get(), leaf);
    if (moved != 0 && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) &&
        ::unlinkat(parent.get(), leaf, AT_REMOVEDIR) == 0) {  // an empty folder
      moved = ::renameat(staging_fd_, pending.temp.c_str(), parent.get(), leaf);
    }
  }
  if (moved != 0) {
    const int rename_error = errno;
    struct stat in_way;
    const bool folder = ::fstatat(parent.get(), leaf, &in_way, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(in_way.st_mode);
    *error = "cannot write " + pending.name + ": " +
             (folder ? "a folder of that name is in the way" : SystemReason(rename_error));
    return false;
  }
  ++written;
  if (pending.existed) ++replaced;
  pending_.erase(it);
  return true;
}

void DiskWriter::Abort(u64 index) {
  auto it = pending_.find(index);
  if (it == pending_.end()) return;
  DropTemp(&it->second);
  pending_.erase(it);
}

}  // namespace vorn
