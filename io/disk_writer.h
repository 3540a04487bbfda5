// The entry writer that puts extracted members into a destination folder.
//
// No member is visible under its final name before it is complete: each
// file is written into a private staging folder inside the destination,
// ".vorn-extract-<n>" (created exclusively, mode 0700), under its entry
// index, and moved to its final name when the caller commits it. Whatever
// is not committed is deleted with the staging folder when the writer is
// destroyed.
//
// The staging folder is held under an exclusive advisory lock (flock) for
// its whole life. A writer that creates its staging folder first removes
// the staging folders of the destination that nobody holds: those of runs
// that were killed. A stop signal that ends the process removes the
// staging folder too (io/stop_signals.h).
//
// Nothing is ever written outside the destination: a name that is not a
// safe archive name (absolute, "..", control bytes, ...) is refused, and
// every folder below the destination is entered without following
// symbolic links, so a link planted below the destination (or a file where
// a folder is needed) makes the member fail instead of leading elsewhere.
// The destination itself may be a link: that is the caller's choice.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/interfaces.h"
#include "io/file.h"

namespace vorn {

class StopCleanup;

class DiskWriter : public EntryWriter {
 public:
  // One opened member.
  struct Pending {
    std::unique_ptr<File> file;  // null once closed
    std::string temp;            // file name inside the staging folder
    std::string name;            // the member name, for messages
    i64 mtime = 0;               // ns since 1970; 0 = keep the write time
    bool existed = false;        // the final name existed at Open
    u64 size = 0;                // bytes written and skipped so far
    bool ends_in_hole = false;   // the last bytes were skipped, not written
  };

  // `destination` is UTF-8; nothing is created until the first folder or
  // file. With `replace`, existing files (and empty folders) of a member's
  // name are replaced; otherwise such a member fails with
  // "NAME exists (use -f to replace it)".
  DiskWriter(const std::string& destination, bool replace);
  // Deletes every uncommitted member and the staging folder.
  ~DiskWriter() override;
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;

  bool Directory(const Entry& entry, std::string* error) override;
  bool Open(u64 index, const Entry& entry, std::string* error) override;
  bool Write(u64 index, const u8* source, u64 n, std::string* error) override;
  // Seeks over the range instead of writing it, so that it stays a hole
  // that takes no room on disk (where the file system has holes).
  bool WriteZeros(u64 index, u64 n, std::string* error) override;
  // Sets the length when the member ends in a hole, flushes, stamps the
  // member's modification time and closes.
  bool Close(u64 index, std::string* error) override;
  // Moves the member to its final name.
  bool Commit(u64 index, std::string* error) override;
  void Abort(u64 index) override;

  int written = 0;   // files committed
  int replaced = 0;  // of those, files whose name existed at Open

 private:
  bool OpenDestination(bool create);
  bool MakeStaging();
  void DropTemp(Pending* pending);
  // Empties and removes the staging folder; also run by a stop.
  void RemoveStaging();

  std::filesystem::path dest_;
  bool replace_;
  std::string staging_;   // its name inside the destination; empty = none
  std::string dest_error_;  // why the destination or staging folder failed
  int dest_fd_ = -1;
  int staging_fd_ = -1;
  std::map<u64, Pending> pending_;
  std::unique_ptr<StopCleanup> stop_cleanup_;
};

}  // namespace vorn
