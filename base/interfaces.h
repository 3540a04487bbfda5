// The byte and entry interfaces through which every flow of bytes passes in
// and out of the engine, so that the engine never touches a file directly.
//
// None of these operations throws; every one that can fail says so in its
// result. Implementations on disk live in io/, in memory here and in tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/records.h"

namespace vorn {

// A pull stream of bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to n next bytes; returns how many. Fewer than n only at the
  // end of the data or on failure; a caller that needed all n fails.
  virtual u64 Read(u8* destination, u64 n) = 0;
};

// A push stream of bytes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Takes all n bytes or fails; after a failure the sink is not used again.
  virtual bool Write(const u8* source, u64 n) = 0;
};

// The members to compress, addressed by their index in the caller's list.
class EntryReader {
 public:
  // Repeated random reads of one member by one thread.
  class Handle {
   public:
    virtual ~Handle() = default;
    virtual bool ReadAt(u64 offset, u8* destination, u64 n) = 0;
  };

  virtual ~EntryReader() = default;

  // Exactly n bytes of member `index` from `offset`; false on any failure,
  // a range past the member's end included. Called by one thread at a time.
  virtual bool Read(u64 index, u64 offset, u8* destination, u64 n) = 0;

  // The same read, safe from several threads at once. Default: Read under
  // the reader's mutex.
  virtual bool ReadAt(u64 index, u64 offset, u8* destination, u64 n);

  // Announces the order (entry index, bytes) in which Read will be called,
  // so an implementation may read ahead. Default: ignored.
  virtual void ReadAhead(const std::vector<std::pair<u32, u64>>& plan);

  // A handle for random reads of one member. Default: forwards to ReadAt.
  virtual std::unique_ptr<Handle> OpenFile(u64 index);

  // The message for a failed read of member `index`, archived as `name`:
  // "cannot read " and the member as the user knows it, followed by ": "
  // and the reason when the reader knows one. Default: "cannot read " +
  // name. Any thread.
  virtual std::string ReadFailure(u64 index, const std::string& name);

 private:
  std::mutex mutex_;
};

// Receives extracted members, addressed by entry index. For each member:
// Open, any number of Write and WriteZeros, Close, Commit; Abort may replace
// any step after Open. Several members may be open at once. Every operation
// but Abort puts a short message in *error when it returns false.
class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  virtual bool Directory(const Entry& entry, std::string* error) = 0;
  virtual bool Open(u64 index, const Entry& entry, std::string* error) = 0;
  virtual bool Write(u64 index, const u8* source, u64 n, std::string* error) = 0;
  // n zero bytes that are a hole of the member (a sparse file's unwritten
  // range), which may be gigabytes. Default: Write of zeros, a piece at a
  // time. A writer to disk leaves the range unwritten instead.
  virtual bool WriteZeros(u64 index, u64 n, std::string* error);
  virtual bool Close(u64 index, std::string* error) = 0;
  virtual bool Commit(u64 index, std::string* error) = 0;
  virtual void Abort(u64 index) = 0;
};

// Moves exactly n bytes from src to sink in chunks of at most 1 MiB,
// reporting through progress (may be null). False on a short read or a
// failed write; throws vorn::Cancelled when the cancel flag is set before a
// chunk.
bool Copy(ByteSource& src, u64 n, ByteSink& sink, Progress* progress);

// An archive to read. Read by one thread at a time.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  virtual u64 Size() = 0;
  // Exactly n bytes from position; false past Size() or on a short read.
  virtual bool ReadAt(u64 position, u8* destination, u64 n) = 0;
};

// An archive being written, front to back, by one thread at a time.
class ArchiveSink : public ByteSink {
 public:
  // Write appends at the end.
  virtual u64 Tell() = 0;
  // Overwrites bytes already written; false unless position + n <= Tell().
  virtual bool WriteAt(u64 position, const u8* source, u64 n) = 0;
  // Cuts the archive back to n bytes; false when n > Tell().
  virtual bool Truncate(u64 n) = 0;
};

// An archive held in one growable byte vector: a sink and a source at once.
// Reading while writing sees what has been written so far. No lock.
class MemoryArchive : public ArchiveSink, public ArchiveSource {
 public:
  bool Write(const u8* source, u64 n) override;
  u64 Tell() override { return bytes_.size(); }
  bool WriteAt(u64 position, const u8* source, u64 n) override;
  bool Truncate(u64 n) override;
  u64 Size() override { return bytes_.size(); }
  bool ReadAt(u64 position, u8* destination, u64 n) override;

  const std::vector<u8>& bytes() const { return bytes_; }
  std::vector<u8>& bytes() { return bytes_; }

 private:
  std::vector<u8> bytes_;
};

}  // namespace vorn
