// vorn::Decompress: parse and check the archive, create the folders and the
// empty files, then decode every block and hand each stream's bytes, in
// order, to a stream writer that cuts them into the stream's files. All
// writing goes through a rebuild writer in front of the caller's writer,
// which keeps the part entries and re-makes the rebuilt files from them.
#include <memory>

#include "deflate/inflex.h"
#include "engine/pipeline/block_decode.h"
#include "engine/engine.h"
#include "engine/codec_registry.h"
#include "engine/format/format.h"
#include "engine/pipeline/rebuild_writer.h"
#include "engine/pipeline/stream_writer.h"
#include "io/system.h"

namespace vorn {

namespace {

// The stream writers, one at a time, in stream order.
class Streams {
 public:
  Streams(RebuildWriter& writer, const Parsed& parsed,
          const std::vector<std::vector<u32>>& copies, std::atomic<u64>* progress, int threads,
          std::string& message)
      : writer_(writer),
        parsed_(parsed),
        copies_(copies),
        progress_(progress),
        threads_(threads),
        message_(message),
        current_stream_(parsed.streams.size()) {}

  // Finishes the open writer and every stream without blocks before s, and
  // opens the writer of s (none when s is the stream count). On failure the
  // open writer stays, so that Abort reaches what it opened.
  bool SwitchTo(u64 s) {
    if (current_ != nullptr && current_stream_ == s) return true;
    if (current_ != nullptr) {
      if (!current_->Finish()) {
        message_ = current_->message();
        return false;
      }
      current_.reset();
    }
    for (; next_stream_ < s; ++next_stream_) {
      StreamWriter empty(writer_, parsed_.entries, parsed_.streams[next_stream_], copies_,
                         progress_, threads_);
      if (!empty.Finish()) {
        message_ = empty.message();
        return false;
      }
    }
    if (s < parsed_.streams.size()) {
      current_ = std::make_unique<StreamWriter>(writer_, parsed_.entries, parsed_.streams[s],
                                                copies_, progress_, threads_);
      current_stream_ = s;
      next_stream_ = s + 1;
    }
    return true;
  }

  StreamWriter* current() { return current_.get(); }
  bool End() { return SwitchTo(parsed_.streams.size()); }

  void Abort() {
    if (current_ != nullptr) current_->Abort();
    current_.reset();
  }

 private:
  RebuildWriter& writer_;
  const Parsed& parsed_;
  const std::vector<std::vector<u32>>& copies_;
  std::atomic<u64>* progress_;
  int threads_;
  std::string& message_;
  u64 current_stream_;
  u64 next_stream_ = 0;
  std::unique_ptr<StreamWriter> current_;
};

// Folders first, then the empty files, each through the rebuild writer.
bool WriteFoldersAndEmptyFiles(const Parsed& parsed, RebuildWriter& writer,
                               std::string* error) {
  for (const Entry& e : parsed.entries) {
    if (e.folder && !writer.Directory(e, error)) return false;
  }
  for (u64 i = 0; i < parsed.entries.size(); ++i) {
    const Entry& e = parsed.entries[i];
    if (e.folder || e.size != 0) continue;
    if (!writer.Open(i, e, error)) return false;
    if (!writer.Close(i, error) || !writer.Commit(i, error)) {
      writer.Abort(i);
      return false;
    }
  }
  return true;
}

}  // namespace

bool Decompress(ArchiveSource& source, int threads, EntryWriter& writer, ArchiveInfo* info,
                std::string* error, std::atomic<u64>* progress, const std::atomic<bool>* cancel,
                u64 memory) {
  return Decompress(BuiltInCodecs(), source, threads, writer, info, error, progress, cancel,
                    memory);
}

bool Decompress(const CodecTable& table, ArchiveSource& source, int threads,
                EntryWriter& writer, ArchiveInfo* info, std::string* error,
                std::atomic<u64>* progress, const std::atomic<bool>* cancel, u64 memory) {
  Parsed parsed;
  if (!Parse(source, &parsed, error)) return false;
  threads = std::max(1, threads);
  BoundInflexPool(threads);
  for (const ParsedBlock& b : parsed.blocks) {
    if (table.Decoder(b.codec_id) == nullptr) {
      *error = "unsupported codec id " + std::to_string(b.codec_id);
      return false;
    }
  }

  // Every block's memory is bounded before anything is written.
  const u64 budget = MemoryBudget(memory);
  DecodePlan plan;
  if (!PlanDecode(table, source, parsed, threads, budget, DecodeLimit{memory, PhysicalMemory()},
                  &plan, error)) {
    return false;
  }

  std::vector<std::vector<u32>> copies(parsed.entries.size());
  for (u32 i = 0; i < parsed.entries.size(); ++i) {
    const u32 original = parsed.entries[i].duplicate_of;
    if (!parsed.entries[i].folder && original != kNotDuplicate) copies[original].push_back(i);
  }
  RebuildWriter rebuild(writer, parsed.entries, parsed.recipes, copies, threads, progress);
  if (!WriteFoldersAndEmptyFiles(parsed, rebuild, error)) return false;

  std::vector<BlockReport> reports(parsed.blocks.size());
  std::string message;
  Streams streams(rebuild, parsed, copies, progress, threads, message);
  const DecodeRun run{table,   source, parsed,  plan,    threads,
                      budget,  progress, cancel, reports, message,
                      [&](u64 s) { return streams.SwitchTo(s) ? streams.current() : nullptr; }};
  bool ok = RunDecode(run) && streams.End() && rebuild.Poll(&message, 0);
  if (ok && rebuild.Missing()) {
    message = "a rebuilt file's parts are missing";
    ok = false;
  }
  if (!ok) {
    streams.Abort();
    if (CancelRequested(cancel)) {
      *error = kCancelledError;
    } else {
      *error = message.empty() ? "cannot write the files" : message;
    }
    return false;
  }

  if (info != nullptr) {
    ReportTables(parsed, info);
    info->blocks = std::move(reports);
    NameStreamCodecs(info->blocks, info->streams);
  }
  return true;
}

}  // namespace vorn
