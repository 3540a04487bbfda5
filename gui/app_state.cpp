/*
 * Implements the application object. A job starts only while busy is false: BeginJob joins the
 * previous job thread, resets the status atomics and empties the log, then a new job thread runs
 * the worker inside RunGuarded, and the worker's last step is EndJob. Previews run on their own
 * threads, one PreviewTask each. Each LoadPreview bumps preview_generation_, and a worker
 * publishes into preview_ only while its generation is still the newest. The interface thread
 * calls ReapPreviews to join the previews that have ended. Shutdown is RequestStop, which only
 * raises flags, followed by JoinWorkers, which blocks.
 */
#include "gui/app_state.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <utility>

#include "base/cancel.h"
#include "base/clock.h"
#include "engine/engine.h"
#include "engine/plan/tiers.h"
#include "gui/path_helpers.h"
#include "io/archive_files.h"
#include "io/collect_input.h"
#include "io/disk_reader.h"
#include "io/disk_writer.h"
#include "io/foreign.h"
#include "io/paths.h"
#include "io/system.h"

namespace vorn::gui {

namespace {

// TierName indexes this array after clamping, and CompressWorker passes the resulting name to
// FindTier.
constexpr const char* kTierNames[] = {"fast", "balanced", "max", "supermax"};

// Shown at the head of every compression's log, as the command line does.
constexpr const char* kBannerLines[] = {
    "(*)=------------------------------------------------=(*)",
    "\tOndrel v0.8 - Archival Compressor",
    "\tthe smallest archive at a chosen cost",
    "(*)=------------------------------------------------=(*)",
};

// The disk writer's refusal names the command-line switch; in the window
// the consent is the form's check box.
std::string ForTheWindow(std::string message) {
  // Only the first occurrence is rewritten; a message without the hint comes back unchanged.
  const std::string cli_hint = " (use -f to replace it)";
  const size_t at = message.find(cli_hint);
  if (at != std::string::npos) {
    message.replace(at, cli_hint.size(), " (tick \"Replace existing files\" to replace it)");
  }
  return message;
}

// The result ends in ", " so that the caller can append the size text directly, e.g. 1 gives "1
// file, " and 0 gives "0 files, ".
std::string FilesText(u64 n) { return std::to_string(n) + (n == 1 ? " file, " : " files, "); }

// Two decimals, e.g. 1.234 becomes "1.23".
std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

// Counts the bytes a foreign extraction writes, for the progress row.
class ProgressWriter : public EntryWriter {
 public:
  // Owns neither the wrapped writer nor the counter; both must outlive it, and here both live in
  // ExtractForeign's scope.
  ProgressWriter(EntryWriter* inner, std::atomic<u64>* counter)
      : inner_(inner), counter_(counter) {}
  bool Directory(const Entry& entry, std::string* error) override {
    return inner_->Directory(entry, error);
  }
  bool Open(u64 index, const Entry& entry, std::string* error) override {
    return inner_->Open(index, entry, error);
  }
  bool Write(u64 index, const u8* data, u64 length, std::string* error) override {
    if (!inner_->Write(index, data, length, error)) return false;
    // The counter grows only after the inner writer succeeded, so a failed write never advances
    // the progress bar.
    counter_->fetch_add(length);
    return true;
  }
  // Forwarded, so that a hole stays a hole on disk.
  bool WriteZeros(u64 index, u64 length, std::string* error) override {
    if (!inner_->WriteZeros(index, length, error)) return false;
    counter_->fetch_add(length);
    return true;
  }
  bool Close(u64 index, std::string* error) override { return inner_->Close(index, error); }
  bool Commit(u64 index, std::string* error) override { return inner_->Commit(index, error); }
  void Abort(u64 index) override { inner_->Abort(index); }

 private:
  EntryWriter* inner_;
  std::atomic<u64>* counter_;
};

}  // namespace

// Out-of-range indexes are clamped rather than rejected, e.g. -1 gives "fast" and 7 gives
// "supermax".
const char* TierName(int index) {
  if (index < 0) index = 0;
  if (index > 3) index = 3;
  return kTierNames[index];
}

// RequestStop raises the cancel and quit flags first so that the workers return, and only then
// does the join block on them.
QelApp::~QelApp() {
  RequestStop();
  JoinWorkers();
}

// The time stamp and the echo to stdout are produced before the log lock is taken. The deque is
// trimmed from the front to kMaxLogLines, and log_added_ tells the next ReadLog to scroll.
void QelApp::Log(const std::string& text, bool stamp) {
  std::string line;
  if (stamp) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char prefix[16] = "";
    // "[HH:MM:SS] " is 11 characters plus the terminator, within 16; if localtime_r fails, the
    // prefix stays empty.
    if (localtime_r(&now, &local) != nullptr) std::strftime(prefix, sizeof prefix, "[%H:%M:%S] ", &local);
    line = prefix;
  }
  line += text;
  if (echo_log) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  std::lock_guard<std::mutex> lock(log_mutex_);
  log_lines_.push_back(std::move(line));
  while (log_lines_.size() > kMaxLogLines) log_lines_.pop_front();
  log_added_ = true;
}

// `read` runs while log_mutex_ is held, so it must not call Log, LogCopy or ReadLog itself:
// std::mutex is not recursive. The added flag is reported once and then reset.
void QelApp::ReadLog(
    const std::function<void(const std::deque<std::string>&, bool added)>& read) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  read(log_lines_, log_added_);
  log_added_ = false;
}

std::vector<std::string> QelApp::LogCopy() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return std::vector<std::string>(log_lines_.begin(), log_lines_.end());
}

// Runs on the interface thread, after the busy check in the Start methods.
void QelApp::BeginJob() {
  // The previous worker has ended its job but may still be releasing its
  // objects; nothing of the next job may start before that.
  if (job_thread_.joinable()) job_thread_.join();
  // busy turns true before the job thread exists, so a second Start call made meanwhile returns at
  // its busy check.
  busy.store(true);
  finished.store(false);
  success.store(false);
  cancel.store(false);
  cancelled.store(false);
  done.store(0);
  total.store(0);
  std::lock_guard<std::mutex> lock(log_mutex_);
  log_lines_.clear();
}

// The stores are sequentially consistent and busy is written last, so a reader that sees busy
// false also sees success and finished.
void QelApp::EndJob(bool ok) {
  // An observer that sees busy false already sees the outcome.
  success.store(ok);
  finished.store(true);
  busy.store(false);
}

// cancel is left as it is; BeginJob resets it for the next job.
void QelApp::ClearStatus() {
  if (busy.load()) return;
  finished.store(false);
  success.store(false);
  cancelled.store(false);
  done.store(0);
  total.store(0);
  std::lock_guard<std::mutex> lock(log_mutex_);
  log_lines_.clear();
}

// An exception leaves the worker's scope by unwinding, which destroys its sink, so the partial
// name is dropped before the failure is logged and the job is ended.
void QelApp::RunGuarded(const char* what, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    SetOwnedPartial("");
    Log(std::string("Error: ") + what + " stopped: " + e.what());
    EndJob(false);
  } catch (...) {
    SetOwnedPartial("");
    Log(std::string("Error: ") + what + " stopped by an unexpected failure");
    EndJob(false);
  }
}

void QelApp::SetOwnedPartial(const std::string& path) {
  std::lock_guard<std::mutex> lock(partial_mutex_);
  owned_partial_ = path;
}

std::string QelApp::OwnedPartial() {
  std::lock_guard<std::mutex> lock(partial_mutex_);
  return owned_partial_;
}

// ------------------------------------------------------------ compress

void QelApp::StartCompress(const std::string& input, const std::string& output, int tier) {
  if (busy.load()) return;
  BeginJob();
  // The strings are captured by copy, so the caller's may go away; `this` must outlive the thread,
  // which the destructor's join provides.
  job_thread_ = std::thread([this, input, output, tier] {
    RunGuarded("compression", [&] { CompressWorker(input, output, tier); });
  });
}

void QelApp::CompressWorker(std::string input, std::string output, int tier) {
  for (const char* line : kBannerLines) Log(line, false);
  Log("", false);
  Log("Compressing " + input);
  Log(std::string("Level : -") + TierName(tier));
  Log("Starting compression...");

  // The engine objects live in this scope only: when busy turns false the
  // partial file of a failed or cancelled run is already gone.
  bool ok = false;
  {
    std::vector<Entry> entries;
    std::vector<std::filesystem::path> paths;
    std::vector<SkippedItem> skipped;
    std::string error;
    // CollectInput fills the entries and their disk paths; on failure the job ends before any file
    // is created.
    if (!CollectInput(input, &entries, &paths, &error, &skipped)) {
      Log("Error: " + error);
      EndJob(false);
      return;
    }
    if (!skipped.empty()) {
      // The summary is a sentence of its own ("skipped 2 symbolic links"):
      // the log line starts it with a capital.
      std::string summary = SkippedSummary(skipped);
      // Only the first character is raised to upper case.
      summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
      Log(summary);
    }
    // The archive must not replace one of its own inputs, nor be built
    // inside a file being read.
    for (const std::string& name : {output, output + ".partial"}) {
      // Both the archive name and its ".partial" name are checked against every input path; a
      // non-negative index means one of them is an input.
      if (InputNamedBy(name, paths) >= 0) {
        Log("Error: cannot write " + output + ": " + name +
            " is being compressed; choose another archive name");
        EndJob(false);
        return;
      }
    }
    u64 sum = 0;
    for (const Entry& entry : entries) sum += entry.size;
    // The sum of the entry sizes is the denominator of the progress bar, while done is its
    // numerator.
    total.store(sum);

    Settings settings;
    settings.tier = FindTier(TierName(tier));
    settings.threads = UsableCores();
    // The engine updates done directly and polls cancel, which the interface thread sets.
    settings.progress = &done;
    settings.cancel = &cancel;

    DiskReader reader(paths);
    FileArchiveSink sink(output);
    if (!sink.file.IsOpen()) {
      // The sink's own failure text is preferred; the generic message is used only when it is
      // empty.
      Log("Error: " + (sink.failure().empty() ? "cannot write " + output : sink.failure()));
      EndJob(false);
      return;
    }
    // From here until the reset below, the quit sequence may delete this file if it abandons the
    // job.
    SetOwnedPartial(output + ".partial");
    if (before_engine) before_engine();
    ArchiveInfo info;
    const double t0 = Now();
    const bool compressed = Compress(entries, reader, settings, sink, &info, &error);
    if (!compressed) {
      if (error == kCancelledError) {
        cancelled.store(true);
        Log("Cancelled: no archive written");
      } else {
        // The sink's reason, when there is one, is appended to the engine's error.
        if (!sink.reason.empty()) error += ": " + sink.reason;
        Log("Error: " + error);
      }
    } else {
      const double seconds = Now() - t0;
      // The packed size is read before Commit.
      const u64 packed = sink.Tell();
      std::string commit_error;
      if (!sink.Commit(&commit_error)) {
        Log("Error: " + (commit_error.empty() ? "cannot write " + output : commit_error));
      } else {
        ok = true;
        std::string summary = "Done: " + SizeText(sum) + " -> " + SizeText(packed);
        // Both guards keep the divisions finite, e.g. 1000 bytes packed into 250 gives "(x4.000,
        // 2.000 bpb)".
        if (sum != 0 && packed != 0) {
          char ratio[64];
          std::snprintf(ratio, sizeof ratio, "  (x%.3f, %.3f bpb)",
                        static_cast<double>(sum) / static_cast<double>(packed),
                        static_cast<double>(packed) * 8 / static_cast<double>(sum));
          summary += ratio;
        }
        summary += " in " + SecondsText(seconds) + " s";
        // The speed is shown only for a nonzero duration.
        if (seconds > 0) summary += " (" + SpeedText(sum, seconds) + ")";
        Log(summary);
        Log("Wrote " + output);
      }
    }
    // From here on the partial file is the sink's to remove, and then gone:
    // the quit sequence must not delete a file of that name any more.
    SetOwnedPartial("");
  }
  // EndJob comes after the scope, so the sink and reader are destroyed before busy turns false.
  EndJob(ok);
}

// ------------------------------------------------------------ extract

void QelApp::StartDecompress(const std::string& archive, const std::string& destination,
                             u64 foreign_total, bool replace) {
  if (busy.load()) return;
  BeginJob();
  job_thread_ = std::thread([this, archive, destination, foreign_total, replace] {
    RunGuarded("extraction",
               [&] { ExtractWorker(archive, destination, foreign_total, replace); });
  });
}

void QelApp::ExtractWorker(std::string archive, std::string destination, u64 foreign_total,
                           bool replace) {
  if (IsForeignArchive(archive)) {
    // The foreign path calls EndJob itself, so this worker must return at once.
    ExtractForeign(archive, destination, foreign_total, replace);
    return;
  }
  bool ok = false;
  {
    FileArchiveSource source(archive);
    // A size of zero, whether the file is unreadable or empty, counts as unreadable.
    if (source.Size() == 0) {
      Log("Error: cannot read " + archive);
      EndJob(false);
      return;
    }
    ArchiveInfo listing;
    std::string error;
    if (!List(source, &listing, &error)) {
      Log("Error: " + error);
      EndJob(false);
      return;
    }
    total.store(listing.total);
    u64 n = 0;
    // Folders and parts are not counted as files, e.g. 3 files and 1 folder give "3 files, ".
    for (const Entry& entry : listing.entries) n += !entry.folder && !entry.part;
    Log("Extracting " + archive + ": " + FilesText(n) + SizeText(listing.total) + ", tier " +
        listing.tier);

    DiskWriter writer(destination, replace);
    if (before_engine) before_engine();
    const double t0 = Now();
    const bool finished = Decompress(source, UsableCores(), writer, nullptr, &error, &done, &cancel, 0);
    const double seconds = Now() - t0;
    ok = LogExtractionEnd(finished, "every block's CRC checked, ", listing.total, seconds, writer.written,
                          writer.replaced, destination, error);
  }
  EndJob(ok);
}

void QelApp::ExtractForeign(const std::string& archive, const std::string& destination,
                            u64 foreign_total, bool replace) {
  total.store(foreign_total);
  Log("Extracting " + archive);
  bool ok = false;
  {
    DiskWriter writer(destination, replace);
    // Wrapping the disk writer makes done advance as bytes land; total is the size the preview
    // reported.
    ProgressWriter counting(&writer, &done);
    std::vector<Entry> entries;
    ForeignReport report;
    std::string error;
    if (before_engine) before_engine();
    const double t0 = Now();
    const bool finished = ReadForeign(archive, counting, &entries, &report, &error, &cancel);
    const double seconds = Now() - t0;
    if (finished) {
      // Skipped members are listed only when the extraction finished.
      for (const std::string& text : report.skipped) Log("Skipped " + text);
    }
    // The summary uses the bytes the reader reported, not foreign_total.
    ok = LogExtractionEnd(finished, "", report.bytes, seconds, writer.written, writer.replaced, destination,
                          error);
  }
  EndJob(ok);
}

bool QelApp::LogExtractionEnd(bool finished, const std::string& checked, u64 bytes, double seconds,
                              int written, int replaced, const std::string& destination,
                              const std::string& error) {
  if (finished) {
    // `checked` is either empty or ends with ", ", e.g. "Done: 3 files, <size>, every block's CRC
    // checked, in 1.50 s".
    std::string summary = "Done: " + FilesText(static_cast<u64>(written)) + SizeText(bytes) + ", " +
                          checked + "in " + SecondsText(seconds) + " s";
    if (seconds > 0) summary += " (" + SpeedText(bytes, seconds) + ")";
    Log(summary);
    // Files already written stay where they are; the log says so.
    if (replaced > 0) Log("Replaced " + std::to_string(replaced) + " existing files");
    Log("Into " + destination);
    return true;
  }
  if (error == kCancelledError) {
    cancelled.store(true);
    Log("Cancelled after " + std::to_string(written) + " files (they stay in " + destination + ")");
  } else {
    // The disk writer's hint about the command-line switch is reworded for the form.
    Log("Error: " + ForTheWindow(error));
  }
  return false;
}

// ------------------------------------------------------------ preview

void QelApp::LoadPreview(const std::string& path) {
  // Older previews are only asked to quit and are never waited for here; ReapPreviews joins only
  // those that have ended.
  for (auto& task : previews_) task->quit.store(true);
  ReapPreviews();
  // fetch_add returns the old value, so +1 is the new one, e.g. 4 becomes 5, and only a worker
  // carrying 5 may publish.
  const int generation = preview_generation_.fetch_add(1) + 1;
  {
    std::lock_guard<std::mutex> lock(preview_mutex_);
    // The old preview is dropped at once, so the panel shows none while the new one loads.
    preview_.reset();
  }
  if (path.empty()) {
    preview_loading.store(false);
    return;
  }
  preview_loading.store(true);
  auto task = std::make_unique<PreviewTask>();
  // The raw pointer stays valid because the task stays in previews_ until its thread has been
  // joined.
  PreviewTask* raw = task.get();
  task->thread = std::thread([this, path, generation, raw] { PreviewWorker(path, generation, raw); });
  previews_.push_back(std::move(task));
}

void QelApp::PreviewWorker(std::string path, int generation, PreviewTask* task) {
  // A fresh shared object, so that the interface can keep a published preview after it has been
  // replaced.
  auto preview = std::make_shared<ArchivePreview>();
  preview->path = path;
  try {
    if (IsForeignArchive(path)) {
      std::vector<Entry> entries;
      ForeignReport report;
      // A foreign listing receives the quit flag and can stop early; List of the program's own
      // format receives no flag.
      if (ListForeign(path, &entries, &report, &preview->error, &task->quit)) {
        preview->ok = true;
        preview->kind = report.format;
        if (!report.filters.empty()) preview->kind += ", " + report.filters;
        preview->total = report.bytes;
        BuildTree(*preview, entries);
      }
    } else {
      FileArchiveSource source(path);
      if (source.Size() == 0) {
        preview->error = "Cannot read " + path;
      } else {
        ArchiveInfo info;
        if (List(source, &info, &preview->error)) {
          preview->ok = true;
          preview->kind = "Ondrel Archive";
          preview->tier = info.tier;
          preview->total = info.total;
          BuildTree(*preview, info.entries);
        } else if (preview->error.empty()) {
          preview->error = "Not an Ondrel archive";
        }
      }
    }
  } catch (const std::exception& e) {
    preview->ok = false;
    preview->error = std::string("cannot read the archive: ") + e.what();
  } catch (...) {
    preview->ok = false;
    preview->error = "cannot read the archive";
  }
  // A failure always carries some text for the panel.
  if (!preview->ok && preview->error.empty()) preview->error = "Cannot read " + path;
  {
    std::lock_guard<std::mutex> lock(preview_mutex_);
    // A stale worker publishes nothing and leaves preview_loading alone, so it cannot clear the
    // flag of a newer load.
    if (preview_generation_.load() == generation) {
      preview_ = std::move(preview);
      preview_loading.store(false);
    }
  }
  // This is the task's last access to its PreviewTask; once ReapPreviews sees it, the join returns
  // promptly.
  task->ended.store(true);
}

std::shared_ptr<ArchivePreview> QelApp::Preview() {
  std::lock_guard<std::mutex> lock(preview_mutex_);
  return preview_;
}

void QelApp::ReapPreviews() {
  for (auto it = previews_.begin(); it != previews_.end();) {
    if ((*it)->ended.load()) {
      (*it)->thread.join();
      it = previews_.erase(it);
    } else {
      ++it;
    }
  }
}

// ------------------------------------------------------------ shutdown

void QelApp::RequestStop() {
  // Sets flags only; it never waits.
  cancel.store(true);
  for (auto& task : previews_) task->quit.store(true);
}

bool QelApp::WorkersRunning() {
  // A job thread that has called EndJob but has not been joined yet counts as not running.
  if (busy.load()) return true;
  for (auto& task : previews_) {
    if (!task->ended.load()) return true;
  }
  return false;
}

// Blocks on any preview still running, then on the job thread.
void QelApp::JoinWorkers() {
  for (auto& task : previews_) {
    if (task->thread.joinable()) task->thread.join();
  }
  previews_.clear();
  if (job_thread_.joinable()) job_thread_.join();
}

}  // namespace vorn::gui
