// StreamInput: the bytes a stream's codec sees, made lazily and in order
// from the stream's members: the members joined end to end and passed
// through the stream's filter.
//
// Only filter 0 (none) is served here so far. A stream naming any other
// filter yields no bytes and reports that its filter is not available, so
// such a stream can never be stored as if the filter were the identity.
#pragma once

#include <string>
#include <vector>

#include "engine/interfaces.h"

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
  u64 file_ = 0;    // position in files_ of the member being read
  u64 offset_ = 0;  // bytes of that member already delivered
  u32 failed_ = kNotDuplicate;
};

class StreamInput : public ByteSource {
 public:
  // REQUIRES: `reader`, `entries` and `stream` outlive the input.
  StreamInput(EntryReader& reader, const std::vector<Entry>& entries,
              const StreamReport& stream);

  // The next up to n bytes; 0 when the stream is over or failed.
  u64 Read(u8* destination, u64 n) override;
  // Consumes exactly n bytes; false when they run out first. Plain streams
  // skip by the members' sizes without reading them.
  bool Skip(u64 n);
  // A member failed or the filter refused: the stream will yield no more.
  bool Failed() const;
  // Why a read or skip came up short: "cannot read " + the failed member's
  // name, the filter's refusal, or "a file changed while being read".
  std::string Failure() const;

 private:
  const std::vector<Entry>& entries_;
  u8 filter_;
  Joined joined_;
};

}  // namespace vorn
