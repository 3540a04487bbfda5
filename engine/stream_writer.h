// StreamWriter: turns the decoded bytes of one stream back into the
// stream's files. It cuts the bytes at the files' sizes, writes each file
// and every duplicate of it, and commits files only when told that the
// bytes so far have passed their block checks (Verified). It is a ByteSink,
// so a codec's DecodeStream can write into it directly.
//
// Only filter 0 (none) is undone here so far; a stream naming any other
// filter refuses its bytes, so a filtered stream can never be extracted as
// if the filter were the identity.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "engine/interfaces.h"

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
  // The stream is over: every file must be complete; then Verified().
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
  bool Fail(const char* message = nullptr);
  void Forget(u32 index);

  EntryWriter& writer_;
  const std::vector<Entry>& entries_;
  const std::vector<u32>& files_;
  const std::vector<std::vector<u32>>& copies_;
  std::atomic<u64>* progress_;
  u8 filter_;
  u64 out_file_ = 0;    // which of files_ is being written
  u64 out_offset_ = 0;  // its bytes written so far
  std::vector<u32> closed_;  // stream files closed, not yet committed
  std::deque<u32> opened_;   // entries opened, not yet committed, in order
  std::string message_;
  bool failed_ = false;
};

}  // namespace vorn
