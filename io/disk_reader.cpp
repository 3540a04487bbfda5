/*
 * Serves file reads for a fixed list of paths and prefetches them ahead of use. ReadAhead installs
 * a plan of (entry, bytes) slots and, on its first call, starts the worker threads. Workers claim
 * slots in order inside a window of files and bytes past front_, the slot Read last asked for.
 * Small files are kept in memory and handed out by Read; larger ones are only read to warm the
 * page cache. All plan state is guarded by mutex_, while failure reasons have their own mutex and
 * are filled by every read path for ReadFailure.
 */
#include "io/disk_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>

#include "io/collect_input.h"
#include "io/paths.h"

namespace vorn {

namespace {

constexpr int kThreads = 8;
// Largest number of slots past front_ that workers may claim.
constexpr u64 kFilesAhead = 4096;
// Byte window for read-ahead, and also the most read per file when warming.
constexpr u64 kBytesAhead = u64{256} << 20;
// Files up to this size are buffered whole; larger ones are only warmed.
constexpr u64 kBufferedLimit = u64{4} << 20;
constexpr u64 kWarmPiece = u64{1} << 20;
constexpr u64 kDiskPiece = u64{16} << 20;
// Marks an entry with no slot in the plan, so no real slot index may take this value.
constexpr u32 kNoSlot = 0xFFFFFFFFu;

// Reads n bytes in pieces of at most 16 MiB, adding each completed piece to *position so the
// caller's offset follows the file.
bool ReadPieces(File& file, u8* destination, u64 n, u64* position) {
  for (u64 done = 0; done < n;) {
    u64 piece = std::min(n - done, kDiskPiece);
    if (!file.Read(destination + done, piece)) return false;
    done += piece;
    if (position != nullptr) *position += piece;
  }
  return true;
}

// Why the last file operation failed, from errno (cleared before it): the
// system's words, or for errno 0 what File leaves it at for a file that is
// not a regular one (opening), or a file shorter than listed (reading).
std::string Reason(bool opening) {
  if (errno != 0) return std::strerror(errno);
  return opening ? "not a regular file" : "the file ended early";
}

// Read handle for one open file that remembers its position, so sequential ReadAt calls skip the
// seek; any failure is reported through the callback.
class DiskHandle : public EntryReader::Handle {
 public:
  DiskHandle(File file, std::function<void()> failed)
      : file_(std::move(file)), failed_(std::move(failed)) {}
  bool ReadAt(u64 offset, u8* destination, u64 n) override {
    // Cleared so that Reason can tell a system error from errno 0.
    errno = 0;
    if (offset != position_) {
      if (!file_.Seek(offset)) {
        failed_();
        return false;
      }
      position_ = offset;
    }
    if (ReadPieces(file_, destination, n, &position_)) return true;
    failed_();
    return false;
  }

 private:
  File file_;
  std::function<void()> failed_;
  u64 position_ = 0;
};

}  // namespace

DiskReader::DiskReader(const std::vector<std::filesystem::path>& paths, std::string input)
    : paths_(paths), input_(std::move(input)) {}

// stop_ is set under the lock so that waiting workers see it when woken; they are joined before
// plan_ is cleared because they read and write it.
DiskReader::~DiskReader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  plan_.clear();
  current_.Close();
}

void DiskReader::ReadAhead(const std::vector<std::pair<u32, u64>>& plan) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A worker still reading for the old plan compares generations afterwards and drops its
    // result.
    ++generation_;
    plan_.assign(plan.size(), Planned{});
    prefix_.assign(plan.size() + 1, 0);
    slot_of_.assign(paths_.size(), kNoSlot);
    for (size_t i = 0; i < plan.size(); ++i) {
      plan_[i].entry = plan[i].first;
      plan_[i].bytes = plan[i].second;
      // Each file counts at most kBytesAhead in the prefix sums; with sizes 10, 20 and 300 MiB the
      // prefixes are 0, 10, 30, 286 MiB.
      prefix_[i + 1] = prefix_[i] + std::min(plan[i].second, kBytesAhead);
      u32 entry = plan[i].first;
      // If an entry is listed more than once, only its first slot is recorded.
      if (entry < paths_.size() && slot_of_[entry] == kNoSlot) {
        slot_of_[entry] = static_cast<u32>(std::min<size_t>(i, kNoSlot - 1));
      }
    }
    front_ = next_ = 0;
    if (threads_.empty()) StartThreads();
  }
  wake_.notify_all();
}

void DiskReader::StartThreads() {
  // Read-ahead only saves time: when the system refuses threads (little
  // address space, a process limit), the ones there are share the plan,
  // and with none at all Read goes to the disk itself.
  try {
    threads_.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { ReadAheadThread(); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

void DiskReader::ReadAheadThread() {
  // The warming buffer is made on the first file that needs it: most
  // inputs have none that large, and eight fresh zeroed mebibytes cost
  // page faults on every run.
  std::vector<u8> scratch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Read may have moved front_ past next_; slots behind front_ are no longer wanted.
    if (next_ < front_) next_ = front_;
    if (stop_) return;
    if (!MayReadAhead()) {
      // Wakes WaitUntilIdle once no read is in flight and nothing more may be claimed.
      if (busy_ == 0) settled_.notify_all();
      wake_.wait(lock);
      continue;
    }
    const u64 slot = next_++;
    // Skips slots that Read has already marked finished.
    if (plan_[slot].state != kWaiting) continue;
    plan_[slot].state = kReading;
    ++busy_;
    const u64 generation = generation_;
    const u64 bytes = plan_[slot].bytes;
    const u32 entry = plan_[slot].entry;
    std::filesystem::path path = entry < paths_.size() ? paths_[entry] : std::filesystem::path();
    // The file is read without the lock so that Read and other workers are not held up.
    lock.unlock();

    std::vector<u8> data;
    bool ok = false;
    File file;
    if (file.Open(path, "rb")) {
      if (bytes > kBufferedLimit) {
        // Warm the page cache only; nothing is kept.
        if (scratch.empty()) scratch.resize(kWarmPiece);
        for (u64 done = 0, limit = std::min(bytes, kBytesAhead); done < limit;) {
          u64 piece = std::min(limit - done, kWarmPiece);
          if (!file.Read(scratch.data(), piece)) break;
          done += piece;
        }
      } else {
        data.resize(bytes);
        ok = file.Read(data.data(), bytes);
      }
    }

    lock.lock();
    // The plan was replaced, so this slot index belongs to the new plan and must not be touched.
    if (generation != generation_) {
      data = std::vector<u8>();
    } else if (bytes <= kBufferedLimit && ok && slot >= front_) {
      plan_[slot].data = std::move(data);
      plan_[slot].state = kReady;
    } else {
      plan_[slot].state = kFinished;
    }
    --busy_;
    wake_.notify_all();
    // Closing the file and freeing the buffer happen outside the lock.
    lock.unlock();
    file.Close();
    data = std::vector<u8>();
    lock.lock();
  }
}

bool DiskReader::Read(u64 index, u64 offset, u8* destination, u64 n) {
  if (index >= paths_.size()) return false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!threads_.empty()) {
      const u32 s = slot_of_.empty() ? kNoSlot : slot_of_[index];
      // Only an entry whose slot is at or after front_ is served from the plan; others go to disk.
      if (s != kNoSlot && s >= front_) {
        if (s > front_) {
          // Buffers of skipped slots are freed, and workers are woken because the window moved.
          for (u64 i = front_; i < s; ++i) plan_[i].data = std::vector<u8>();
          front_ = s;
          wake_.notify_all();
        }
        Planned& slot = plan_[s];
        if (slot.state == kWaiting) {
          // The caller reads the file itself, so the slot is closed to workers.
          slot.state = kFinished;  // no thread will read it now
        } else if (slot.bytes <= kBufferedLimit) {
          while (slot.state == kReading && !stop_) wake_.wait(lock);
          if (slot.state == kReady && offset <= slot.data.size() &&
              n <= slot.data.size() - offset) {
            if (n != 0) std::memcpy(destination, slot.data.data() + offset, n);
            // The buffer is freed once its last byte has been handed out; later reads of this file
            // go to disk.
            if (offset + n == slot.data.size()) {
              slot.data = std::vector<u8>();
              slot.state = kFinished;
            }
            return true;
          }
        }
      }
    }
  }
  return ReadFromDisk(index, offset, destination, n);
}

std::pair<u32, u64> DiskReader::SlotState(u64 slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Slots outside the plan report as finished and empty.
  if (slot >= plan_.size()) return {kFinished, 0};
  return {plan_[slot].state, plan_[slot].data.size()};
}

void DiskReader::WaitUntilIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  settled_.wait(lock, [&] { return threads_.empty() || (busy_ == 0 && !MayReadAhead()); });
}

bool DiskReader::MayReadAhead() const {
  // Example: front_ = 0 with three 100 MiB files; at next = 2 the span is 200 MiB, within 256, so
  // slot 2 is claimed, while at next = 3 it is 300 MiB and claiming stops.
  const u64 next = std::max(next_, front_);
  return next < plan_.size() && next < front_ + kFilesAhead &&
         prefix_[next] - prefix_[front_] <= kBytesAhead;
}

bool DiskReader::ReadFromDisk(u64 index, u64 offset, u8* destination, u64 n) {
  errno = 0;
  if (current_index_ != index) {
    // Reset first so that a failed open does not leave current_ counted as the open file.
    current_index_ = ~u64{0};
    if (!current_.Open(paths_[index], "rb")) {
      NoteFailure(index, true);
      return false;
    }
    current_index_ = index;
    current_offset_ = 0;
  }
  errno = 0;  // a successful call may have left any value
  bool ok = true;
  if (offset != current_offset_) {
    ok = current_.Seek(offset);
    if (ok) current_offset_ = offset;
  }
  if (ok) ok = ReadPieces(current_, destination, n, &current_offset_);
  if (!ok) {
    NoteFailure(index, false);
    // After a failure the file is closed, and the next call reopens it.
    current_.Close();
    current_index_ = ~u64{0};
  }
  return ok;
}

// Opens its own file on each call and leaves current_ and current_offset_ unchanged.
bool DiskReader::ReadAt(u64 index, u64 offset, u8* destination, u64 n) {
  if (index >= paths_.size()) return false;
  errno = 0;
  File file;
  if (!file.Open(paths_[index], "rb")) {
    NoteFailure(index, true);
    return false;
  }
  errno = 0;  // a successful call may have left any value
  if ((offset != 0 && !file.Seek(offset)) || !ReadPieces(file, destination, n, nullptr)) {
    NoteFailure(index, false);
    return false;
  }
  return true;
}

std::unique_ptr<EntryReader::Handle> DiskReader::OpenFile(u64 index) {
  if (index >= paths_.size()) return nullptr;
  errno = 0;
  File file;
  if (!file.Open(paths_[index], "rb")) {
    NoteFailure(index, true);
    return nullptr;
  }
  return std::make_unique<DiskHandle>(std::move(file), [this, index] { NoteFailure(index, false); });
}

void DiskReader::NoteFailure(u64 index, bool opening) {
  // errno is captured into the reason before the lock is taken.
  std::string reason = Reason(opening);
  std::lock_guard<std::mutex> lock(failures_mutex_);
  // The vector is sized to the whole path list on first use.
  if (failures_.size() <= index) failures_.resize(paths_.size());
  failures_[index] = std::move(reason);
}

std::string DiskReader::ReadFailure(u64 index, const std::string& name) {
  if (index >= paths_.size()) return EntryReader::ReadFailure(index, name);
  std::string text =
      "cannot read " + (input_.empty() ? Utf8Name(paths_[index]) : PathAsGiven(input_, name));
  std::lock_guard<std::mutex> lock(failures_mutex_);
  // Adds the recorded reason only when this entry has one.
  if (index < failures_.size() && !failures_[index].empty()) text += ": " + failures_[index];
  return text;
}

}  // namespace vorn
