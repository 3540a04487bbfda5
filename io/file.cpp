/*
 * Opens files with open(2) and then hands the descriptor to a C stream with its own 1 MiB buffer.
 * Open builds the open(2) flags from fopen-style mode letters and passes the descriptor to Adopt.
 * Adopt refuses anything that is not a regular file, restores blocking I/O and attaches the
 * stream, and the buffer must live until the stream is closed. The other members are thin checks
 * around stdio and POSIX calls. The free functions set and read nanosecond modification times and
 * move whole ranges in bounded pieces.
 */
#include "io/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <utility>

namespace vorn {

namespace {

// The size of each stream's own buffer, 1 MiB, handed to setvbuf in Adopt.
constexpr size_t kBufferBytes = 1 << 20;
// No single C library call moves more than this.
constexpr u64 kPieceBytes = 16 << 20;

// Only these three letters matter: "r" and "b" set nothing, so "r" alone means read-only.
struct ModeFlags {
  bool write = false;   // "w": create or truncate
  bool update = false;  // "+": read and write
  bool exclusive = false;
};

// The letters are scanned in any order, so "xwb" and "wbx" give the same flags.
ModeFlags ParseMode(const char* mode) {
  ModeFlags flags;
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c == 'w') flags.write = true;
    if (*c == '+') flags.update = true;
    if (*c == 'x') flags.exclusive = true;
  }
  return flags;
}

// The mode for fdopen: "x" has no stream form and already took effect at open(2). Per POSIX,
// fdopen with "w" does not truncate, so truncation comes only from Open's O_TRUNC.
const char* StreamMode(const ModeFlags& flags) {
  if (flags.write) return flags.update ? "w+b" : "wb";
  return flags.update ? "r+b" : "rb";
}

// The pair for utimensat/futimens: access time untouched, the modification
// time split with floor division, so that a time before 1970 keeps its
// sub-second part (-1 ns is 1969-12-31 23:59:59.999999999).
void ModificationTimes(i64 nanoseconds, struct timespec times[2]) {
  constexpr i64 kBillion = 1000000000;
  // Example: -1500000001 ns gives seconds -1 and rest -500000001, which becomes 499999999 ns in
  // second -2.
  i64 seconds = nanoseconds / kBillion;
  i64 rest = nanoseconds % kBillion;
  if (rest < 0) {
    rest += kBillion;
    seconds -= 1;
  }
  // UTIME_OMIT leaves the access time alone, and tv_sec is then ignored.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(rest);
}

}  // namespace

// The exchange leaves the source with no stream, so its destructor's Close does nothing. The
// buffer moves too, because the stream still points into it.
File::File(File&& other) noexcept
    : cfile_(std::exchange(other.cfile_, nullptr)), buffer_(std::move(other.buffer_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // Our own stream is flushed and closed first, so taking over the other one does not lose our
    // pending writes.
    Close();
    cfile_ = std::exchange(other.cfile_, nullptr);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

File::~File() { Close(); }

bool File::Open(const std::filesystem::path& path, const char* mode) {
  Close();
  ModeFlags flags = ParseMode(mode);
  // O_NONBLOCK lets opening a FIFO with no writer return at once instead of hanging; Adopt clears
  // it again.
  int oflags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (flags.update) {
    oflags |= O_RDWR;
  } else {
    oflags |= flags.write ? O_WRONLY : O_RDONLY;
  }
  if (flags.write) oflags |= O_CREAT | O_TRUNC;
  // Together, O_EXCL and O_NOFOLLOW make exclusive creation fail on any existing name, a link
  // included.
  if (flags.write && flags.exclusive) oflags |= O_EXCL | O_NOFOLLOW;
  int fd = ::open(path.c_str(), oflags, 0666);
  if (fd < 0) return false;
  // The original mode string is passed on, and Adopt parses it again for the stream mode.
  return Adopt(fd, mode);
}

bool File::Adopt(int fd, const char* mode) {
  Close();
  if (fd < 0) return false;
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    // errno is saved around close, which may overwrite it, so the caller sees the fstat reason.
    const int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    // errno says why: EISDIR for a folder, 0 for any other kind of file.
    ::close(fd);
    errno = S_ISDIR(status.st_mode) ? EISDIR : 0;
    return false;
  }
  // Opened without blocking so that a FIFO could not stall us; a regular
  // file goes back to ordinary blocking I/O.
  int fl = ::fcntl(fd, F_GETFL);
  // On failure the descriptor is closed, so Adopt never leaks what it was given.
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  std::FILE* stream = ::fdopen(fd, StreamMode(ParseMode(mode)));
  if (stream == nullptr) {
    ::close(fd);
    return false;
  }
  // glibc ignores the size given with a null buffer, so the buffer is ours.
  buffer_.reset(new char[kBufferBytes]);  // left uninitialised: stdio fills it
  // setvbuf must come before any I/O on the stream, which is why it follows fdopen directly.
  std::setvbuf(stream, buffer_.get(), _IOFBF, kBufferBytes);
  cfile_ = stream;
  return true;
}

bool File::Read(u8* destination, u64 n) {
  if (cfile_ == nullptr) return false;
  // A short count is false whether it came from the end of the file or from an error; the two are
  // not told apart.
  return std::fread(destination, 1, n, cfile_) == n;
}

bool File::Write(const u8* source, u64 n) {
  if (cfile_ == nullptr) return false;
  return std::fwrite(source, 1, n, cfile_) == n;
}

bool File::Seek(u64 position) {
  // A position above off_t's maximum is refused rather than turned negative by the cast.
  if (cfile_ == nullptr || position > static_cast<u64>(std::numeric_limits<off_t>::max())) {
    return false;
  }
  return ::fseeko(cfile_, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool File::SeekEnd() {
  if (cfile_ == nullptr) return false;
  return ::fseeko(cfile_, 0, SEEK_END) == 0;
}

bool File::Truncate(u64 size) {
  // Buffered bytes are flushed first, so they land before the cut and no later flush writes them
  // past the new end.
  if (cfile_ == nullptr || std::fflush(cfile_) != 0) return false;
  if (size > static_cast<u64>(std::numeric_limits<off_t>::max())) return false;
  return ::ftruncate(::fileno(cfile_), static_cast<off_t>(size)) == 0;
}

bool File::Close() {
  if (cfile_ == nullptr) return true;
  // fclose flushes into buffer_'s bytes, so the buffer is released only afterwards. cfile_ is
  // cleared even when fclose fails, so the stream is never closed twice.
  bool ok = std::fclose(cfile_) == 0;
  cfile_ = nullptr;
  buffer_.reset();
  return ok;
}

bool File::Flush() { return cfile_ != nullptr && std::fflush(cfile_) == 0; }

int File::Descriptor() const { return cfile_ == nullptr ? -1 : ::fileno(cfile_); }

bool File::SetModificationTime(i64 nanoseconds) {
  if (cfile_ == nullptr) return false;
  // Only 0 means unknown here; any other value, negative included, is applied.
  if (nanoseconds == 0) return true;
  // The flush comes first because writing buffered bytes later would move the modification time
  // again.
  if (std::fflush(cfile_) != 0) return false;
  struct timespec times[2];
  ModificationTimes(nanoseconds, times);
  return ::futimens(::fileno(cfile_), times) == 0;
}

i64 FileMTime(const std::filesystem::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return 0;
  constexpr i64 kBillion = 1000000000;
  i64 seconds = status.st_mtim.tv_sec;
  // Beyond about ±292 years from 1970 the count saturates.
  if (seconds > std::numeric_limits<i64>::max() / kBillion - 1) {
    return std::numeric_limits<i64>::max();
  }
  if (seconds < std::numeric_limits<i64>::min() / kBillion + 1) {
    return std::numeric_limits<i64>::min();
  }
  return seconds * kBillion + status.st_mtim.tv_nsec;
}

void SetFileMTime(const std::filesystem::path& path, i64 nanoseconds) {
  if (nanoseconds == 0) return;
  struct timespec times[2];
  ModificationTimes(nanoseconds, times);
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

bool ReadFileRange(const std::filesystem::path& path, u64 offset, u8* destination, u64 n) {
  File file;
  if (!file.Open(path, "rb")) return false;
  // An offset of 0 skips the seek, so n = 0 at offset 0 still fails only when the file cannot be
  // opened.
  if (offset != 0 && !file.Seek(offset)) return false;
  for (u64 done = 0; done < n;) {
    // Example: 40 MiB is moved as 16, 16 and 8 MiB.
    u64 piece = std::min(n - done, kPieceBytes);
    if (!file.Read(destination + done, piece)) return false;
    done += piece;
  }
  return true;
}

bool WriteWholeFile(const std::filesystem::path& path, const u8* data, u64 n) {
  File file;
  if (!file.Open(path, "wb")) return false;
  for (u64 done = 0; done < n;) {
    u64 piece = std::min(n - done, kPieceBytes);
    if (!file.Write(data + done, piece)) return false;
    done += piece;
  }
  // The result of Close is returned because the final flush can still fail. The early returns rely
  // on the destructor to close.
  return file.Close();
}

}  // namespace vorn
