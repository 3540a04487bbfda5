// The deflate phase: container-like files are read whole, their deflate
// streams found and inflated, and each stream that zlib provably makes again
// from its inflated bytes, or that reconstruction data provably re-makes,
// becomes a part entry. The rest of the file (bytes
// between kept streams) becomes its glue part, and a recipe says how to put
// the file together again.
//
// Memory: every file searched is held whole while it is scanned, and a kept
// file keeps its bytes and inflated streams until its parts are made. All of
// this is bounded by the memory budget: a file larger than its share is not
// searched, the streams of one file may together inflate to at most that
// share (a bomb-like stream is left whole inside its file), kept files are
// dropped once their total would pass half the budget, the part bytes
// kept for the rest of the compression are capped at half the budget, and
// a stream is split into reconstruction data only when the splits that
// may run at once fit in what the kept files leave of the budget.
#include "engine/plan/deflate_parts.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/crc32c.h"
#include "deflate/deflate_rebuild.h"
#include "deflate/inflex.h"
#include "engine/plan/grouping.h"
#include "engine/plan/parallel_for.h"
#include "engine/pipeline/pipeline.h"
#include "engine/plan/tiers.h"
#include "io/paths.h"

namespace vorn {

namespace {

constexpr u64 kMinFile = 1024;
constexpr u64 kMaxFile = u64{1} << 30;
constexpr u64 kMaxPartBytes = u64{1} << 30;
constexpr u64 kMinInflated = 1024;
constexpr u64 kReadPiece = u64{1} << 20;
// Below this share, searching is not worth it: small budgets still search
// ordinary documents.
constexpr u64 kMinFileShare = u64{16} << 20;

constexpr const char* kExtensions[] = {
    "zip", "nupkg", "snupkg", "jar", "war", "ear", "aar", "apk", "docx", "xlsx",
    "pptx", "odt", "ods", "odp", "epub", "xpi", "vsix", "whl", "pack", "pdf"};

bool MayHoldDeflate(const std::string& name, bool png) {
  const std::string ext = Extension(name);
  if (ext.empty()) return false;
  if (png && ext == "png") return true;
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* e) { return ext == e; });
}

// The scan record of one candidate file.
struct Found {
  u32 index = 0;
  std::vector<u8> data;
  std::vector<DeflateStream> streams;
  std::vector<DeflateParams> params;
  std::vector<u8> matched;
  std::vector<std::vector<u8>> diffs;  // reconstruction data; empty: none
  DeflateParams hint;
  bool any_matched = false;
  bool kept = false;
  bool read_failed = false;
  u64 held = 0;  // bytes counted against the planning allowance
};

// A stream's compressed bytes: its joined copy, or the file's bytes.
const u8* CompressedBytes(const Found& f, const DeflateStream& s) {
  return s.joined.empty() ? f.data.data() + s.offset : s.joined.data();
}

u64 InflatedTotal(const std::vector<DeflateStream>& streams) {
  u64 total = 0;
  for (const DeflateStream& s : streams) total += s.inflated.size();
  return total;
}

bool ReadWhole(EntryReader& reader, u32 index, u64 size, std::vector<u8>* data) {
  std::unique_ptr<EntryReader::Handle> handle = reader.OpenFile(index);
  if (!handle) return false;
  data->resize(size);
  for (u64 at = 0; at < size; at += kReadPiece) {
    if (!handle->ReadAt(at, data->data() + at, std::min(kReadPiece, size - at))) return false;
  }
  return true;
}

Entry PartEntry(const Entry& file, std::string name, u64 size) {
  Entry e;
  e.name = std::move(name);
  e.size = size;
  e.mtime = file.mtime;
  e.file_class = FileClass::kBinary;
  e.part = 1;
  e.class_source = ClassSource::kScan;
  return e;
}

RecipeSegment Literal(u64 length) {
  RecipeSegment s;
  s.length = length;
  return s;
}

}  // namespace

std::string PartName(const std::string& name) {
  std::string out;
  std::string component;
  auto flush = [&] {
    if (!component.empty() && component != "." && component != "..") {
      if (!out.empty()) out += '/';
      out += component;
    }
    component.clear();
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      component += c == ':' ? '_' : c;
    }
  }
  flush();
  return out;
}

Status PlanDeflateParts(std::vector<Entry>& entries, PartsReader& parts,
                        const Settings& settings, int threads, bool inflex,
                        std::vector<Recipe>* recipes, std::string* error) {
  threads = std::max(1, threads);
  if (CancelRequested(settings.cancel)) return Status::kCancelled;
  // Kept streams are made again by this process's zlib at extraction; a
  // zlib other than the one the archives are defined against leaves every
  // file whole.
  if (!ZlibReleaseSupported()) return Status::kOk;

  const u64 budget = MemoryBudget(settings.memory);
  const u64 file_share = std::min(
      kMaxFile, std::max(kMinFileShare, budget / (4 * static_cast<u64>(threads))));
  const u64 keep_cap = budget / 2;
  const u64 part_cap = std::min(kMaxPartBytes, budget / 2);
  const bool png = settings.codec.empty() ? settings.tier != nullptr && settings.tier->deflate_png
                                          : true;

  // 2. Candidates.
  std::vector<Found> found;
  for (u32 i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.folder || e.duplicate_of != kNotDuplicate || e.size < kMinFile || e.size > kMaxFile ||
        e.size > file_share || !MayHoldDeflate(e.name, png)) {
      continue;
    }
    Found f;
    f.index = i;
    found.push_back(std::move(f));
  }
  if (found.empty()) return Status::kOk;

  // 3. Scan each candidate; match its first two streams one after the other.
  std::atomic<u64> held{0};
  ParallelFor(found.size(), threads, [&](u64 k) {
    if (CancelRequested(settings.cancel)) return false;
    Found& f = found[k];
    const Entry& e = entries[f.index];
    if (!ReadWhole(parts, f.index, e.size, &f.data)) {
      f.read_failed = true;
      f.data = std::vector<u8>();
      return true;
    }
    FindDeflateStreams(f.data.data(), f.data.size(), kMinInflated, &f.streams, png, file_share);
    const u64 count = f.streams.size();
    f.params.assign(count, DeflateParams{});
    f.matched.assign(count, 0);
    f.diffs.assign(count, std::vector<u8>());
    for (u64 i = 0; i < std::min<u64>(2, count); ++i) {
      const DeflateStream& s = f.streams[i];
      if (MatchParams(s.inflated.data(), s.inflated.size(), CompressedBytes(f, s), s.length,
                      s.zlib, f.hint, &f.params[i], s.windowBits)) {
        f.matched[i] = 1;
        f.hint = f.params[i];
        f.any_matched = true;
      }
    }
    bool keep = f.any_matched ||
                (inflex && std::any_of(f.streams.begin(), f.streams.end(),
                                       [](const DeflateStream& s) { return !s.zlib; }));
    if (keep) {
      f.held = f.data.size() + InflatedTotal(f.streams);
      if (held.fetch_add(f.held) + f.held > keep_cap) {
        held.fetch_sub(f.held);
        keep = false;
      }
    }
    f.kept = keep;
    if (!keep) {
      f.held = 0;
      f.data = std::vector<u8>();
      f.streams = std::vector<DeflateStream>();
      f.any_matched = false;
    }
    return true;
  });
  if (CancelRequested(settings.cancel)) return Status::kCancelled;
  for (const Found& f : found) {
    if (f.read_failed) {
      *error = parts.ReadFailure(f.index, entries[f.index].name);
      return Status::kFailed;
    }
  }

  // 5. The remaining streams of files whose first streams matched, largest
  // first, all tried with their file's settings first.
  std::vector<std::pair<u32, u32>> work;
  for (u32 r = 0; r < found.size(); ++r) {
    if (!found[r].any_matched) continue;
    for (u32 s = 2; s < found[r].streams.size(); ++s) work.emplace_back(r, s);
  }
  auto largest_first = [&](const std::pair<u32, u32>& a, const std::pair<u32, u32>& b) {
    return found[a.first].streams[a.second].inflated.size() >
           found[b.first].streams[b.second].inflated.size();
  };
  std::stable_sort(work.begin(), work.end(), largest_first);
  ParallelFor(work.size(), threads, [&](u64 k) {
    if (CancelRequested(settings.cancel)) return false;
    Found& f = found[work[k].first];
    const u32 i = work[k].second;
    const DeflateStream& s = f.streams[i];
    f.matched[i] = MatchParams(s.inflated.data(), s.inflated.size(), CompressedBytes(f, s),
                               s.length, s.zlib, f.hint, &f.params[i], s.windowBits)
                       ? 1
                       : 0;
    return true;
  });
  if (CancelRequested(settings.cancel)) return Status::kCancelled;

  // 6. Reconstruction data for the raw streams zlib did not make, largest
  // first. Streams with a zlib wrapper (git objects) are never given to it.
  // Splitting holds memory of its own on top of the kept files: a stream is
  // split only when `threads` splits of its size fit in the budget beside
  // them (at most `threads` run at once, each no larger than the largest
  // allowed), else it stays whole. The rule looks only at sizes, so the
  // same input and budget always give the same archive.
  if (inflex) {
    u64 kept_bytes = 0;
    for (const Found& f : found) kept_bytes += f.kept ? f.held : 0;
    const u64 split_room = budget > kept_bytes ? budget - kept_bytes : 0;
    work.clear();
    for (u32 r = 0; r < found.size(); ++r) {
      if (!found[r].kept) continue;
      for (u32 s = 0; s < found[r].streams.size(); ++s) {
        const DeflateStream& stream = found[r].streams[s];
        if (found[r].matched[s] || stream.zlib) continue;
        const u64 need = InflexSplitMemory(stream.inflated.size());
        if (need > split_room / static_cast<u64>(threads)) continue;
        work.emplace_back(r, s);
      }
    }
    std::stable_sort(work.begin(), work.end(), largest_first);
    ParallelFor(work.size(), threads, [&](u64 k) {
      if (CancelRequested(settings.cancel)) return false;
      Found& f = found[work[k].first];
      const u32 i = work[k].second;
      const DeflateStream& s = f.streams[i];
      try {
        if (!InflexSplit(CompressedBytes(f, s), s.length, s.inflated, &f.diffs[i])) {
          f.diffs[i] = std::vector<u8>();
        }
      } catch (...) {  // out of memory or no thread: the stream stays whole
        f.diffs[i] = std::vector<u8>();
      }
      return true;
    });
    if (CancelRequested(settings.cancel)) return Status::kCancelled;
  }

  // 7. Parts and recipes.
  parts.SetFirst(entries.size());
  u64 total = 0;
  for (Found& f : found) {
    if (!f.kept) continue;
    u64 inflated = 0;
    u64 compressed = 0;
    u64 diff_bytes = 0;
    auto kept_stream = [&](u64 i) { return f.matched[i] || !f.diffs[i].empty(); };
    for (u64 i = 0; i < f.streams.size(); ++i) {
      if (!kept_stream(i)) continue;
      inflated += f.streams[i].inflated.size();
      compressed += f.streams[i].length;
      diff_bytes += f.diffs[i].size();
    }
    const u64 glue_length = f.data.size() - compressed + diff_bytes;
    if (inflated == 0 || total + inflated + glue_length > part_cap) {
      f.data = std::vector<u8>();
      f.streams = std::vector<DeflateStream>();
      continue;
    }
    total += inflated + glue_length;

    Recipe recipe;
    recipe.entry = f.index;
    recipe.glue = static_cast<u32>(entries.size());
    recipe.checksum = Crc32c(f.data.data(), f.data.size());
    const Entry file = entries[f.index];
    entries.push_back(PartEntry(file, file.name, 0));
    parts.AddPart(std::vector<u8>());
    std::vector<u8> glue;
    glue.reserve(glue_length);
    u64 p = 0;
    auto literal_to = [&](u64 to) {
      if (p >= to) return;
      recipe.segments.push_back(Literal(to - p));
      glue.insert(glue.end(), f.data.begin() + static_cast<std::ptrdiff_t>(p),
                  f.data.begin() + static_cast<std::ptrdiff_t>(to));
      p = to;
    };
    for (u64 i = 0; i < f.streams.size(); ++i) {
      if (!kept_stream(i)) continue;
      DeflateStream& s = f.streams[i];
      literal_to(s.offset);
      RecipeSegment seg;
      seg.deflate = 1;
      seg.part = static_cast<u32>(entries.size());
      if (f.matched[i]) {
        seg.params = f.params[i];
      } else {
        // Re-made from reconstruction data, which goes to the glue.
        seg.inflex = 1;
        seg.diff_size = f.diffs[i].size();
        glue.insert(glue.end(), f.diffs[i].begin(), f.diffs[i].end());
        f.diffs[i] = std::vector<u8>();
      }
      seg.length = s.parts.empty() ? s.length : s.parts.front().length;
      recipe.segments.push_back(seg);
      std::string name = PartName(s.name);
      if (name.empty() || !SafeArchiveName(name)) name = "object";
      entries.push_back(PartEntry(file, std::move(name), s.inflated.size()));
      parts.AddPart(std::move(s.inflated));
      p = s.offset + seg.length;
      for (u64 k = 1; k < s.parts.size(); ++k) {
        literal_to(s.parts[k].offset);
        RecipeSegment cont;
        cont.continuation = 1;
        cont.length = s.parts[k].length;
        recipe.segments.push_back(cont);
        p = s.parts[k].offset + s.parts[k].length;
      }
    }
    literal_to(f.data.size());
    entries[recipe.glue].size = glue.size();
    parts.SetPart(recipe.glue - parts.first(), std::move(glue));
    entries[f.index].rebuilt = 1;
    recipes->push_back(std::move(recipe));
    f.data = std::vector<u8>();
    f.streams = std::vector<DeflateStream>();
  }
  return Status::kOk;
}

}  // namespace vorn
