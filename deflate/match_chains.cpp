/*
 * Implements the two chain indexes and the recycled tables under them. The hash chain enters
 * positions as the token predictor moves on: through updateHash, or through skipHash for a long
 * match. It shifts every index down by kIndexShift once the next index would reach kReshiftAt. The
 * sequence chain is built ahead of the cursor: its constructor fills indexes 8 to 0xFFFF from the
 * first bytes, and each _reshift, started by advance(), moves the kept upper part down and builds
 * the next bytes into the freed top. Every table write is reported through written(), so a table
 * given back is cleared exactly as far as it was used.
 */
#include "deflate/match_chains.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace inflex {

namespace {

constexpr u32 kNodes = 65536;
constexpr u32 kUpdateChunk = 384;  // keeps every index below 10000 hex between checks
// Once the next index reaches this, the entries from 0x7E08 up move down to index 8.
constexpr u32 kReshiftAt = 0xFE08;
constexpr u32 kKeptFrom = 0x7E08;           // first index kept by a shift
constexpr u32 kKept = kNodes - kKeptFrom;   // 33272 entries move down
constexpr u16 kNoRun = 0xFFFF;

// Moves a stored index down by one shift, and indexes below kIndexShift become 0, the empty link:
// 0x9000 gives 0x1200 and 0x1234 gives 0.
u16 Shifted(u16 v) { return static_cast<u16>(std::max<u32>(v, kIndexShift) - kIndexShift); }

// Cleared tables kept for the next chain; never destroyed, so a chain
// that outlives static destruction (a task of the pool at exit) can still
// give its tables back.
template <class T>
struct TableStore {
  // At most 16 tables per entry type are kept and the rest are freed; the mutex is there because
  // chains may be made and dropped on pool threads.
  static constexpr size_t kKeep = 16;
  std::mutex mutex;
  std::vector<T*> free;

  static TableStore& instance() {
    static TableStore* store = new TableStore;
    return *store;
  }
};

}  // namespace

template <class T>
NodeTable<T>::NodeTable() {
  TableStore<T>& store = TableStore<T>::instance();
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    if (!store.free.empty()) {
      data_ = store.free.back();
      store.free.pop_back();
      return;
    }
  }
  // No cleared table is waiting, so a new one is made, zero-filled by value-initialisation.
  data_ = new T[kNodes]();
}

template <class T>
NodeTable<T>::~NodeTable() {
  if (data_ == nullptr) return;
  // Only entries below the highest written() end are cleared, so a write not reported through
  // written() would leave a reused table dirty. A moved-from table holds null and gives nothing
  // back.
  std::fill(data_, data_ + std::min(written_, kNodes), T{});
  TableStore<T>& store = TableStore<T>::instance();
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    if (store.free.size() < TableStore<T>::kKeep) {
      store.free.push_back(data_);
      return;
    }
  }
  delete[] data_;
}

template class NodeTable<u32>;
template class NodeTable<u16>;
template class NodeTable<SeqRunEntry>;

// --------------------------------------------------------- hash chains

InflexHashChainExt::InflexHashChainExt(const std::vector<u8>& bytes, u8 memLevel)
    : bytes_(bytes.empty() ? nullptr : bytes.data()),
      byteCount_(static_cast<u32>(bytes.size())),
      hashShift_(static_cast<u8>((memLevel + 7 + 2) / 3)),
      hashMask_(static_cast<u16>((1u << (memLevel + 7)) - 1)) {
  // Holds one head per hash value, with 0 for an empty chain: memLevel 8 gives 15 hash bits, a
  // shift of 5 and a mask of 0x7FFF.
  chainHead_.assign(size_t{hashMask_} + 1, 0);
  if (byteCount_ > 2) {
    // Primes the rolling hash with the first two bytes, so hashAt() needs only the third.
    rollingHash_ = static_cast<u16>((u32{bytes_[0]} << hashShift_) ^ bytes_[1]);
  }
}

void InflexHashChainExt::updateHash(u32 count) {
  // Splits a long update into chunks of kUpdateChunk, so the reshift test runs before each chunk.
  if (count > kUpdateChunk) {
    while (count > 0) {
      const u32 c = std::min(count, kUpdateChunk);
      updateHash(c);
      count -= c;
    }
    return;
  }
  if (position_ - indexBias_ >= kReshiftAt) reshift();
  const u32 left = byteCount_ > position_ ? byteCount_ - position_ : 0;
  const u32 limit = std::min(count + 2, left);
  // Entering position q needs bytes q to q + 2, so the loop feeds byte position_ + i and enters
  // position_ + i - 2. limit drops positions whose three bytes would pass the buffer end; count 1
  // feeds position_ + 2 and enters position_ alone.
  for (u32 i = 2; i < limit; ++i) {
    feed(bytes_[position_ + i]);
    enter(position_ + i - 2 - indexBias_, rollingHash_ & hashMask_);
  }
  position_ += count;
}

void InflexHashChainExt::skipHash(u32 count) {
  if (position_ - indexBias_ >= kReshiftAt) reshift();
  const u32 left = byteCount_ > position_ ? byteCount_ - position_ : 0;
  if (left > 2) {
    feed(bytes_[position_ + 2]);
    enter(position_ - indexBias_, rollingHash_ & hashMask_);
    for (u32 i = 1; i < count; ++i) {
      // Skipped nodes get only the kSkippedDepth marker, and their next links are not written.
      const u32 node = (position_ + i - indexBias_) & 0xFFFF;
      nodeDepth_.written(node + 1);
      nodeDepth_[node] = kSkippedDepth;
    }
    // Primes the rolling hash with the two bytes at the position after the match, as hashAt() then
    // expects.
    if (left > count) feed(bytes_[position_ + count]);
    if (left > count + 1) feed(bytes_[position_ + count + 1]);
  }
  position_ += count;
}

void InflexHashChainExt::reshift() {
  // The whole table is marked written, because the moves touch every index.
  nodeDepth_.written(kNodes);
  nodeNext_.written(kNodes);
  for (u16& h : chainHead_) h = Shifted(h);
  for (u32 i = kKeptFrom; i < kNodes; ++i) nodeNext_[i - kIndexShift] = Shifted(nodeNext_[i]);
  // Depths move unchanged, since only the difference between two depths of one chain is read.
  std::memmove(nodeDepth_.get() + 8, nodeDepth_.get() + kKeptFrom, kKept * sizeof(u32));
  indexBias_ += kIndexShift;
}

// ------------------------------------------------------ sequence chains

InflexSeqChain::InflexSeqChain(const std::vector<u8>& bytes)
    : bytes_(bytes.empty() ? nullptr : bytes.data()),
      byteCount_(static_cast<u32>(bytes.size())),
      runs_() {
  // Builds up to 0xFFF8 entries ahead, indexes 8 to 0xFFFF.
  if (byteCount_ != 0) _build(8, std::min<u32>(0xFFF8, byteCount_));
}

void InflexSeqChain::closeRun(u32 start, u32 end) {
  const u32 length = runs_[start].runLength;
  // The last two positions of a run of three or more, and the last of a run of two, have fewer
  // than three equal bytes from there on.
  if (length > 2) {
    runs_[end - 2].backOffset = kNoRun;
    runs_[end - 1].backOffset = kNoRun;
  } else if (length == 2) {
    runs_[end - 1].backOffset = kNoRun;
  }
}

void InflexSeqChain::_build(u32 x, u32 n) {
  if (n == 0) return;
  runs_.written(x + n);  // every write below lies in [x - 3, x + n)
  const u32 p = buildPosition_;
  const u8 c = bytes_[p];
  u32 start = x;
  // A later chunk may continue the run that ended the previous one, whose last entries closeRun
  // already marked FFFF. The cases reopen a run of three or more, turn a run of two into one of
  // three, or turn a single byte into a run of two.
  if (x > 8 && p >= 1 && bytes_[p - 1] == c) {
    if (p >= 3 && bytes_[p - 2] == c && bytes_[p - 3] == c) {
      const u32 s = lastRunStart_[c];
      runs_[x - 2].backOffset = static_cast<u16>(x - 2 - s);
      runs_[x - 1].backOffset = static_cast<u16>(x - 1 - s);
      runs_[x] = {static_cast<u16>(x - s), 1};
      ++runs_[s].runLength;
      start = s;
    } else if (p >= 2 && bytes_[p - 2] == c) {
      runs_[x - 2].backOffset = static_cast<u16>(x - 2 - lastRunStart_[c]);
      runs_[x - 1].backOffset = 1;
      runs_[x] = {2, 1};
      lastRunStart_[c] = static_cast<u16>(x - 2);
      ++runs_[x - 2].runLength;
      start = x - 2;
    } else {
      runs_[x] = {1, 1};
      ++runs_[x - 1].runLength;
      start = x - 1;
    }
  } else {
    runs_[x] = {kNoRun, 1};
  }
  for (u32 i = x + 1; i < x + n; ++i) {
    const u8 b = bytes_[p + (i - x)];
    if (b == bytes_[p + (i - x) - 1]) {
      // A run reaching three bytes links to the previous run of the same byte and becomes the
      // latest one. Ten 'z' bytes at indexes 8 to 17 with no earlier run give index 8 the
      // backOffset 8, indexes 9 to 15 their distance to 8, and 16 and 17 the value FFFF.
      const u32 length = ++runs_[start].runLength;
      if (length == 3) {
        runs_[start].backOffset = static_cast<u16>(start - lastRunStart_[b]);
        lastRunStart_[b] = static_cast<u16>(start);
      }
      runs_[i] = {static_cast<u16>(i - start), 1};
    } else {
      closeRun(start, i);
      runs_[i] = {kNoRun, 1};
      start = i;
    }
  }
  closeRun(start, x + n);
  buildPosition_ += n;
}

void InflexSeqChain::_reshift() {
  runs_.written(kNodes);
  const SeqRunEntry e = runs_[kKeptFrom];
  if (e.backOffset != kNoRun && e.runLength <= 2) {
    // Index 7E08 lies inside a run of three or more: root it there.
    const u32 o = e.backOffset;
    const u32 s = kKeptFrom - o;
    // rest is the part of the run from 0x7E08 on, which becomes index 8.
    const u32 rest = runs_[s].runLength - o;
    runs_[kKeptFrom] = {kNoRun, static_cast<u16>(rest)};
    // Interior offsets now count from 0x7E08, and the last two entries stay FFFF: rest 10 changes
    // the offsets of entries 1 to 7.
    for (u32 j = 1; j + 3 <= rest; ++j) runs_[kKeptFrom + j].backOffset -= static_cast<u16>(o);
    const u8 c = bytes_[kKeptFrom + indexBias_];
    if (lastRunStart_[c] == s) {
      lastRunStart_[c] = static_cast<u16>(kKeptFrom);
    } else if (rest <= 0x81F7) {
      for (u32 k = kKeptFrom + rest; k < kNodes; ++k) {
        if (runs_[k].backOffset == static_cast<u16>(k - s)) {
          runs_[k].backOffset -= static_cast<u16>(o);
          break;
        }
      }
    }
  }
  for (u16& v : lastRunStart_) v = Shifted(v);
  std::memmove(runs_.get() + 8, runs_.get() + kKeptFrom, kKept * sizeof(SeqRunEntry));
  indexBias_ += kIndexShift;
  // The kept entries now fill indexes 8 to 0x81FF, so up to 0x7E00 further bytes are built at
  // 0x8200 to 0xFFFF.
  if (buildPosition_ < byteCount_) {
    _build(0x8200, std::min<u32>(kIndexShift, byteCount_ - buildPosition_));
  }
}

}  // namespace inflex
