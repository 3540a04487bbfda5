// The entry reader over files on disk, with read-ahead.
//
// Entry i is read from paths[i]. The engine's single sequential pass
// (Read, in the order announced by ReadAhead) is served from memory that
// eight background threads fill ahead of it: files of at most 4 MiB are read
// whole into buffers, larger ones are only read through once so that the
// consumer's own reads find them in the page cache. The window ahead of the
// consumer is at most 4096 files and 256 MiB of planned bytes. ReadAt and
// handles read through files of their own from any thread.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/interfaces.h"
#include "io/file.h"

namespace vorn {

class DiskReader : public EntryReader {
 public:
  // One plan slot.
  struct Planned {
    u32 entry = 0;
    u64 bytes = 0;
    u32 state = 0;  // kWaiting, kReading, kReady, kFinished
    std::vector<u8> data;
  };
  static constexpr u32 kWaiting = 0;
  static constexpr u32 kReading = 1;
  static constexpr u32 kReady = 2;
  static constexpr u32 kFinished = 3;

  // REQUIRES: `paths` outlives the reader; it is borrowed, never copied.
  // `input`, when given, is the file or folder as the user named it to
  // CollectInput: messages then spell members from it (PathAsGiven)
  // instead of by their absolute paths.
  explicit DiskReader(const std::vector<std::filesystem::path>& paths,
                      std::string input = std::string());
  // Stops the threads (each finishes the file in hand) and joins them.
  ~DiskReader() override;
  DiskReader(const DiskReader&) = delete;
  DiskReader& operator=(const DiskReader&) = delete;

  // One consumer thread at a time.
  bool Read(u64 index, u64 offset, u8* destination, u64 n) override;
  // Any thread, any time.
  bool ReadAt(u64 index, u64 offset, u8* destination, u64 n) override;
  // Replaces any earlier plan; the first call starts the threads, as many
  // as the system gives (without any, reads go straight to the disk).
  // REQUIRES: every entry index is below paths.size().
  void ReadAhead(const std::vector<std::pair<u32, u64>>& plan) override;
  // Null when the index is out of range or the file cannot be opened.
  std::unique_ptr<Handle> OpenFile(u64 index) override;
  // "cannot read " + the member's path (as given, see the constructor),
  // then ": " and why its last read through Read, ReadAt or a handle
  // failed, when one did.
  std::string ReadFailure(u64 index, const std::string& name) override;

  // For tests: the state of plan slot `slot` and the bytes it holds.
  std::pair<u32, u64> SlotState(u64 slot);
  // For tests: waits until the read-ahead threads are done with what the
  // plan and the consumer's position let them do (no slot in hand, none
  // they may take), so that every slot state is settled until the next
  // Read or ReadAhead. Returns at once before the first ReadAhead.
  void WaitUntilIdle();

 private:
  // REQUIRES: mutex_ held, threads_ empty.
  void StartThreads();
  void ReadAheadThread();
  // Whether slot next_ (or front_, when further on) may be read now.
  // REQUIRES: mutex_ held.
  bool MayReadAhead() const;
  bool ReadFromDisk(u64 index, u64 offset, u8* destination, u64 n);
  // Keeps why member `index` could not be read (see Reason in the source);
  // any thread.
  void NoteFailure(u64 index, bool opening);

  const std::vector<std::filesystem::path>& paths_;
  const std::string input_;
  File current_;
  u64 current_index_ = ~u64{0};
  u64 current_offset_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_;  // a thread went idle (WaitUntilIdle)
  std::vector<Planned> plan_;
  std::vector<u64> prefix_;
  std::vector<u32> slot_of_;
  u64 front_ = 0;
  u64 next_ = 0;
  u64 generation_ = 0;
  u32 busy_ = 0;  // threads with a slot in hand
  bool stop_ = false;
  std::vector<std::thread> threads_;

  std::mutex failures_mutex_;
  std::vector<std::string> failures_;  // by entry index, grown on demand
};

}  // namespace vorn
