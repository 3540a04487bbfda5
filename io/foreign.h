// Foreign archives (zip, 7z, rar, tar, cpio, cab, iso9660, lha, ar, and
// single files compressed with gzip, bzip2, xz, lzma, lzip, zstd or
// compress), read through libarchive and turned into the system's terms:
// entries, and members written into any EntryWriter.
//
// Which members are taken: folders (repeated folders merge), regular files
// and hard links to files taken earlier. Skipped, with a line in the
// report: unsafe names, repeated names, symbolic links, special files, hard
// links to anything not taken. Member names are made relative and safe
// before use; a single compressed file is named after the archive itself.
//
// Decompression bombs: a member never yields more bytes than its stated
// size where the archive states one (the member fails instead), and a
// retrying header read gives up after a few attempts.
//
// REQUIRES: the process runs with a UTF-8 LC_CTYPE (setlocale(LC_CTYPE,
// "C.UTF-8")), or libarchive cannot give UTF-8 names.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "base/interfaces.h"
#include "base/records.h"

namespace vorn {

// What a foreign archive held, for the front-end's summary.
struct ForeignReport {
  std::string format;   // libarchive's format name, "compressed file" for a
                        // single compressed file; empty without regular files
  std::string filters;  // compression filters joined with "+"; "" for none
  u64 files = 0;        // regular files and hard links taken
  u64 folders = 0;      // folders taken
  u64 bytes = 0;        // bytes of the files and hard links taken
  std::vector<std::string> skipped;  // raw name + reason, in archive order
};

// True when `path` (UTF-8) opens as an archive or as a compressed single
// file and a first header can be read; a plain uncompressed file is none.
bool IsForeignArchive(const std::string& path);

// Extracts every member taken into `writer`, fills *entries (one per member
// taken, in archive order) and *report. `cancel` may be null. On failure,
// false with *error set; *entries and *report hold what was taken so far,
// and what the writer had not committed is aborted.
bool ReadForeign(const std::string& path, EntryWriter& writer, std::vector<Entry>* entries,
                 ForeignReport* report, std::string* error,
                 const std::atomic<bool>* cancel);

// The same walk over headers only: no member data is read; sizes are the
// stated ones (0 where none is stated).
bool ListForeign(const std::string& path, std::vector<Entry>* entries, ForeignReport* report,
                 std::string* error, const std::atomic<bool>* cancel);

// Where converting `path` puts the archive: beside it, its compression
// suffix and archive extension removed, ".qel" added (photos.tar.gz gives
// photos.qel, notes.txt.gz gives notes.txt.qel).
std::string ConvertedArchivePath(const std::string& path);

}  // namespace vorn
