// StreamInput: the bytes a stream's codec sees, made lazily and in order
// from the stream's members: the members joined end to end (Joined) and
// passed through the stream's running filter in a fixed work window, or,
// for filters that work on whole files, each member replaced by its
// transformed form (.NET through Assemblies, xlsx and JPEG through Sheets).
// A member that cannot be read stops the input and is remembered, so that
// the compression can name it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/interfaces.h"
#include "engine/pipeline/file_cursor.h"
#include "engine/plan/stream_plan.h"
#include "filters/filter_stream.h"

namespace vorn {

// The members of a stream end to end, unchanged.
class Joined : public ByteSource {
 public:
  Joined(EntryReader& reader, const std::vector<Entry>& entries,
         const std::vector<u32>& files)
      : reader_(reader), entries_(entries), files_(files) {}

  // The next up to n bytes; fewer only at the end or after a failed member.
  u64 Read(u8* destination, u64 n) override;
  // Passes over n bytes by the members' sizes, reading nothing; false when
  // the members end first.
  bool Skip(u64 n);
  // Entry index of the member whose read failed, or kNotDuplicate for none.
  u32 failed() const { return failed_; }

 private:
  EntryReader& reader_;
  const std::vector<Entry>& entries_;
  const std::vector<u32>& files_;
  FileCursor at_;  // the member being read and its bytes delivered
  u32 failed_ = kNotDuplicate;
};

// Members made into their stored form a piece at a time: the subclass
// makes each piece, this delivers it.
class PieceSource : public ByteSource {
 public:
  // The next up to n bytes; fewer only at the end or after a failed member.
  u64 Read(u8* destination, u64 n) final;
  // Entry index of the member that failed, or kNotDuplicate for none.
  u32 failed() const { return failed_; }

 protected:
  // Fills buffer_ with the next piece; false at the end or on a failure
  // (failed_ set).
  virtual bool NextPiece() = 0;

  std::vector<u8> buffer_;
  u32 failed_ = kNotDuplicate;

 private:
  u64 taken_ = 0;  // bytes of buffer_ delivered
};

// The members of a .NET stream: each of at most 128 MiB through the .NET
// filter whole, larger ones unchanged in 1 MiB pieces.
class Assemblies : public PieceSource {
 public:
  Assemblies(EntryReader& reader, const std::vector<Entry>& entries,
             const std::vector<u32>& files)
      : reader_(reader), entries_(entries), files_(files) {}

 private:
  bool NextPiece() override;

  EntryReader& reader_;
  const std::vector<Entry>& entries_;
  const std::vector<u32>& files_;
  FileCursor at_;
};

// The members of an xlsx or JPEG stream, each as its record: mode byte 1
// and the transformed bytes, or mode byte 0 and the member itself. Each
// record must have the length the report gives.
class Sheets : public PieceSource {
 public:
  // The records cached in `plan` are released as they are used.
  Sheets(EntryReader& reader, const std::vector<Entry>& entries, const StreamReport& stream,
         StreamPlan& plan)
      : reader_(reader), entries_(entries), stream_(stream), plan_(plan) {}

 private:
  bool NextPiece() override;

  EntryReader& reader_;
  const std::vector<Entry>& entries_;
  const StreamReport& stream_;
  StreamPlan& plan_;
  FileCursor at_;
  bool raw_open_ = false;
};

class StreamInput : public ByteSource {
 public:
  // REQUIRES: `reader`, `entries`, `stream` and `plan` outlive the input.
  // The transformed records cached in `plan` are handed over once (and
  // released); a second input of the same stream transforms again.
  StreamInput(EntryReader& reader, const std::vector<Entry>& entries,
              const StreamReport& stream, StreamPlan& plan);

  // The next up to n bytes; fewer only at the end of the stream or after a
  // failed member.
  u64 Read(u8* destination, u64 n) override;
  // Consumes exactly n bytes; false when they run out first. Streams
  // without a filter skip by the members' sizes without reading them.
  bool Skip(u64 n);
  // A member failed: the stream will yield no more.
  bool Failed() const;
  // Why a read or skip came up short: the reader's message for the failed
  // member, or "a file changed while being read".
  std::string Failure() const;

 private:
  u32 FailedIndex() const;

  EntryReader& reader_;
  const std::vector<Entry>& entries_;
  Joined joined_;
  std::unique_ptr<Assemblies> assemblies_;
  std::unique_ptr<Sheets> sheets_;
  bool plain_;
  FilterStream filter_;
  std::vector<u8> window_;
  u64 taken_ = 0, ready_ = 0, filled_ = 0;
  bool ended_ = false;
};

}  // namespace vorn
