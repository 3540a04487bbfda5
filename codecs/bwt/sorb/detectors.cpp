// Segment, record-size and context-order detectors.
//
// The segment detector finds the one cut that most lowers the cost of the
// two halves, each under its own order-1-ish counts (context: the last bytes
// hashed into 8 bits), by moving bytes one at a time from the right counts
// to the left ones with constant-time cost updates; it recurses on both
// halves. The record-size detector compares the cost of 1 to 4 interleaved
// byte lanes, each byte in the context of the previous byte of its lane.
// The context-order detector compares the cost of the order-2 sorted
// streams of the block and of its reverse.
#include "codecs/bwt/sorb/detectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "io/large_pages.h"

namespace sorb {
namespace {

constexpr i64 kSegmentPenalty = 805306368;  // 12,288 bits
constexpr i64 kRecordPenalty = 536870912;   // 8,192 bits
constexpr i64 kModelCharge = 524288;        // 8 bits per context symbol

// sorb_code_table[x] = floor(65536 log2 x), entry 0 = 0.
struct CodeTables {
  i32 code[4096];
  i64 delta[4096];  // C(x + 1) - C(x)
};

// Built once on first use: code[x] holds floor(65536 log2 x), with 0 for x = 0.
const CodeTables& Tables() {
  static const CodeTables tables = [] {
    CodeTables t;
    t.code[0] = 0;
    for (int x = 1; x < 4096; ++x) {
      t.code[x] = static_cast<i32>(std::floor(65536.0L * std::log2(static_cast<long double>(x))));
    }
    return t;
  }();
  return tables;
}

// Above 4095, log2 x is taken from the top 12 bits plus the number of bits shifted out (524288 is
// 8 × 65536). For x = 4096, code[16] = 4 × 65536, so the result is 4096 × 12 × 65536.
i64 CostFrom(const CodeTables& t, i64 x) {
  if (x < 4096) return x * t.code[x];
  if (x < 1048576) return x * (t.code[x >> 8] + 524288);
  if (x < 268435456) return x * (t.code[x >> 16] + 1048576);
  return x * (t.code[x >> 20] + 1310720);
}

// Holds C(x + 1) − C(x) for x below 4096; Delta computes larger steps directly.
const i64* DeltaTable() {
  static const struct Delta {
    i64 d[4096];
    Delta() {
      for (int x = 0; x < 4096; ++x) d[x] = SorbCost(x + 1) - SorbCost(x);
    }
  } delta;
  return delta.d;
}

inline i64 Delta(const i64* table, i64 x) {
  return x < 4096 ? table[x] : SorbCost(x + 1) - SorbCost(x);
}

struct Pair {
  i32 left, right;
};
struct SorbSegmentationModel {
  Pair contexts[256];
  Pair symbols[256][256];
};

inline int NextContext(int ctx, u8 b) { return ((ctx << 5) ^ b) & 255; }

// All bytes start in the right counts, and cost is their whole-block estimate. Each step moves
// byte i to the left counts and updates cost by four deltas. A cut at i is taken only when it
// beats the uncut cost by more than 1/32 of it plus 12,288 bits; a return of n means no cut.
int sorb_detect_segments_serial(SorbSegmentationModel& model, const u8* input, int n) {
  std::memset(&model, 0, sizeof model);
  int ctx = 0;
  for (int i = 0; i < n; ++i) {
    ++model.symbols[ctx][input[i]].right;
    ++model.contexts[ctx].right;
    ctx = NextContext(ctx, input[i]);
  }
  i64 cost = 0;
  for (int c = 0; c < 256; ++c) {
    cost += SorbCost(model.contexts[c].right);
    for (int b = 0; b < 256; ++b) cost -= SorbCost(model.symbols[c][b].right);
  }
  i64 best = cost - (cost >> 5) - kSegmentPenalty;
  int result = n;
  const i64* delta = DeltaTable();
  ctx = 0;
  for (int i = 0; i < n; ++i) {
    if (cost < best) {
      best = cost;
      result = i;
    }
    const u8 b = input[i];
    Pair& t = model.contexts[ctx];
    Pair& s = model.symbols[ctx][b];
    cost += Delta(delta, t.left) - Delta(delta, s.left) - Delta(delta, t.right - 1) +
            Delta(delta, s.right - 1);
    ++t.left;
    ++s.left;
    --t.right;
    --s.right;
    ctx = NextContext(ctx, b);
  }
  return result;
}

// The left half may use at most max_segments − 1 segments, so at least one remains for the right.
// The model is shared, because each serial pass clears it, and each half restarts its context hash
// at 0.
int sorb_detect_segments_recursive(SorbSegmentationModel& model, const u8* input, int n,
                                   int* segments, int max_segments) {
  if (n < kSegmentMin || max_segments == 1) {
    segments[0] = n;
    return 1;
  }
  const int cut = sorb_detect_segments_serial(model, input, n);
  if (cut == n) {
    segments[0] = n;
    return 1;
  }
  const int left = sorb_detect_segments_recursive(model, input, cut, segments, max_segments - 1);
  if (left < 0) return left;
  const int right = sorb_detect_segments_recursive(model, input + cut, n - cut, segments + left,
                                                   max_segments - left);
  if (right < 0) return right;
  return left + right;
}

// The fast-mode sample: 48 evenly spread pieces of 24,576 bytes.
vorn::LargeArray<u8> Sample(const u8* input, int n) {
  vorn::LargeArray<u8> sample(kSampleSize, false);
  if (!sample) return sample;
  // 2304 is 48 × 48, which keeps the 48th piece inside the input. Example: n = kSampleSize + 2304
  // gives stride 24,624.
  const i64 stride = kSegmentMin + i64{(n - kSampleSize) / 2304} * 48;
  for (int k = 0; k < kSamplePieces; ++k) {
    std::memcpy(sample.get() + i64{k} * kSegmentMin, input + k * stride, kSegmentMin);
  }
  return sample;
}

struct SorbReorderingModel {
  i32 counts[4][256][256];
};

// For each lane and context, the estimate is C(total) minus the C of each symbol count. A model
// charge of 8 bits per counted byte, capped at 256, is added on top.
i64 sorb_estimate_reordering(const SorbReorderingModel& model, int record) {
  i64 cost = 0;
  for (int lane = 0; lane < record; ++lane) {
    for (int c = 0; c < 256; ++c) {
      i64 total = 0;
      for (int b = 0; b < 256; ++b) {
        total += model.counts[lane][c][b];
        cost -= SorbCost(model.counts[lane][c][b]);
      }
      cost += SorbCost(total) + std::min<i64>(total, 256) * kModelCharge;
    }
  }
  return cost;
}

// Each byte becomes one of three events: equal to the last byte, equal to the one before it, or
// neither. These are coded in the context of the last four events, two bits each.
i64 sorb_estimate_contextsorder(const u8* input, int n) {
  i32 counts[256][3] = {};
  int p1 = 0, p2 = 1, x = 0;
  for (int i = 0; i < n; ++i) {
    const int b = input[i];
    const int event = b == p1 ? 0 : b == p2 ? 1 : 2;
    ++counts[x][event];
    if (event) p2 = p1;
    p1 = b;
    x = ((x << 2) | event) & 255;
  }
  i64 cost = 0;
  for (auto& c : counts) cost += SorbCost(i64{c[0]} + c[1] + c[2]) - SorbCost(c[0]) - SorbCost(c[1]) - SorbCost(c[2]);
  return cost;
}

}  // namespace

i64 SorbCost(i64 x) { return CostFrom(Tables(), x); }

int sorb_detect_segments(const u8* input, int n, int* segments, int max_segments, int) {
  if (n < kSegmentMin || max_segments <= 1) {
    segments[0] = n;
    return 1;
  }
  vorn::LargeArray<SorbSegmentationModel> model(1, false);
  if (!model) return kSorbNotEnoughMemory;
  return sorb_detect_segments_recursive(*model.get(), input, n, segments, max_segments);
}

int sorb_detect_recordsize(const u8* input, int n, int features) {
  if (n > kSampleSize && (features & kFeatureFastMode)) {
    vorn::LargeArray<u8> sample = Sample(input, n);
    if (!sample) return kSorbNotEnoughMemory;
    return sorb_detect_recordsize(sample.get(), kSampleSize, features);
  }
  vorn::LargeArray<SorbReorderingModel> model(1, false);
  if (!model) return kSorbNotEnoughMemory;
  // 48 is divisible by 1, 2, 3 and 4, so every lane of every record size gets the same number of
  // bytes. With fewer than 48 bytes all costs are 0, and the answer stays 1.
  const int usable = n - n % 48;
  i64 cost[5] = {};
  for (int r = 1; r <= 4; ++r) {
    std::memset(model.get(), 0, sizeof(SorbReorderingModel));
    for (int p = 0; p < usable; ++p) {
      // The byte r positions back is the previous byte of the same lane.
      const int ctx = p >= r ? input[p - r] : 0;
      ++model[0].counts[p % r][ctx][input[p]];
    }
    cost[r] = sorb_estimate_reordering(*model.get(), r);
  }
  // A record size above 1 wins only if it beats cost[1] by 1/16 of it plus 8,192 bits.
  i64 bound = std::min(cost[1], cost[1] - (cost[1] >> 4) - kRecordPenalty);
  int answer = 1;
  for (int r = 2; r <= 4; ++r) {
    if (cost[r] < bound) {
      answer = r;
      bound = cost[r];
    }
  }
  return answer;
}

int sorb_detect_contextsorder(const u8* input, int n, int features) {
  if (n < 2) return 1;
  if (n > kSampleSize && (features & kFeatureFastMode)) {
    vorn::LargeArray<u8> sample = Sample(input, n);
    if (!sample) return kSorbNotEnoughMemory;
    return sorb_detect_contextsorder(sample.get(), kSampleSize, features);
  }
  vorn::LargeArray<u8> stream(static_cast<size_t>(n), false);
  vorn::LargeArray<u32> forward(65536, true);
  vorn::LargeArray<u32> backward(65536, true);
  if (!stream || !forward || !backward) return kSorbNotEnoughMemory;
  // Indices wrap around the block, so at(-1) is input[n − 1].
  auto at = [&](i64 i) { return u32{input[(i % n + n) % n]}; };
  for (int i = 0; i < n; ++i) {
    ++forward[at(i - 1) << 8 | input[i]];
    ++backward[u32{input[i]} << 8 | at(i - 1)];
  }
  u32 sf = 0, sb = 0;
  for (int k = 0; k < 65536; ++k) {
    const u32 f = forward[k], b = backward[k];
    forward[k] = sf;
    backward[k] = sb;
    sf += f;
    sb += b;
  }
  // Bytes are counting-sorted on the (previous, current) pair, and the byte two back is emitted.
  // The backward pass sorts on (next, current) and emits the byte two ahead, which is what the
  // reversed block would give.
  for (int i = 0; i < n; ++i) stream[forward[at(i - 1) << 8 | input[i]]++] = static_cast<u8>(at(i - 2));
  const i64 e = sorb_estimate_contextsorder(stream.get(), n);
  for (int j = n - 1; j >= 0; --j) {
    stream[backward[at(j + 1) << 8 | input[j]]++] = static_cast<u8>(at(j + 2));
  }
  const i64 g = sorb_estimate_contextsorder(stream.get(), n);
  // Ties keep 1, so a block must estimate strictly cheaper reversed before 2 is returned.
  return g < e ? 2 : 1;
}

}  // namespace sorb
