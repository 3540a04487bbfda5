// A temporary folder for tests, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/records.h"
#include "io/file.h"

namespace vorn {

// Creates a unique folder under the system temporary directory and removes it, with everything
// inside, on destruction.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-io-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code error;
    // Tests may leave read-only folders behind; give them back first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      // Symlinks are skipped so that no permission outside the tree is changed.
      if (it->is_directory(error) && !it->is_symlink(error)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, error);
      }
    }
    // Every step reports into error, so the destructor never throws.
    std::filesystem::remove_all(path_, error);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes the string's bytes unchanged, with no newline added.
inline bool WriteText(const std::filesystem::path& path, const std::string& text) {
  return WriteWholeFile(path, reinterpret_cast<const u8*>(text.data()), text.size());
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::error_code error;
  u64 size = std::filesystem::file_size(path, error);
  // The marker text makes a test's comparison show why the content is absent.
  if (error) return "<missing>";
  std::string text(size, '\0');
  if (!ReadFileRange(path, 0, reinterpret_cast<u8*>(text.data()), size)) return "<unreadable>";
  return text;
}

}  // namespace vorn
