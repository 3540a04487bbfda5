// Test helpers for the engine: in-memory readers and writers that check the
// call protocol, and fake codecs in a codec table on top of the built-in one
// (ids 200 and up, names that start with "test-"), which tests hand to the
// entry points that take a table.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/interfaces.h"
#include "engine/codec_registry.h"

namespace vorn::test {

inline constexpr u64 kMiB = u64{1} << 20;

// ------------------------------------------------------------ input files

struct InputFile {
  std::string name;
  std::vector<u8> bytes;
  bool folder = false;
};

inline std::vector<Entry> EntriesOf(const std::vector<InputFile>& files) {
  std::vector<Entry> entries;
  for (const InputFile& f : files) {
    Entry e;
    e.name = f.name;
    e.folder = f.folder;
    e.size = f.folder ? 0 : f.bytes.size();
    e.mtime = 1700000000000000000 + static_cast<i64>(entries.size());
    entries.push_back(e);
  }
  return entries;
}

inline std::vector<u8> RandomBytes(u64 n, u32 seed) {
  std::vector<u8> out(n);
  std::mt19937_64 rng(seed);
  u64 i = 0;
  for (; i + 8 <= n; i += 8) {
    const u64 v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  for (; i < n; ++i) out[i] = static_cast<u8>(rng());
  return out;
}

// Runs of repeated bytes: what the fake RLE codecs shrink.
inline std::vector<u8> RunBytes(u64 n, u32 seed) {
  std::vector<u8> out(n);
  std::mt19937 rng(seed);
  for (u64 i = 0; i < n;) {
    const u64 run = std::min<u64>(n - i, 1 + rng() % 300);
    std::memset(out.data() + i, static_cast<int>(rng() & 0xFF), run);
    i += run;
  }
  return out;
}

// Serves InputFiles by entry index; counts the bytes read, can fail one
// entry, and can raise a cancel flag once a number of bytes has been read
// by the pipeline (Read) or by the planning phases (ReadAt).
class MemoryReader : public EntryReader {
 public:
  explicit MemoryReader(const std::vector<InputFile>& files) : files_(files) {}

  bool Read(u64 index, u64 offset, u8* destination, u64 n) override {
    read_calls_.fetch_add(1);
    if (!Serve(index, offset, destination, n)) return false;
    pipeline_bytes_.fetch_add(n);
    if (cancel_ != nullptr && pipeline_bytes_.load() >= cancel_after_) cancel_->store(true);
    return true;
  }
  bool ReadAt(u64 index, u64 offset, u8* destination, u64 n) override {
    if (!Serve(index, offset, destination, n)) return false;
    planning_bytes_.fetch_add(n);
    if (planning_cancel_ != nullptr) planning_cancel_->store(true);
    return true;
  }

  // Entry `index` fails every read; ReadFailure then gives `reason` after
  // the name, as a reader over files gives the system's reason.
  void FailEntry(u64 index, std::string reason = std::string()) {
    fail_ = index;
    reason_ = std::move(reason);
  }
  std::string ReadFailure(u64 index, const std::string& name) override {
    std::string text = EntryReader::ReadFailure(index, name);
    if (index == fail_ && !reason_.empty()) text += ": " + reason_;
    return text;
  }
  void CancelAfter(std::atomic<bool>* flag, u64 bytes) {
    cancel_ = flag;
    cancel_after_ = bytes;
  }
  void CancelOnPlanningRead(std::atomic<bool>* flag) { planning_cancel_ = flag; }

  u64 pipeline_bytes() const { return pipeline_bytes_.load(); }
  u64 planning_bytes() const { return planning_bytes_.load(); }
  u64 read_calls() const { return read_calls_.load(); }

 private:
  bool Serve(u64 index, u64 offset, u8* destination, u64 n) const {
    if (index >= files_.size() || index == fail_) return false;
    const std::vector<u8>& bytes = files_[index].bytes;
    if (offset > bytes.size() || n > bytes.size() - offset) return false;
    if (n != 0) std::memcpy(destination, bytes.data() + offset, n);
    return true;
  }

  const std::vector<InputFile>& files_;
  u64 fail_ = ~u64{0};
  std::string reason_;
  std::atomic<bool>* cancel_ = nullptr;
  u64 cancel_after_ = 0;
  std::atomic<bool>* planning_cancel_ = nullptr;
  std::atomic<u64> pipeline_bytes_{0};
  std::atomic<u64> planning_bytes_{0};
  std::atomic<u64> read_calls_{0};
};

// ------------------------------------------------------------ the writer

// Keeps what is committed, checks the Open/Write/Close/Commit protocol, and
// can refuse one operation or raise a cancel flag on the first Write.
class RecordingWriter : public EntryWriter {
 public:
  struct Member {
    std::vector<u8> bytes;
    i64 mtime = 0;
    bool closed = false;
  };

  bool Directory(const Entry& entry, std::string* error) override {
    if (fail_directory_) return Refuse(error);
    folders.push_back(entry.name);
    return true;
  }
  bool Open(u64 index, const Entry& entry, std::string* error) override {
    if (open_.count(index) || committed_index_.count(index)) return Bad(error, "opened twice");
    open_[index] = Member{{}, entry.mtime, false};
    names_[index] = entry.name;
    ++opens;
    return true;
  }
  bool Write(u64 index, const u8* source, u64 n, std::string* error) override {
    auto it = open_.find(index);
    if (it == open_.end() || it->second.closed) return Bad(error, "write to a closed member");
    if (cancel_on_write_ != nullptr) cancel_on_write_->store(true);
    if (fail_write_) return Refuse(error);
    it->second.bytes.insert(it->second.bytes.end(), source, source + n);
    return true;
  }
  bool Close(u64 index, std::string* error) override {
    auto it = open_.find(index);
    if (it == open_.end() || it->second.closed) return Bad(error, "bad close");
    it->second.closed = true;
    return true;
  }
  bool Commit(u64 index, std::string* error) override {
    auto it = open_.find(index);
    if (it == open_.end() || !it->second.closed) return Bad(error, "bad commit");
    committed[names_[index]] = std::move(it->second.bytes);
    committed_index_.insert(index);
    open_.erase(it);
    return true;
  }
  void Abort(u64 index) override {
    if (open_.erase(index)) aborted.insert(names_[index]);
  }

  // Every member opened was committed or aborted, and no call broke the
  // protocol.
  bool Clean() const { return open_.empty() && protocol_.empty(); }
  const std::string& protocol() const { return protocol_; }

  void FailWrites() { fail_write_ = true; }
  void FailDirectories() { fail_directory_ = true; }
  void CancelOnWrite(std::atomic<bool>* flag) { cancel_on_write_ = flag; }

  std::map<std::string, std::vector<u8>> committed;
  std::set<std::string> aborted;
  std::vector<std::string> folders;
  u64 opens = 0;

 private:
  bool Refuse(std::string* error) {
    *error = "refused by the test writer";
    return false;
  }
  bool Bad(std::string* error, const char* what) {
    protocol_ = what;
    *error = what;
    return false;
  }

  std::map<u64, Member> open_;
  std::map<u64, std::string> names_;
  std::set<u64> committed_index_;
  std::string protocol_;
  bool fail_write_ = false;
  bool fail_directory_ = false;
  std::atomic<bool>* cancel_on_write_ = nullptr;
};

// ------------------------------------------------------------ fake codecs

// Run-length coding as (run 1..255, byte) pairs: shrinks runs, doubles
// random data. The streaming variant has no block limit and codes through
// EncodeStream/DecodeStream as well; the failing one fails every call.
class RleCodec : public Codec {
 public:
  enum Kind { kBlock, kStreaming, kFailing };
  RleCodec(const std::string& n, u8 id, Kind kind) : name_(n), id_(id), kind_(kind) {}

  u8 Id() const override { return id_; }
  const std::string& Name() const override { return name_; }
  u64 MaxBlock() const override { return kind_ == kStreaming ? kUnboundedBlock : 0x40000000; }
  double Speed(bool) const override { return 200.0; }

  bool Encode(const u8* src, u64 n, const BlockHint&, std::vector<u8>& out) const override {
    if (kind_ == kFailing) return false;
    for (u64 i = 0; i < n;) {
      u64 run = 1;
      while (run < 255 && i + run < n && src[i + run] == src[i]) ++run;
      out.push_back(static_cast<u8>(run));
      out.push_back(src[i]);
      i += run;
    }
    return true;
  }
  bool Decode(const u8* src, u64 n, u8* dst, u64 raw, Progress*) const override {
    if (n % 2 != 0) return false;
    u64 at = 0;
    for (u64 i = 0; i < n; i += 2) {
      if (src[i] == 0 || src[i] > raw - at) return false;
      std::memset(dst + at, src[i + 1], src[i]);
      at += src[i];
    }
    return at == raw;
  }
  bool EncodeStream(ByteSource& src, u64 n, const BlockHint& hint, ByteSink& sink) const override {
    if (kind_ != kStreaming) return false;
    std::vector<u8> in(1 << 16);
    std::vector<u8> out;
    int run = 0;
    u8 value = 0;
    for (u64 done = 0; done < n;) {
      if (hint.progress != nullptr && hint.progress->cancel != nullptr &&
          hint.progress->cancel->load()) {
        throw Cancelled{};
      }
      const u64 want = std::min<u64>(n - done, in.size());
      if (src.Read(in.data(), want) != want) return false;
      out.clear();
      for (u64 i = 0; i < want; ++i) {
        if (run != 0 && (in[i] != value || run == 255)) {
          out.push_back(static_cast<u8>(run));
          out.push_back(value);
          run = 0;
        }
        value = in[i];
        ++run;
      }
      if (!sink.Write(out.data(), out.size())) return false;
      done += want;
      if (hint.progress != nullptr) {  // reports as it goes, as real codecs do
        hint.progress->bytes += want;
        if (hint.progress->done != nullptr) hint.progress->done->fetch_add(want);
      }
    }
    if (run != 0) {
      const u8 last[2] = {static_cast<u8>(run), value};
      if (!sink.Write(last, 2)) return false;
    }
    return true;
  }
  // Says why a run is bad, over two lines (the engine shows the first).
  bool DecodeStream(ByteSource& src, u64 n, ByteSink& sink, u64 raw,
                    Progress* progress) const override {
    if (kind_ != kStreaming || n % 2 != 0) return false;
    std::vector<u8> in(1 << 16);
    std::vector<u8> out;
    u64 at = 0;
    for (u64 done = 0; done < n;) {
      const u64 want = std::min<u64>(n - done, in.size());
      if (src.Read(in.data(), want) != want) return false;
      out.clear();
      for (u64 i = 0; i < want; i += 2) {
        if (in[i] == 0 || in[i] > raw - at) {
          SayWhy(progress, in[i] == 0 ? "test-rle: empty run\nat a pair" : "test-rle: long run\n");
          return false;
        }
        out.insert(out.end(), in[i], in[i + 1]);
        at += in[i];
      }
      if (!sink.Write(out.data(), out.size())) return false;
      done += want;
    }
    return at == raw;
  }

 private:
  std::string name_;
  u8 id_;
  Kind kind_;
};

inline constexpr u8 kRleId = 200;
inline constexpr u8 kRleStreamId = 201;
inline constexpr u8 kFailingId = 202;

// The rows of the fake codecs.
template <u8 kId, RleCodec::Kind kKind>
std::unique_ptr<Codec> MakeRle(const std::string& name) {
  return std::make_unique<RleCodec>(name, kId, kKind);
}
inline constexpr CodecRow kFakeRows[] = {
    {.id = static_cast<CodecId>(kRleId),
     .id_name = "test-rle",
     .rule = CodecNameRule::kExact,
     .name = "test-rle",
     .make = MakeRle<kRleId, RleCodec::kBlock>,
     .make_decoder = [] { return MakeRle<kRleId, RleCodec::kBlock>("test-rle"); }},
    {.id = static_cast<CodecId>(kRleStreamId),
     .id_name = "test-rle-stream",
     .rule = CodecNameRule::kExact,
     .name = "test-rle-stream",
     .make = MakeRle<kRleStreamId, RleCodec::kStreaming>,
     .make_decoder = [] { return MakeRle<kRleStreamId, RleCodec::kStreaming>("test-rle-stream"); }},
    {.id = static_cast<CodecId>(kFailingId),
     .id_name = "test-fail",
     .rule = CodecNameRule::kExact,
     .name = "test-fail",
     .make = MakeRle<kFailingId, RleCodec::kFailing>,
     .make_decoder = [] { return MakeRle<kFailingId, RleCodec::kFailing>("test-fail"); }},
};

// The built-in codecs and "test-rle" (200), "test-rle-stream" (201),
// "test-fail" (202). Made once; only read after that.
inline const CodecTable& FakeCodecs() {
  static const CodecTable table(kFakeRows, &BuiltInCodecs());
  return table;
}

}  // namespace vorn::test
