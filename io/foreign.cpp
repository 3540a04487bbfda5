#include "io/foreign.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <map>

#include "io/paths.h"

namespace vorn {

namespace {

constexpr size_t kBlockBytes = 1 << 20;
// libarchive asks for a header to be read again after recoverable trouble;
// a damaged archive must not keep it asking for ever.
constexpr int kMaxRetries = 16;

constexpr const char* kArchiveExtensions[] = {
    "zip", "7z",  "rar", "tar", "tgz", "tbz", "tbz2", "txz",  "tzst",  "cab",
    "iso", "cpio", "lzh", "lha", "jar", "war", "ear", "apk", "nupkg", "a"};
constexpr const char* kCompressionSuffixes[] = {"gz", "xz", "lz", "bz2", "zst", "lzma", "z"};

std::string AsciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string FileName(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Removes a compression suffix (".gz", ".xz", ...) from *name.
bool StripExtension(std::string* name) {
  size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string suffix = AsciiLower(name->substr(dot + 1));
  for (const char* known : kCompressionSuffixes) {
    if (suffix == known) {
      name->erase(dot);
      return true;
    }
  }
  return false;
}

// The member name as a safe relative name, or "" when it is unsafe.
std::string SafeName(const std::string& raw) {
  std::string out;
  size_t start = 0;
  while (start <= raw.size()) {
    size_t end = raw.find_first_of("/\\", start);
    if (end == std::string::npos) end = raw.size();
    std::string part = raw.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return "";
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.find(':') != std::string::npos || !SafeArchiveName(out)) return "";
  return out;
}

// One libarchive read handle for one pass.
class Reader {
 public:
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    if (handle_ != nullptr) archive_read_free(handle_);
    if (fd_ >= 0) close(fd_);
  }

  bool Open(const std::string& path) {
    // Only regular files: opening a named pipe or a device by name would
    // block for ever (or read an endless stream). O_NONBLOCK keeps the open
    // itself from waiting for a pipe's writer.
    fd_ = open(PathFromUtf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) return false;
    struct stat status;
    if (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    handle_ = archive_read_new();
    if (handle_ == nullptr) return false;
    archive_read_support_filter_gzip(handle_);
    archive_read_support_filter_bzip2(handle_);
    archive_read_support_filter_xz(handle_);
    archive_read_support_filter_lzma(handle_);
    archive_read_support_filter_lzip(handle_);
    archive_read_support_filter_zstd(handle_);
    archive_read_support_filter_compress(handle_);
    archive_read_support_format_zip_seekable(handle_);
    archive_read_support_format_7zip(handle_);
    archive_read_support_format_rar(handle_);
    archive_read_support_format_rar5(handle_);
    archive_read_support_format_tar(handle_);
    archive_read_support_format_cpio(handle_);
    archive_read_support_format_cab(handle_);
    archive_read_support_format_iso9660(handle_);
    archive_read_support_format_lha(handle_);
    archive_read_support_format_ar(handle_);
    archive_read_support_format_raw(handle_);
    return archive_read_open_fd(handle_, fd_, kBlockBytes) == ARCHIVE_OK;
  }

  // ARCHIVE_OK (warnings included), ARCHIVE_EOF, or ARCHIVE_FATAL.
  int NextHeader(archive_entry** entry) {
    for (int attempt = 0; attempt <= kMaxRetries; ++attempt) {
      int result = archive_read_next_header(handle_, entry);
      if (result == ARCHIVE_OK || result == ARCHIVE_WARN) return ARCHIVE_OK;
      if (result == ARCHIVE_EOF) return ARCHIVE_EOF;
      if (result != ARCHIVE_RETRY) return ARCHIVE_FATAL;
    }
    return ARCHIVE_FATAL;
  }

  std::string Error() const {
    const char* text = handle_ != nullptr ? archive_error_string(handle_) : nullptr;
    std::string message = text != nullptr ? text : "";
    // Some of libarchive's messages end in a line break.
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    return message.empty() ? "cannot read it" : message;
  }

  bool Raw() const {
    return (archive_format(handle_) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW;
  }

  archive* handle() { return handle_; }

 private:
  archive* handle_ = nullptr;
  int fd_ = -1;
};

std::string RawName(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) name = archive_entry_pathname(entry);
  return name != nullptr ? name : "(no name)";
}

std::string HardLinkTarget(archive_entry* entry) {
  const char* name = archive_entry_hardlink_utf8(entry);
  if (name == nullptr) name = archive_entry_hardlink(entry);
  return name != nullptr ? name : "";
}

i64 EntryTime(archive_entry* entry) {
  if (!archive_entry_mtime_is_set(entry)) return 0;
  i64 seconds = archive_entry_mtime(entry);
  i64 nanoseconds = 0;
  if (__builtin_mul_overflow(seconds, i64{1000000000}, &nanoseconds) ||
      __builtin_add_overflow(nanoseconds, i64{archive_entry_mtime_nsec(entry)}, &nanoseconds)) {
    return seconds < 0 ? std::numeric_limits<i64>::min() : std::numeric_limits<i64>::max();
  }
  return nanoseconds;
}

// The stated size of a member, or -1 where the archive states none.
i64 StatedSize(archive_entry* entry) {
  return archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
}

void FillFormat(Reader& reader, ForeignReport* report) {
  if (!report->format.empty()) return;
  if (reader.Raw()) {
    report->format = "compressed file";
  } else {
    const char* name = archive_format_name(reader.handle());
    report->format = name != nullptr ? name : "archive";
  }
  report->filters.clear();
  int count = archive_filter_count(reader.handle());
  for (int i = 0; i < count; ++i) {
    const char* name = archive_filter_name(reader.handle(), i);
    if (name == nullptr || std::string(name) == "none") continue;
    if (!report->filters.empty()) report->filters += '+';
    report->filters += name;
  }
}

enum class Copy { kDone, kReadFailed, kTooLong, kSinkFailed, kCancelled };

// Moves the current member's data to `sink` in pieces of at most 1 MiB,
// never more than `stated` bytes when that is not -1.
template <typename Sink>
Copy CopyData(Reader& reader, std::vector<u8>& buffer, i64 stated, u64* total,
              const std::atomic<bool>* cancel, Sink&& sink) {
  *total = 0;
  for (;;) {
    la_ssize_t got = archive_read_data(reader.handle(), buffer.data(), buffer.size());
    if (cancel != nullptr && cancel->load()) return Copy::kCancelled;
    if (got < 0) return Copy::kReadFailed;
    if (got == 0) return Copy::kDone;
    if (stated >= 0 && static_cast<u64>(got) > static_cast<u64>(stated) - *total) {
      return Copy::kTooLong;
    }
    *total += static_cast<u64>(got);
    if (!sink(buffer.data(), static_cast<u64>(got))) return Copy::kSinkFailed;
  }
}

struct PendingLink {
  u64 index;
  std::string target;
};

// The second pass of an extraction: the data of every hard link's target,
// written under each link's name.
bool WriteHardLinks(const std::string& path, EntryWriter& writer,
                    std::vector<PendingLink> links, std::vector<u8>& buffer,
                    const std::vector<Entry>& entries, ForeignReport* report, std::string* error) {
  Reader reader;
  if (!reader.Open(path)) {
    *error = reader.Error();
    return false;
  }
  for (;;) {
    archive_entry* entry = nullptr;
    int result = reader.NextHeader(&entry);
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK) {
      *error = reader.Error();
      return false;
    }
    std::string name = SafeName(RawName(entry));
    std::vector<u64> serve;
    for (const PendingLink& link : links) {
      if (!name.empty() && link.target == name) serve.push_back(link.index);
    }
    if (serve.empty()) continue;
    if (!HardLinkTarget(entry).empty() || archive_entry_filetype(entry) != AE_IFREG) continue;

    for (u64 index : serve) {
      if (!writer.Open(index, entries[index], error)) return false;
    }
    u64 total = 0;
    Copy copy = CopyData(reader, buffer, StatedSize(entry), &total, nullptr,
                         [&](const u8* data, u64 n) {
                           for (u64 index : serve) {
                             if (!writer.Write(index, data, n, error)) return false;
                           }
                           return true;
                         });
    if (copy != Copy::kDone) {
      for (u64 index : serve) writer.Abort(index);
      if (copy == Copy::kReadFailed) *error = name + ": " + reader.Error();
      if (copy == Copy::kTooLong) *error = name + ": larger than its stated size";
      return false;
    }
    for (u64 index : serve) {
      if (!writer.Close(index, error) || !writer.Commit(index, error)) {
        for (u64 other : serve) writer.Abort(other);
        return false;
      }
      report->files += 1;
      report->bytes += entries[index].size;
    }
    std::erase_if(links, [&](const PendingLink& link) { return link.target == name; });
    if (links.empty()) return true;
  }
  if (!links.empty()) {
    *error = "a hard link's target could not be read";
    return false;
  }
  return true;
}

bool WalkEntries(const std::string& path, EntryWriter* writer, std::vector<Entry>* entries,
                 ForeignReport* report, std::string* error,
                 const std::atomic<bool>* cancel) {
  entries->clear();
  *report = ForeignReport();
  Reader reader;
  if (!reader.Open(path)) {
    *error = reader.Error();
    return false;
  }

  // A single compressed file is named after the archive: data.gz holds
  // data, data.bin holds data.bin.out. The name must be safe like any
  // other ("..gz" would otherwise name the destination's parent).
  std::string raw_format_name = FileName(path);
  if (!StripExtension(&raw_format_name)) raw_format_name += ".out";
  if (!SafeArchiveName(raw_format_name)) raw_format_name.clear();

  std::vector<u8> buffer(kBlockBytes, 0);
  std::map<std::string, u64> taken;
  std::vector<PendingLink> links;
  auto record = [&](Entry entry) {
    taken.emplace(entry.name, entries->size());
    entries->push_back(std::move(entry));
  };
  auto skip = [&](const std::string& raw, const char* reason) {
    report->skipped.push_back(raw + reason);
  };

  for (;;) {
    if (cancel != nullptr && cancel->load()) {
      *error = kCancelledError;
      return false;
    }
    archive_entry* header = nullptr;
    int result = reader.NextHeader(&header);
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK) {
      *error = reader.Error();
      return false;
    }

    const std::string raw = RawName(header);
    const bool raw_format = reader.Raw();
    Entry entry;
    entry.name = raw_format ? raw_format_name : SafeName(raw);
    entry.mtime = EntryTime(header);
    const unsigned type = archive_entry_filetype(header);

    if (entry.name.empty()) {
      skip(raw, ": its name leaves the destination folder");
      continue;
    }
    auto earlier = taken.find(entry.name);
    if (type == AE_IFDIR && !raw_format) {
      if (earlier != taken.end()) continue;  // folders merge
      entry.folder = 1;
      if (writer != nullptr && !writer->Directory(entry, error)) return false;
      record(std::move(entry));
      report->folders += 1;
      continue;
    }
    if (earlier != taken.end()) {
      skip(raw, ": a second entry of that name");
      continue;
    }
    std::string link_raw = HardLinkTarget(header);
    if (!link_raw.empty()) {
      std::string target = SafeName(link_raw);
      auto found = target.empty() ? taken.end() : taken.find(target);
      if (found == taken.end() || (*entries)[found->second].folder) {
        skip(raw, ": a hard link to an entry not taken");
        continue;
      }
      entry.size = (*entries)[found->second].size;
      if (writer == nullptr) {
        report->files += 1;
        report->bytes += entry.size;
      } else {
        links.push_back({entries->size(), target});
      }
      record(std::move(entry));
      continue;
    }
    if (type != AE_IFREG && !raw_format) {
      skip(raw, type == AE_IFLNK ? ": a symbolic link" : ": not a regular file");
      continue;
    }

    const i64 stated = StatedSize(header);
    if (writer != nullptr && archive_entry_is_data_encrypted(header) > 0) {
      *error = raw + " is encrypted (not supported yet)";
      return false;
    }
    FillFormat(reader, report);
    if (writer == nullptr) {
      entry.size = stated >= 0 ? static_cast<u64>(stated) : 0;
    } else {
      const u64 index = entries->size();
      entry.size = stated >= 0 ? static_cast<u64>(stated) : 0;
      if (!writer->Open(index, entry, error)) return false;
      u64 total = 0;
      Copy copy = CopyData(reader, buffer, stated, &total, cancel, [&](const u8* data, u64 n) {
        return writer->Write(index, data, n, error);
      });
      if (copy == Copy::kDone &&
          (!writer->Close(index, error) || !writer->Commit(index, error))) {
        copy = Copy::kSinkFailed;
      }
      if (copy != Copy::kDone) {
        writer->Abort(index);
        if (copy == Copy::kCancelled) *error = kCancelledError;
        if (copy == Copy::kReadFailed) *error = raw + ": " + reader.Error();
        if (copy == Copy::kTooLong) *error = raw + ": larger than its stated size";
        return false;
      }
      entry.size = total;
    }
    report->files += 1;
    report->bytes += entry.size;
    record(std::move(entry));
  }

  if (writer == nullptr || links.empty()) return true;
  return WriteHardLinks(path, *writer, std::move(links), buffer, *entries, report, error);
}

}  // namespace

bool IsForeignArchive(const std::string& path) {
  Reader reader;
  if (!reader.Open(path)) return false;
  archive_entry* entry = nullptr;
  if (reader.NextHeader(&entry) != ARCHIVE_OK) return false;
  if (reader.Raw()) return archive_filter_count(reader.handle()) > 1;
  return true;
}

bool ReadForeign(const std::string& path, EntryWriter& writer, std::vector<Entry>* entries,
                 ForeignReport* report, std::string* error,
                 const std::atomic<bool>* cancel) {
  return WalkEntries(path, &writer, entries, report, error, cancel);
}

bool ListForeign(const std::string& path, std::vector<Entry>* entries, ForeignReport* report,
                 std::string* error, const std::atomic<bool>* cancel) {
  return WalkEntries(path, nullptr, entries, report, error, cancel);
}

std::string ConvertedArchivePath(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  std::string dir = separator == std::string::npos ? "" : path.substr(0, separator + 1);
  std::string name = FileName(path);
  const std::string original = name;
  StripExtension(&name);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    std::string extension = AsciiLower(name.substr(dot + 1));
    for (const char* known : kArchiveExtensions) {
      if (extension == known) {
        name.erase(dot);
        break;
      }
    }
  }
  if (name.empty()) name = original;
  return dir + name + kArchiveExtension;
}

}  // namespace vorn
