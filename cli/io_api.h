// What the commands use of the disk layer (io/), and a few small questions
// about paths that several commands ask.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "io/archive_files.h"
#include "io/collect_input.h"
#include "io/disk_reader.h"
#include "io/disk_writer.h"
#include "io/foreign.h"
#include "io/paths.h"
#include "io/stop_signals.h"

namespace vorn::cli {

// Whether anything exists under the UTF-8 name: a file, a folder, a link
// (even a dangling one) or another kind of entry. Unreadable counts as not.
inline bool PathExists(const std::string& name) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(PathFromUtf8(name), error);
  return !error && std::filesystem::exists(status);
}

// The size of a file, 0 when it cannot be read.
inline unsigned long long FileSizeOr0(const std::string& name) {
  std::error_code error;
  auto size = std::filesystem::file_size(PathFromUtf8(name), error);
  return error ? 0 : static_cast<unsigned long long>(size);
}

inline bool SinkIsOpen(const FileArchiveSink& sink) { return sink.file.IsOpen(); }
inline bool SourceIsOpen(const FileArchiveSource& source) { return source.file.IsOpen(); }

}  // namespace vorn::cli
