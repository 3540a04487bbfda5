// TEMPORARY: declarations of the disk layer until io/ lands; replaced by
// its headers at merge.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/interfaces.h"
#include "engine/records.h"

namespace vorn {

// Filled by ReadForeign and ListForeign. Callers print the counts in summaries and list skipped
// names on standard error.
struct ForeignReport {
  std::string format;
  std::string filters;
  u64 files = 0;
  u64 folders = 0;
  u64 bytes = 0;
  std::vector<std::string> skipped;
};

bool IsForeignArchive(const std::string& path);
// The result is false on failure, with the reason in error. The cancel flag is the one main takes
// from the stop signals.
bool ReadForeign(const std::string& path, EntryWriter& writer, std::vector<Entry>* entries,
                 ForeignReport* report, std::string* error, const std::atomic<bool>* cancel);
bool ListForeign(const std::string& path, std::vector<Entry>* entries, ForeignReport* report,
                 std::string* error, const std::atomic<bool>* cancel);
// The native archive name beside the input that convert writes to.
std::string ConvertedArchivePath(const std::string& path);
bool CollectInput(const std::string& input, std::vector<Entry>* entries,
                  std::vector<std::filesystem::path>* paths, std::string* error);

// Close always reports success, and cfile starts null.
struct PendingFile {
  bool Close() { return true; }
  std::FILE* cfile = nullptr;
};

// Read fills destination with n bytes at offset of the member numbered index, as Compress asks for
// them.
class DiskReader : public EntryReader {
 public:
  explicit DiskReader(const std::vector<std::filesystem::path>& paths);
  bool Read(u64 index, u64 offset, u8* destination, u64 n) override;
};

class DiskWriter : public EntryWriter {
 public:
  // replace corresponds to the -f flag, allowing existing files to be overwritten.
  DiskWriter(const std::string& destination, bool replace);
  bool Directory(const Entry&, std::string*) override;
  bool Open(u64, const Entry&, std::string*) override;
  bool Write(u64, const u8*, u64, std::string*) override;
  bool Close(u64, std::string*) override;
  bool Commit(u64, std::string*) override;
  void Abort(u64) override;
};

class FileArchiveSource : public ArchiveSource {
 public:
  explicit FileArchiveSource(const std::string& path);
  u64 Size() override;
  bool ReadAt(u64, u8*, u64) override;
  // Callers test whether this file is open before using the source.
  PendingFile file;
};

class FileArchiveSink : public ArchiveSink {
 public:
  explicit FileArchiveSink(const std::string& path);
  bool Write(const u8*, u64) override;
  u64 Tell() override;
  // WriteAt overwrites bytes already written at a given offset, and Truncate cuts the output back
  // to a length.
  bool WriteAt(u64, const u8*, u64) override;
  bool Truncate(u64) override;
  bool Commit();
  PendingFile file;
};

}  // namespace vorn
