// The qelbin stream writer and reader, and the block-count analysis.
#include "codecs/qelbin/qelbinary.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/leb128.h"

#include "codecs/qelbin/codec_cm.h"
#include "codecs/qelbin/codec_o1.h"
#include "filters/qelbin_filters.h"

namespace qelbin {

namespace {

using Clock = std::chrono::steady_clock;

// The steady-clock interval is taken in nanoseconds and turned into fractional milliseconds for
// the stage records.
double Ms(Clock::time_point a, Clock::time_point b) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) /
         1e6;
}

using CompressFn = void (*)(const u8*, u64, const QelCodecOptions&, std::vector<u8>&);
using DecompressFn = void (*)(const u8*, u64, u8*, u64, vorn::Progress*);
using FilterFn = void (*)(u8*, u64);

// `id` must equal the row's position: stream byte 6 and `kCodecs[id]` both index the table
// directly.
struct CodecRow {
  u8 id;
  const char* name;
  CompressFn compress;
  DecompressFn decompress;
};

// A stream's codec byte indexes this table, so reordering the rows changes how stored streams
// decode.
constexpr CodecRow kCodecs[] = {
    {0, "store", store_compress, store_decompress},
    {1, "o1", qelbin_o1_compress, qelbin_o1_decompress},
    {2, "cm", qelbin_cm_compress, qelbin_cm_decompress},
};

// Binds a filter id to the shared branch filter, giving each table row a plain function of the
// FilterFn shape.
template <u8 kId>
void BranchEncode(u8* d, u64 n) {
  filter_x86_encode(kId, d, n);
}
template <u8 kId>
void BranchDecode(u8* d, u64 n) {
  filter_x86_decode(kId, d, n);
}

// `per_block`: the filter runs on each block's copy inside the parallel loop; otherwise it runs
// once over the whole buffer before the cut into blocks. `verify`: the filtered buffer is decoded
// again and compared, and any mismatch falls back to filter 0.
struct FilterRow {
  u8 id;
  const char* name;
  FilterFn encode;
  FilterFn decode;
  bool per_block;
  bool verify;
};

// As with the codecs, `id` equals the position and stream byte 5 indexes this table. Only dotnet
// and bmp are whole-buffer filters, and only dotnet is verified.
constexpr FilterRow kFilters[] = {
    {0, "none", nullptr, nullptr, false, false},
    {1, "x86", BranchEncode<1>, BranchDecode<1>, true, false},
    {2, "x64", BranchEncode<2>, BranchDecode<2>, true, false},
    {3, "dotnet", filter_dotnet_encode, filter_dotnet_decode, false, true},
    {4, "arm64", BranchEncode<4>, BranchDecode<4>, true, false},
    {5, "armt", BranchEncode<5>, BranchDecode<5>, true, false},
    {6, "arm", BranchEncode<6>, BranchDecode<6>, true, false},
    {7, "wav", BranchEncode<7>, BranchDecode<7>, true, false},
    {8, "bmp", BranchEncode<8>, BranchDecode<8>, false, false},
    {9, "float", BranchEncode<9>, BranchDecode<9>, true, false},
    {10, "utf16", BranchEncode<10>, BranchDecode<10>, true, false},
    {11, "riscv", BranchEncode<11>, BranchDecode<11>, true, false},
};
constexpr int kFilterCount = static_cast<int>(std::size(kFilters));
constexpr int kCodecCount = static_cast<int>(std::size(kCodecs));
constexpr u64 kMiB = u64{1} << 20;

// How many blocks a buffer of n bytes is cut into when k >= 2 threads could
// share it: fewer when the later parts repeat content of other parts,
// which independent blocks could not use.
int RepeatAnalysis(const u8* data, u64 n, int k, QelBinMetrics& metrics) {
  const auto t0 = Clock::now();
  int blocks = k;
  double ratio = 0;
  if (n >= 4096) {
    // The sampling shift starts at 4 and grows until at most 2^21 samples are expected. For a 64
    // MiB buffer: 64 MiB >> 4 is 4 Mi, too many; >> 5 is 2 Mi, so s = 5.
    int s = 4;
    while ((n >> s) > 0x200000) ++s;
    // The table size is the smallest power of two, at least 1024, holding twice the expected
    // samples (4 Mi slots for the example above), so linear probing stays short.
    u64 table_size = 1024;
    while (table_size < 2 * (n >> s)) table_size <<= 1;
    std::vector<u64> keys(table_size, 0);
    std::vector<u8> owners(table_size, 0);
    const u64 segment = n / static_cast<u64>(k);
    // A polynomial rolling hash over 64-byte windows. `m64` is M^64, used to remove the byte that
    // leaves the window.
    const u64 M = 0x9E3779B97F4A7C15ull;
    u64 m64 = 1;
    for (int i = 0; i < 64; ++i) m64 *= M;
    u64 h = 0;
    for (u64 i = 0; i < 64; ++i) h = h * M + data[i];
    const u64 sample_mask = (u64{1} << s) - 1;
    u64 repeats = 0, counted = 0, used = 0;
    for (u64 e = 64; e <= n; ++e) {
      const u64 x = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull;
      // Roughly one window in 2^s is sampled, chosen by bits 40 and up of the mixed hash, so equal
      // windows are sampled alike wherever they occur.
      if (((x >> 40) & sample_mask) == 0) {
        const u64 q = e - 64;
        // `g` is the part of the k equal parts in which the window starts; the remainder bytes
        // belong to the last part.
        const u8 g = static_cast<u8>(std::min<u64>(q / segment, static_cast<u64>(k - 1)));
        // Setting the low bit keeps every tag nonzero, because 0 marks an empty slot.
        const u64 tag = x | 1;
        u64 slot = (x >> 3) & (table_size - 1);
        // A full table stops recording new windows; known ones still count.
        for (u64 probes = 0; probes < table_size; ++probes) {
          if (keys[slot] == 0) {
            if (used + 1 < table_size) {
              keys[slot] = tag;
              owners[slot] = g;
              ++used;
              if (g != 0) ++counted;
            }
            break;
          }
          if (keys[slot] == tag) {
            // A window seen before in another part counts as a repeat. Moving the owner to the new
            // part means a later sighting in that same part is not counted again.
            if (owners[slot] != g) {
              ++repeats;
              ++counted;
              owners[slot] = g;
            }
            break;
          }
          slot = (slot + 1) & (table_size - 1);
        }
      }
      // Rolls the hash one byte forward. The `e < n` test stops a read of `data[n]` after the last
      // window.
      if (e < n) h = h * M + data[e] - data[e - 64] * m64;
    }
    // The ratio is repeats over windows recorded or repeated in parts other than the first. For
    // example, 60 of 1000 gives 0.06, between 0.045 and 0.09, so 2 blocks. Buffers under 4096
    // bytes, or with nothing counted, keep k.
    if (counted != 0) {
      ratio = static_cast<double>(repeats) / static_cast<double>(counted);
      blocks = ratio >= 0.09 ? 1 : ratio >= 0.045 ? 2 : k;
    }
  }
  char name[96];
  std::snprintf(name, sizeof(name), "analysis:repeats %.3f (%d -> %d blocks)", ratio, k, blocks);
  metrics.stages.push_back({name, n, n, Ms(t0, Clock::now())});
  return blocks;
}

// `raw` and `packed` are each block's decoded and coded sizes in block order; `header_bytes` is
// the offset of the first payload.
struct Header {
  u8 filter = 0;
  u8 codec = 0;
  u64 header_bytes = 0;
  std::vector<u64> raw, packed;
};

// Tests 1 to 5 of a stream's fixed fields.
void CheckFixed(const u8* data, u64 n) {
  // The length test comes first so that bytes 4 to 7 are never read from a shorter input.
  if (n < 8 || std::memcmp(data, "QBIN", 4) != 0) throw std::runtime_error("qelbin: bad magic");
  if (data[4] != kVersion)
    throw std::runtime_error("qelbin: unsupported version " + std::to_string(data[4]));
  if (data[5] >= kFilterCount)
    throw std::runtime_error("qelbin: unknown filter id " + std::to_string(data[5]));
  if (data[6] >= kCodecCount)
    throw std::runtime_error("qelbin: unknown codec id " + std::to_string(data[6]));
  if (data[7] != 0) throw std::runtime_error("qelbin: unsupported flags");
}

// Tests 6 to 10: sizes and the block table.
Header ReadTable(const u8* data, u64 n, u64 expected) {
  Header h;
  h.filter = data[5];
  h.codec = data[6];
  u64 pos = 8;
  const u64 input = get_varint(data, n, pos);
  const u64 filtered = get_varint(data, n, pos);
  const u64 count = get_varint(data, n, pos);
  // Compress writes the same size twice, and both must equal the caller's output size, so a wrong
  // target is refused before decoding.
  if (input != expected || filtered != expected)
    throw std::runtime_error("qelbin: decoded size mismatch");
  // The count bound also bounds the table loop and its vectors before any entry is read.
  if (count == 0 || count > kMaxBlocks) throw std::runtime_error("qelbin: bad block count");
  u64 raw_total = 0, packed_total = 0;
  for (u64 i = 0; i < count; ++i) {
    const u64 raw = get_varint(data, n, pos);
    const u64 packed = get_varint(data, n, pos);
    // Written as subtractions against the running totals, which never exceed `filtered` and `n`,
    // so no sum can wrap.
    if (raw > filtered - raw_total || packed > n - packed_total)
      throw std::runtime_error("qelbin: bad block table");
    raw_total += raw;
    packed_total += packed;
    h.raw.push_back(raw);
    h.packed.push_back(packed);
  }
  h.header_bytes = pos;
  // The packed sizes must fill exactly the bytes after the table. With a 17-byte header and n =
  // 3000, they must sum to 2983.
  if (raw_total != filtered || packed_total != n - pos)
    throw std::runtime_error("qelbin: block table size mismatch");
  return h;
}

}  // namespace

void put_varint(std::vector<u8>& out, u64 v) { vorn::PutLeb128(out, v); }

u64 get_varint(const u8* data, u64 n, u64& pos) {
  // An exhausted input is reported as truncation even before the LEB128 reader is called.
  if (pos >= n) throw std::runtime_error("qelbin: truncated header");
  const u8* in = data + pos;
  u64 v = 0;
  if (!vorn::GetLeb128(in, data + n, &v)) {
    // Cut short while every byte so far said "more", or ten such bytes.
    const u64 left = n - pos;
    if (left < static_cast<u64>(vorn::kMaxLeb128Bytes)) throw std::runtime_error("qelbin: truncated header");
    throw std::runtime_error("qelbin: malformed varint");
  }
  // Advances `pos` past exactly the bytes the LEB128 reader consumed.
  pos = static_cast<u64>(in - data);
  return v;
}

// Reads only the magic and the first size; the version and the other fields are checked later by
// DecompressInto.
u64 DecodedSize(const u8* data, u64 n) {
  if (n < 8 || std::memcmp(data, "QBIN", 4) != 0) throw std::runtime_error("qelbin: bad magic");
  u64 pos = 8;
  return get_varint(data, n, pos);
}

// Gives -1 for a name not in the table.
int FilterIdOf(const std::string& name) {
  for (const FilterRow& f : kFilters)
    if (name == f.name) return f.id;
  return -1;
}
int qelbin_codec_id(const std::string& name) {
  for (const CodecRow& c : kCodecs)
    if (name == c.name) return c.id;
  return -1;
}
const char* qelbin_filter_name(int id) {
  return id >= 0 && id < kFilterCount ? kFilters[id].name : "?";
}
const char* qelbin_codec_name(int id) {
  return id >= 0 && id < kCodecCount ? kCodecs[id].name : "?";
}
std::string qelbin_filter_choices() {
  std::string s;
  // Joins the names in table order, for example "none, x86, x64, …".
  for (const FilterRow& f : kFilters) s += (s.empty() ? "" : ", ") + std::string(f.name);
  return s;
}
std::string qelbin_codec_choices() {
  std::string s;
  for (const CodecRow& c : kCodecs) s += (s.empty() ? "" : ", ") + std::string(c.name);
  return s;
}

bool block_is_x86_code(const u8* p, u64 n) {
  // Blocks of up to 4 MiB are examined whole.
  if (n <= 4 * kMiB) return vorn::LooksLikeX86Code(p, n);
  std::vector<u8> sample(4 * kMiB);
  // Four 1 MiB slices at 0, step, 2·step and 3·step, with step = (n - 1 MiB) / 3, so the last
  // slice ends at or before n. A 10 MiB block samples at 0, 3, 6 and 9 MiB.
  const u64 step = (n - kMiB) / 3;
  for (u64 j = 0; j < 4; ++j) std::memcpy(sample.data() + j * kMiB, p + j * step, kMiB);
  return vorn::LooksLikeX86Code(sample.data(), sample.size());
}

// Returns 0 for the x86 contexts, 1 for the word contexts, or -1 to let each block decide. ctx 1
// and 2 force the answer, then the filter id decides, then code detection on the first 4096 bytes.
// `x86mode` is written only when x86 code is detected.
int stream_profile_of(int ctx, u8 filter, const u8* data, u64 n, int& x86mode) {
  if (ctx == 1) return 0;
  if (ctx == 2) return 1;
  if (filter == 1 || filter == 2) return 0;
  if (filter >= 3 && filter <= 11) return 1;
  const vorn::ReadCallback read = [data, n](u64 offset, u8* dst, u64 len) {
    // Refuses any range outside the buffer, using a test that cannot overflow.
    if (offset > n || n - offset < len) return false;
    std::memcpy(dst, data + offset, len);
    return true;
  };
  const u8 kind = vorn::DetectCode(data, std::min<u64>(n, 4096), read);
  if (kind == 1) {
    x86mode = 1;
    return 0;
  }
  if (kind == 2) return 0;
  if (kind >= 3 && kind <= 8) return 1;
  return -1;
}

void parallel_for(int count, int threads, const std::function<void(int)>& fn) {
  // The caller's thread works too, so t - 1 extra threads start; a count of 0 still gives one
  // worker, which returns at once.
  const int t = std::clamp(threads, 1, std::max(count, 1));
  std::atomic<int> next{0};
  std::mutex lock;
  std::exception_ptr error;
  auto worker = [&] {
    for (;;) {
      const int i = next.fetch_add(1);
      if (i >= count) return;
      try {
        fn(i);
      } catch (...) {
        std::lock_guard<std::mutex> guard(lock);
        // Only the first exception is kept. Pushing the counter to `count` stops new items from
        // starting; items already running finish.
        if (!error) error = std::current_exception();
        next.exchange(count);
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(t - 1));
  try {
    for (int i = 1; i < t; ++i) pool.emplace_back(worker);
  } catch (...) {
    // No further thread could start: the ones running and this one finish.
  }
  worker();
  for (std::thread& th : pool) th.join();
  // The error is rethrown only after every thread has joined, so the caller's references stay
  // valid while workers run.
  if (error) std::rethrow_exception(error);
}

std::vector<u8> Compress(const u8* data, u64 n, QelBinMetrics& metrics,
                                const QelBinConfig& config) {
  // Both ids are checked before they index the tables.
  if (config.filter >= kFilterCount)
    throw std::runtime_error("qelbin: unknown filter id " + std::to_string(config.filter));
  if (config.codec >= kCodecCount)
    throw std::runtime_error("qelbin: unknown codec id " + std::to_string(config.codec));
  const FilterRow* filter = &kFilters[config.filter];
  const CodecRow& codec = kCodecs[config.codec];
  metrics.stages.clear();

  std::vector<u8> filtered;
  const u8* work = data;
  // Whole-buffer filters work on a copy. On a verify mismatch the filter falls back to "none" and
  // the copy is freed, so the stream records filter 0 and the raw data is coded.
  if (filter->encode != nullptr && !filter->per_block) {
    const auto t0 = Clock::now();
    filtered.assign(data, data + n);
    filter->encode(filtered.data(), n);
    if (filter->verify) {
      std::vector<u8> check = filtered;
      filter->decode(check.data(), n);
      if (check.size() != n || (n != 0 && std::memcmp(check.data(), data, n) != 0)) {
        filter = &kFilters[0];
        filtered = std::vector<u8>();
      }
    }
    if (filter->encode != nullptr) work = filtered.data();
    metrics.stages.push_back({std::string("filter:") + filter->name, n, n, Ms(t0, Clock::now())});
  }

  const auto t_codec = Clock::now();
  const int level = std::clamp(config.level, 0, 2);
  u64 count;
  if (config.blocks > 0) {
    count = static_cast<u64>(config.blocks);
  } else {
    // Each block is allowed at least 1 MiB at level 0, 2 MiB at level 1 and 4 MiB at level 2. For
    // 10 MiB at level 2 with 4 threads, cap is 2, so k is 2 and the repeat analysis chooses
    // between 1 and 2 blocks.
    const u64 cap = n >> (20 + level);
    const u64 threads = static_cast<u64>(static_cast<i64>(config.threads));
    const u64 k = std::min(threads, cap);
    count = k <= 1 ? 1 : static_cast<u64>(RepeatAnalysis(work, n, static_cast<int>(k), metrics));
  }
  u64 base;
  if (count > kMaxBlocks) {
    count = kMaxBlocks;
    base = n >> 4;
  } else {
    base = count == 1 ? n : n / count;
  }
  // Block sizes are multiples of 16, and the last block takes the remainder: n = 1000 in 3 blocks
  // gives 333 rounded to 320, so the sizes are 320, 320 and 360.
  base &= ~u64{15};
  const int blocks = static_cast<int>(count);
  std::vector<u64> size(count, base), offset(count, 0);
  size[count - 1] = base + (n - base * count);
  for (u64 i = 1; i < count; ++i) offset[i] = offset[i - 1] + size[i - 1];

  QelCodecOptions options;
  // x86 mode starts on for filter 1, may be set by the profile detection, and is then forced on
  // (1) or off (2) by the config.
  options.x86mode = filter->id == 1 ? 1 : 0;
  options.level = level;
  options.progress = config.progress;
  const int profile = stream_profile_of(config.ctx, filter->id, work, n, options.x86mode);
  if (config.x86mode == 1) options.x86mode = 1;
  if (config.x86mode == 2) options.x86mode = 0;
  const bool per_block = filter->encode != nullptr && filter->per_block;

  int workers = config.threads;
  // For a CM block, the estimate is the larger model of the two profiles, since the profile may
  // still be decided per block; the o1 codec's estimate is its 65,536-entry u16 table (128 KiB);
  // store counts 0.
  if (config.model_budget != 0) {
    // The CM model of a block is bounded by the larger of its two profiles.
    std::vector<u64> memory(count, 0);
    for (u64 i = 0; i < count; ++i) {
      if (codec.id == 1) memory[i] = 65536 * sizeof(u16);
      if (codec.id != 2) continue;
      for (int profile = 0; profile <= 1; ++profile) {
        QelCodecOptions o = options;
        o.profile = profile;
        std::vector<u8> kinds;
        Params p;
        make_config(o, kinds, p);
        memory[i] = std::max(
            memory[i], cm_model_bytes(kinds.data(), static_cast<int>(kinds.size()), p, size[i]));
      }
    }
    workers = ThreadsWithin(std::move(memory), config.threads, config.model_budget);
  }
  std::vector<std::vector<u8>> outputs(count);
  std::vector<int> used_profile(count, 0);
  std::vector<double> filter_ms(count, 0);
  // Each index is handled by one worker, which alone writes `outputs[i]`, `used_profile[i]` and
  // `filter_ms[i]`, so no lock is needed.
  parallel_for(blocks, workers, [&](int i) {
    const u8* block = work + offset[i];
    std::vector<u8> copy;
    if (per_block) {
      const auto t0 = Clock::now();
      copy.assign(block, block + size[i]);
      filter->encode(copy.data(), size[i]);
      filter_ms[i] = Ms(t0, Clock::now());
      block = copy.data();
    }
    // An undecided profile is chosen per block by the x86 test, run on the block after its
    // per-block filter.
    const int p = profile >= 0 ? profile : block_is_x86_code(block, size[i]) ? 0 : 1;
    used_profile[i] = p;
    QelCodecOptions opts = options;
    opts.profile = p;
    codec.compress(block, size[i], opts, outputs[i]);
  });
  u64 payload = 0;
  for (const auto& o : outputs) payload += o.size();
  const auto t_end = Clock::now();

  if (per_block) {
    // Blocks are filtered concurrently, so the slowest block's filter time is reported.
    metrics.stages.push_back(
        {std::string("filter:") + filter->name + " (per block, inside the codec stage)", n, n,
         *std::max_element(filter_ms.begin(), filter_ms.end())});
  }
  std::string stage = std::string("codec:") + codec.name;
  if (blocks > 1) stage += " x" + std::to_string(blocks);
  if (codec.id == 2) {
    const int word = static_cast<int>(std::count(used_profile.begin(), used_profile.end(), 1));
    // The tag records whether every block used the x86 contexts, every block the word contexts, or
    // a mix.
    stage += word == 0 ? " [x86 ctx]" : word == blocks ? " [word ctx]" : " [mixed ctx]";
  }
  metrics.stages.push_back({stage, n, payload, Ms(t_codec, t_end)});

  std::vector<u8> stream;
  stream.reserve(payload + 64);
  // Layout: magic, version, filter, codec and a zero flags byte; the size twice (filters keep the
  // length); the count; each block's raw and packed size; then the payloads in block order, which
  // ReadTable checks field by field.
  const u8 fixed[8] = {'Q', 'B', 'I', 'N', kVersion, filter->id, codec.id, 0};
  for (u8 b : fixed) stream.push_back(b);
  put_varint(stream, n);
  put_varint(stream, n);
  put_varint(stream, count);
  for (u64 i = 0; i < count; ++i) {
    put_varint(stream, size[i]);
    put_varint(stream, outputs[i].size());
  }
  metrics.header_bytes = stream.size();
  for (auto& o : outputs) {
    stream.insert(stream.end(), o.begin(), o.end());
    // Each block's buffer is released as soon as it is copied into the stream.
    o = std::vector<u8>();
  }
  return stream;
}

std::vector<u8> Compress(const std::vector<u8>& data, QelBinMetrics& metrics,
                                const QelBinConfig& config) {
  return Compress(data.data(), data.size(), metrics, config);
}

void DecompressInto(const u8* data, u64 n, u8* out, u64 out_n, QelBinMetrics* metrics,
                            QelBinConfig* config_out, int threads, vorn::Progress* progress) {
  // Every header check happens before any byte of `out` is written.
  CheckFixed(data, n);
  if (config_out != nullptr) {
    config_out->filter = data[5];
    config_out->codec = data[6];
  }
  const Header h = ReadTable(data, n, out_n);
  if (metrics != nullptr) {
    metrics->stages.clear();
    metrics->header_bytes = h.header_bytes;
  }
  const FilterRow& filter = kFilters[h.filter];
  const CodecRow& codec = kCodecs[h.codec];
  const bool per_block = filter.decode != nullptr && filter.per_block;
  const int count = static_cast<int>(h.raw.size());
  std::vector<u64> raw_at(count, 0), packed_at(count, 0);
  // Prefix sums of the table give each block's place in the output and in the payload.
  for (int i = 1; i < count; ++i) {
    raw_at[i] = raw_at[i - 1] + h.raw[i - 1];
    packed_at[i] = packed_at[i - 1] + h.packed[i - 1];
  }
  std::vector<double> filter_ms(count, 0);
  const auto t0 = Clock::now();
  // Each block decodes into its own slice of `out`, and its per-block filter is reversed in the
  // same task. The first exception from any block reaches the caller.
  parallel_for(count, threads, [&](int i) {
    codec.decompress(data + h.header_bytes + packed_at[i], h.packed[i], out + raw_at[i], h.raw[i],
                     progress);
    if (per_block) {
      const auto f0 = Clock::now();
      filter.decode(out + raw_at[i], h.raw[i]);
      filter_ms[i] = Ms(f0, Clock::now());
    }
  });
  const auto t1 = Clock::now();
  if (metrics != nullptr) {
    std::string stage = std::string("codec:") + codec.name;
    if (count > 1) stage += " x" + std::to_string(count);
    metrics->stages.push_back({stage, n - h.header_bytes, out_n, Ms(t0, t1)});
    if (per_block)
      metrics->stages.push_back(
          {std::string("filter:") + filter.name + " (per block, inside the codec stage)", out_n,
           out_n, *std::max_element(filter_ms.begin(), filter_ms.end())});
  }
  // The whole-buffer filter is reversed last, after every block has been decoded, because it spans
  // block boundaries.
  if (filter.decode != nullptr && !filter.per_block) {
    const auto f0 = Clock::now();
    filter.decode(out, out_n);
    if (metrics != nullptr)
      metrics->stages.push_back(
          {std::string("filter:") + filter.name, out_n, out_n, Ms(f0, Clock::now())});
  }
}

// Sorting a by-value copy in descending order places the largest blocks first. The result counts
// how many of them can run together within `threads` and, unless `budget` is 0, within the budget;
// it is never below 1.
int ThreadsWithin(std::vector<u64> memory, int threads, u64 budget) {
  std::sort(memory.begin(), memory.end(), std::greater<u64>());
  int fit = 0;
  u64 sum = 0;
  for (u64 m : memory) {
    if (fit >= threads || (budget != 0 && sum + m > budget)) break;
    sum += m;
    ++fit;
  }
  return std::max(fit, 1);
}

std::vector<u64> BlockMemory(const u8* data, u64 n, u64 out_n) {
  CheckFixed(data, n);
  const Header h = ReadTable(data, n, out_n);
  std::vector<u64> memory(h.raw.size(), 0);
  u64 at = h.header_bytes;
  for (std::size_t i = 0; i < h.raw.size(); ++i) {
    if (h.codec == 1) memory[i] = 65536 * sizeof(u16);
    if (h.codec == 2) {
      const u8* block = data + at;
      // The CM header is checked to hold its fixed bytes and its full kind list before anything is
      // read from it.
      const u64 len = h.packed[i];
      if (len < kCmHeaderBytes || block[0] < 1 || block[0] > kCmMaxKinds ||
          len < kCmHeaderBytes + block[0])
        throw std::runtime_error("qelbin: bad cm header");
      Params p;
      // The stored table sizes are clamped to the ranges shown, so the estimate is derived only
      // from header bytes within those ranges.
      p.bits = std::clamp<int>(block[1], 10, 24);
      p.ht = std::clamp<int>(block[4], 10, 26);
      p.mixsel = (block[3] & 16) ? 2 : (block[3] & 2) ? 1 : 0;
      p.direct = (block[3] & 4) != 0;
      memory[i] = cm_model_bytes(block + kCmHeaderBytes, block[0], p, h.raw[i]);
    }
    at += h.packed[i];
  }
  return memory;
}

std::vector<u8> Decompress(const std::vector<u8>& data, QelBinMetrics* metrics,
                                  QelBinConfig* config_out, int threads) {
  // The output is sized from the first stored size; DecompressInto then checks the full header
  // against it.
  const u64 size = DecodedSize(data.data(), data.size());
  std::vector<u8> out(size);
  DecompressInto(data.data(), data.size(), out.data(), size, metrics, config_out, threads,
                         nullptr);
  return out;
}

}  // namespace qelbin
