// The probes phase: for every stream, from cheap tests on a sample of at
// most 4 MiB, whether coding pays (else the store codec), which of the
// candidates takes the stream, the strong coder of very large binary
// streams, and the reversible filter. kYardstickCodec is the yardstick of
// every packing test.
#include "engine/plan/probes.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <thread>

#include "engine/codec_registry.h"
#include "engine/plan/parallel_for.h"
#include "engine/plan/tiers.h"
#include "filters/detect.h"
#include "filters/filter_stream.h"

namespace vorn {

namespace {

constexpr u64 kMiB = 1 << 20;
constexpr u64 kSampleBytes = 4 * kMiB;
constexpr u64 kLargeBinary = 50331648;  // 48 MiB
constexpr u64 kTrialPiece = 512 * 1024;
constexpr u64 kHeadCheck = 512;

// The yardstick codecs, one per test, made once per process from the
// built-in table.
const Codec* Yardstick(int which) {
  static std::array<std::unique_ptr<Codec>, 3> codecs;
  static std::once_flag once;
  std::call_once(once, [] {
    for (auto& c : codecs) c = MakeCodec(kYardstickCodec);
  });
  return codecs[which].get();
}
enum { kSaves, kIncompressible, kPick };

// Packed size of `data` by a yardstick; false when the codec is missing or
// fails.
bool Pack(int which, const std::vector<u8>& data, u64* packed) {
  const Codec* codec = Yardstick(which);
  if (codec == nullptr) return false;
  std::vector<u8> out;
  BlockHint hint;
  if (!codec->Encode(data.data(), data.size(), hint, out)) return false;
  *packed = out.size();
  return true;
}

bool ProbeSaves(const std::vector<u8>& sample, int percent) {
  u64 packed;
  return Pack(kSaves, sample, &packed) && packed * 100 <= u64(sample.size()) * u64(percent);
}

bool LooksIncompressible(const std::vector<u8>& sample) {
  const u64 n = sample.size();
  if (n < 65536) return false;
  std::array<u64, 256> counts{};
  for (u8 b : sample) ++counts[b];
  u64 squares = 0;
  for (u64 c : counts) squares += c * c;
  // A byte distribution noticeably less flat than uniform compresses.
  if (n * n * 1035 < squares * 256000) return false;
  u64 packed;
  if (Pack(kIncompressible, sample, &packed) && packed * 1000 < n * 995) return false;
  return true;
}

// No filter, x86 or x64: whichever packs the sample best by half a percent.
FilterId PickFilter(const std::vector<u8>& sample) {
  constexpr FilterId kTried[3] = {FilterId::kNone, FilterId::kX86, FilterId::kX64};
  const u64 n = sample.size();
  u64 size[3];
  for (int f = 0; f < 3; ++f) {
    std::vector<u8> copy = sample;
    FilterEncode(FilterByte(kTried[f]), copy.data(), n);
    if (!Pack(kPick, copy, &size[f])) size[f] = n;
  }
  int best = size[0] * 995 >= size[1] * 1000 && size[1] < size[0] ? 1 : 0;
  if (size[0] * 995 >= size[2] * 1000 && size[2] < size[best]) best = 2;
  return kTried[best];
}

// The running filter of code of a known instruction set; kNone for sets
// without one (.NET is a whole-file filter, confirmed apart).
FilterId CodeFilter(CodeKind code) {
  switch (code) {
    case CodeKind::kX86: return FilterId::kX86;
    case CodeKind::kX64: return FilterId::kX64;
    case CodeKind::kArm64: return FilterId::kArm64;
    case CodeKind::kArmThumb: return FilterId::kArmThumb;
    case CodeKind::kArm: return FilterId::kArm;
    case CodeKind::kRiscV: return FilterId::kRiscV;
    default: return FilterId::kNone;
  }
}

// The large-binary trial: kBinaryTrialCodec against kMixTrialCodec on up
// to 2 MiB of the sample, one trial at a time in the whole process.
std::string TrialCodec(const CodecTable& table, const std::vector<u8>& sample) {
  static std::mutex trial_mutex;
  std::lock_guard<std::mutex> lock(trial_mutex);
  std::vector<u8> buffer;
  for (u64 offset = 0; offset <= 3 * kMiB; offset += kMiB) {
    if (sample.size() < offset + kTrialPiece) break;
    buffer.insert(buffer.end(), sample.begin() + offset, sample.begin() + offset + kTrialPiece);
  }
  if (buffer.empty()) buffer = sample;
  u64 result[2] = {buffer.size(), buffer.size()};
  auto trial = [&table, &buffer, &result](int k, const char* name) {
    try {
      std::unique_ptr<Codec> codec = table.Make(name);
      std::vector<u8> out;
      BlockHint hint;
      if (codec != nullptr && codec->Encode(buffer.data(), buffer.size(), hint, out))
        result[k] = out.size();
    } catch (...) {
    }
  };
  std::thread a(trial, 0, kBinaryTrialCodec);
  std::thread b(trial, 1, kMixTrialCodec);
  a.join();
  b.join();
  return 97 * result[1] < 100 * result[0] ? kLargeBinaryCodec : kBinaryTrialCodec;
}

// One stream's probe state: its sample is taken at most once.
class Probe {
 public:
  Probe(const CodecTable& table, StreamReport& stream, const std::vector<Entry>& entries,
        EntryReader& reader, StreamCodecs& codecs)
      : table_(table), stream_(stream), entries_(entries), reader_(reader), codecs_(codecs) {}

  void Run(const Settings& settings);

 private:
  // The whole stream up to 4 MiB, else four 1 MiB pieces spread over it.
  bool Sample();
  bool ReadStream(u64 offset, u8* out, u64 n);
  FilterId TextFilter();
  FilterId ContentFilter();
  CodecTraits Chosen() const { return codecs_.chosen->Traits(); }

  const CodecTable& table_;
  StreamReport& stream_;
  const std::vector<Entry>& entries_;
  EntryReader& reader_;
  StreamCodecs& codecs_;
  std::vector<u8> sample_;
};

bool Probe::ReadStream(u64 offset, u8* out, u64 n) {
  u64 start = 0;
  for (u32 f : stream_.files) {
    const u64 size = entries_[f].size;
    if (n == 0) break;
    if (offset < start + size) {
      const u64 within = offset - start;
      const u64 len = std::min(n, size - within);
      if (!reader_.ReadAt(f, within, out, len)) {
        codecs_.error = reader_.ReadFailure(f, entries_[f].name);
        return false;
      }
      out += len, offset += len, n -= len;
    }
    start += size;
  }
  return true;
}

bool Probe::Sample() {
  if (!sample_.empty()) return true;
  const u64 total = stream_.total;
  if (total <= kSampleBytes) {
    sample_.resize(total);
    return ReadStream(0, sample_.data(), total);
  }
  const u64 step = (total - kMiB) / 3;
  sample_.resize(kSampleBytes);
  for (u64 k = 0; k < 4; ++k) {
    if (!ReadStream(k * step, sample_.data() + k * kMiB, kMiB)) return false;
  }
  return true;
}

FilterId Probe::TextFilter() {
  if (stream_.kind.worksheet(stream_.file_class)) return FilterId::kXlsx;
  if (!Chosen().utf16_filter_pays) return FilterId::kNone;
  if (stream_.files.empty()) return FilterId::kNone;
  const u32 first = stream_.files[0];
  const u64 n = std::min<u64>(kHeadCheck, entries_[first].size);
  if (n < 64) return FilterId::kNone;
  std::vector<u8> head(n);
  std::unique_ptr<EntryReader::Handle> handle = reader_.OpenFile(first);
  if (handle == nullptr || !handle->ReadAt(0, head.data(), n)) return FilterId::kNone;
  if (!LooksLikeUtf16Text(head.data(), n)) return FilterId::kNone;
  if (!Sample()) return FilterId::kNone;
  return LooksLikeUtf16Text(sample_.data(), sample_.size()) ? FilterId::kUtf16 : FilterId::kNone;
}

FilterId Probe::ContentFilter() {
  if (!Sample()) return FilterId::kNone;
  if (LooksLikeX86Code(sample_.data(), sample_.size())) return PickFilter(sample_);
  // The detector answers with the byte of an ARM CodeKind, or 0.
  const u8 arm = DetectArmCode(sample_.data(), sample_.size());
  if (arm != 0) return CodeFilter(static_cast<CodeKind>(arm));
  if (Chosen().float_filter_pays && LooksLikeFloatData(sample_.data(), sample_.size()))
    return FilterId::kFloat;
  if (Chosen().utf16_filter_pays && LooksLikeUtf16Text(sample_.data(), sample_.size()))
    return FilterId::kUtf16;
  return FilterId::kNone;
}

void Probe::Run(const Settings& settings) {
  const bool explicit_codec = !settings.codec.empty();
  StreamCodecs& c = codecs_;
  c.candidates.clear();
  if (explicit_codec) {
    c.candidates.push_back(table_.Make(settings.codec));
  } else {
    for (const std::string& name : settings.tier->codecs[static_cast<int>(stream_.file_class)])
      c.candidates.push_back(table_.Make(name));
  }
  c.chosen = nullptr;
  for (const auto& codec : c.candidates) {
    if (codec != nullptr && codec->MaxBlock() >= stream_.total) {
      c.chosen = codec.get();
      break;
    }
  }
  if (c.chosen == nullptr && !c.candidates.empty()) c.chosen = c.candidates.back().get();
  if (c.chosen == nullptr) {
    c.error = "no codec for a stream";
    return;
  }
  stream_.filter = FilterId::kNone;
  const FileClass cls = stream_.file_class;
  const bool automatic = settings.filter < 0;
  const Codec* store = &SharedStoreCodec();

  // JPEG streams: recompressed, then stored as they are under a tier.
  if (stream_.kind.jpeg(cls) && automatic) {
    stream_.filter = FilterId::kJpeg;
    if (!explicit_codec) c.chosen = store;
    return;
  }
  if (!explicit_codec) {
    if (cls == FileClass::kCompressed && !stream_.grouped) {
      if (!Sample()) return;
      if (!ProbeSaves(sample_, settings.tier->probe_percent)) c.chosen = store;
    }
    if (c.chosen == store) return;
    const bool dense = cls == FileClass::kExecutable || cls == FileClass::kMedia || cls == FileClass::kBinary;
    if (!stream_.grouped && dense) {
      if (!Sample()) return;
      if (LooksIncompressible(sample_)) {
        c.chosen = store;
        return;
      }
    }
    if (cls == FileClass::kBinary && !stream_.grouped && settings.tier->mix_large_binary &&
        stream_.total >= kLargeBinary) {
      if (!Sample()) return;
      const std::string name = c.mix_trial ? TrialCodec(table_, sample_) : kLargeBinaryCodec;
      std::unique_ptr<Codec> strong = table_.Make(name);
      // A strong coder that cannot be made leaves the tier's choice.
      if (strong != nullptr) {
        c.candidates.clear();
        c.candidates.push_back(std::move(strong));
        c.chosen = c.candidates.back().get();
      }
    }
  }

  // The filter.
  if (!automatic) {
    if (cls == FileClass::kCompressed) return;
    // The request was checked against the filter table.
    stream_.filter = static_cast<FilterId>(settings.filter);
    if (stream_.filter == FilterId::kDotNet) {
      // Asked for by name, the .NET filter is still proven on every file
      // first: a file it cannot give back must not fail the compression.
      stream_.filter = FilterId::kNone;
      c.dotnet_check = 1;
    }
    return;
  }
  switch (cls) {
    case FileClass::kText:
    case FileClass::kCode:
      stream_.filter = TextFilter();
      break;
    case FileClass::kExecutable:
    case FileClass::kBinary:
      switch (const CodeKind code = stream_.kind.code(cls)) {
        case CodeKind::kUnknown: stream_.filter = ContentFilter(); break;
        case CodeKind::kDotNet:
          // A coder that models .NET code itself gets no filter; others get
          // it once every file is proven to round-trip.
          if (!Chosen().models_dotnet) c.dotnet_check = 1;
          break;
        default: stream_.filter = CodeFilter(code); break;
      }
      break;
    case FileClass::kMedia:
      if (!Sample()) return;
      // The detector answers with the byte of a MediaKind.
      switch (static_cast<MediaKind>(DetectMediaKind(sample_.data(), sample_.size()))) {
        case MediaKind::kWav: stream_.filter = FilterId::kWav; break;
        case MediaKind::kBmp: stream_.filter = FilterId::kBmp; break;
        default: break;
      }
      break;
    default:
      break;
  }
}

}  // namespace

Status ProbeStreams(const CodecTable& table, std::vector<StreamReport>& streams,
                    const std::vector<Entry>& entries, EntryReader& reader,
                    const Settings& settings, int threads, std::vector<StreamCodecs>* codecs) {
  ParallelFor(streams.size(), threads, [&](u64 i) {
    if (CancelRequested(settings.cancel)) return false;
    Probe probe(table, streams[i], entries, reader, (*codecs)[i]);
    probe.Run(settings);
    return true;
  });
  return CancelRequested(settings.cancel) ? Status::kCancelled : Status::kOk;
}

}  // namespace vorn
