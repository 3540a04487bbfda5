/*
 * Holds part entries in memory and re-makes each rebuilt file from its parts once all of them are
 * in; every other entry goes straight to the inner writer. The constructor counts, per recipe, the
 * parts it still needs, and Commit counts them down. The last one starts Remake, which re-makes
 * every deflate stream of the recipe, on the caller's thread or on a background job. Finish then
 * walks the recipe's segments in order, taking bytes from the glue part, a re-made stream or the
 * rest of the latest stream. It writes them to the file and its copies through this writer's own
 * Open, Write, Close and Commit, and checks the CRC-32C before committing. Poll collects finished
 * jobs and keeps the number still pending bounded.
 */
#include "engine/pipeline/rebuild_writer.h"

#include <algorithm>
#include <system_error>

#include "base/crc32c.h"
#include "deflate/deflate_rebuild.h"
#include "deflate/inflex.h"
#include "engine/plan/parallel_for.h"

namespace vorn {

namespace {

// Marks an entry that no recipe uses. A part entry that still carries it at Commit is rejected.
constexpr u64 kNoRecipe = ~u64{0};
// Sizes come from the archive: reserve no more than this up front and let
// larger buffers grow as their bytes really arrive.
constexpr u64 kMaxReserve = u64{1} << 26;

void Reserve(std::vector<u8>& bytes, u64 n) { bytes.reserve(std::min(n, kMaxReserve)); }

// Re-makes the deflate stream of a zlib (kind 1) or inflex (kind 2) segment
// into `out`, at most `expected` bytes.
bool RemakeStream(const RecipeSegment& segment, const std::vector<u8>& part, const u8* diff,
                  u64 expected, std::vector<u8>* out) {
  // An inflex segment is made whole by InflexMake from the part and its diff bytes in the glue. A
  // result longer than `expected` is refused.
  if (segment.inflex) {
    try {
      std::vector<u8> made;
      if (!InflexMake(part, diff, segment.diff_size, &made) || made.size() > expected) return false;
      *out = std::move(made);
      return true;
    } catch (...) {  // out of memory or no thread: the file cannot be made
      return false;
    }
  }
  // Redeflate hands its output over in pieces. The callback refuses any piece that would take
  // `out` past `expected`. Because `out` starts empty and never passes `expected`, the subtraction
  // cannot wrap.
  return Redeflate(part.data(), part.size(), segment.params, [&](const u8* bytes, u64 n) {
    if (n > expected - out->size()) return false;
    out->insert(out->end(), bytes, bytes + n);
    return true;
  });
}

}  // namespace

RebuildWriter::RebuildWriter(EntryWriter& inner, const std::vector<Entry>& entries,
                             const std::vector<Recipe>& recipes,
                             const std::vector<std::vector<u32>>& copies, int threads,
                             std::atomic<u64>* progress)
    : inner_(inner),
      entries_(entries),
      recipes_(recipes),
      copies_(copies),
      threads_(std::max(1, threads)),
      progress_(progress),
      recipe_of_(entries.size(), kNoRecipe),
      parts_(entries.size()),
      committed_(entries.size(), 0),
      missing_(recipes.size(), 0) {
  // Each recipe waits for its glue entry and for the part of each segment with `deflate` set. A
  // recipe with a glue entry and two such segments starts with missing_ at 3.
  for (u64 r = 0; r < recipes.size(); ++r) {
    recipe_of_[recipes[r].glue] = r;
    ++missing_[r];
    for (const RecipeSegment& s : recipes[r].segments) {
      if (!s.deflate) continue;
      recipe_of_[s.part] = r;
      ++missing_[r];
    }
  }
}

// Jobs capture `this` and read parts_, so each must end before the members they use are destroyed.
RebuildWriter::~RebuildWriter() {
  for (Job& job : jobs_) {
    if (job.result.valid()) job.result.wait();
  }
}

bool RebuildWriter::Directory(const Entry& entry, std::string* err) {
  return inner_.Directory(entry, err);
}

bool RebuildWriter::Open(u64 index, const Entry& entry, std::string* err) {
  if (!IsPart(index)) return inner_.Open(index, entry, err);
  parts_[index].clear();
  Reserve(parts_[index], entries_[index].size);
  return true;
}

bool RebuildWriter::Write(u64 index, const u8* data, u64 n, std::string* err) {
  if (!IsPart(index)) return inner_.Write(index, data, n, err);
  std::vector<u8>& bytes = parts_[index];
  // Written as a subtraction so that a huge `n` cannot overflow. bytes.size() never passes the
  // entry's size, since every write is checked here.
  if (n > entries_[index].size - bytes.size()) {
    *err = "a part holds more bytes than it should";
    return false;
  }
  bytes.insert(bytes.end(), data, data + n);
  return true;
}

bool RebuildWriter::Close(u64 index, std::string* err) {
  if (!IsPart(index)) return inner_.Close(index, err);
  // A part must arrive at exactly its entry's size. Remake relies on this.
  if (parts_[index].size() != entries_[index].size) {
    *err = "a part ends early";
    return false;
  }
  return true;
}

bool RebuildWriter::Commit(u64 index, std::string* err) {
  if (!IsPart(index)) return inner_.Commit(index, err);
  const u64 r = recipe_of_[index];
  // Counting alone would take a part that comes again for one still to
  // come, and re-make the file without it.
  if (r == kNoRecipe || committed_[index]) {
    *err = "a part twice";
    return false;
  }
  // Set before the count drops, so a second Commit of the same part fails instead of standing in
  // for a part still to come.
  committed_[index] = 1;
  if (--missing_[r] != 0) return true;
  // Poll first brings the pending jobs down to threads_ - 1, so with this new one at most threads_
  // run at once.
  if (threads_ > 1) {
    if (!Poll(err, static_cast<u64>(threads_ - 1))) return false;
    Make(r);
    return true;
  }
  // With one thread the file is re-made and written before Commit returns.
  std::vector<std::vector<u8>> outputs;
  if (!Remake(r, &outputs)) {
    *err = CannotMake(r);
    return false;
  }
  return Finish(r, outputs, err);
}

void RebuildWriter::Abort(u64 index) {
  if (!IsPart(index)) {
    inner_.Abort(index);
    return;
  }
  parts_[index] = std::vector<u8>();
}

bool RebuildWriter::Missing() const {
  return std::any_of(missing_.begin(), missing_.end(), [](u64 m) { return m != 0; });
}

std::string RebuildWriter::CannotMake(u64 recipe) const {
  return "cannot make " + entries_[recipes_[recipe].entry].name + " again from its parts";
}

void RebuildWriter::Make(u64 recipe) {
  Job job;
  job.recipe = recipe;
  try {
    // The job's result is moved out later by Take. An exception inside Remake becomes a failed
    // result instead of escaping the thread.
    job.result = std::async(std::launch::async, [this, recipe] {
      Result result;
      try {
        result.ok = Remake(recipe, &result.outputs);
      } catch (...) {  // out of memory: the file cannot be made again
        result.ok = false;
        result.outputs.clear();
      }
      return result;
    });
  } catch (const std::system_error&) {
    // No thread to be had: re-make it here, as with one thread.
    std::promise<Result> done;
    // Remake runs here on the caller's thread. A promise wraps its result in a ready future, so
    // Poll and Take handle it like any other job.
    Result result;
    result.ok = Remake(recipe, &result.outputs);
    done.set_value(std::move(result));
    job.result = done.get_future();
  }
  jobs_.push_back(std::move(job));
}

bool RebuildWriter::Remake(u64 recipe, std::vector<std::vector<u8>>* outputs) const {
  const Recipe& rec = recipes_[recipe];
  const std::vector<RecipeSegment>& segments = rec.segments;
  const u64 count = segments.size();
  std::vector<u64> glue_at(count, 0);
  std::vector<u64> expected(count, 0);
  u64 glue = 0;
  u64 latest = count;  // the latest kind 1 or 2 segment
  // For each segment this pass finds where its diff bytes sit in the glue and how long its stream
  // must be once re-made: its own length plus the lengths of the continuation segments after it.
  // For segments plain 10, inflex deflate of length 100 with diff 7, then continuation 50, glue_at
  // is 0, 10, 17 and expected[1] is 150.
  for (u64 i = 0; i < count; ++i) {
    const RecipeSegment& s = segments[i];
    glue_at[i] = glue;
    if (s.continuation) {
      if (latest < count) expected[latest] += s.length;
    } else if (s.deflate) {
      expected[i] = s.length;
      latest = i;
      if (s.inflex) glue += s.diff_size;
    } else {
      glue += s.length;
    }
  }
  outputs->assign(count, std::vector<u8>());
  std::vector<u8> failed(count, 0);
  const std::vector<u8>& glue_bytes = parts_[rec.glue];
  auto run = [&](u64 i) {
    const RecipeSegment& s = segments[i];
    // Every call returns true so ParallelFor never stops early. Each call writes only its own
    // output and failed slot, and the failures are counted after all have run.
    if (!s.deflate || s.continuation) return true;
    std::vector<u8>& out = (*outputs)[i];
    Reserve(out, expected[i]);
    const u8* diff = s.inflex ? glue_bytes.data() + glue_at[i] : nullptr;
    // The stream must come out at exactly the expected length. A shorter one would leave
    // continuation segments without bytes.
    if (!RemakeStream(s, parts_[s.part], diff, expected[i], &out) || out.size() != expected[i]) {
      failed[i] = 1;
    }
    return true;
  };
  // Re-making runs in parallel only when there are threads and segments to share it; the thread
  // count is capped at the segment count.
  if (threads_ < 2 || count < 2) {
    for (u64 i = 0; i < count; ++i) run(i);
  } else {
    ParallelFor(count, static_cast<int>(std::min<u64>(threads_, count)), run);
  }
  return std::none_of(failed.begin(), failed.end(), [](u8 f) { return f != 0; });
}

bool RebuildWriter::Finish(u64 recipe, std::vector<std::vector<u8>>& outputs,
                           std::string* err) {
  const Recipe& rec = recipes_[recipe];
  // The file and each of its copies receive the same bytes. If any step fails, abort_all aborts
  // all of them.
  std::vector<u32> targets{rec.entry};
  const std::vector<u32>& copies = copies_[rec.entry];
  targets.insert(targets.end(), copies.begin(), copies.end());
  auto abort_all = [&] {
    for (u32 t : targets) Abort(t);
    return false;
  };

  for (u32 t : targets) {
    if (!Open(t, entries_[t], err)) return abort_all();
  }
  const std::vector<u8>& glue = parts_[rec.glue];
  u64 glue_cursor = 0;
  const std::vector<u8>* stream = nullptr;  // output of the latest kind 1 or 2
  u64 stream_cursor = 0;
  u32 crc = 0;
  for (u64 i = 0; i < rec.segments.size(); ++i) {
    const RecipeSegment& s = rec.segments[i];
    const u8* bytes = nullptr;
    if (s.continuation) {
      if (stream == nullptr || s.length > stream->size() - stream_cursor) return abort_all();
      bytes = stream->data() + stream_cursor;
      stream_cursor += s.length;
    } else if (s.deflate) {
      // A continuation only ever reads from the latest stream, so the previous one is freed as
      // soon as a new deflate segment begins.
      if (stream != nullptr) {
        const u64 previous = static_cast<u64>(stream - outputs.data());
        outputs[previous] = std::vector<u8>();
      }
      stream = &outputs[i];
      // The deflate segment itself supplies the first `length` bytes of its stream. Continuations
      // go on from stream_cursor.
      if (s.length > stream->size()) return abort_all();
      bytes = stream->data();
      stream_cursor = s.length;
      // The inflex diff bytes sit in the glue but are not part of the file, so the glue cursor
      // steps past them.
      if (s.inflex) glue_cursor += s.diff_size;
    } else {
      if (s.length > glue.size() - glue_cursor) return abort_all();
      bytes = glue.data() + glue_cursor;
      glue_cursor += s.length;
    }
    crc = Crc32cExtend(crc, bytes, s.length);
    for (u32 t : targets) {
      if (!Write(t, bytes, s.length, err)) return abort_all();
    }
  }
  // The re-made streams are freed before the targets are closed.
  for (auto& out : outputs) out = std::vector<u8>();
  for (u32 t : targets) {
    if (!Close(t, err)) return abort_all();
  }
  // The checksum is compared after Close but before any Commit, so a mismatch aborts every target
  // and nothing is committed.
  if (crc != rec.checksum) {
    *err = entries_[rec.entry].name + " made again from its parts does not match its checksum";
    return abort_all();
  }
  for (u32 t : targets) {
    if (!Commit(t, err)) return abort_all();
    // Only copies other than the recipe's own entry, and not themselves parts, add their size to
    // progress here.
    if (t != rec.entry && !IsPart(t) && progress_ != nullptr) {
      progress_->fetch_add(entries_[t].size);
    }
  }
  // Once the file is committed its parts are no longer needed, and their memory is released.
  parts_[rec.glue] = std::vector<u8>();
  for (const RecipeSegment& s : rec.segments) {
    if (s.deflate) parts_[s.part] = std::vector<u8>();
  }
  return true;
}

bool RebuildWriter::Take(Job& job, std::string* err) {
  // Blocks until the job's result is ready.
  Result result = job.result.get();
  const u64 recipe = job.recipe;
  if (!result.ok) {
    *err = CannotMake(recipe);
    return false;
  }
  return Finish(recipe, result.outputs, err);
}

// Jobs are kept oldest first. While more than `limit` are pending, the front one is waited for and
// taken. After that only jobs already done are taken. The scan starts over after each removal.
// With limit 1 and three pending jobs, the two oldest are waited for, and the third is taken only
// if it is done.
bool RebuildWriter::Poll(std::string* err, u64 limit) {
  u64 i = 0;
  while (i < jobs_.size()) {
    if (i == 0 && jobs_.size() > limit) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      if (!Take(job, err)) return false;
      i = 0;
      continue;
    }
    if (jobs_[i].result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++i;
      continue;
    }
    Job job = std::move(jobs_[i]);
    jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(i));
    if (!Take(job, err)) return false;
    i = 0;
  }
  return true;
}

}  // namespace vorn
