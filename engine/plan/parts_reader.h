// PartsReader: the EntryReader every phase of a compression reads through.
// Entries the caller passed are served by the caller's reader; the part
// entries that the deflate phase appends behind them are served from bytes
// held here, so no later phase needs to know which is which.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "base/interfaces.h"

namespace vorn {

inline constexpr u64 kNoParts = ~u64{0};

class PartsReader : public EntryReader {
 public:
  explicit PartsReader(EntryReader& inner) : inner_(inner) {}

  // Caller's entries: the inner reader's Read. Parts: a copy from memory;
  // false when [offset, offset + n) leaves the part.
  bool Read(u64 index, u64 offset, u8* destination, u64 n) override;
  // As Read, but through the inner reader's thread-safe ReadAt. Part bytes
  // are read without a lock: they never change once appended.
  bool ReadAt(u64 index, u64 offset, u8* destination, u64 n) override;
  // Drops the parts from the plan and hands the rest to the inner reader.
  void ReadAhead(const std::vector<std::pair<u32, u64>>& plan) override;
  // Caller's entries: the inner reader's handle; parts: a handle on memory.
  std::unique_ptr<Handle> OpenFile(u64 index) override;
  // Caller's entries: the inner reader's message.
  std::string ReadFailure(u64 index, const std::string& name) override;

  // Construction by the deflate phase: `first` is the index of the first
  // part entry; each AddPart serves the next part entry in entry order.
  // REQUIRES: called on the planning thread while no read is running.
  void SetFirst(u64 first) { first_ = first; }
  void AddPart(std::vector<u8> bytes) { parts_.push_back(std::move(bytes)); }
  // Fills a slot appended earlier (a glue part whose bytes are known last).
  void SetPart(u64 slot, std::vector<u8> bytes) { parts_[slot] = std::move(bytes); }
  u64 first() const { return first_; }

 private:
  bool ReadPart(u64 index, u64 offset, u8* destination, u64 n) const;

  EntryReader& inner_;
  u64 first_ = kNoParts;
  std::vector<std::vector<u8>> parts_;
};

}  // namespace vorn
