// The tcm stand-alone archive: its format, and packing, listing and
// extracting folders through it.
//
// Layout (all in order, nothing after the last block record):
//   "TCMARCHIVE", major u16 BE (0), minor u16 BE (87)
//   LEB128 byte count of the metadata, the metadata coded by the
//   metadata coder, LEB128 1234 (D2 09)
//   per solid block: 10 bytes holding the LEB128 count of filtered bytes
//   (zero-padded), then the block coder's output.
// Metadata: LEB128 block count (< 1,000,000); per block the tcm block
// header (header.h), LEB128 segment count (< 10,000,000) and per segment
// file index, base offset, range count (1 to 9,999,999), all lengths,
// then all offset gaps; then the file list (file_list.h); then the LEB128
// integrity hash (read when the minor version is above 84 and bytes
// remain). The hash is FNV-1a-64 over the FNV-1a-64 of each regular
// file's bytes, least significant byte first; 0 records no hash.
//
// Failures: every operation throws tcm::Failure with a short lower-case
// message naming the file or what broke; the Run* drivers below catch it
// (and std::bad_alloc) and answer false with the message.
//
// Extraction is safe by construction: every stored name is checked
// (relative, no "." or ".." parts, no empty parts, no control bytes, no
// backslash); files are decoded into a staging folder inside the
// destination, checked against the integrity hash, and only then moved
// into place, never through a symbolic link; on any failure the staging
// folder and whatever this extraction created are removed.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "codecs/tcm/dormant/archive/file_list.h"
#include "codecs/tcm/dormant/archive/file_streams.h"
#include "codecs/tcm/header.h"

namespace tcm {

inline constexpr char kArchiveMagic[] = "TCMARCHIVE";
inline constexpr u16 kArchiveMajor = 0;
inline constexpr u16 kArchiveMinor = 87;
inline constexpr u64 kFnvBasis = 0xcbf29ce484222325ull;

struct ArchiveHeader {
  u8 magic_[10] = {'T', 'C', 'M', 'A', 'R', 'C', 'H', 'I', 'V', 'E'};
  u16 major_ = kArchiveMajor;
  u16 minor_ = kArchiveMinor;

  void Write(Stream* s) const;
  // Fails when the stream ends within the 14 bytes.
  void Read(Stream* s);
  bool IsArchive() const;
  bool IsSameVersion() const { return major_ == kArchiveMajor && minor_ == kArchiveMinor; }
};

struct SolidBlock {
  explicit SolidBlock(const Algorithm& a) : algorithm_(a) {}
  Algorithm algorithm_;
  std::vector<FileSegments> segments_;
  u64 total_size_ = 0;

  void Write(Stream* s) const;
  // Replaces the block by the entry read from s; totals recomputed.
  void Read(Stream* s);
};

std::string ProfileName(int profile);
std::string CompLevelName(int level);
// FNV-1a-64 of a file's bytes; 0 when it does not open.
u64 HashFile(const std::string& path);

// Makes the coder of the metadata section. The format's coder is the
// 6-input context-mixing model (memory level 6, LZP, text profile); it is
// null while the models are not in the build. Tests and tools without the
// models may pass Store, which writes an archive only they can read.
using MetadataCoderFactory = std::function<std::unique_ptr<Compressor>()>;
std::unique_ptr<Compressor> CreateMetaDataCompressor();

// What a verification found; all zero and true when the files on disk
// hold exactly what the archive holds.
struct VerifyReport {
  u64 differences = 0;   // bytes that differ, or that the files lack
  u64 missed_bytes = 0;  // bytes of the archive no file was compared with
  bool integrity_ok = true;
};

class Archive {
 public:
  // Writing: copies the options and writes the header at the stream's
  // position.
  Archive(Stream* stream, const CompressionOptions& options,
          MetadataCoderFactory metadata = CreateMetaDataCompressor);
  // Reading: reads the header (not checked; see header()).
  explicit Archive(Stream* stream, MetadataCoderFactory metadata = CreateMetaDataCompressor);

  // Where progress lines and warnings go (default: nowhere).
  void set_output(std::ostream* out, std::ostream* err) {
    out_ = out;
    err_ = err;
  }
  const ArchiveHeader& header() const { return header_; }
  const FileList& files() const { return files_; }
  const std::vector<std::unique_ptr<SolidBlock>>& blocks() const { return blocks_; }
  u64 hash() const { return hash_; }

  // Packs the inputs (files and folders, names relative to the working
  // folder or absolute) into the stream; returns the bytes coded.
  u64 compress(const std::vector<FileInfo>& inputs);
  // Loads the metadata once; the stream then stands at the first block.
  void readBlocks();
  // The entries (attribute letters, name), the non-empty blocks and the
  // totals, one line each.
  void list(std::ostream& out);
  // Extracts every entry under the folder `destination` (created when
  // missing), which must then hold no entry that is a link. An archive of
  // one entry given a `single_name` writes that entry at single_name
  // instead (a path of the caller's, relative to the working folder or
  // absolute); with more entries single_name is ignored.
  void decompress(const std::string& destination, const std::string& single_name = "");
  // Decodes every block and compares it with the files already under
  // `folder` instead of writing them. Reports the first difference, files
  // given more bytes than they hold or fewer, the count of differing bytes
  // and the integrity check, as lines, and returns the counts. Refuses the
  // same stored names as decompress.
  VerifyReport verify(const std::string& folder);

 private:
  void CheckNames() const;
  // Decodes every block in table order into the stream make_output gives
  // for it; `after` runs on that stream once the block is complete.
  void DecodeBlocks(
      const std::function<std::unique_ptr<FileSegmentStream>(SolidBlock&)>& make_output,
      const std::function<void(FileSegmentStream&)>& after);
  void writeBlocks();
  std::unique_ptr<Compressor> MakeMetadataCoder() const;
  std::ostream& out() const;
  std::ostream& err() const;

  Stream* stream_;
  ArchiveHeader header_;
  CompressionOptions options_;
  MetadataCoderFactory metadata_;
  FileList files_;
  std::vector<std::unique_ptr<SolidBlock>> blocks_;
  u64 hash_ = 0;
  bool loaded_ = false;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

// The integrity hash of a list (FNV-1a-64 of the per-file hashes of its
// regular files, in order), each file found at path_of(index).
u64 IntegrityHash(const FileList& files, const std::function<std::string(u64)>& path_of);

// Why a stored name may not be extracted ("" when it may).
std::string UnsafeNameReason(const std::string& name);

// A Stream over a file on disk for the archive itself: read, or written
// with the seeks compression needs.
bool OpenArchiveFile(File* file, const std::string& path, bool write, std::string* error);

// Non-throwing drivers: false plus a short message on failure. The
// archive file is written to `<path>.partial` and renamed on success.
bool RunCompress(const std::string& archive_path, const std::vector<std::string>& inputs,
                 const CompressionOptions& options, const MetadataCoderFactory& metadata,
                 std::ostream* out, std::string* error);
bool RunList(const std::string& archive_path, const MetadataCoderFactory& metadata,
             std::ostream& out, std::string* error);
bool RunExtract(const std::string& archive_path, const std::string& destination,
                const MetadataCoderFactory& metadata, std::ostream* out, std::string* error,
                const std::string& single_name = "");

// False with a message when the files under `folder` differ from the
// archive's ("<n> bytes differ", "<n> bytes not compared", "integrity
// check failed"); the lines of Archive::verify go to `out`.
bool RunVerify(const std::string& archive_path, const std::string& folder,
               const MetadataCoderFactory& metadata, std::ostream* out, std::string* error);

}  // namespace tcm
