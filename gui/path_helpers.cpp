/*
 * String and filesystem helpers for paths and the file picker. They split names and folders on
 * either slash, test for folders while swallowing filesystem errors, list a folder with folders
 * first sorted by case-folded name, match semicolon-separated patterns, and choose where a picker
 * starts.
 */
#include "gui/path_helpers.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "io/paths.h"

namespace vorn::gui {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case folding is ASCII only, so bytes outside A-Z, including UTF-8, must match exactly.
bool EndsWithFolded(const std::string& name, const std::string& tail) {
  if (tail.size() > name.size()) return false;
  const size_t start = name.size() - tail.size();
  for (size_t i = 0; i < tail.size(); ++i) {
    if (LowerAscii(name[start + i]) != LowerAscii(tail[i])) return false;
  }
  return true;
}

// Folders sort first. Then bytes are compared after folding, and a shorter prefix comes first.
// Names equal except for case fall back to plain byte order, so "B" comes before "b" and the order
// stays strict.
bool NameBefore(const FolderItem& a, const FolderItem& b) {
  if (a.folder != b.folder) return a.folder;
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(LowerAscii(a.name[i]));
    const unsigned char y = static_cast<unsigned char>(LowerAscii(b.name[i]));
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

}  // namespace

std::string FileName(const std::string& path) {
  std::string rest = path;
  while (!rest.empty() && IsSeparator(rest.back())) rest.pop_back();
  // Trailing separators were dropped first, so "/a/b/" gives "b" and a path of only slashes gives
  // "".
  const size_t slash = rest.find_last_of("/\\");
  return slash == std::string::npos ? rest : rest.substr(slash + 1);
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  // Keeps the trailing separator: "/a/b" gives "/a/".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

bool IsFolder(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  return std::filesystem::is_directory(PathFromUtf8(path), error);
}

bool ExistsAsNonFolder(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling link still counts as an existing
  // non-folder.
  const auto status = std::filesystem::symlink_status(PathFromUtf8(path), error);
  if (error || !std::filesystem::exists(status)) return false;
  if (std::filesystem::is_directory(status)) return false;
  // A link to a folder is a folder to the user.
  return !(std::filesystem::is_symlink(status) && IsFolder(path));
}

bool ListFolder(const std::string& folder, bool hidden, std::vector<FolderItem>* items,
                std::string* error) {
  std::error_code code;
  std::filesystem::directory_iterator it(PathFromUtf8(folder), code);
  if (code) {
    *error = "cannot list " + folder + ": " + code.message();
    return false;
  }
  std::vector<FolderItem> found;
  for (; it != std::filesystem::directory_iterator(); it.increment(code)) {
    if (code) break;
    FolderItem item;
    item.name = Utf8Name(it->path().filename());
    // Entries whose name converts to empty are dropped, and so are dot names unless hidden is set.
    if (item.name.empty() || (!hidden && item.name[0] == '.')) continue;
    std::error_code ignored;
    item.folder = it->is_directory(ignored);
    if (!item.folder) {
      const auto size = it->file_size(ignored);
      // A size that cannot be read shows as 0 instead of failing the listing.
      item.size = ignored ? 0 : size;
    }
    found.push_back(std::move(item));
  }
  // An error partway through fails the whole call. *items is replaced only on success.
  if (code) {
    *error = "cannot list " + folder + ": " + code.message();
    return false;
  }
  std::sort(found.begin(), found.end(), NameBefore);
  *items = std::move(found);
  return true;
}

bool MatchesPatterns(const std::string& name, const std::string& patterns) {
  size_t start = 0;
  // The <= lets a trailing empty pattern be tried, and an empty pattern matches nothing. For
  // example, "*.QEL" matches "a.qel" through folding, and "*" alone matches anything.
  while (start <= patterns.size()) {
    size_t end = patterns.find(';', start);
    if (end == std::string::npos) end = patterns.size();
    const std::string pattern = patterns.substr(start, end - start);
    if (pattern == "*" || pattern == "*.*") return true;
    if (pattern.size() > 1 && pattern[0] == '*' && EndsWithFolded(name, pattern.substr(1))) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string ParentFolder(const std::string& folder) {
  std::string rest = folder;
  while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
  const size_t slash = rest.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return rest.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(PathFromUtf8(path.empty() ? "." : path), error);
  // On error the path is returned unchanged, not normalised.
  if (error) return path;
  return Utf8Name(absolute.lexically_normal());
}

std::string PickerStartFolder(const std::string& wanted, const std::string& last_used,
                              const std::string& home) {
  // The first candidate that exists as a folder wins, and "." is used when none does.
  for (const std::string* folder : {&wanted, &last_used, &home}) {
    if (!folder->empty() && IsFolder(*folder)) return *folder;
  }
  return ".";
}

}  // namespace vorn::gui
