/*
 * Reads and writes the archive's file list and fills it from folders on disk. Write emits the
 * LEB128 entry count, each name as the bytes it does not share with the previous name plus a 0
 * byte, then all shared-prefix lengths, then one attribute byte per entry; Read takes the same
 * sections in that order and rebuilds each name from the one before it, throwing Failure on a
 * short stream. AddDirectory lists one folder in sorted order, and AddDirectoryRec repeats it for
 * each folder appended.
 */
#include "codecs/tcm/dormant/archive/file_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tcm {

namespace fs = std::filesystem;

// Seven bits per byte, low bits first, high bit set while more follow: 300 becomes 0xAC, 0x02.
void WriteLeb(Stream* s, u64 value) {
  while (value >= 128) {
    s->put(static_cast<int>((value & 127) | 128));
    value >>= 7;
  }
  s->put(static_cast<int>(value));
}

u64 ReadLeb(Stream* s) {
  u64 value = 0;
  // At most ten bytes, shifts 0 to 63; at shift 63 only one payload bit still fits in 64 bits, so
  // any higher bit is refused.
  for (int shift = 0; shift < 70; shift += 7) {
    const int c = s->get();
    if (c < 0) throw Failure("truncated number");
    if (shift == 63 && (c & 0x7E) != 0) throw Failure("number too large");
    value |= static_cast<u64>(c & 127) << shift;
    if (c < 128) return value;
  }
  throw Failure("number too long");
}

std::string FileInfo::AttrToStr(u16 attributes) {
  static const char kLetters[] = "drwxsh";
  std::string s;
  for (int bit = 0; bit < 6; ++bit) {
    if ((attributes >> bit) & 1) s += kLetters[bit];
  }
  return s;
}

u16 AttributesOf(const std::string& path) {
  struct stat st;
  // A path lstat cannot read is reported as a hidden folder.
  if (::lstat(path.c_str(), &st) != 0) return kAttrDirectory | kAttrHidden;
  const bool writable = ::access(path.c_str(), W_OK) == 0;
  if (S_ISDIR(st.st_mode)) return kAttrDirectory | (writable ? kAttrWrite : 0);
  return kAttrRead | kAttrExecute | (writable ? kAttrWrite : 0);
}

void FileList::Write(Stream* s) const {
  WriteLeb(s, entries_.size());
  std::vector<u64> shared(entries_.size(), 0);
  const std::string* prev = nullptr;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string& name = entries_[i].name();
    // A name must be non-empty and hold no 0 byte, since Read ends each suffix at the first 0.
    TCM_CHECK(!name.empty());
    u64 p = 0;
    if (prev != nullptr) {
      const u64 limit = std::min(prev->size(), name.size());
      while (p < limit && (*prev)[p] == name[p]) ++p;
    }
    shared[i] = p;
    s->write(reinterpret_cast<const u8*>(name.data()) + p, name.size() - p);
    s->put(0);
    prev = &name;
  }
  // All shared lengths follow all names, so Read collects every suffix before it can rebuild any
  // name.
  for (u64 p : shared) WriteLeb(s, p);
  for (const FileInfo& f : entries_) s->put(f.attributes() & 0xFF);
}

void FileList::Read(Stream* s) {
  const u64 n = ReadLeb(s);
  // Every entry takes at least three bytes, so a count past what any
  // stream can hold is damage; refuse it before allocating.
  if (n > (u64{1} << 32)) throw Failure("file list too long");
  entries_.clear();
  std::vector<std::string> suffix;
  for (u64 i = 0; i < n; ++i) {
    std::string name;
    for (;;) {
      const int c = s->get();
      if (c < 0) throw Failure("truncated file list");
      if (c == 0) break;
      name += static_cast<char>(c);
    }
    suffix.push_back(std::move(name));
  }
  std::vector<u64> shared(n);
  for (u64 i = 0; i < n; ++i) shared[i] = ReadLeb(s);
  entries_.resize(n);
  for (u64 i = 0; i < n; ++i) {
    std::string name;
    // The first entry and entries sharing nothing start empty; a shared length past the previous
    // name is cut to its size.
    if (i > 0 && shared[i] != 0) {
      const std::string& prev = entries_[i - 1].name();
      name = prev.substr(0, std::min<u64>(shared[i], prev.size()));
    }
    name += suffix[i];
    entries_[i].set_name(std::move(name));
  }
  for (u64 i = 0; i < n; ++i) {
    const int c = s->get();
    if (c < 0) throw Failure("truncated file list");
    // Only the low byte of each attribute word comes back.
    entries_[i].set_attributes(static_cast<u16>(c));
  }
}

bool FileList::AddDirectory(const std::string& dir, const std::string* prefix) {
  // With prefix "/t" and dir "D" the listed path is "/t/D"; without a prefix it is "D".
  std::string path = prefix != nullptr ? *prefix + (dir.empty() ? "" : "/" + dir) : dir;
  std::error_code ec;
  fs::directory_iterator it(path.empty() ? "." : path, ec);
  if (ec) return false;
  std::vector<std::string> names;
  // The error_code overload of increment keeps listing errors from throwing; any such error makes
  // the call return false.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    names.push_back(it->path().filename().string());
  }
  if (ec) return false;
  // Sorting the leaf names gives the same entry order on every run regardless of the file system's
  // order.
  std::sort(names.begin(), names.end());
  for (const std::string& leaf : names) {
    const std::string full = (path.empty() ? "" : path + "/") + leaf;
    struct stat st;
    // An entry that vanished between listing and lstat is skipped.
    if (::lstat(full.c_str(), &st) != 0) continue;
    // Links are neither stored nor entered: a link to a folder above
    // would loop, and one to elsewhere would pull in foreign files.
    if (S_ISLNK(st.st_mode)) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    entries_.emplace_back(dir + "/" + leaf, prefix, AttributesOf(full));
  }
  return true;
}

bool FileList::AddDirectoryRec(const std::string& dir, const std::string* prefix) {
  const size_t start = entries_.size();
  if (!AddDirectory(dir, prefix)) return false;
  const size_t end = entries_.size();
  // Only entries this call appended are scanned, by index, because the recursion appends more and
  // may reallocate entries_.
  for (size_t i = start; i < end; ++i) {
    if (!entries_.at(i).IsDirectory()) continue;
    const std::string name = entries_[i].name();  // the recursion moves entries_
    if (!AddDirectoryRec(name, prefix)) return false;
  }
  return true;
}

}  // namespace tcm
