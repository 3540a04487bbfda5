// The windowed program's one application object: the status of the current
// job, the time-stamped log, the published archive preview, and the worker
// threads that do every engine call. The interface thread only starts work,
// reads the atomics each frame and sets the cancel flag; it never waits for
// a worker (the quit sequence aside).
//
// Threads: at most one job thread (compress or extract) at a time. Preview
// threads are never joined while they run: a new preview asks the older
// ones to stop and leaves them to end on their own (a listing of the
// program's own format cannot be interrupted); ReapPreviews joins those
// that have ended. A preview publishes its result only while it is the
// newest request.
//
// Every worker catches whatever is thrown inside it and reports it in the
// log as an error, so an exception never ends the process.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/types.h"
#include "gui/preview_tree.h"

namespace vorn::gui {

// The product's version text, as the command-line program shows it.
inline constexpr const char* kVersionText = "0.8";

// The engine tier behind each tier card ("fast", "balanced", "max",
// "supermax"); the index is clamped to 0..3.
const char* TierName(int index);

class QelApp {
 public:
  // The log keeps at most this many lines; older ones are dropped.
  static constexpr size_t kMaxLogLines = 4000;

  QelApp() = default;
  // Stops and joins every worker.
  ~QelApp();
  QelApp(const QelApp&) = delete;
  QelApp& operator=(const QelApp&) = delete;

  // Job status. Written by the workers with sequentially consistent stores;
  // read by the interface thread each frame without a lock.
  std::atomic<u64> done{0};    // bytes processed (the engine's progress counter)
  std::atomic<u64> total{0};   // bytes the job will process
  std::atomic<bool> busy{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> success{false};
  std::atomic<bool> cancel{false};     // the engine's cancel flag
  std::atomic<bool> cancelled{false};  // the last job stopped on request
  std::atomic<bool> preview_loading{false};

  // Appends one line, prefixed with the local time "[HH:MM:SS] " when
  // `stamp`. Any thread.
  void Log(const std::string& text, bool stamp = true);
  // Runs `read` on the log lines under the log lock, with whether a line
  // was added since the last call (the panel then scrolls to the end).
  void ReadLog(const std::function<void(const std::deque<std::string>&, bool added)>& read);
  std::vector<std::string> LogCopy();

  // Forgets the last job's outcome and empties the log; does nothing while
  // a job runs.
  void ClearStatus();

  // Starts compressing `input` into `output` at the tier of card `tier`.
  // Does nothing while a job runs.
  void StartCompress(const std::string& input, const std::string& output, int tier);
  // Starts extracting `archive` into `destination`. Existing files are
  // replaced only when `replace` (the user's choice in the form); otherwise
  // such a member fails the job. `foreign_total` is the unpacked size the
  // preview found (progress of a foreign archive). Does nothing while busy.
  void StartDecompress(const std::string& archive, const std::string& destination,
                       u64 foreign_total, bool replace);

  // Starts reading the preview of `path`; "" clears it.
  void LoadPreview(const std::string& path);
  // The last published preview, or null.
  std::shared_ptr<ArchivePreview> Preview();
  // Joins the preview threads that have ended. Interface thread, each frame.
  void ReapPreviews();

  // Asks the running job and previews to stop.
  void RequestStop();
  // Whether any worker (job or preview) still runs.
  bool WorkersRunning();
  // Joins every worker. REQUIRES: none runs any more (or blocking is fine).
  void JoinWorkers();
  // The ".partial" file of a running compression, once its sink made it,
  // and only until the sink is gone: what the quit sequence may delete when
  // it abandons a job that will not stop.
  std::string OwnedPartial();

  // For tests: runs on the worker thread just before the engine call.
  std::function<void()> before_engine;
  // Also write every log line to standard output (for scripted runs).
  bool echo_log = false;

 private:
  struct PreviewTask {
    std::thread thread;
    std::atomic<bool> quit{false};
    std::atomic<bool> ended{false};
  };

  void BeginJob();
  void EndJob(bool ok);
  void RunGuarded(const char* what, const std::function<void()>& body);
  void CompressWorker(std::string input, std::string output, int tier);
  void ExtractWorker(std::string archive, std::string destination, u64 foreign_total,
                     bool replace);
  void ExtractForeign(const std::string& archive, const std::string& destination, u64 total,
                      bool replace);
  // Logs how an extraction into `destination` ended and returns whether it
  // finished: the summary of `written` files (`bytes`, `seconds`, after
  // `checked`, what was verified on the way) and the replaced ones, or
  // what stopped it (`error`).
  bool LogExtractionEnd(bool finished, const std::string& checked, u64 bytes, double seconds, int written,
                        int replaced, const std::string& destination, const std::string& error);
  void PreviewWorker(std::string path, int generation, PreviewTask* task);
  void SetOwnedPartial(const std::string& path);

  std::mutex log_mutex_;
  std::deque<std::string> log_lines_;
  bool log_added_ = false;

  std::mutex preview_mutex_;
  std::shared_ptr<ArchivePreview> preview_;
  std::atomic<int> preview_generation_{0};
  std::vector<std::unique_ptr<PreviewTask>> previews_;  // interface thread only

  std::thread job_thread_;
  std::mutex partial_mutex_;
  std::string owned_partial_;
};

}  // namespace vorn::gui
