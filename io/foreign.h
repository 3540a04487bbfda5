// Foreign archives (zip, 7z, rar, tar, cpio, cab, iso9660, lha, ar, and
// single files compressed with gzip, bzip2, xz, lzma, lzip, zstd or
// compress), read through libarchive and turned into the system's terms:
// entries, and members written into any EntryWriter.
//
// Which members are taken: folders (repeated folders merge), regular files
// and hard links to files taken earlier. Skipped, with a line in the
// report that says why: members without a name (shown as "(no name)"),
// unsafe names, symbolic links, special files, hard
// links to anything not taken, and names that cannot all exist here at once
// (a file that is also the folder of another member, a file of a folder's
// name, a name part longer than 255 bytes). Member names are made relative
// and safe before use; a single compressed file is named after the archive
// itself.
//
// Repeated names follow tar's rule: when a later file (or hard link) has the
// name of an earlier one, as `tar rf` leaves it, the later one is taken and
// the earlier one is left out (counted in ForeignReport::replaced). The
// entry keeps the earlier one's place in the list.
//
// Names in the archive's own character set: where libarchive knows it (a
// zip's UTF-8 flag or Unicode path field, pax's hdrcharset, the Unicode
// names of 7z, rar, Joliet and the like) the name is taken in UTF-8 from
// libarchive. A name that is still not valid UTF-8 (a legacy code page such
// as cp866, cp932, koi8-r or euc-jp, which the archive does not declare) is
// made valid by one fixed rule: every byte of 0x80 or above, every '%' and
// every '\' becomes '%' and two upper-case hex digits (koi8-r "\xF0\xF2"
// gives "%F0%F2", "50%\xE9" gives "50%25%E9"). In such a name '\' is thus
// no folder separator: there it is mostly the second byte of a double-byte
// character (cp932's 0x95 0x5C), while '/' still separates. Names that were
// valid UTF-8 are left as they are. Distinct raw names give distinct
// results, except that an escaped name may equal a name that was UTF-8 from
// the start; the later of two such members is then skipped, never merged.
// Skip lines and messages show names in the same form, so they never carry
// invalid UTF-8.
//
// Extraction (ReadForeign) reads the headers once to settle which member
// each name takes, then reads the archive again for the data.
//
// A member comes out whole or the extraction fails. Its data must reach its
// stated size; where it ends before, the rest is taken only where the
// format declares it a hole: past the last data range of a sparse tar
// member, or the zero blocks that end a zisofs file in ISO 9660. Holes,
// these and those between a sparse member's data ranges, reach the writer
// as EntryWriter::WriteZeros. Any other short member fails with "NAME: data
// ends after X of Y bytes" (a rar member that goes on in a volume not
// given, for one). Listing reads no data, so it shows the stated sizes.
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
                        // single compressed file, "archive" when libarchive
                        // names none; set whenever a header was read
  std::string filters;  // compression filters joined with "+"; "" for none
  u64 files = 0;        // regular files and hard links taken
  u64 folders = 0;      // folders taken
  u64 bytes = 0;        // bytes of the files and hard links taken
  u64 replaced = 0;     // earlier members left out for a later one of their name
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
