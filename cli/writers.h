// The in-memory writers of the command-line program: a writer that discards
// (test mode), one that compares with the members as first read (the check
// of convert and of the speed test), and one that collects a foreign
// archive's members in memory (convert), which base/memory_reader.h then
// serves as the members to compress.
//
// Each is called by one thread at a time as base/interfaces.h says.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/interfaces.h"

namespace vorn::cli {

// Accepts everything and keeps nothing. Decoding into it still runs every
// check of the engine and every stream reader of the foreign import.
class NullWriter : public EntryWriter {
 public:
  bool Directory(const Entry&, std::string*) override { return true; }
  bool Open(u64, const Entry&, std::string*) override { return true; }
  bool Write(u64, const u8*, u64, std::string*) override { return true; }
  // A hole costs nothing, however large.
  bool WriteZeros(u64, u64, std::string*) override { return true; }
  bool Close(u64, std::string*) override { return true; }
  bool Commit(u64, std::string*) override { return true; }
  void Abort(u64) override {}
};

// Compares every member it receives with the bytes `reference` gives for
// the same entry index: a member must arrive whole, in order, and equal.
// Messages: "MISMATCH in <name>", or "MISMATCH in <name> (short)" when a
// member closes before all its announced bytes arrived.
// REQUIRES: the archive was made from the entry list `reference` serves,
// so that extraction's entry indices are the reader's.
class CompareWriter : public EntryWriter {
 public:
  explicit CompareWriter(EntryReader* reference) : reference_(reference) {}

  bool Directory(const Entry&, std::string*) override { return true; }
  bool Open(u64 index, const Entry& entry, std::string* error) override;
  bool Write(u64 index, const u8* source, u64 n, std::string* error) override;
  bool Close(u64 index, std::string* error) override;
  bool Commit(u64 index, std::string* error) override;
  void Abort(u64 index) override;

 private:
  struct File {
    u64 compared = 0;
    u64 size = 0;
    std::string name;
  };

  EntryReader* reference_;
  std::map<u64, File> open_files_;
  std::vector<u8> scratch_;
};

// Keeps every member it receives in memory, member i in buffers()[i], up to
// `limit` bytes in all (aborted members count). A write past the limit
// fails with "too large for memory" and sets too_large().
class MemoryCollector : public EntryWriter {
 public:
  explicit MemoryCollector(u64 limit) : limit_(limit) {}

  bool Directory(const Entry&, std::string*) override { return true; }
  bool Open(u64 index, const Entry& entry, std::string* error) override;
  bool Write(u64 index, const u8* source, u64 n, std::string* error) override;
  bool Close(u64, std::string*) override { return true; }
  bool Commit(u64, std::string*) override { return true; }
  void Abort(u64 index) override;

  bool too_large() const { return too_large_; }
  std::vector<std::vector<u8>>& buffers() { return buffers_; }

 private:
  std::vector<std::vector<u8>> buffers_;
  bool too_large_ = false;
  u64 limit_;
  u64 used_ = 0;
};

}  // namespace vorn::cli
