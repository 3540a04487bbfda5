#include "io/foreign.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "io/paths.h"

namespace vorn {

namespace {

// The most libarchive reads from the file at once; a smaller file gets a
// read buffer of its own size (at least kMinBlockBytes), since every pass
// over an archive opens it anew.
constexpr size_t kBlockBytes = 1 << 20;
constexpr size_t kMinBlockBytes = 16 << 10;
// Members' data moves to the writer in pieces of at most this size.
constexpr size_t kCopyBytes = 64 << 10;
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

// The longest name part a Linux file system takes (NAME_MAX).
constexpr size_t kMaxNamePart = 255;

// The member name as a safe relative name, or "" with *reason set to the
// skip line's reason when it is unsafe.
std::string SafeName(const std::string& raw, const char** reason) {
  std::string out;
  size_t start = 0;
  while (start <= raw.size()) {
    size_t end = raw.find_first_of("/\\", start);
    if (end == std::string::npos) end = raw.size();
    std::string part = raw.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      *reason = ": its name has a \"..\" part, which would leave the destination folder";
      return "";
    }
    if (part.size() > kMaxNamePart) {
      *reason = ": a part of its name is longer than 255 bytes, more than a file system takes";
      return "";
    }
    if (!out.empty()) out += '/';
    out += part;
  }
  if (out.empty()) {
    *reason = ": its name is empty";
    return "";
  }
  for (char ch : out) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      *reason = ": its name holds a control character";
      return "";
    }
  }
  if (!SafeArchiveName(out)) {
    *reason = ": its name is not allowed here";
    return "";
  }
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
    const size_t block = std::clamp<size_t>(static_cast<size_t>(status.st_size),
                                            kMinBlockBytes, kBlockBytes);
    return archive_read_open_fd(handle_, fd_, block) == ARCHIVE_OK;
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

// A name made valid UTF-8 by the rule in the header: unchanged when it is
// valid, else every byte of 0x80 or above, every '%' and every '\\' as
// "%XX".
std::string Utf8Form(const std::string& bytes) {
  if (ValidUtf8(bytes)) return bytes;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || ch == '%' || ch == '\\') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// A name as valid UTF-8: libarchive's UTF-8 form where it has a valid one
// (it converts from the character set the archive declares), else the
// stored bytes by Utf8Form. *escaped tells whether Utf8Form changed it.
std::string NameOf(const char* utf8, const char* stored, bool* escaped) {
  *escaped = false;
  if (utf8 != nullptr && ValidUtf8(utf8)) return utf8;
  if (stored == nullptr) stored = utf8;
  if (stored == nullptr) return "";
  std::string name = Utf8Form(stored);
  *escaped = name != stored;
  return name;
}

// The member's name as stored, made valid UTF-8; "" when it has none.
std::string StoredName(archive_entry* entry, bool* escaped) {
  return NameOf(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry), escaped);
}

// The member as messages and skip lines name it.
std::string RawName(const std::string& stored) {
  return stored.empty() ? "(no name)" : stored;
}

std::string RawName(archive_entry* entry) {
  bool escaped = false;
  return RawName(StoredName(entry, &escaped));
}

std::string HardLinkTarget(archive_entry* entry) {
  bool escaped = false;
  return NameOf(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry), &escaped);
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

// Names the archive's format and filters as libarchive sees them at the
// current header (tar's format name can change from header to header).
void FillFormat(Reader& reader, ForeignReport* report) {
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

enum class Copy { kDone, kReadFailed, kTooLong, kOutOfOrder, kShort, kSinkFailed, kCancelled };

// Whether the data of the current member, ended at `data_end` before its
// stated size, is complete: the format declares the rest a hole.
// - A sparse member (tar's sparse formats) lists where its data lies; past
//   the end of its last data range it is a hole up to its stated size.
// - In ISO 9660 libarchive reads a plain file whole or fails. A zisofs file
//   is read block by block until its stored extent is used up: the blocks
//   left then take no room in the extent, and such a block is all zeros.
// Everywhere else the data is missing: a rar member continued in a volume
// not given, for one.
bool RestIsHole(Reader& reader, archive_entry* entry, u64 data_end) {
  if (archive_entry_sparse_reset(entry) > 0) {
    u64 ranges_end = 0;
    la_int64_t offset = 0;
    la_int64_t length = 0;
    while (archive_entry_sparse_next(entry, &offset, &length) == ARCHIVE_OK) {
      if (offset >= 0 && length > 0) {
        ranges_end = std::max(ranges_end, static_cast<u64>(offset) + static_cast<u64>(length));
      }
    }
    return data_end >= ranges_end;
  }
  return (archive_format(reader.handle()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ISO9660;
}

// Moves the current member's data to `write` in pieces of at most
// kCopyBytes, and its holes to `zeros`. libarchive gives the data in blocks
// at offsets; a gap between blocks is a hole, and so is the rest of the
// member past its last block where RestIsHole says so, which makes it
// exactly `stated` bytes long. *total counts the bytes given, holes
// included. Never more than `stated` bytes when that is not -1.
template <typename Write, typename Zeros>
Copy CopyData(Reader& reader, archive_entry* entry, i64 stated, u64* total,
              const std::atomic<bool>* cancel, Write&& write, Zeros&& zeros) {
  *total = 0;
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int result = archive_read_data_block(reader.handle(), &block, &size, &offset);
    if (cancel != nullptr && cancel->load()) return Copy::kCancelled;
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK) return Copy::kReadFailed;
    if (offset < 0 || static_cast<u64>(offset) < *total) return Copy::kOutOfOrder;
    const u64 at = static_cast<u64>(offset);
    if (stated >= 0 && (at > static_cast<u64>(stated) || size > static_cast<u64>(stated) - at)) {
      return Copy::kTooLong;
    }
    if (at > *total && !zeros(at - *total)) return Copy::kSinkFailed;
    *total = at;
    const u8* data = static_cast<const u8*>(block);
    for (u64 done = 0; done < size;) {
      const u64 piece = std::min<u64>(size - done, kCopyBytes);
      if (!write(data + done, piece)) return Copy::kSinkFailed;
      done += piece;
      *total += piece;
    }
  }
  if (stated < 0 || *total == static_cast<u64>(stated)) return Copy::kDone;
  if (!RestIsHole(reader, entry, *total)) return Copy::kShort;
  if (!zeros(static_cast<u64>(stated) - *total)) return Copy::kSinkFailed;
  *total = static_cast<u64>(stated);
  return Copy::kDone;
}

// The message for a copy that failed in the archive (neither in the sink
// nor cancelled): `name` and why.
std::string CopyError(Copy copy, Reader& reader, const std::string& name, u64 total,
                      i64 stated) {
  switch (copy) {
    case Copy::kReadFailed:
      return name + ": " + reader.Error();
    case Copy::kTooLong:
      return name + ": larger than its stated size";
    case Copy::kOutOfOrder:
      return name + ": its data blocks are out of order";
    case Copy::kShort:
      return name + ": data ends after " + std::to_string(total) + " of " +
             std::to_string(stated) + " bytes";
    default:
      return name + ": cannot read it";
  }
}

// What the header pass decided for one header.
enum class Take : u8 { kSkip, kFolder, kFile, kLink };

struct Step {
  Take take = Take::kSkip;
  u64 index = 0;  // the entry, unless kSkip
};

// A hard link taken: its entry, and the header whose data it gets.
struct PendingLink {
  u64 index;
  u64 data_step;
};

// Which header gives what, settled by the header pass before any data is
// written.
struct Plan {
  std::vector<Step> steps;  // one per header, in archive order
  std::vector<PendingLink> links;
};

// The second pass of an extraction: the data of every hard link's target,
// written under each link's name.
bool WriteHardLinks(const std::string& path, EntryWriter& writer, std::vector<PendingLink> links,
                    std::vector<Entry>* entries, ForeignReport* report, std::string* error) {
  Reader reader;
  if (!reader.Open(path)) {
    *error = reader.Error();
    return false;
  }
  for (u64 step = 0;; ++step) {
    archive_entry* entry = nullptr;
    int result = reader.NextHeader(&entry);
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK) {
      *error = reader.Error();
      return false;
    }
    std::vector<u64> serve;
    for (const PendingLink& link : links) {
      if (link.data_step == step) serve.push_back(link.index);
    }
    if (serve.empty()) continue;
    // A link to a link has no data of its own to give.
    if (!HardLinkTarget(entry).empty() || archive_entry_filetype(entry) != AE_IFREG) continue;

    for (u64 index : serve) {
      if (!writer.Open(index, (*entries)[index], error)) return false;
    }
    u64 total = 0;
    const i64 stated = StatedSize(entry);
    Copy copy = CopyData(
        reader, entry, stated, &total, nullptr,
        [&](const u8* data, u64 n) {
          for (u64 index : serve) {
            if (!writer.Write(index, data, n, error)) return false;
          }
          return true;
        },
        [&](u64 n) {
          for (u64 index : serve) {
            if (!writer.WriteZeros(index, n, error)) return false;
          }
          return true;
        });
    if (copy != Copy::kDone) {
      for (u64 index : serve) writer.Abort(index);
      if (copy != Copy::kSinkFailed) {
        *error = CopyError(copy, reader, RawName(entry), total, stated);
      }
      return false;
    }
    for (u64 index : serve) {
      if (!writer.Close(index, error) || !writer.Commit(index, error)) {
        for (u64 other : serve) writer.Abort(other);
        return false;
      }
      (*entries)[index].size = total;
      report->files += 1;
      report->bytes += total;
    }
    std::erase_if(links, [&](const PendingLink& link) { return link.data_step == step; });
    if (links.empty()) return true;
  }
  if (!links.empty()) {
    *error = "a hard link's target could not be read";
    return false;
  }
  return true;
}

// A file taken so far whose name is one of the folders of `name`, or "".
template <typename Taken>
std::string FileOnPath(const std::string& name, const Taken& taken,
                       const std::vector<Entry>& entries) {
  for (size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    auto found = taken.find(name.substr(0, slash));
    if (found != taken.end() && !entries[found->second.index].folder) return found->first;
  }
  return "";
}

// The header pass: names every member, decides which are taken and fills
// *entries and *report (sizes as stated; 0 where none is stated).
bool PlanEntries(const std::string& path, std::vector<Entry>* entries, ForeignReport* report,
                 Plan* plan, std::string* error, const std::atomic<bool>* cancel) {
  entries->clear();
  *report = ForeignReport();
  *plan = Plan();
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

  struct Taken {
    u64 index;     // the entry
    u64 header;    // the header it came from
    bool escaped;  // its name was made UTF-8 by Utf8Form
  };
  std::map<std::string, Taken> taken;
  bool format_at_file = false;
  std::set<std::string> holders;  // folders of the names taken
  auto record = [&](Entry entry, u64 header, bool escaped) {
    const u64 index = entries->size();
    for (size_t slash = entry.name.find('/'); slash != std::string::npos;
         slash = entry.name.find('/', slash + 1)) {
      holders.insert(entry.name.substr(0, slash));
    }
    taken.emplace(entry.name, Taken{index, header, escaped});
    entries->push_back(std::move(entry));
    return index;
  };
  auto skip = [&](const std::string& raw, const std::string& reason) {
    report->skipped.push_back(raw + reason);
  };

  for (u64 header_index = 0;; ++header_index) {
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
    // The format as seen at the first regular file, else at the first
    // header: shown even when no member is taken.
    if (report->format.empty()) FillFormat(reader, report);
    plan->steps.emplace_back();

    bool escaped = false;
    const std::string stored = StoredName(header, &escaped);
    const std::string raw = RawName(stored);
    const bool raw_format = reader.Raw();
    const char* reason = "";
    Entry entry;
    // A member without a name is skipped ("its name is empty"): the name
    // that messages give it is no name to write.
    entry.name = SafeName(raw_format ? raw_format_name : stored, &reason);
    entry.mtime = EntryTime(header);
    const unsigned type = archive_entry_filetype(header);

    if (entry.name.empty()) {
      skip(raw, reason);
      continue;
    }
    const std::string file_on_path = FileOnPath(entry.name, taken, *entries);
    if (!file_on_path.empty()) {
      skip(raw, ": its folder " + file_on_path + " is a file in the archive");
      continue;
    }
    auto earlier = taken.find(entry.name);
    if (earlier != taken.end() && earlier->second.escaped != escaped) {
      skip(raw, ": its name, made valid UTF-8, is the name of another member");
      continue;
    }
    const bool earlier_folder =
        earlier != taken.end() && (*entries)[earlier->second.index].folder;
    if (type == AE_IFDIR && !raw_format) {
      if (earlier_folder) continue;  // folders merge
      if (earlier != taken.end()) {
        skip(raw, ": a folder of the name of a file in the archive");
        continue;
      }
      entry.folder = 1;
      plan->steps.back() = {Take::kFolder, record(std::move(entry), header_index, escaped)};
      report->folders += 1;
      continue;
    }
    std::string link_raw = HardLinkTarget(header);
    if (link_raw.empty() && type != AE_IFREG && !raw_format) {
      skip(raw, type == AE_IFLNK ? ": a symbolic link" : ": not a regular file");
      continue;
    }
    if (earlier_folder) {
      skip(raw, ": a second entry of that name");
      continue;
    }
    if (earlier == taken.end() && holders.count(entry.name) != 0) {
      skip(raw, ": a file of the name of a folder that holds other members");
      continue;
    }

    Step step{Take::kFile, 0};
    u64 data_step = header_index;
    if (!link_raw.empty()) {
      const char* ignored = "";
      std::string target = SafeName(link_raw, &ignored);
      auto found = target.empty() ? taken.end() : taken.find(target);
      if (found == taken.end() || (*entries)[found->second.index].folder) {
        skip(raw, ": a hard link to an entry not taken");
        continue;
      }
      entry.size = (*entries)[found->second.index].size;
      step.take = Take::kLink;
      // The data it links to is the data its target has now; a later copy
      // of the target does not change it (as on a disk that tar writes).
      // For a link to a link that header holds no data, and the second
      // pass reports it.
      data_step = found->second.header;
    } else {
      const i64 stated = StatedSize(header);
      entry.size = stated >= 0 ? static_cast<u64>(stated) : 0;
      if (!format_at_file) FillFormat(reader, report);
      format_at_file = true;
    }

    if (earlier != taken.end()) {
      // tar's rule: the later member of a name wins.
      Taken& old = earlier->second;
      Entry& kept = (*entries)[old.index];
      plan->steps[old.header] = Step{};
      std::erase_if(plan->links,
                    [&](const PendingLink& link) { return link.index == old.index; });
      report->bytes -= kept.size;
      kept = std::move(entry);
      old.header = header_index;
      step.index = old.index;
      report->replaced += 1;
    } else {
      step.index = record(std::move(entry), header_index, escaped);
      report->files += 1;
    }
    report->bytes += (*entries)[step.index].size;
    plan->steps.back() = step;
    if (step.take == Take::kLink) plan->links.push_back({step.index, data_step});
  }
  if (report->format.empty()) FillFormat(reader, report);
  return true;
}

// The data pass of an extraction, following the plan of the header pass:
// every folder and file taken goes to `writer`, then the hard links.
bool ExtractPlanned(const std::string& path, EntryWriter& writer, const Plan& plan,
                    std::vector<Entry>* entries, ForeignReport* report, std::string* error,
                    const std::atomic<bool>* cancel) {
  Reader reader;
  if (!reader.Open(path)) {
    *error = reader.Error();
    return false;
  }
  report->files = 0;
  report->bytes = 0;
  for (const Step& step : plan.steps) {
    if (cancel != nullptr && cancel->load()) {
      *error = kCancelledError;
      return false;
    }
    archive_entry* header = nullptr;
    int result = reader.NextHeader(&header);
    if (result == ARCHIVE_EOF) {
      *error = "the archive ended early when it was read again";
      return false;
    }
    if (result != ARCHIVE_OK) {
      *error = reader.Error();
      return false;
    }
    if (step.take == Take::kFolder) {
      if (!writer.Directory((*entries)[step.index], error)) return false;
      continue;
    }
    if (step.take != Take::kFile) continue;  // skipped, or a hard link
    Entry& entry = (*entries)[step.index];

    const std::string raw = RawName(header);
    if (archive_entry_is_data_encrypted(header) > 0) {
      *error = raw + " is encrypted (not supported yet)";
      return false;
    }
    const u64 index = step.index;
    if (!writer.Open(index, entry, error)) return false;
    u64 total = 0;
    const i64 stated = StatedSize(header);
    Copy copy = CopyData(
        reader, header, stated, &total, cancel,
        [&](const u8* data, u64 n) { return writer.Write(index, data, n, error); },
        [&](u64 n) { return writer.WriteZeros(index, n, error); });
    if (copy == Copy::kDone && (!writer.Close(index, error) || !writer.Commit(index, error))) {
      copy = Copy::kSinkFailed;
    }
    if (copy != Copy::kDone) {
      writer.Abort(index);
      if (copy == Copy::kCancelled) {
        *error = kCancelledError;
      } else if (copy != Copy::kSinkFailed) {
        *error = CopyError(copy, reader, raw, total, stated);
      }
      return false;
    }
    entry.size = total;
    report->files += 1;
    report->bytes += total;
  }
  if (plan.links.empty()) return true;
  return WriteHardLinks(path, writer, plan.links, entries, report, error);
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
  Plan plan;
  return PlanEntries(path, entries, report, &plan, error, cancel) &&
         ExtractPlanned(path, writer, plan, entries, report, error, cancel);
}

bool ListForeign(const std::string& path, std::vector<Entry>* entries, ForeignReport* report,
                 std::string* error, const std::atomic<bool>* cancel) {
  Plan plan;
  return PlanEntries(path, entries, report, &plan, error, cancel);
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
