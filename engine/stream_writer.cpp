/*
 * Cuts one stream's decoded bytes at its files' sizes and drives the EntryWriter through Open,
 * Write, Close and Commit for each file and each of its copies. Emit tracks the current file and
 * its offset. Finished files wait in closed_ until Verified commits them. opened_ holds everything
 * opened but not yet committed, so Abort, also run by the destructor, aborts exactly those. After
 * the first failure, Write, Verified and Finish all return false.
 */
#include "engine/stream_writer.h"

#include <algorithm>

namespace vorn {

namespace {
const char* const kTooManyBytes = "a block holds more bytes than the stream's files";
}  // namespace

StreamWriter::StreamWriter(EntryWriter& writer, const std::vector<Entry>& entries,
                           const StreamReport& stream,
                           const std::vector<std::vector<u32>>& copies,
                           std::atomic<u64>* progress, int threads)
    : writer_(writer),
      entries_(entries),
      files_(stream.files),
      copies_(copies),
      progress_(progress),
      filter_(stream.filter) {
  (void)threads;  // for the whole-file un-filters to come
}

StreamWriter::~StreamWriter() { Abort(); }

// Keeps the first message only: a later or null message leaves message_ as it is, while failed_
// stays set for good.
bool StreamWriter::Fail(const char* message) {
  if (message != nullptr && message_.empty()) message_ = message;
  failed_ = true;
  return false;
}

bool StreamWriter::Write(const u8* data, u64 n) {
  if (failed_) return false;
  if (filter_ != 0) {
    message_ = "filter " + std::to_string(filter_) + " is not available";
    return Fail();
  }
  return Emit(data, n);
}

bool StreamWriter::Emit(const u8* data, u64 n) {
  while (n != 0) {
    // Bytes left over after the last file mean the blocks and the file list disagree.
    if (out_file_ >= files_.size()) return Fail(kTooManyBytes);
    const u32 index = files_[out_file_];
    const Entry& entry = entries_[index];
    const std::vector<u32>& copies = copies_[index];
    // Offset 0 marks a file's first bytes, so it and its copies are opened once here and recorded
    // in opened_ for Abort.
    if (out_offset_ == 0) {
      if (!writer_.Open(index, entry, &message_)) return Fail();
      opened_.push_back(index);
      for (u32 c : copies) {
        if (!writer_.Open(c, entries_[c], &message_)) return Fail();
        opened_.push_back(c);
      }
    }
    // E.g. a 10-byte file at offset 6 with n = 9 takes 4 bytes; the next pass of the loop gives
    // the other 5 to the next file.
    const u64 taken = std::min(n, entry.size - out_offset_);
    if (!writer_.Write(index, data, taken, &message_)) return Fail();
    for (u32 c : copies) {
      if (!writer_.Write(c, data, taken, &message_)) return Fail();
    }
    data += taken;
    n -= taken;
    out_offset_ += taken;
    // The file is complete, so it is closed now, but it is committed only once Verified confirms
    // the block checks.
    if (out_offset_ == entry.size) {
      if (!writer_.Close(index, &message_)) return Fail();
      for (u32 c : copies) {
        if (!writer_.Close(c, &message_)) return Fail();
        if (progress_ != nullptr) progress_->fetch_add(entries_[c].size);
      }
      closed_.push_back(index);
      ++out_file_;
      out_offset_ = 0;
    }
  }
  return true;
}

void StreamWriter::Forget(u32 index) {
  // Commits come in the order of opening, so this is nearly always the
  // front.
  if (!opened_.empty() && opened_.front() == index) {
    opened_.pop_front();
    return;
  }
  auto it = std::find(opened_.begin(), opened_.end(), index);
  if (it != opened_.end()) opened_.erase(it);
}

// Commits in closing order, each primary file before its copies, dropping each one from opened_ as
// it goes.
bool StreamWriter::Verified() {
  if (failed_) return false;
  for (u32 index : closed_) {
    if (!writer_.Commit(index, &message_)) return Fail();
    Forget(index);
    for (u32 c : copies_[index]) {
      if (!writer_.Commit(c, &message_)) return Fail();
      Forget(c);
    }
  }
  closed_.clear();
  return true;
}

bool StreamWriter::Finish() {
  if (failed_) return false;
  if (out_file_ < files_.size()) return Fail("the blocks end before the stream's files do");
  return Verified();
}

// Committed entries were already forgotten, and clearing both lists makes a repeated Abort, such
// as the destructor's, do nothing.
void StreamWriter::Abort() {
  for (u32 index : opened_) writer_.Abort(index);
  opened_.clear();
  closed_.clear();
}

}  // namespace vorn
