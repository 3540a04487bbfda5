/*
 * Rebuilds a stream's files from its decoded bytes. Write picks a path by filter: WriteDotnet,
 * WriteWhole, WriteFiltered or Emit directly. Every path ends in Emit, which cuts bytes at the
 * files' sizes and opens, writes and closes each file together with its duplicates. Closed files
 * wait in closed_ until Verified commits them and drops them from opened_; Abort and the
 * destructor abort whatever opened_ still holds. Whole-file records are un-filtered on std::async
 * tasks whose results EmitDecoded writes oldest first, and after Fail every Write, Verified and
 * Finish returns false.
 */
#include "engine/pipeline/stream_writer.h"

#include <algorithm>
#include <system_error>

#include "filters/filter_dotnet.h"

namespace vorn {

namespace {
const char* const kTooManyBytes = "a block holds more bytes than the stream's files";
constexpr u64 kBatch = 1 << 20;          // running filter: bytes per batch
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
      filtered_sizes_(stream.filtered_sizes),
      dotnet_(stream.filter == FilterId::kDotNet),
      whole_(FindWholeFilter(stream.filter)),
      threads_(u64(std::max(1, threads))) {
  plain_ = stream.filter == FilterId::kNone || dotnet_ || whole_ != nullptr;
  filter_.type = FilterByte(stream.filter);
  filter_.encode = false;
}

StreamWriter::~StreamWriter() {
  // Pending un-filters finish before the bytes they use go away; their
  // results are dropped.
  for (auto& task : tasks_) {
    if (task.valid()) task.wait();
  }
  Abort();
}

bool StreamWriter::Fail(const char* message) {
  // Only the first message is kept; a later failure cannot overwrite it.
  if (message != nullptr && message_.empty()) message_ = message;
  failed_ = true;
  return false;
}

bool StreamWriter::Write(const u8* data, u64 n) {
  if (failed_) return false;
  if (dotnet_) return WriteDotnet(data, n);
  if (whole_ != nullptr) return WriteWhole(data, n);
  if (plain_) return Emit(data, n);
  return WriteFiltered(data, n);
}

bool StreamWriter::WriteDotnet(const u8* data, u64 n) {
  while (n != 0) {
    if (in_.file >= files_.size()) return Fail(kTooManyBytes);
    const u64 size = entries_[files_[in_.file]].size;
    const u64 taken = in_.Take(n, size);
    // Files over kDotnetMaxFileBytes are written as they arrive; smaller ones are collected whole,
    // decoded in place once complete, then written.
    if (size > kDotnetMaxFileBytes) {
      if (!Emit(data, taken)) return false;
    } else {
      file_bytes_.insert(file_bytes_.end(), data, data + taken);
    }
    data += taken;
    n -= taken;
    if (in_.Advance(taken, size) && size <= kDotnetMaxFileBytes) {
      DotnetDecode(file_bytes_.data(), file_bytes_.size());
      if (!Emit(file_bytes_.data(), file_bytes_.size())) return false;
      file_bytes_.clear();
    }
  }
  return true;
}

bool StreamWriter::WriteWhole(const u8* data, u64 n) {
  while (n != 0) {
    if (in_.file >= files_.size() || in_.file >= filtered_sizes_.size()) {
      return Fail(kTooManyBytes);
    }
    const u32 index = files_[in_.file];
    const u64 size = entries_[index].size;
    const u64 form = filtered_sizes_[in_.file];
    const u64 taken = in_.Take(n, form);
    const u8* piece = data;
    u64 piece_n = taken;
    // The first byte of each record is its mode byte: 0 means the file's bytes follow unchanged.
    if (in_.offset == 0) {
      raw_mode_ = data[0] == 0;
      if (raw_mode_) {
        if (size + 1 != form) return Fail("bad filtered length");
        // Raw bytes go straight to Emit, so every decoded record still queued must be written
        // first to keep file order.
        if (!EmitDecoded(0)) return false;  // earlier files first
        ++piece, --piece_n;                 // the mode byte is not the file's
      }
    }
    if (raw_mode_) {
      if (!Emit(piece, piece_n)) return false;
    } else {
      // A filtered record is collected whole, mode byte included, and handed to a task once
      // complete.
      file_bytes_.insert(file_bytes_.end(), data, data + taken);
    }
    data += taken;
    n -= taken;
    if (in_.Advance(taken, form) && !raw_mode_) {
      // Draining down to threads_ - 1 before adding one caps the tasks in flight: with 4 threads
      // at most 3 stay queued, so the new one makes 4.
      if (!EmitDecoded(threads_ - 1)) return false;
      auto job = [whole = whole_, bytes = std::move(file_bytes_), size]() {
        Decoded d;
        try {
          d.ok = whole->unfilter_file(bytes.data(), bytes.size(), size, &d.bytes);
        } catch (...) {
          d.ok = false;
        }
        return d;
      };
      // The move leaves file_bytes_ valid but unspecified; assigning {} makes it empty for the
      // next record.
      file_bytes_ = {};
      std::future<Decoded> task;
      try {
        task = std::async(std::launch::async, std::move(job));
      } catch (const std::system_error&) {
        // No thread to be had: the task runs when its result is taken.
        task = std::async(std::launch::deferred, std::move(job));
      }
      tasks_.push_back(std::move(task));
      task_names_.push_back(entries_[index].name);
    }
  }
  return true;
}

bool StreamWriter::EmitDecoded(u64 keep) {
  while (tasks_.size() > keep) {
    Decoded d = tasks_.front().get();
    tasks_.pop_front();
    std::string name = std::move(task_names_.front());
    task_names_.pop_front();
    if (!d.ok) {
      if (message_.empty()) message_ = name + " does not come back from its filter";
      return Fail();
    }
    if (!Emit(d.bytes.data(), d.bytes.size())) return false;
  }
  return true;
}

bool StreamWriter::RunFilter(bool last) {
  // Process returns how many bytes at the front are finished; those are written and erased, and
  // the rest wait for more input or the last call.
  const u64 k = filter_.Process(pending_.data(), pending_.size(), last);
  const bool ok = Emit(pending_.data(), k);
  pending_.erase(pending_.begin(), pending_.begin() + k);
  return ok;
}

bool StreamWriter::WriteFiltered(const u8* data, u64 n) {
  pending_.insert(pending_.end(), data, data + n);
  // Small writes only accumulate; the filter runs once kBatch bytes are pending.
  if (pending_.size() < kBatch) return true;
  return RunFilter(false);
}

bool StreamWriter::Emit(const u8* data, u64 n) {
  while (n != 0) {
    if (out_.file >= files_.size()) return Fail(kTooManyBytes);
    const u32 index = files_[out_.file];
    const Entry& entry = entries_[index];
    const std::vector<u32>& copies = copies_[index];
    // A file's first byte opens it and each copy, recorded in opened_ in that order so Abort can
    // reach them.
    if (out_.offset == 0) {
      if (!writer_.Open(index, entry, &message_)) return Fail();
      opened_.push_back(index);
      for (u32 c : copies) {
        if (!writer_.Open(c, entries_[c], &message_)) return Fail();
        opened_.push_back(c);
      }
    }
    const u64 taken = out_.Take(n, entry.size);
    if (!writer_.Write(index, data, taken, &message_)) return Fail();
    for (u32 c : copies) {
      if (!writer_.Write(c, data, taken, &message_)) return Fail();
    }
    data += taken;
    n -= taken;
    if (out_.Advance(taken, entry.size)) {
      if (!writer_.Close(index, &message_)) return Fail();
      for (u32 c : copies) {
        if (!writer_.Close(c, &message_)) return Fail();
        // Only the copies' sizes are added to progress here.
        if (progress_ != nullptr) progress_->fetch_add(entries_[c].size);
      }
      // Only the primary index is queued; Verified commits its copies with it.
      closed_.push_back(index);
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

bool StreamWriter::Verified() {
  if (failed_) return false;
  // Finished filter output is emitted first so the files it completes can be committed now.
  if (!plain_ && !pending_.empty() && !RunFilter(false)) return false;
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
  // The last call lets the filter finish whatever it held back.
  if (!plain_ && !RunFilter(true)) return false;
  if (!EmitDecoded(0)) return false;
  // If out_ has not passed the last file, the blocks ended before some file was complete.
  if (out_.file < files_.size()) return Fail("the blocks end before the stream's files do");
  return Verified();
}

void StreamWriter::Abort() {
  for (u32 index : opened_) writer_.Abort(index);
  opened_.clear();
  closed_.clear();
}

}  // namespace vorn
