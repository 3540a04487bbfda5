// StreamWriter: turns the decoded bytes of one stream back into the
// stream's files. It cuts the bytes at the files' sizes, writes each file
// and every duplicate of it, and commits files only when told that the
// bytes so far have passed their block checks (Verified). It is a ByteSink,
// so a codec's DecodeStream can write into it directly.
//
// Filters are undone on the way: a running filter (ids 1, 2, 4 to 11)
// through a FilterStream in batches of at least 1 MiB; .NET files (id 3) of
// at most 128 MiB collected whole and decoded; xlsx and JPEG records (ids
// 12, 13) written at once when raw (mode 0), else collected and un-filtered
// on background tasks, at most `threads` at a time, written in file order.
#pragma once

#include <atomic>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "base/interfaces.h"
#include "engine/pipeline/file_cursor.h"
#include "engine/pipeline/whole_filters.h"
#include "filters/filter_stream.h"

namespace vorn {

class StreamWriter : public ByteSink {
 public:
  // REQUIRES: every reference outlives the writer; `copies` holds, per
  // entry, the ascending indices of the entries that duplicate it.
  StreamWriter(EntryWriter& writer, const std::vector<Entry>& entries,
               const StreamReport& stream, const std::vector<std::vector<u32>>& copies,
               std::atomic<u64>* progress, int threads);
  // Aborts every entry opened and not committed.
  ~StreamWriter() override;

  // Takes the next n decoded bytes of the stream.
  bool Write(const u8* data, u64 n) override;
  // Everything written so far has passed its checks: commits every file
  // (and its copies) that is complete.
  bool Verified();
  // The stream is over: the running filter's last call, the pending
  // whole-file results, the check that every file is complete, then
  // Verified().
  bool Finish();
  // Aborts every entry opened and not committed.
  void Abort();

  // Whether something failed; then every further Write is refused.
  bool failed() const { return failed_; }
  // The first failure's message; empty when the entry writer gave none.
  const std::string& message() const { return message_; }

 private:
  // Writes the next n un-filtered bytes into the stream's files.
  bool Emit(const u8* data, u64 n);
  bool WriteDotnet(const u8* data, u64 n);
  bool WriteWhole(const u8* data, u64 n);
  bool WriteFiltered(const u8* data, u64 n);
  // Runs the running filter over `pending_` and emits what it finishes.
  bool RunFilter(bool last);
  // Writes finished whole-file results, oldest first, while more than
  // `keep` are pending.
  bool EmitDecoded(u64 keep);

  struct Decoded {
    bool ok = false;
    std::vector<u8> bytes;
  };
  bool Fail(const char* message = nullptr);
  void Forget(u32 index);

  EntryWriter& writer_;
  const std::vector<Entry>& entries_;
  const std::vector<u32>& files_;
  const std::vector<std::vector<u32>>& copies_;
  std::atomic<u64>* progress_;
  const std::vector<u64>& filtered_sizes_;
  bool plain_;
  bool dotnet_;
  const WholeFilter* whole_;
  u64 threads_;
  FilterStream filter_;
  std::vector<u8> pending_;       // decoded bytes not yet through the filter
  std::vector<u8> file_bytes_;    // a .NET file or a record being collected
  FileCursor in_;                 // the file the collecting paths receive, its
                                  // bytes (record bytes for 12, 13) so far
  bool raw_mode_ = false;         // the record being received has mode 0
  std::deque<std::future<Decoded>> tasks_;
  std::deque<std::string> task_names_;
  FileCursor out_;      // the file being written, its bytes so far
  std::vector<u32> closed_;  // stream files closed, not yet committed
  std::deque<u32> opened_;   // entries opened, not yet committed, in order
  std::string message_;
  bool failed_ = false;
};

}  // namespace vorn
