// The file list of the tcm stand-alone archiver.
//
// One FileInfo per file or folder an archive holds: its attribute bits and
// its name relative to a shared prefix ("/"-joined parts). The archive
// stores the list front-coded (Write/Read); the position of an entry is
// its file index, by which solid-block segments name it.
//
// Failures: Write of an empty name and Read of a list that ends early or
// whose numbers run past ten bytes end the call (tcm::Failure); a reader
// never waits on a truncated stream.
#pragma once

#include <string>
#include <vector>

#include "codecs/tcm/stream.h"

namespace tcm {

inline constexpr u16 kAttrDirectory = 1;
inline constexpr u16 kAttrRead = 2;
inline constexpr u16 kAttrWrite = 4;
inline constexpr u16 kAttrExecute = 8;
inline constexpr u16 kAttrSystem = 16;
inline constexpr u16 kAttrHidden = 32;

class FileInfo {
 public:
  FileInfo() = default;
  FileInfo(std::string name, const std::string* prefix, u16 attributes)
      : attributes_(attributes), name_(std::move(name)), prefix_(prefix) {}

  // The letters of the set bits in the order d r w x s h ("" for none).
  static std::string AttrToStr(u16 attributes);

  bool IsDirectory() const { return (attributes_ & kAttrDirectory) != 0; }
  u16 attributes() const { return attributes_; }
  void set_attributes(u16 a) { attributes_ = a; }
  const std::string& name() const { return name_; }
  void set_name(std::string n) { name_ = std::move(n); }
  const std::string* prefix() const { return prefix_; }
  void set_prefix(const std::string* p) { prefix_ = p; }
  // The prefix directly followed by the name (no separator added).
  std::string FullPath() const { return prefix_ != nullptr ? *prefix_ + name_ : name_; }
  u32 open_count() const { return open_count_; }
  void set_open_count(u32 n) { open_count_ = n; }

 private:
  u16 attributes_ = 0;
  std::string name_;
  const std::string* prefix_ = nullptr;  // not owned; may be null
  u32 open_count_ = 0;
};

// The attribute bits of a path on disk as the list records them: folders
// get d (and w when writable), files r and x (and w when writable).
// Symbolic links are reported by the caller, not here.
u16 AttributesOf(const std::string& path);

class FileList {
 public:
  std::vector<FileInfo>& entries() { return entries_; }
  const std::vector<FileInfo>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  FileInfo& operator[](size_t i) { return entries_[i]; }
  const FileInfo& operator[](size_t i) const { return entries_[i]; }
  void push_back(FileInfo f) { entries_.push_back(std::move(f)); }
  void clear() { entries_.clear(); }

  // Count, front-coded names (each ending in a 0 byte), shared-prefix
  // lengths, and the low byte of each attribute word.
  void Write(Stream* s) const;
  // Replaces the entries by those read from s.
  void Read(Stream* s);

  // Appends the entries of one folder (the path is prefix + "/" + dir, or
  // dir without a prefix), each named dir + "/" + entry name, in name
  // order. Symbolic links are skipped: the archiver neither stores nor
  // follows them. False when the folder cannot be listed.
  bool AddDirectory(const std::string& dir, const std::string* prefix);
  // AddDirectory, then the same for every folder it appended, depth first
  // behind the folder's own entries. False when a folder cannot be listed.
  bool AddDirectoryRec(const std::string& dir, const std::string* prefix);

 private:
  std::vector<FileInfo> entries_;
};

// LEB128 over a tcm Stream, shared by the archive's readers and writers.
void WriteLeb(Stream* s, u64 value);
// Fails (tcm::Failure) at the end of the stream or past ten bytes.
u64 ReadLeb(Stream* s);

}  // namespace tcm
