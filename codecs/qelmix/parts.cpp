// QMXB: splitting a large block, the shared-content check, and the parts
// payload. The part count depends only on the block, never on the machine:
// only the number of threads does.
#include "codecs/qelmix/parts.h"

#include <cstring>
#include <stdexcept>

#include "base/byte_order.h"

namespace qelmix {

namespace {

// The size step for part counts: PartsFor allows one part per whole 24 MiB unit of the block when
// that is fewer than the caller asked for.
constexpr u64 kPartUnit = 25165824;  // 24 MiB
// Upper bound for each part's raw length and for their running sum in parse_parts, which keeps the
// sum of up to 16 lengths from wrapping.
constexpr u64 kMaxRawTotal = u64{1} << 40;

[[noreturn]] void BadParts() { throw std::runtime_error("qelmix: bad parts header"); }

}  // namespace

// Gives 1 when the caller allows one part. Otherwise it gives the caller's count (capped at
// kMaxParts) if the block holds that many units, else one part per whole unit, and 1 below two
// units. Example: n = 100 MiB with parts = 8 gives q = 4, so 4; n = 30 MiB gives 1.
int PartsFor(u64 n, int parts) {
  if (parts <= 1) return 1;
  const u64 q = n / kPartUnit;
  if (q >= static_cast<u64>(parts)) return std::min(parts, kMaxParts);
  if (n < 2 * kPartUnit) return 1;
  return static_cast<int>(std::min<u64>(q, kMaxParts));
}

// Interior bounds are k*n/c rounded down to a multiple of 4096, with the product taken in 128 bits
// so it cannot wrap; b[0] = 0 and b[c] = n, so the bounds never decrease. Example: n = 48 MiB, c =
// 2 gives 0, 24 MiB, 48 MiB.
std::vector<u64> part_bounds(u64 n, int c) {
  std::vector<u64> b(c + 1);
  b[0] = 0;
  for (int k = 1; k < c; ++k) {
    const u64 at = static_cast<u64>((static_cast<unsigned __int128>(k) * n) / c);
    b[k] = at & ~u64{4095};
  }
  b[c] = n;
  return b;
}

// Samples 64-byte windows by a rolling hash and stores, per sampled key, the last part it was seen
// in. shared counts sightings in a later part than the stored one; total adds first sightings
// outside part 0; repeats inside one part count nothing. Example: part 0 holds A, part 1 holds A
// and B: total 2, shared 1, ratio 0.5.
double shared_ratio(const u8* data, u64 n, const std::vector<u64>& bounds, int c) {
  if (n < 64) return 0;
  // About 1 window in 2^s is sampled, with s at least 4 and raised until n >> s is at most
  // 2097152; the table gets the next power of two at or above 2m. Example: n = 100 MiB gives s =
  // 6, m = 1638400, t = 4194304.
  int s = 4;
  while ((n >> s) > 2097152) ++s;
  const u64 m = n >> s;
  u64 t = 1;
  while (t < 2 * m) t <<= 1;
  // A zero key marks an empty slot; stored keys are g | 1, so never zero.
  std::vector<u64> keys(t, 0);
  // A part index fits a byte for counts up to kMaxParts.
  std::vector<u8> tags(t, 0);
  u64 total = 0, shared = 0, used = 0;
  constexpr u64 kB = 0x9E3779B97F4A7C15ull;
  u64 p = 1;
  // p = kB^64 mod 2^64, the weight of the byte that leaves the window in the roll below; h starts
  // as the hash of the first 64 bytes.
  for (int i = 0; i < 64; ++i) p *= kB;
  u64 h = 0;
  for (int i = 0; i < 64; ++i) h = h * kB + data[i];
  int j = 0;
  const u64 mask = (u64{1} << s) - 1;
  // j tracks the part holding window start i and only moves forward, so a stored tag that differs
  // from j names an earlier part.
  for (u64 i = 0; i + 64 <= n; ++i) {
    while (j + 1 < c && bounds[j + 1] <= i) ++j;
    const u64 g = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
    if (((g >> 40) & mask) == 0) {
      const u64 key = g | 1;
      // Linear probing from a slot taken from g's bits above bit 3.
      u64 slot = (g >> 3) & (t - 1);
      // A full table stops taking keys; a new window then counts as new.
      bool placed = false;
      for (u64 probes = 0; probes < t; ++probes) {
        if (keys[slot] == 0) {
          // An insert is refused when it would take the last free slot, so at least one slot stays
          // empty for probes to stop on.
          if (used + 1 < t) {
            keys[slot] = key;
            tags[slot] = static_cast<u8>(j);
            ++used;
          }
          if (j > 0) ++total;
          placed = true;
          break;
        }
        if (keys[slot] == key) {
          if (tags[slot] != j) {
            ++total;
            ++shared;
            tags[slot] = static_cast<u8>(j);
          }
          placed = true;
          break;
        }
        slot = (slot + 1) & (t - 1);
      }
      if (!placed && j > 0) ++total;
    }
    // Roll the hash: add the entering byte, remove the leaving one; skipped for the last window so
    // data[n] is never read.
    if (i + 64 < n) h = h * kB + data[i + 64] - data[i] * p;
  }
  // No counted window, such as every sample landing in part 0, gives 0.
  return total == 0 ? 0 : static_cast<double>(shared) / static_cast<double>(total);
}

// Tries counts from PartsFor's answer down to 2 and keeps the first whose ratio is under 1%; each
// try rescans the whole block.
int choose_parts(const u8* data, u64 n, int parts) {
  for (int c = PartsFor(n, parts); c >= 2; --c) {
    if (shared_ratio(data, n, part_bounds(n, c), c) < 0.01) return c;
  }
  return 1;
}

// Each part goes into results[k], which only job k writes; run_parts rethrows the first failure
// before any output is built. The count takes one byte, then the (raw, packed) pairs, then the
// payloads in part order.
std::vector<u8> compress_parts(const u8* data, u64 n, const Options& options, vorn::Progress* progress,
                               int count) {
  const std::vector<u64> b = part_bounds(n, count);
  Options part = options;
  part.parts = 1;
  std::vector<std::vector<u8>> results(count);
  vorn::ProgressShares shares(progress, count);
  run_parts(count, [&](int k) { results[k] = compress_part(data + b[k], b[k + 1] - b[k], part, shares[k]); });
  std::vector<u8> out(kPartsMagic, kPartsMagic + 4);
  out.push_back(kPartsVersion);
  out.push_back(static_cast<u8>(count));
  for (int k = 0; k < count; ++k) {
    vorn::AppendLe64(out, b[k + 1] - b[k]);
    vorn::AppendLe64(out, results[k].size());
  }
  for (const std::vector<u8>& r : results) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// Returns false only for a short input or a wrong magic; once the magic matches, every other
// defect throws.
bool parse_parts(const u8* data, u64 len, Parts& out) {
  if (len < 4 || std::memcmp(data, kPartsMagic, 4) != 0) return false;
  if (len < 6 || data[4] != kPartsVersion) BadParts();
  const int c = data[5];
  // The header with c entries must fit in len before any entry is read.
  if (c < 2 || c > kMaxParts || len < 6 + 16 * static_cast<u64>(c)) BadParts();
  u64 raw_sum = 0, packed_sum = 0;
  for (int k = 0; k < c; ++k) {
    const u64 raw = vorn::LoadLe64(data + 6 + 16 * k);
    const u64 packed = vorn::LoadLe64(data + 14 + 16 * k);
    if (raw == 0 || raw > kMaxRawTotal) BadParts();
    raw_sum += raw;
    // Each packed length is at most len, so the sum of at most 16 cannot wrap before the exact
    // check below.
    if (raw_sum > kMaxRawTotal || packed > len) BadParts();
    packed_sum += packed;
    out.raw[k] = raw;
    out.packed[k] = packed;
  }
  out.header_size = 6 + 16 * static_cast<u64>(c);
  // The payload must be exactly the parts back to back, with no trailing bytes.
  if (len - out.header_size != packed_sum) BadParts();
  out.count = c;
  return true;
}

void decompress_parts(const u8* payload, u64 len, const Parts& parts, u8* out, u64 out_len,
                      vorn::Progress* progress) {
  (void)len;
  u64 p[kMaxParts + 1], r[kMaxParts + 1];
  // p[k] is part k's payload offset after the header, r[k] its output offset; parts write disjoint
  // ranges of out, so the threads need no lock.
  p[0] = parts.header_size;
  r[0] = 0;
  for (int k = 0; k < parts.count; ++k) {
    p[k + 1] = p[k] + parts.packed[k];
    r[k + 1] = r[k] + parts.raw[k];
  }
  // Every output byte must belong to a part, so out_len must equal the raw total.
  if (out_len != r[parts.count]) throw std::runtime_error("qelmix: size mismatch");
  vorn::ProgressShares shares(progress, parts.count);
  run_parts(parts.count, [&](int k) {
    decompress_part(payload + p[k], parts.packed[k], out + r[k], parts.raw[k], shares[k]);
  });
}

}  // namespace qelmix
