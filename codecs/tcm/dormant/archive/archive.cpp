/*
 * Writes and reads tcm archives. compress enumerates and sorts the inputs, hashes their contents,
 * cuts every file into profile stretches with the Analyzer and gathers each profile's stretches
 * into one SolidBlock. writeBlocks then stores the compressed metadata (block table, file list,
 * hash), and each block follows with a reserved length slot and its coded bytes. On reading,
 * readBlocks loads and checks the metadata once. DecodeBlocks then decodes the blocks in table
 * order, either into a staging folder for extraction or against an existing folder for
 * verification. The Run functions wrap these steps and turn exceptions into error strings.
 */
#include "codecs/tcm/dormant/archive/archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <new>
#include <sstream>

#include "codecs/tcm/dormant/archive/analyzer.h"
#include "codecs/tcm/dormant/archive/filter_harness.h"
#include "codecs/tcm/dormant/archive/progress.h"
#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/dict_filter.h"
#include "codecs/tcm/filter.h"
#include "codecs/tcm/line_wrap_filter.h"
#include "codecs/tcm/tcm_utilities.h"

namespace tcm {

namespace fs = std::filesystem;

namespace {

// These are upper bounds for counts read from metadata, so a damaged count throws instead of
// driving a huge loop.
constexpr u64 kMaxBlocks = 999999;
constexpr u64 kMaxSegments = 9999999;
constexpr u64 kMaxRanges = 9999999;
// Written after the coded metadata and compared on read.
constexpr u64 kCheckValue = 1234;
// One candidate block per profile value 0 to 5; blocks left without bytes are dropped later.
constexpr int kProfiles = 6;
// The most memory a block's model may take; a damaged header cannot ask
// for more.
constexpr u64 kModelMemoryLimit = u64{6} << 30;

// Discards everything; used when no output stream is given.
std::ostream& NullStream() {
  // A stream without a buffer sits in a failed state and ignores all output.
  static std::ostream null(nullptr);
  return null;
}

// A seekable in-memory stream over bytes it owns, for the metadata.
class MemoryReader final : public ReadStream {
 public:
  // Holds a reference, so the vector must outlive the reader. get returns -1 past the end.
  explicit MemoryReader(const std::vector<u8>& bytes) : bytes_(bytes) {}
  u64 tell() const override { return pos_; }
  int get() override { return pos_ < bytes_.size() ? bytes_[pos_++] : -1; }
  bool AtEnd() const { return pos_ >= bytes_.size(); }

 private:
  const std::vector<u8>& bytes_;
  size_t pos_ = 0;
};

// Counts what the block coder delivers; the decoder may not give more
// than the record says.
class LimitWriter final : public WriteStream {
 public:
  LimitWriter(Stream* target, u64 limit) : target_(target), limit_(limit) {}
  u64 tell() const override { return count_; }
  void put(int c) override {
    const u8 b = static_cast<u8>(c);
    write(&b, 1);
  }
  // The check runs before writing, so count_ never passes limit_ and limit_ - count_ cannot wrap.
  void write(const u8* src, u64 n) override {
    if (n > limit_ - count_) throw Failure("block decodes to more bytes than recorded");
    target_->write(src, n);
    count_ += n;
  }

 private:
  Stream* target_;
  u64 limit_;
  u64 count_ = 0;
};

// One FNV-1a pass: xor each byte in, then multiply by the 64-bit FNV prime. h is the running
// value, so calls chain over pieces.
u64 Fnv(u64 h, const u8* p, u64 n) {
  for (u64 i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

std::string Hex(u64 v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

// The sort form of an extension: source kinds sort as one, and already
// compressed kinds after every plain extension.
std::string SmartExt(const std::string& ext) {
  // Headers and sources share the key "c", so a.h and a.cpp sort next to each other.
  if (ext == "h" || ext == "hpp" || ext == "inl" || ext == "cpp") return "c";
  if (ext == "jpg" || ext == "zip" || ext == "7z" || ext == "apk" || ext == "mp3" ||
      ext == "gif" || ext == "png") {
    return "\xEF\xBF\xBD" + ext;
  }
  return ext;
}

// Compares as unsigned bytes, so SmartExt's high-byte prefix sorts after ASCII whatever the
// signedness of char.
bool ByteLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y) { return static_cast<u8>(x) < static_cast<u8>(y); });
}

bool CompareFileInfoName(const FileInfo& a, const FileInfo& b) {
  // Folders come first, ordered by full path. Files are ordered by sort extension, then leaf name,
  // then whole name as a tie-break.
  if (a.IsDirectory() != b.IsDirectory()) return a.IsDirectory();
  if (a.IsDirectory()) return ByteLess(a.FullPath(), b.FullPath());
  const std::string ea = SmartExt(GetExt(a.name())), eb = SmartExt(GetExt(b.name()));
  if (ea != eb) return ByteLess(ea, eb);
  const std::string na = GetFileName(a.name()).second, nb = GetFileName(b.name()).second;
  if (na != nb) return ByteLess(na, nb);
  return ByteLess(a.name(), b.name());
}

// std::clock measures processor time, not wall time.
double Seconds(std::clock_t start) {
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// The same split as the line-wrap filter of the block header's factory.
constexpr u64 kLineWrapSegmentBytes = 33554432;

// The filter stage for encoding a block. The word dictionary's encoding
// side takes its words from the dictionary built over the counts of the
// analyzer.
std::unique_ptr<Filter> CreateEncodingFilter(Algorithm& algorithm, Stream* stream,
                                             const FilterContext& context,
                                             const WordDictionary& words) {
  // Only the word-dictionary filter is built here, because it takes the analyzer's words rather
  // than choosing its own.
  if (algorithm.filter() != kFilterWordDictionary) return algorithm.createFilter(stream, context);
  std::unique_ptr<Filter> wrap;
  Stream* current = stream;
  // The line-wrap filter reads the segment stream and the dictionary filter reads through it;
  // FilterStack keeps both alive.
  if (algorithm.line_wrap()) {
    // The unlimited form uses ~0 as the segment size; otherwise segments are 33554432 bytes (32
    // MiB).
    wrap = std::make_unique<LineWrapFilter>(
        stream, algorithm.line_wrap_unlimited() ? ~u64{0} : kLineWrapSegmentBytes, context.notes);
    current = wrap.get();
  }
  std::unique_ptr<Filter> dict = DictFilter::ForEncoding(current, words.words, words.ones,
                                                         words.twos, words.threes, context.notes);
  if (wrap) return std::make_unique<FilterStack>(std::move(wrap), std::move(dict));
  return dict;
}

}  // namespace

// Writes the magic, then major and minor as two bytes each, high byte first; Read mirrors this.
void ArchiveHeader::Write(Stream* s) const {
  s->write(magic_, sizeof magic_);
  s->put(major_ >> 8);
  s->put(major_ & 0xFF);
  s->put(minor_ >> 8);
  s->put(minor_ & 0xFF);
}

void ArchiveHeader::Read(Stream* s) {
  if (s->read(magic_, sizeof magic_) != sizeof magic_) throw Failure("truncated archive header");
  int b[4];
  for (int& x : b) {
    x = s->get();
    if (x < 0) throw Failure("truncated archive header");
  }
  // For example, bytes 0x00 0x55 give 85.
  major_ = static_cast<u16>(b[0] * 256 + b[1]);
  minor_ = static_cast<u16>(b[2] * 256 + b[3]);
}

// Compares the first 10 bytes of the magic.
bool ArchiveHeader::IsArchive() const { return std::memcmp(magic_, kArchiveMagic, 10) == 0; }

// Per segment it writes the file index, base offset and range count, then every range length, then
// each range's gap from the end of the previous range. Ranges {0,100} and {300,50} store lengths
// 100, 50 and gaps 0, 200.
void SolidBlock::Write(Stream* s) const {
  algorithm_.write(s);
  WriteLeb(s, segments_.size());
  for (const FileSegments& seg : segments_) {
    // A segment without ranges would be refused by Read.
    TCM_CHECK(seg.ranges_.size());
    WriteLeb(s, seg.file_idx_);
    WriteLeb(s, seg.base_offset_);
    WriteLeb(s, seg.ranges_.size());
    for (const SegmentRange& r : seg.ranges_) WriteLeb(s, r.length_);
    u64 end = 0;
    for (const SegmentRange& r : seg.ranges_) {
      WriteLeb(s, r.offset_ - end);
      end = r.offset_ + r.length_;
    }
  }
}

// Mirrors Write, rebuilding offsets from the gaps and totals from the lengths. Every sum is
// checked against u64 overflow, including base offset plus range end.
void SolidBlock::Read(Stream* s) {
  algorithm_.read(s);
  const u64 num_segments = ReadLeb(s);
  if (num_segments > kMaxSegments) throw Failure("check failed num_segments < 10000000");
  segments_.clear();
  total_size_ = 0;
  for (u64 i = 0; i < num_segments; ++i) {
    FileSegments seg;
    seg.file_idx_ = ReadLeb(s);
    seg.base_offset_ = ReadLeb(s);
    const u64 num_ranges = ReadLeb(s);
    if (num_ranges > kMaxRanges) throw Failure("check failed num_ranges < 10000000");
    if (num_ranges == 0) throw Failure("segment without ranges");
    // Grown as read: a damaged count must not become an allocation.
    for (u64 k = 0; k < num_ranges; ++k) {
      SegmentRange& r = seg.ranges_.emplace_back();
      r.length_ = ReadLeb(s);
      if (r.length_ > ~u64{0} - seg.total_size_) throw Failure("segment size overflows");
      seg.total_size_ += r.length_;
    }
    u64 cursor = 0;
    for (SegmentRange& r : seg.ranges_) {
      const u64 gap = ReadLeb(s);
      if (gap > ~u64{0} - cursor || r.length_ > ~u64{0} - (cursor + gap) ||
          seg.base_offset_ > ~u64{0} - (cursor + gap + r.length_)) {
        throw Failure("segment range overflows");
      }
      r.offset_ = cursor + gap;
      cursor = r.offset_ + r.length_;
    }
    if (seg.total_size_ > ~u64{0} - total_size_) throw Failure("block size overflows");
    total_size_ += seg.total_size_;
    segments_.push_back(std::move(seg));
  }
}

// Only profiles 0 to 2 have names; the rest print "unknown".
std::string ProfileName(int profile) {
  switch (profile) {
    case 0: return "text";
    case 1: return "binary";
    case 2: return "wav16";
    default: return "unknown";
  }
}

std::string CompLevelName(int level) {
  static const char* kNames[] = {"store", "turbo", "fast", "mid", "high", "max", "simple"};
  // Levels 0 to 6 index the seven names.
  return level >= 0 && level <= 6 ? kNames[level] : "unknown";
}

u64 HashFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened hashes to 0 instead of failing.
  if (f == nullptr) return 0;
  std::vector<u8> buffer(65536);
  u64 h = kFnvBasis;
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) != 0;) h = Fnv(h, buffer.data(), n);
  std::fclose(f);
  return h;
}

// Folders are skipped. Each file's hash is fed as 8 little-endian bytes in list order, so file
// order and contents count but names do not.
u64 IntegrityHash(const FileList& files, const std::function<std::string(u64)>& path_of) {
  u64 h = kFnvBasis;
  for (u64 i = 0; i < files.size(); ++i) {
    if (files[i].IsDirectory()) continue;
    const u64 fh = HashFile(path_of(i));
    u8 le[8];
    for (int k = 0; k < 8; ++k) le[k] = static_cast<u8>(fh >> (8 * k));
    h = Fnv(h, le, 8);
  }
  return h;
}

// Uses fixed settings, none taken from CompressionOptions.
std::unique_ptr<Compressor> CreateMetaDataCompressor() {
  CmSettings settings;
  settings.inputs = 6;
  settings.mem_level = 6;
  settings.lzp = true;
  settings.profile = Profile::kText;
  settings.wmix = false;
  settings.wmix_entries = kDefaultWmixEntries;
  settings.memory_limit = kModelMemoryLimit;
  return MakeCmModel(settings);
}

// An empty result means the name is acceptable. Absolute names, control bytes, backslashes, and
// any empty, "." or ".." part are refused.
std::string UnsafeNameReason(const std::string& name) {
  if (name.empty()) return "empty name";
  if (name[0] == '/' || IsAbsolutePath(name)) return "absolute name";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "control byte in name";
    if (c == '\\') return "backslash in name";
  }
  size_t start = 0;
  // The <= makes the part after the last slash get checked too: "a/" yields an empty last part and
  // "a//b" an empty middle one.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty()) return "empty part in name";
    if (part == "." || part == "..") return "dot part in name";
    start = end + 1;
  }
  return "";
}

Archive::Archive(Stream* stream, const CompressionOptions& options, MetadataCoderFactory metadata)
    : stream_(stream), options_(options), metadata_(std::move(metadata)) {
  // The writing constructor emits the header at once, so everything compress writes follows it.
  header_.Write(stream_);
}

Archive::Archive(Stream* stream, MetadataCoderFactory metadata)
    : stream_(stream), metadata_(std::move(metadata)) {
  // The header is read here; callers check IsArchive before going on.
  header_.Read(stream_);
}

std::ostream& Archive::out() const { return out_ != nullptr ? *out_ : NullStream(); }
std::ostream& Archive::err() const { return err_ != nullptr ? *err_ : NullStream(); }

std::unique_ptr<Compressor> Archive::MakeMetadataCoder() const {
  // Throws if the factory is empty or returns null.
  std::unique_ptr<Compressor> coder = metadata_ ? metadata_() : nullptr;
  if (!coder) throw Failure("metadata coder not built");
  return coder;
}

u64 Archive::compress(const std::vector<FileInfo>& inputs) {
  blocks_.clear();
  std::clock_t start = std::clock();
  out() << "Enumerating files" << std::endl;
  // Prefixes split off absolute inputs; a list never moves its elements.
  std::vector<std::unique_ptr<std::string>> kept_prefixes;
  for (const FileInfo& input : inputs) {
    FileInfo f = input;
    std::string trimmed = f.name();
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    f.set_name(trimmed);
    // An absolute input is stored by its leaf name; its folder becomes the prefix that FullPath
    // uses to reach the file.
    if (IsAbsolutePath(f.name())) {
      auto [dir, leaf] = GetFileName(f.name());
      // FileInfo keeps only a pointer to the prefix, so each prefix string lives in its own
      // allocation that the vector's growth does not move.
      kept_prefixes.push_back(std::make_unique<std::string>(dir));
      f.set_prefix(kept_prefixes.back().get());
      f.set_name(leaf);
    }
    const std::string reason = UnsafeNameReason(f.name());
    if (!reason.empty()) throw Failure("cannot store " + input.name() + " (" + reason + ")");
    files_.push_back(f);
    if (f.IsDirectory()) {
      if (!files_.AddDirectoryRec(f.name(), f.prefix())) throw Failure("cannot list " + f.FullPath());
    }
  }
  // A name extraction would refuse (a backslash or control byte in a file
  // name found in a folder) is refused here, so that every archive made
  // extracts.
  for (const FileInfo& f : files_.entries()) {
    const std::string reason = UnsafeNameReason(f.name());
    if (!reason.empty()) throw Failure("cannot store " + f.FullPath() + " (" + reason + ")");
  }
  // A stable sort, so entries with equal keys keep their enumeration order.
  std::stable_sort(files_.entries().begin(), files_.entries().end(), CompareFileInfoName);
  out() << "Enumerating took " << Seconds(start) << "s" << std::endl;

  // The hash is taken from the source files before analysis; extraction and verification compare
  // against it.
  hash_ = IntegrityHash(files_, [&](u64 i) { return files_[i].FullPath(); });
  err() << "Integrity hash: " << Hex(hash_) << std::endl;

  for (int p = 0; p < kProfiles; ++p) {
    blocks_.push_back(std::make_unique<SolidBlock>(Algorithm(options_, static_cast<Profile>(p))));
  }

  Analyzer analyzer(WordCounter::kStoreBytes, out_, err_);
  start = std::clock();
  out() << "Analyzing " << files_.size() << " files" << std::endl;
  u64 stat_blocks[kProfiles] = {}, stat_bytes[kProfiles] = {};
  // Stopped before the summary, which goes to the same stream.
  auto analysis_progress = std::make_unique<AnalyzerProgressThread>(out_);
  for (u64 i = 0; i < files_.size(); ++i) {
    const FileInfo& f = files_[i];
    if (f.IsDirectory()) continue;
    File file;
    const int e = file.open(f.FullPath(), File::kRead);
    // Stored as empty, the file would come back wrong; refuse instead.
    if (e != 0) throw Failure("cannot open " + f.FullPath() + " (" + ErrorText(e) + ")");
    {
      // The progress thread reads these fields, so they change only under its mutex.
      std::lock_guard<std::mutex> lock(analysis_progress->mutex());
      analysis_progress->file_stream_ = &file;
    }
    analyzer.analyze(&file);
    // An empty file gets one zero-length binary stretch, so it still owns a segment. If every file
    // is empty, that block's size stays 0, it is dropped below, and extraction creates such files
    // empty.
    if (analyzer.detected_blocks_.empty()) analyzer.detected_blocks_.push_back({Profile::kBinary, 0});
    for (auto& block : blocks_) {
      FileSegments seg;
      seg.file_idx_ = i;
      // cursor is each stretch's offset within the file. Stretches text 100, binary 50, text 30
      // give the text block ranges {0,100} and {150,30}.
      u64 cursor = 0;
      for (const DetectedBlock& d : analyzer.detected_blocks_) {
        if (d.profile == block->algorithm_.profile()) {
          seg.ranges_.push_back({cursor, d.length});
          seg.total_size_ += d.length;
        }
        cursor += d.length;
      }
      if (!seg.ranges_.empty()) {
        block->total_size_ += seg.total_size_;
        block->segments_.push_back(std::move(seg));
      }
    }
    for (const DetectedBlock& d : analyzer.detected_blocks_) {
      const int p = static_cast<int>(d.profile);
      if (p >= 0 && p < kProfiles) {
        ++stat_blocks[p];
        stat_bytes[p] += d.length;
      }
    }
    {
      std::lock_guard<std::mutex> lock(analysis_progress->mutex());
      analysis_progress->file_stream_ = nullptr;
      for (const DetectedBlock& d : analyzer.detected_blocks_) analysis_progress->done_bytes_ += d.length;
      ++analysis_progress->done_files_;
    }
    analyzer.detected_blocks_.clear();
  }
  analysis_progress.reset();
  out() << std::endl;
  for (int p = 0; p < kProfiles; ++p) {
    if (stat_bytes[p] != 0) {
      out() << ProfileName(p) << " : " << stat_blocks[p] << "(" << PrettySize(stat_bytes[p]) << ")"
            << std::endl;
    }
  }
  out() << "Analyzing took " << Seconds(start) << "s" << std::endl << std::endl;

  // Blocks without bytes are dropped, and the rest go largest first; the stable sort keeps profile
  // order among equal sizes.
  std::erase_if(blocks_, [](const auto& b) { return b->total_size_ == 0; });
  std::stable_sort(blocks_.begin(), blocks_.end(),
                   [](const auto& a, const auto& b) { return a->total_size_ > b->total_size_; });
  for (auto& b : blocks_) {
    const int type = b->algorithm_.algorithm_type();
    // Types 9 and 10 are replaced by type 6 for blocks below options_.nn_min_block bytes.
    if ((type == 9 || type == 10) && b->total_size_ < options_.nn_min_block) {
      b->algorithm_.set_algorithm_type(6);
    }
  }

  // The wave coder represents only frames whose predicted differences lie
  // in its coded range; a wave block it cannot code is coded with the
  // level's ordinary coder instead (its profile stays wave). Decided
  // before the block table is written.
  for (auto& b : blocks_) {
    if (b->algorithm_.algorithm_type() != 1) continue;
    // The probe reads the same segments and its output is thrown away; only whether a Failure is
    // thrown matters.
    FileSegmentStreamFileList probe(
        &b->segments_, &files_, false, [&](u64 i) { return files_[i].FullPath(); }, nullptr);
    VoidWriteStream sink;
    try {
      std::unique_ptr<Compressor> wave = b->algorithm_.CreateCompressor({}, kModelMemoryLimit);
      if (wave) wave->compress(&probe, &sink, ~u64{0});
    } catch (const Failure&) {
      // For example, level 3 maps to type 4, and a level outside 0 to 6 maps to type 0.
      static constexpr int kTypeOfLevel[] = {0, 2, 3, 4, 5, 6, 7};
      const int level = static_cast<int>(options_.level);
      b->algorithm_.set_algorithm_type(level >= 0 && level <= 6 ? kTypeOfLevel[level] : 0);
    }
  }

  // Runs after every type change, since the table records each block's algorithm; block data then
  // follow in this table's order.
  writeBlocks();

  // Text blocks code their words with the dictionary of the words counted
  // over every file; the store is not needed after this.
  const WordDictionary dictionary = BuildWordDictionary(TakeCandidates(analyzer.word_counter_));
  u64 result = 0;
  std::vector<std::string> open_errors;
  for (auto& block : blocks_) {
    start = std::clock();
    const u64 p = stream_->tell();
    // Ten bytes are reserved for the length, filled in below. Ten 7-bit groups hold any 64-bit
    // value, and DecodeBlocks skips to the same offset.
    const u8 zeros[10] = {};
    stream_->write(zeros, sizeof zeros);
    FileSegmentStreamFileList segstream(
        &block->segments_, &files_, false, [&](u64 i) { return files_[i].FullPath(); },
        &open_errors);
    out() << "Compressing " << ProfileName(static_cast<int>(block->algorithm_.profile()))
          << " block size=" << FormatNumber(block->total_size_) << "\t" << std::endl;
    FilterContext context;
    std::unique_ptr<Filter> filter = CreateEncodingFilter(block->algorithm_, &segstream, context, dictionary);
    ByteFrequencies frequencies;
    // With a filter, the coder is built from the filter's byte frequencies; without one, from
    // empty frequencies.
    if (filter) frequencies = filter->GetFrequencies();
    Stream* input = filter ? static_cast<Stream*>(filter.get()) : &segstream;
    // s marks the input's position before coding, so the recorded length is what was handed to the
    // coder.
    const u64 s = input->tell();
    std::unique_ptr<Compressor> coder = block->algorithm_.CreateCompressor(frequencies, kModelMemoryLimit);
    if (!coder) {
      throw Failure("no coder for algorithm type " +
                    std::to_string(block->algorithm_.algorithm_type()) + " in this build");
    }
    {
      ProgressThread progress("Compressing", &segstream, options_.metrics ? 0 : block->total_size_, err_);
      coder->compress(input, stream_, ~u64{0});
    }
    const u64 e = stream_->tell();
    std::vector<u8> length;
    WriteVectorStream length_stream(&length);
    // The recorded length counts the filter's output bytes, which is exactly what decoding must
    // produce.
    WriteLeb(&length_stream, input->tell() - s);
    // Patches the reserved slot, then the seek returns to the end for the next block.
    stream_->writeat(p, length.data(), length.size());
    stream_->seek(e);
    const double t = Seconds(start);
    const u64 n = segstream.tell();
    // Open errors are raised first. A byte count that differs from the analyzed size means a file
    // changed between analysis and coding.
    if (!open_errors.empty()) throw Failure(open_errors.front());
    if (n != block->total_size_) throw Failure("input files changed while they were read");
    const double speed = t > 0 ? static_cast<double>(n) / 1048576.0 / t : 0.0;
    // Bits per byte include the 10-byte slot, since e - p spans it.
    const double bpb = n > 0 ? static_cast<double>(e - p) * 8.0 / static_cast<double>(n) : 0.0;
    out() << std::endl
          << "Compressed " << FormatNumber(n) << " -> " << FormatNumber(e - p) << " in "
          << std::setprecision(3) << t << "s (" << std::fixed << std::setprecision(1) << speed
          << " MB/s) bpb=" << std::setprecision(4) << bpb << std::endl
          << std::endl;
    // Undoes std::fixed so later numbers on the same stream print in the default notation.
    out().unsetf(std::ios::floatfield);
    result += n;
  }
  files_.clear();
  return result;
}

void Archive::writeBlocks() {
  std::vector<u8> metadata;
  WriteVectorStream meta(&metadata);
  // Metadata holds the block count, the block table, the file list and the hash, coded as one
  // stream: the raw size as LEB, the coded bytes, then kCheckValue.
  WriteLeb(&meta, blocks_.size());
  for (const auto& b : blocks_) b->Write(&meta);
  const u64 block_bytes = metadata.size();
  files_.Write(&meta);
  const u64 list_bytes = metadata.size() - block_bytes;
  WriteLeb(&meta, hash_);
  std::unique_ptr<Compressor> coder = MakeMetadataCoder();
  const u64 q = stream_->tell();
  WriteLeb(stream_, metadata.size());
  ReadMemoryStream in(metadata.data(), metadata.data() + metadata.size());
  coder->compress(&in, stream_, ~u64{0});
  WriteLeb(stream_, kCheckValue);
  out() << "(flist=" << list_bytes << "+blocks=" << block_bytes << ")=" << metadata.size() << " -> "
        << stream_->tell() - q << std::endl
        << std::endl;
}

void Archive::readBlocks() {
  // Loads only once, though list, decompress and verify all call it.
  if (loaded_) return;
  const u64 n = ReadLeb(stream_);
  out() << "Metadata size=" << n << std::endl;
  // The metadata of any real archive is far below this; a larger count is
  // damage and must not become an allocation.
  if (n > (u64{1} << 32)) throw Failure("metadata size out of range");
  std::vector<u8> metadata;
  // The reservation is capped at 1 MiB, and the vector grows as the decoder delivers bytes.
  metadata.reserve(static_cast<size_t>(std::min<u64>(n, u64{1} << 20)));
  {
    std::unique_ptr<Compressor> coder = MakeMetadataCoder();
    WriteVectorStream sink(&metadata);
    // The decoder may not produce more than n bytes; producing fewer is caught by the size check
    // after it.
    LimitWriter limited(&sink, n);
    coder->decompress(stream_, &limited, n);
  }
  if (metadata.size() != n) throw Failure("truncated metadata");
  if (ReadLeb(stream_) != kCheckValue) throw Failure("check failed cmp == 1234u");
  MemoryReader in(metadata);
  const u64 num_blocks = ReadLeb(&in);
  if (num_blocks > kMaxBlocks) throw Failure("check failed num_blocks < 1000000");
  blocks_.clear();
  for (u64 i = 0; i < num_blocks; ++i) {
    CompressionOptions defaults;
    // The placeholder algorithm is overwritten by Read.
    auto block = std::make_unique<SolidBlock>(Algorithm(defaults, Profile::kText));
    block->Read(&in);
    blocks_.push_back(std::move(block));
  }
  files_.Read(&in);
  // The hash is read only from archives of minor version above 84 that still have bytes left;
  // otherwise hash_ is left untouched.
  if (header_.minor_ > 84 && !in.AtEnd()) hash_ = ReadLeb(&in);
  loaded_ = true;
  // Segment indices are checked against the list, so decoding never indexes past it or writes into
  // a folder entry.
  for (const auto& b : blocks_) {
    for (const FileSegments& seg : b->segments_) {
      if (seg.file_idx_ >= files_.size()) throw Failure("segment names a missing file");
      if (files_[seg.file_idx_].IsDirectory()) throw Failure("segment names a folder");
    }
  }
}

void Archive::list(std::ostream& o) {
  readBlocks();
  for (const FileInfo& f : files_.entries()) {
    o << FileInfo::AttrToStr(f.attributes()) << " " << f.name() << std::endl;
  }
  u64 i = 0, sum = 0;
  for (const auto& b : blocks_) {
    // Empty blocks are skipped, and only listed blocks are numbered.
    if (b->total_size_ == 0) continue;
    o << "Solid block " << i << " size " << FormatNumber(b->total_size_) << " profile "
      << ProfileName(static_cast<int>(b->algorithm_.profile())) << std::endl;
    ++i;
    sum += b->total_size_;
  }
  o << "Files " << files_.size() << " uncompressed size " << FormatNumber(sum) << std::endl;
}

namespace {

// What one extraction created, so that a failure can take it back.
class Staging {
 public:
  explicit Staging(fs::path destination) : destination_(std::move(destination)) {}
  // Unless Finish ran, removes the staging folder, then everything recorded, in reverse order so
  // children go before parents. Removing a non-empty folder fails quietly, so folders that also
  // hold other files stay.
  ~Staging() {
    if (committed_) return;
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) fs::remove(*it, ec);
  }

  void Open() {
    std::error_code ec;
    // The destination is the caller's choice and may be reached through a
    // link; only the names inside the archive may not cross one.
    fs::file_status st = fs::status(destination_, ec);
    if (!fs::exists(st)) {
      if (!fs::create_directories(destination_, ec) || ec) {
        throw Failure("cannot create " + destination_.string() + " (" + ec.message() + ")");
      }
      created_.push_back(destination_);
    } else if (!fs::is_directory(st)) {
      throw Failure("destination " + destination_.string() + " is not a folder");
    }
    // The process id plus a process-wide counter make the name. create_directory returns false for
    // an existing name, so a taken name moves to the next, up to 100 tries.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path candidate = destination_ / (".tcm-extract-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(counter++));
      if (fs::create_directory(candidate, ec) && !ec) {
        folder_ = candidate;
        return;
      }
    }
    throw Failure("cannot create a staging folder in " + destination_.string());
  }

  // Staged files are named by entry index, so no stored name touches the disk before placement.
  std::string StagedPath(u64 i) const { return (folder_ / std::to_string(i)).string(); }

  // Makes every folder of `relative` below the destination, refusing to
  // pass through anything but a real folder.
  void MakeParents(const std::string& name, bool include_last) {
    // Walks part by part from the destination with symlink_status, so links are seen rather than
    // followed. include_last is false when only a file's parent folders are wanted.
    fs::path current = destination_;
    fs::path rel(name);
    std::vector<fs::path> parts(rel.begin(), rel.end());
    if (!include_last && !parts.empty()) parts.pop_back();
    for (const fs::path& part : parts) {
      current /= part;
      std::error_code ec;
      fs::file_status st = fs::symlink_status(current, ec);
      if (fs::is_symlink(st)) throw Failure("cannot extract " + name + " (a link is in the way)");
      if (fs::exists(st)) {
        if (!fs::is_directory(st)) throw Failure("cannot extract " + name + " (a file is in the way)");
        continue;
      }
      if (!fs::create_directory(current, ec) || ec) {
        throw Failure("cannot create folder for " + name + " (" + ec.message() + ")");
      }
      // Only folders made here are recorded for rollback.
      created_.push_back(current);
    }
  }

  void Place(u64 i, const std::string& name) {
    MakeParents(name, false);
    const fs::path target = destination_ / name;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(target, ec);
    if (fs::is_directory(st)) throw Failure("cannot extract " + name + " (a folder is in the way)");
    const bool existed = fs::exists(st);
    // rename replaces a link itself, never what it points to.
    fs::rename(StagedPath(i), target, ec);
    if (ec) throw Failure("cannot extract " + name + " (" + ec.message() + ")");
    // A file that already existed is replaced but not recorded, so rollback removes only what this
    // extraction created.
    if (!existed) created_.push_back(target);
  }

  void Finish() {
    std::error_code ec;
    // Deletes the staging folder and commits, so the destructor keeps everything placed.
    fs::remove_all(folder_, ec);
    committed_ = true;
  }

 private:
  fs::path destination_;
  fs::path folder_;
  std::vector<fs::path> created_;
  bool committed_ = false;
};

}  // namespace

// Applies the same rule as compress, so damaged metadata cannot name a path outside the
// destination.
void Archive::CheckNames() const {
  for (const FileInfo& f : files_.entries()) {
    const std::string reason = UnsafeNameReason(f.name());
    if (!reason.empty()) throw Failure("refusing to extract " + f.name() + " (" + reason + ")");
  }
}

void Archive::DecodeBlocks(const std::function<std::unique_ptr<FileSegmentStream>(SolidBlock&)>& make_output,
                           const std::function<void(FileSegmentStream&)>& after) {
  // Blocks are decoded in table order because their data follow one another in the archive.
  for (size_t bi = 0; bi < blocks_.size(); ++bi) {
    SolidBlock& block = *blocks_[bi];
    const std::clock_t start = std::clock();
    const u64 p = stream_->tell();
    // n is the coder's output length from the reserved slot; the rest of the slot is padding,
    // skipped up to p + 10.
    const u64 n = ReadLeb(stream_);
    while (stream_->tell() < p + 10) {
      if (stream_->get() < 0) throw Failure("truncated block " + std::to_string(bi));
    }
    std::unique_ptr<FileSegmentStream> segstream = make_output(block);
    out() << "Decompressing " << ProfileName(static_cast<int>(block.algorithm_.profile()))
          << " stream size=" << FormatNumber(block.total_size_) << "\t" << std::endl;
    FilterContext context;
    std::unique_ptr<Filter> filter = block.algorithm_.createFilter(segstream.get(), context);
    ByteFrequencies frequencies;
    if (filter) frequencies = filter->GetFrequencies();
    std::unique_ptr<Compressor> coder = block.algorithm_.CreateCompressor(frequencies, kModelMemoryLimit);
    if (!coder) {
      throw Failure("no coder for algorithm type " +
                    std::to_string(block.algorithm_.algorithm_type()) + " of block " +
                    std::to_string(bi));
    }
    // Decoders make as many bytes as they are asked for, reading filler
    // past their input; a damaged count must not turn into an endless
    // decode. Unfiltered, the count is the block's size; the filters keep
    // it within twice the size plus their tables.
    if (filter ? n / 2 > block.total_size_ + (u64{64} << 20) : n != block.total_size_) {
      throw Failure("block " + std::to_string(bi) + " has a damaged length");
    }
    Stream* target = filter ? static_cast<Stream*>(filter.get()) : segstream.get();
    LimitWriter limited(target, n);
    {
      ProgressThread progress("Decompressing", segstream.get(), block.total_size_, err_);
      coder->decompress(stream_, &limited, n);
      // The flush pushes the filter's remaining bytes into the segment stream before the counts
      // are checked.
      if (filter) filter->flush();
    }
    // Both the coder's output and the rebuilt file bytes must match exactly.
    if (limited.tell() != n || segstream->tell() != block.total_size_) {
      throw Failure("block " + std::to_string(bi) + " is truncated or damaged");
    }
    after(*segstream);
    const double t = Seconds(start);
    const u64 m = segstream->tell();
    const double speed = t > 0 ? static_cast<double>(m) / 1048576.0 / t : 0.0;
    out() << std::endl
          << "Decompressed " << FormatNumber(m) << " <- " << FormatNumber(stream_->tell() - p)
          << " in " << std::setprecision(3) << t << "s (" << std::fixed << std::setprecision(1)
          << speed << " MB/s)" << std::endl
          << std::endl;
    out().unsetf(std::ios::floatfield);
  }
}

void Archive::decompress(const std::string& destination, const std::string& single_name) {
  readBlocks();
  std::string folder = destination;
  // single_name applies only when the archive holds exactly one entry.
  if (!single_name.empty() && files_.size() == 1) {
    // The caller names the one entry's place; it need not lie below any
    // destination, but its last part is still a name to check.
    const fs::path target(single_name);
    // The target's parent becomes the extraction folder, or "." if it has none. The entry takes
    // the leaf name, which CheckNames still checks.
    folder = target.has_parent_path() ? target.parent_path().string() : ".";
    files_[0].set_name(target.filename().string());
  }
  CheckNames();
  Staging staging(folder);
  staging.Open();
  auto staged = [&](u64 i) { return staging.StagedPath(i); };
  DecodeBlocks(
      [&](SolidBlock& block) {
        return std::make_unique<FileSegmentStreamFileList>(&block.segments_, &files_, true, staged,
                                                           nullptr);
      },
      [](FileSegmentStream&) {});
  // Files no block carried bytes for (empty files) are made empty.
  for (u64 i = 0; i < files_.size(); ++i) {
    FileInfo& f = files_[i];
    // An open_count of 0 means no segment stream opened this file.
    if (f.IsDirectory() || f.open_count() != 0) continue;
    File file;
    const int e = file.open(staging.StagedPath(i), File::kWrite);
    if (e != 0) throw Failure("cannot create " + f.name() + " (" + ErrorText(e) + ")");
    f.set_open_count(1);
  }
  // Checked on the staged files before any is placed, so a mismatch throws and Staging removes
  // everything it made.
  if (hash_ != 0) {
    const u64 h = IntegrityHash(files_, staged);
    if (h != hash_) {
      err() << "Integrity: FILE CORRUPT! (expected " << Hex(hash_) << " got " << Hex(h) << ")"
            << std::endl;
      throw Failure("integrity check failed");
    }
    err() << "Integrity: OK" << std::endl;
  }
  // Folders are created whole, including their last part; files are renamed into place from
  // staging.
  for (u64 i = 0; i < files_.size(); ++i) {
    const FileInfo& f = files_[i];
    if (f.IsDirectory()) {
      staging.MakeParents(f.name(), true);
    } else {
      staging.Place(i, f.name());
    }
  }
  staging.Finish();
}

VerifyReport Archive::verify(const std::string& folder) {
  readBlocks();
  // Reading through a stored name may not leave the folder either.
  CheckNames();
  auto path_of = [&](u64 i) { return (fs::path(folder) / files_[i].name()).string(); };
  // Holds the bytes each file should receive; any left after decoding are reported as missed.
  std::vector<u64> remaining(files_.size(), 0);
  for (const auto& b : blocks_) {
    for (const FileSegments& seg : b->segments_) remaining[seg.file_idx_] += seg.total_size_;
  }
  VerifyReport report;
  DecodeBlocks(
      [&](SolidBlock& block) {
        return std::make_unique<VerifyFileSegmentStreamFileList>(&block.segments_, &files_,
                                                                 &remaining, path_of, err_);
      },
      [&](FileSegmentStream& s) {
        // The cast holds because make_output above builds only that type.
        report.differences += static_cast<VerifyFileSegmentStreamFileList&>(s).differences();
      });
  for (u64 i = 0; i < files_.size(); ++i) {
    if (remaining[i] == 0) continue;
    err() << "Missed writing " << remaining[i] << " bytes to " << path_of(i) << std::endl;
    report.missed_bytes += remaining[i];
  }
  if (report.differences != 0) {
    err() << "DECOMPRESSION FAILED, " << report.differences << " differences" << std::endl;
  } else {
    out() << "No differences found" << std::endl;
  }
  if (hash_ != 0) {
    const u64 h = IntegrityHash(files_, path_of);
    // Without a stored hash, integrity_ok is not set here.
    report.integrity_ok = h == hash_;
    if (report.integrity_ok) {
      err() << "Integrity: OK" << std::endl;
    } else {
      err() << "Integrity: FILE CORRUPT! (expected " << Hex(hash_) << " got " << Hex(h) << ")"
            << std::endl;
    }
  }
  return report;
}

bool OpenArchiveFile(File* file, const std::string& path, bool write, std::string* error) {
  const int e = file->open(path, write ? File::kWrite : File::kRead);
  if (e != 0) {
    *error = "cannot open " + path + " (" + ErrorText(e) + ")";
    return false;
  }
  return true;
}

bool RunCompress(const std::string& archive_path, const std::vector<std::string>& inputs,
                 const CompressionOptions& options, const MetadataCoderFactory& metadata,
                 std::ostream* out, std::string* error) {
  // The archive is written to a sibling ".partial" file and renamed only on success. A failed run
  // leaves no half-written archive under the final name, and the partial file is removed.
  const std::string partial = archive_path + ".partial";
  try {
    std::vector<FileInfo> entries;
    for (const std::string& name : inputs) {
      struct stat st;
      // lstat sees a link given as input as a link, so it is refused instead of followed.
      if (::lstat(name.c_str(), &st) != 0) {
        *error = "cannot read " + name;
        return false;
      }
      if (S_ISLNK(st.st_mode)) {
        *error = "refusing to follow link " + name;
        return false;
      }
      entries.emplace_back(name, nullptr, AttributesOf(name));
    }
    {
      File file;
      if (!OpenArchiveFile(&file, partial, true, error)) return false;
      Archive archive(&file, options, metadata);
      // Progress and report text both go to out.
      archive.set_output(out, out);
      archive.compress(entries);
      // The close result is checked because buffered write errors may only surface there.
      if (!file.close()) throw Failure("cannot write " + archive_path);
    }
    std::error_code ec;
    fs::rename(partial, archive_path, ec);
    if (ec) throw Failure("cannot write " + archive_path + " (" + ec.message() + ")");
    return true;
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
  } catch (const std::exception& e) {
    *error = e.what();
  }
  std::error_code ec;
  fs::remove(partial, ec);
  return false;
}

namespace {

// Opens the archive at archive_path for reading and runs `use` on it;
// false with a message naming the archive when anything fails.
bool RunOnArchive(const std::string& archive_path, const MetadataCoderFactory& metadata,
                  std::string* error, const std::function<void(Archive&)>& use) {
  try {
    File file;
    if (!OpenArchiveFile(&file, archive_path, false, error)) return false;
    Archive archive(&file, metadata);
    // The magic is checked right after the constructor reads the header, so a foreign file throws
    // before any metadata is read.
    if (!archive.header().IsArchive()) throw Failure("not a tcm archive: " + archive_path);
    use(archive);
    return true;
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
  } catch (const std::exception& e) {
    *error = archive_path + ": " + e.what();
  }
  return false;
}

}  // namespace

bool RunList(const std::string& archive_path, const MetadataCoderFactory& metadata,
             std::ostream& out, std::string* error) {
  return RunOnArchive(archive_path, metadata, error, [&](Archive& a) { a.list(out); });
}

bool RunExtract(const std::string& archive_path, const std::string& destination,
                const MetadataCoderFactory& metadata, std::ostream* out, std::string* error,
                const std::string& single_name) {
  return RunOnArchive(archive_path, metadata, error, [&](Archive& a) {
    a.set_output(out, out);
    a.decompress(destination, single_name);
  });
}

bool RunVerify(const std::string& archive_path, const std::string& folder,
               const MetadataCoderFactory& metadata, std::ostream* out, std::string* error) {
  return RunOnArchive(archive_path, metadata, error, [&](Archive& a) {
    a.set_output(out, out);
    const VerifyReport r = a.verify(folder);
    // Turns the report into a Failure, so RunOnArchive returns false with the message; differences
    // are reported before missed bytes and integrity.
    if (r.differences != 0) throw Failure(std::to_string(r.differences) + " bytes differ");
    if (r.missed_bytes != 0) throw Failure(std::to_string(r.missed_bytes) + " bytes not compared");
    if (!r.integrity_ok) throw Failure("integrity check failed");
  });
}

}  // namespace tcm
