// Parse: reads and checks an archive's whole structure, header to end byte,
// without reading a payload.
//
// Every count and size comes from untrusted bytes, so each is checked
// against what the archive can hold before it is used; vectors grow only
// with records actually read (nothing is reserved from a count), sums are
// checked or saturating, and every stored index is range-checked before it
// names an entry.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "base/crc32c.h"
#include "engine/codec_registry.h"
#include "engine/format/format.h"
#include "io/paths.h"

namespace vorn {

namespace {

constexpr const char* kTruncated = "truncated archive";
constexpr const char* kBadFlags = "bad entry flags";
constexpr const char* kBadDuplicate = "bad duplicate entry";
constexpr const char* kBadRecipe = "bad recipe";
constexpr const char* kBadStreams = "bad stream table";
constexpr const char* kBadBlocks = "bad block table";

bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// a + b, or false when it does not fit in 64 bits.
bool CheckedAdd(u64 a, u64 b, u64* sum) { return !__builtin_add_overflow(a, b, sum); }

u64 SaturatingAdd(u64 a, u64 b) {
  u64 sum;
  return CheckedAdd(a, b, &sum) ? sum : std::numeric_limits<u64>::max();
}

// The largest whole-file filter output a member of `size` bytes may claim.
u64 FilteredLimit(u64 size) {
  u64 times4;
  if (__builtin_mul_overflow(size, u64{4}, &times4)) return std::numeric_limits<u64>::max();
  return SaturatingAdd(times4, 4096);
}

// A refused name goes into a message that front-ends print; control bytes
// are shown escaped so that a hostile name cannot drive the terminal.
std::string Printable(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool IsWholeFileFilter(FilterId filter) {
  return filter == FilterId::kXlsx || filter == FilterId::kJpeg;
}

bool ParseEntries(Reader& r, u8 version, Parsed& p, std::string* error) {
  const u64 count = r.Leb128();
  // Entry indices are u32 in the records, and 0xFFFFFFFF means "none".
  if (!r.ok() || count > r.size() || count >= kNotDuplicate) return Fail(error, kTruncated);
  bool seen_part = false;
  for (u64 i = 0; i < count; ++i) {
    const u8 flags = r.U8();
    if (!r.ok()) return Fail(error, kTruncated);
    const bool folder = flags & kEntryFolder;
    const bool duplicate = flags & kEntryDuplicate;
    const bool part = flags & kEntryPart;
    const bool rebuilt = flags & kEntryRebuilt;
    if (flags > 15 || (part && (folder || rebuilt)) || (rebuilt && (folder || duplicate)) ||
        (version == kOldFormatVersion && (part || rebuilt)) || (seen_part && !part)) {
      return Fail(error, kBadFlags);
    }
    seen_part = seen_part || part;

    const u64 name_length = r.Leb128();
    if (!r.ok() || name_length > r.left()) return Fail(error, kTruncated);
    Entry e;
    if (!r.Bytes(name_length, &e.name)) return Fail(error, kTruncated);
    if (!SafeArchiveName(e.name)) return Fail(error, "unsafe name in archive: " + Printable(e.name));
    e.folder = folder;
    e.part = part;
    e.rebuilt = rebuilt;
    e.mtime = ZigzagDecode(r.Leb128());
    if (!folder) {
      e.size = r.Leb128();
      e.file_class = static_cast<FileClass>(r.U8());  // not validated
    }
    if (!r.ok()) return Fail(error, kTruncated);
    if (!folder && duplicate) {
      const u64 of = r.Leb128();
      if (!r.ok() || of >= i) return Fail(error, kBadDuplicate);
      const Entry& original = p.entries[of];
      if (original.folder || original.duplicate_of != kNotDuplicate ||
          original.size != e.size || e.size == 0) {
        return Fail(error, kBadDuplicate);
      }
      e.duplicate_of = static_cast<u32>(of);
    }
    if (!folder && !part) p.total = SaturatingAdd(p.total, e.size);
    p.entries.push_back(std::move(e));
  }
  // Two members of one name would overwrite each other on extraction, and
  // a listing could not tell them apart; a folder and a file count alike.
  // Part entries never reach the destination, so their names are free.
  std::unordered_set<std::string_view> names;
  names.reserve(p.entries.size());
  for (const Entry& e : p.entries) {
    if (!e.part && !names.insert(e.name).second) {
      return Fail(error, "duplicate name in archive: " + Printable(e.name));
    }
  }
  return true;
}

// Reads one recipe's segments; `named` marks the part entries already
// named by a glue or a segment.
bool ParseSegments(Reader& r, u64 count, const std::vector<Entry>& entries,
                   std::vector<u8>& named, Recipe& recipe) {
  u64 file_left = entries[recipe.entry].size;
  u64 glue_left = entries[recipe.glue].size;
  bool made_stream = false;  // a kind 1 or 2 segment came before
  for (u64 k = 0; k < count; ++k) {
    const u8 kind = r.U8();
    if (!r.ok() || kind > kSegmentContinuation) return false;
    RecipeSegment s;
    u64 part = 0;
    if (kind == kSegmentZlib) {
      part = r.Leb128();
      const u8 levels = r.U8();
      const u8 window = r.U8();
      s.params.level = levels & 15;
      s.params.memLevel = levels >> 4;
      s.params.windowBits = window & 0x7F;
      s.params.zlib = (window & 0x80) != 0;
      if (s.params.level < 1 || s.params.level > 9 || s.params.memLevel < 1 ||
          s.params.memLevel > 9 || s.params.windowBits < 8 || s.params.windowBits > 15) {
        return false;
      }
    } else if (kind == kSegmentInflex) {
      part = r.Leb128();
      s.diff_size = r.Leb128();
      if (s.diff_size > glue_left) return false;
      glue_left -= s.diff_size;
    } else if (kind == kSegmentContinuation && !made_stream) {
      return false;
    }
    s.length = r.Leb128();
    if (!r.ok() || s.length == 0 || s.length > file_left) return false;
    file_left -= s.length;
    if (kind == kSegmentLiteral) {
      if (s.length > glue_left) return false;
      glue_left -= s.length;
    }
    if (kind == kSegmentZlib || kind == kSegmentInflex) {
      if (part >= entries.size() || !entries[part].part || named[part]) return false;
      named[part] = 1;
      s.part = static_cast<u32>(part);
      s.deflate = 1;
      s.inflex = kind == kSegmentInflex;
      made_stream = true;
    }
    s.continuation = kind == kSegmentContinuation;
    recipe.segments.push_back(s);
  }
  return file_left == 0 && glue_left == 0;
}

bool ParseRecipes(Reader& r, Parsed& p, std::string* error) {
  const std::vector<Entry>& entries = p.entries;
  const u64 count = r.Leb128();
  if (!r.ok() || count > entries.size()) return Fail(error, kTruncated);
  std::vector<u8> has_recipe(entries.size(), 0);
  std::vector<u8> named(entries.size(), 0);
  for (u64 i = 0; i < count; ++i) {
    const u64 entry = r.Leb128();
    const u64 glue = r.Leb128();
    const u32 checksum = r.U32();
    const u64 segments = r.Leb128();
    if (!r.ok() || segments > r.size()) return Fail(error, kTruncated);
    if (entry >= entries.size() || !entries[entry].rebuilt || has_recipe[entry] ||
        glue >= entries.size() || !entries[glue].part || named[glue]) {
      return Fail(error, kBadRecipe);
    }
    has_recipe[entry] = 1;
    named[glue] = 1;
    Recipe recipe;
    recipe.entry = static_cast<u32>(entry);
    recipe.glue = static_cast<u32>(glue);
    recipe.checksum = checksum;
    if (!ParseSegments(r, segments, entries, named, recipe)) return Fail(error, kBadRecipe);
    p.recipes.push_back(std::move(recipe));
  }
  for (u64 i = 0; i < entries.size(); ++i) {
    if ((entries[i].rebuilt && !has_recipe[i]) || (entries[i].part && !named[i])) {
      return Fail(error, kBadRecipe);
    }
  }
  return true;
}

// An entry whose bytes must come from a stream.
bool NeedsStream(const Entry& e) {
  return !e.folder && e.size != 0 && e.duplicate_of == kNotDuplicate && !e.rebuilt;
}

bool ParseStreams(Reader& r, Parsed& p, std::string* error) {
  const std::vector<Entry>& entries = p.entries;
  const u64 count = r.Leb128();
  if (!r.ok() || count > r.size()) return Fail(error, kTruncated);
  std::vector<u8> in_stream(entries.size(), 0);
  for (u64 i = 0; i < count; ++i) {
    StreamReport s;
    s.file_class = static_cast<FileClass>(r.U8());  // not validated
    if (!FilterFromByte(r.U8(), &s.filter)) return Fail(error, "unknown filter");
    const u64 files = r.Leb128();
    if (!r.ok() || files > entries.size()) return Fail(error, kTruncated);
    for (u64 f = 0; f < files; ++f) {
      const u64 index = r.Leb128();
      if (!r.ok()) return Fail(error, kTruncated);
      if (index >= entries.size() || !NeedsStream(entries[index]) || in_stream[index] ||
          !CheckedAdd(s.total, entries[index].size, &s.total)) {
        return Fail(error, kBadStreams);
      }
      in_stream[index] = 1;
      s.files.push_back(static_cast<u32>(index));
    }
    if (IsWholeFileFilter(s.filter)) {
      u64 total = 0;
      for (u32 index : s.files) {
        const u64 size = r.Leb128();
        if (!r.ok()) return Fail(error, kTruncated);
        if (size == 0 || size > FilteredLimit(entries[index].size) ||
            !CheckedAdd(total, size, &total)) {
          return Fail(error, kBadStreams);
        }
        s.filtered_sizes.push_back(size);
      }
      s.total = total;
    }
    p.streams.push_back(std::move(s));
  }
  for (u64 i = 0; i < entries.size(); ++i) {
    if (NeedsStream(entries[i]) && !in_stream[i]) return Fail(error, "a file is in no stream");
  }
  return true;
}

bool ParseBlocks(Reader& r, Parsed& p, std::string* error) {
  std::vector<u64> covered(p.streams.size(), 0);
  u64 previous = 0;
  for (;;) {
    const u8 codec_id = r.U8();
    if (!r.ok()) return Fail(error, kTruncated);
    if (codec_id == kEndByte) break;
    ParsedBlock b;
    b.codec_id = codec_id;
    b.stream = r.Leb128();
    b.raw = r.Leb128();
    b.packed = r.Leb128();
    b.crc = r.U32();
    if (!r.ok() || b.packed > r.left()) return Fail(error, kTruncated);
    if (b.stream >= p.streams.size() || b.stream < previous) return Fail(error, kBadBlocks);
    if (b.raw > kMaxBoundedRaw) {
      // Only a codec whose decoder takes whole streams may claim more.
      const Codec* decoder = DecoderFor(codec_id);
      if (decoder == nullptr || decoder->MaxBlock() != kUnboundedBlock) {
        return Fail(error, kBadBlocks);
      }
    }
    if (b.raw > p.streams[b.stream].total - covered[b.stream]) return Fail(error, kBadBlocks);
    b.offset = covered[b.stream];
    b.position = r.position();
    covered[b.stream] += b.raw;
    previous = b.stream;
    r.Skip(b.packed);
    p.blocks.push_back(b);
  }
  for (u64 s = 0; s < p.streams.size(); ++s) {
    if (covered[s] != p.streams[s].total) return Fail(error, "blocks do not add up to their stream");
  }
  return true;
}

// Checks the header checksum trailer; `r` stands just after the end byte.
// A marked archive must have it. In an unmarked one it is checked when its
// tag is there and anything else is ignored, as older writers never put
// anything after the end byte.
bool CheckTrailer(ArchiveSource& source, Reader& r, u64 header_end, bool marked,
                  std::string* error) {
  constexpr const char* kMissing = "header checksum missing";
  if (r.left() < kTrailerBytes) return marked ? Fail(error, kMissing) : true;
  u8 tag[sizeof kTrailerTag];
  for (u8& b : tag) b = r.U8();
  if (!r.ok() || std::memcmp(tag, kTrailerTag, sizeof kTrailerTag) != 0) {
    return marked ? Fail(error, kMissing) : true;
  }
  const u32 stored = r.U32();
  if (!r.ok()) return Fail(error, kTruncated);
  u32 crc = 0;
  std::vector<u8> window;
  for (u64 at = 0; at < header_end;) {
    const u64 n = std::min<u64>(kReadWindowBytes, header_end - at);
    window.resize(n);
    if (!source.ReadAt(at, window.data(), n)) return Fail(error, kTruncated);
    crc = Crc32cExtend(crc, window.data(), n);
    at += n;
  }
  if (crc != stored) return Fail(error, "header checksum mismatch");
  return true;
}

}  // namespace

bool Parse(ArchiveSource& source, Parsed* result, std::string* error) {
  Parsed local;
  Parsed& p = result != nullptr ? *result : local;
  p = Parsed{};
  Reader r(source);

  u8 magic[4];
  for (u8& b : magic) b = r.U8();
  if (!r.ok() || std::memcmp(magic, kMagic, 4) != 0) return Fail(error, "not an Ondrel archive");
  const u8 version = r.U8();  // a missing byte reads as 0
  if (version != kFormatVersion && version != kOldFormatVersion) {
    return Fail(error, "unsupported format version " + std::to_string(version));
  }
  SplitTierByte(r.U8(), &p.tier, &p.header_checked);

  if (!ParseEntries(r, version, p, error)) return false;
  if (version == kFormatVersion && !ParseRecipes(r, p, error)) return false;
  if (!ParseStreams(r, p, error)) return false;
  const u64 header_end = r.position();
  if (!ParseBlocks(r, p, error)) return false;
  return CheckTrailer(source, r, header_end, p.header_checked, error);
}

}  // namespace vorn
