/*
 * Turns one user-named file or folder into two parallel lists, archive entries and the absolute
 * paths to read them from, and reports what was left out. CollectInput normalizes the input and
 * adds it through Add; for a folder, Walk adds everything below it. Add keeps the two vectors of
 * Collected in step. Only after every step succeeds are both lists sorted through one index
 * permutation and moved into the caller's vectors, so a failure leaves them untouched.
 */
#include "io/collect_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <numeric>

#include "io/file.h"
#include "io/paths.h"

namespace vorn {

namespace fs = std::filesystem;

namespace {

// Kept at equal length: paths[i] is where entries[i] is read from.
struct Collected {
  std::vector<Entry> entries;
  std::vector<fs::path> paths;
};

// The name is relative to base, so with base as the input's parent it begins with the input's own
// name. The name is checked before the file is touched, and nothing is appended on failure, which
// keeps both vectors the same length. Only files get a size.
bool Add(const fs::path& path, const fs::path& base, bool folder, Collected* out,
         std::string* error) {
  Entry entry;
  entry.name = Utf8Name(path.lexically_relative(base));
  const std::string problem = ArchiveNameProblem(entry.name);
  if (!problem.empty()) {
    *error = "unsupported name " + Utf8Name(path) + ": " + problem;
    return false;
  }
  entry.folder = folder ? 1 : 0;
  entry.mtime = FileMTime(path);
  if (!folder) {
    std::error_code code;
    entry.size = fs::file_size(path, code);
    if (code) {
      *error = "cannot read " + Utf8Name(path) + ": " + code.message();
      return false;
    }
  }
  out->entries.push_back(std::move(entry));
  out->paths.push_back(path);
  return true;
}

// Fed by symlink_status, so a link reports as a link rather than as what it points to; types
// without a kind of their own become kOther.
SkippedKind KindOf(const fs::file_status& status) {
  switch (status.type()) {
    case fs::file_type::symlink: return SkippedKind::kSymbolicLink;
    case fs::file_type::socket: return SkippedKind::kSocket;
    case fs::file_type::fifo: return SkippedKind::kNamedPipe;
    case fs::file_type::block: return SkippedKind::kBlockDevice;
    case fs::file_type::character: return SkippedKind::kCharacterDevice;
    default: return SkippedKind::kOther;
  }
}

bool Walk(const fs::path& root, const fs::path& base, const std::string& input,
          Collected* out, std::vector<SkippedItem>* skipped, std::string* error) {
  std::error_code code;
  // The default options do not descend through directory links, and links are classified by
  // symlink_status below, so no link leads the walk outside root.
  fs::recursive_directory_iterator it(root, code);
  if (code) {
    *error = "cannot list " + input + ": " + code.message();
    return false;
  }
  fs::path last = root;  // the item before a failing step: the folder entered
  for (; it != fs::recursive_directory_iterator(); it.increment(code)) {
    const fs::path& path = it->path();
    last = path;
    std::error_code status_code;
    fs::file_status status = fs::symlink_status(path, status_code);
    // An item whose status cannot be read is reported as skipped rather than failing the whole
    // walk.
    if (status_code) {
      skipped->push_back({path, SkippedKind::kUnreadable});
      continue;
    }
    if (fs::is_directory(status)) {
      if (!Add(path, base, true, out, error)) return false;
    } else if (fs::is_regular_file(status)) {
      if (!Add(path, base, false, out, error)) return false;
    } else {
      skipped->push_back({path, KindOf(status)});
    }
  }
  // A folder that cannot be listed in the middle of the walk (no read
  // permission, removed meanwhile) would silently lose its files from the
  // archive; refuse instead.
  if (code) {
    *error = "cannot list " + PathAsGiven(input, Utf8Name(last.lexically_relative(base))) + ": " +
             code.message();
    return false;
  }
  return true;
}

}  // namespace

bool CollectInput(const std::string& input, std::vector<Entry>* entries,
                  std::vector<fs::path>* paths, std::string* error,
                  std::vector<SkippedItem>* skipped) {
  std::error_code code;
  fs::path path = fs::absolute(PathFromUtf8(input), code);
  if (code) {
    *error = "cannot find " + input;
    return false;
  }
  // lexically_normal turns a trailing "." or separator into an empty filename, e.g. "/w/d/."
  // becomes "/w/d/"; the loop then trims it to "/w/d", named "d". A root such as "/" has no
  // relative part, so the loop stops and it is refused below.
  path = path.lexically_normal();
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  if (!path.has_filename()) {
    *error = "cannot archive " + input + " (give a file or a folder)";
    return false;
  }
  // fs::status follows links, so an input that is itself a link is archived as what it points to,
  // under the link's own name.
  fs::file_status status = fs::status(path, code);
  if (code || !fs::exists(status)) {
    *error = "cannot find " + input;
    return false;
  }

  const fs::path base = path.parent_path();
  Collected collected;
  std::vector<SkippedItem> skipped_here;
  if (fs::is_regular_file(status)) {
    if (!Add(path, base, false, &collected, error)) return false;
  } else if (fs::is_directory(status)) {
    if (!Add(path, base, true, &collected, error)) return false;
    if (!Walk(path, base, input, &collected, &skipped_here, error)) return false;
  } else {
    *error = input + " is neither a file nor a folder";
    return false;
  }

  // Sorting indices rather than entries lets paths be moved out in the same order, keeping index i
  // paired.
  std::vector<size_t> order(collected.entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // std::string compares as unsigned bytes: plain byte order of UTF-8.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return collected.entries[a].name < collected.entries[b].name;
  });
  entries->clear();
  paths->clear();
  entries->reserve(order.size());
  paths->reserve(order.size());
  for (size_t i : order) {
    entries->push_back(std::move(collected.entries[i]));
    paths->push_back(std::move(collected.paths[i]));
  }
  // Sorting by path keeps the report independent of the directory listing order.
  if (skipped != nullptr) {
    std::sort(skipped_here.begin(), skipped_here.end(),
              [](const SkippedItem& a, const SkippedItem& b) { return a.path < b.path; });
    *skipped = std::move(skipped_here);
  }
  return true;
}

// For input "./in//" and name "in/a.txt": given becomes "./in" (one character is always kept, so
// "/" stays "/"), the slash is at 2, and the result is "./in/a.txt". A name without a slash is the
// input itself, returned as given.
std::string PathAsGiven(const std::string& input, const std::string& name) {
  // Every entry name starts with the input's own name (see CollectInput);
  // the rest of it lies under the input.
  std::string given = input;
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  const size_t slash = name.find('/');
  return slash == std::string::npos ? given : given + name.substr(slash);
}

const char* SkippedKindName(SkippedKind kind, bool plural) {
  switch (kind) {
    case SkippedKind::kSymbolicLink: return plural ? "symbolic links" : "symbolic link";
    case SkippedKind::kSocket: return plural ? "sockets" : "socket";
    case SkippedKind::kNamedPipe: return plural ? "named pipes" : "named pipe";
    case SkippedKind::kBlockDevice: return plural ? "block devices" : "block device";
    case SkippedKind::kCharacterDevice: return plural ? "character devices" : "character device";
    case SkippedKind::kUnreadable: return plural ? "unreadable items" : "unreadable item";
    case SkippedKind::kOther: break;
  }
  return plural ? "items of another kind" : "item of another kind";
}

std::string SkippedSummary(const std::vector<SkippedItem>& skipped) {
  if (skipped.empty()) return {};
  // A fixed order, unreadable items last, so the text does not depend on the order of skipped. Two
  // sockets and one link give "skipped 1 symbolic link, 2 sockets".
  constexpr SkippedKind kOrder[] = {SkippedKind::kSymbolicLink,    SkippedKind::kSocket,
                                    SkippedKind::kNamedPipe,       SkippedKind::kBlockDevice,
                                    SkippedKind::kCharacterDevice, SkippedKind::kOther,
                                    SkippedKind::kUnreadable};
  std::string text = "skipped";
  const char* separator = " ";
  for (SkippedKind kind : kOrder) {
    size_t count = static_cast<size_t>(std::count_if(
        skipped.begin(), skipped.end(), [&](const SkippedItem& s) { return s.kind == kind; }));
    if (count == 0) continue;
    text += separator + std::to_string(count) + " " + SkippedKindName(kind, count != 1);
    separator = ", ";
  }
  return text;
}

// stat follows links on both sides, and equal device and inode numbers identify the same file
// through any spelling or hard link. Paths that fail stat are passed over; the first match in the
// scan wins.
long InputNamedBy(const std::string& target, const std::vector<fs::path>& paths) {
  struct stat wanted;
  if (::stat(PathFromUtf8(target).c_str(), &wanted) != 0) return -1;
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat status;
    if (::stat(paths[i].c_str(), &status) == 0 && status.st_dev == wanted.st_dev &&
        status.st_ino == wanted.st_ino) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

}  // namespace vorn
