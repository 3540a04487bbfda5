#include "codecs/tcm/tcm_block.h"

#include <algorithm>
#include <new>

#include "base/codec.h"
#include "base/leb128.h"
#include "codecs/tcm/adapter_streams.h"
#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/filter.h"
#include "codecs/tcm/wav16.h"
#include "nn/model.h"

namespace tcm {

namespace {

constexpr u64 kMiB = 1048576;
constexpr u64 kFixedHeaderBytes = 5;
constexpr u64 kMaxStreamHeadBytes = 64;
constexpr u64 kPackedOneShotLimit = 67108864;  // 64 MiB

// Runs `work`, turning every exception into false and a message. A
// Failure from inside the engine (a filter's check, a stream asked to
// seek, a dictionary that cannot be opened) gets the family's name here,
// where its reason leaves tcm.
template <class Work>
bool Guarded(CallReport* report, Work work) {
  try {
    return work();
  } catch (const vorn::Cancelled&) {
    report->error = vorn::kCancelledError;
  } catch (const std::bad_alloc&) {
    report->error = "tcm: out of memory";
  } catch (const std::exception& e) {  // Failure among them
    report->error = vorn::FamilyReason("tcm", e.what());
  } catch (...) {
    report->error = "tcm: unknown failure";
  }
  return false;
}

// Why a header whose type has a model gets none, when its bytes alone say
// so; null otherwise (an unknown type, or a limit of memory).
const char* RefusalOf(const Algorithm& header) {
  if (header.wmix() && header.mem_level() < kMinWmixMemLevel) {
    return "tcm: dictionary blocks need memory level 2 or more";
  }
  return nullptr;
}

bool Fail(CallReport* report, const char* message) {
  report->error = message;
  return false;
}

// The lengths of the two LEB128 numbers after the fixed header bytes (wmix
// entries, then the filtered length), or false when either is over 10
// bytes or runs past n.
bool ParseNumbers(const u8* src, u64 n, u64* header_bytes, u64* length, u64* length_end) {
  if (n <= kFixedHeaderBytes) return false;
  u64 p = kFixedHeaderBytes;
  for (u64 k = 0;; ++k) {
    if (k == vorn::kMaxLeb128Bytes || p >= n) return false;
    if ((src[p++] & 0x80) == 0) break;
  }
  *header_bytes = p;
  const u8* in = src + p;
  if (!vorn::GetLeb128(in, src + n, length)) return false;
  *length_end = static_cast<u64>(in - src);
  return true;
}

ByteFrequencies FrequenciesOf(const Filter* filter) {
  return filter != nullptr ? filter->GetFrequencies() : ByteFrequencies{};
}

// The most symbols an encoder can store for `raw` bytes under `header`,
// or ~0 when a dictionary filter leaves the count open (its dictionary
// travels in the coded stream and yields no output). A plain block codes
// itself; the x86 filter writes at most 6 bytes for 5 and the line-wrap
// filter its flags (under a byte per separator) and a header of a few bytes
// per 32 MiB segment, so three times the block and 64 bytes a segment bound
// both; a detect-per-block model adds a header of at most five symbols
// before each stretch of at least one byte, and the five of the end.
u64 MaxSymbols(const Algorithm& header, u64 raw) {
  if (header.filter() == kFilterWordDictionary || header.filter() == kFilterWmixDictionary) return ~u64{0};
  if (raw > (u64{1} << 56)) return ~u64{0};
  const bool filtered = header.line_wrap() || header.filter() == kFilterX86;
  const u64 coded = filtered ? 3 * raw + 64 * ((raw >> 25) + 1) : raw;
  return header.profile() == Profile::kDetect ? coded * 6 + 5 : coded;
}

// Decodes the payload of a parsed header into `out`. A stored length the
// encoder could not have written is refused before decoding: a block of a
// few bytes claiming billions of symbols would otherwise run for hours
// with nothing to show (the dictionary filters' output stays bounded by
// `out`).
void DecodeInto(Algorithm& header, Stream* payload, Stream* out, u64 length, u64 memory_limit,
                u64 raw, const BlockEnvironment& env, CallReport* report) {
  if (length > MaxSymbols(header, raw)) throw Failure("tcm: block length exceeds what its size allows");
  FilterContext context{&report->notes, env.dictionary_dir};
  std::unique_ptr<Filter> filter = header.createFilter(out, context);
  std::unique_ptr<Compressor> model = header.CreateCompressor(FrequenciesOf(filter.get()), memory_limit);
  if (model == nullptr) {
    if (const char* why = RefusalOf(header)) throw Failure(why);
    throw Failure("tcm: no model for algorithm type " + std::to_string(header.algorithm_type()));
  }
  Stream* target = filter ? static_cast<Stream*>(filter.get()) : out;
  model->decompress(payload, target, length);
  if (filter) filter->flush();
}

}  // namespace

std::optional<TcmSettings> ParseTcmName(const std::string& name) {
  if (name == "tcm-max") return TcmSettings{5, 11, 1};
  if (name == "tcm-supermax") return TcmSettings{5, 11, 2};
  if ((name.size() != 6 && name.size() != 7) || name.compare(0, 4, "tcm-") != 0) return std::nullopt;
  static constexpr char kLetters[] = "tfmhx";
  int level = 0;
  for (int i = 0; i < 5; ++i) {
    if (name[4] == kLetters[i]) level = i + 1;
  }
  if (level == 0) return std::nullopt;
  int mem = 0;
  for (size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    mem = 10 * mem + (name[i] - '0');
  }
  if (mem > static_cast<int>(kMaxMemLevel)) return std::nullopt;
  return TcmSettings{level, mem, 0};
}

bool SettingsEncodable(const TcmSettings& s) {
  static constexpr int kInputsOfLevel[] = {0, 3, 4, 6, 11, 13};
  if (!CmModelBuilt(kInputsOfLevel[s.level])) return false;
  return s.mode == 0 || CmModelBuilt(Algorithm::CmInputs(9, kFilterNone));
}

Algorithm HeaderFor(const TcmSettings& s, bool text, u64 n) {
  CompressionOptions options;
  options.mem_level = static_cast<u64>(s.mem);
  options.level = static_cast<CompLevel>(s.level);
  options.filter = kFilterNone;
  options.lzp = 0;
  options.wmix_memory = 0;
  options.line_wrap = 1;
  options.max_mode = s.mode;
  options.nn_min_block = kNetworkMinBlock;
  Algorithm header(options, text ? Profile::kText : Profile::kBinary);
  if ((header.algorithm_type() == 9 || header.algorithm_type() == 10) && n < options.nn_min_block) {
    header.set_algorithm_type(6);
  }
  header.set_fixed_state_maps(s.level == 5 && s.mode == 0);
  return header;
}

BlockEnvironment DefaultEnvironment() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return BlockEnvironment{ec ? std::filesystem::path() : exe.parent_path()};
}

// The network of a level: its three hashed tables (rows, and the two Adam
// moments; zeroed pages that a long block may touch throughout) and an
// allowance for the weights, their moments and the training windows.
// Level 1 comes to 1 GiB, level 2 to 3.25 GiB.
u64 NetworkBytes(int level) {
  if (level == 0) return 0;
  const nn::Config c = nn::LevelConfig(level);
  const u64 rows = c.hash_bits > 0 ? u64{1} << c.hash_bits : 0;
  return 3 * rows * static_cast<u64>(c.embed) * sizeof(float) + 256 * kMiB;
}

u64 EncodeMemoryOf(const TcmSettings& s, u64 n) {
  return (4 * kMiB << s.mem) + 2 * std::min<u64>(n, 64 * kMiB) + 32 * kMiB + NetworkBytes(s.mode);
}

namespace {

// The most the context-mixing model of a block takes: the model its head
// names, or the largest one a cut head leaves open. Store and wave blocks
// take none, and neither do blocks whose model is refused (a memory level
// over kMaxMemLevel, a type without a model).
u64 ModelBytesOf(const u8* head, u64 head_len) {
  const u32 mem = head_len >= 1 ? head[0] : kMaxMemLevel;
  if (mem > kMaxMemLevel) return 0;
  u64 most = 0;
  for (int type = 2; type <= 10; ++type) {
    if (head_len >= 2 && type != head[1]) continue;
    for (int filter : {kFilterNone, kFilterWmixDictionary}) {
      const int stored_filter = head_len >= 4 ? head[3] & 0x3F : filter;
      most = std::max(most, CmModelBytes(Algorithm::CmInputs(type, stored_filter), mem));
    }
  }
  return most;
}

// The adapter's copies of the block and the filters' buffers.
u64 BufferBytes(u64 raw) { return 2 * std::min<u64>(raw, 64 * kMiB) + 32 * kMiB; }

// The memory a block's model may be built within, from the memory level
// and the algorithm type: 4 MiB a level step, the buffers and the network.
// A dictionary block whose wmix nodes do not fit beside the model's tables
// is refused by this rule, for the encoder as for the decoder; it stays as
// it was, so that every block that decoded still does.
u64 ModelLimitOf(u8 mem_level, u8 algorithm_type, u64 raw) {
  const u64 tables = 4 * kMiB << std::min<u8>(mem_level, 14);
  return tables + BufferBytes(raw) + NetworkBytes(algorithm_type == 9 ? 1 : algorithm_type == 10 ? 2 : 0);
}

}  // namespace

u64 DecodeMemoryOf(const u8* head, u64 head_len, u64 raw) {
  const u64 model = ModelBytesOf(head, head_len);
  if (head_len >= 1 && head[0] > kMaxMemLevel) return BufferBytes(raw);
  u64 network = NetworkBytes(2);
  if (head_len >= 2) network = NetworkBytes(head[1] == 9 ? 1 : head[1] == 10 ? 2 : 0);
  // Dictionary blocks of the context-mixing types add the wmix byte
  // model's nodes: the header's entry count, or its largest value when the
  // head is cut before the count ends.
  u64 wmix = 0;
  const bool may_have_wmix = head_len < 2 || (head[1] >= 2 && head[1] <= 6);
  if (may_have_wmix && (head_len < 4 || (head[3] & 0x3F) == kFilterWmixDictionary)) {
    u64 entries = 0xFFFFFFFF;
    u64 value = 0;
    for (u64 i = 5, shift = 0; i < head_len && shift < 35; ++i, shift += 7) {
      value |= u64{head[i] & 0x7Fu} << shift;
      if ((head[i] & 0x80) == 0) {
        entries = std::min<u64>(value, 0xFFFFFFFF);
        break;
      }
    }
    wmix = entries * kWmixEntryBytes;
  }
  return model + BufferBytes(raw) + network + wmix;
}

u64 OwnDecodeMemoryOf(const TcmSettings& settings, u64 n) {
  u64 most = 0;
  for (const bool text : {false, true}) {
    std::vector<u8> head;
    WriteVectorStream head_out(&head);
    HeaderFor(settings, text, n).write(&head_out);
    most = std::max(most, DecodeMemoryOf(head.data(), head.size(), n));
  }
  return most;
}

bool EncodeWithHeader(Algorithm header, const u8* src, u64 n, vorn::Progress* progress,
                      std::vector<u8>& out, CallReport* report) {
  const size_t old_size = out.size();
  const bool ok = Guarded(report, [&] {
    WriteVectorStream header_out(&out);
    header.write(&header_out);
    BlockReadStream block(src, n, progress);
    FilterContext context{&report->notes, {}};
    if (header.filter() == kFilterWmixDictionary) context.dictionary_dir = DefaultEnvironment().dictionary_dir;
    std::unique_ptr<Filter> filter = header.createFilter(&block, context);
    Stream* input = filter ? static_cast<Stream*>(filter.get()) : &block;
    const u64 start = input->tell();
    std::vector<u8> coded;
    coded.reserve(n / 3 + 1024);
    WriteVectorStream coded_out(&coded);
    std::unique_ptr<Compressor> model = header.CreateCompressor(
        FrequenciesOf(filter.get()),
        ModelLimitOf(header.mem_level(), static_cast<u8>(header.algorithm_type()), n), n);
    if (model == nullptr) {
      const char* why = RefusalOf(header);
      return Fail(report, why != nullptr ? why : "tcm: no model for this block in this build");
    }
    model->compress(input, &coded_out, ~u64{0});
    if (block.tell() != n) return Fail(report, "tcm: the model did not read the whole block");
    // A detect-per-block model also codes its stretch headers; the stored
    // length is what its decoder must decode.
    vorn::PutLeb128(out, input->tell() - start + model->extra_symbols());
    out.insert(out.end(), coded.begin(), coded.end());
    return true;
  });
  if (!ok) out.resize(old_size);
  return ok;
}

bool EncodeBlock(const TcmSettings& settings, const u8* src, u64 n, const vorn::BlockHint& hint,
                 std::vector<u8>& out, CallReport* report) {
  if (n == 0) return Fail(report, "tcm: empty block");
  return EncodeWithHeader(HeaderFor(settings, hint.text != 0, n), src, n, hint.progress, out, report);
}

bool DecodeBlock(const u8* src, u64 n, u8* dst, u64 raw, vorn::Progress* progress,
                 const BlockEnvironment& env, CallReport* report) {
  u64 header_bytes = 0, length = 0, length_end = 0;
  if (!ParseNumbers(src, n, &header_bytes, &length, &length_end)) {
    return Fail(report, "tcm: malformed block header");
  }
  return Guarded(report, [&] {
    ReadMemoryStream header_in(src, src + header_bytes);
    Algorithm header(&header_in);
    ReadMemoryStream payload(src + length_end, src + n);
    BoundedWriteStream out(dst, raw, progress);
    DecodeInto(header, &payload, &out, length, ModelLimitOf(src[0], src[1], raw), raw, env, report);
    if (out.overflow() || out.tell() != raw) return Fail(report, "tcm: block decodes to another size");
    return true;
  });
}

bool EncodeBlockStream(const TcmSettings& settings, vorn::ByteSource& source, u64 n,
                       const vorn::BlockHint& hint, vorn::ByteSink& sink, CallReport* report) {
  if (n <= kOneShotBytes) {
    return Guarded(report, [&] {
      std::vector<u8> block(n);
      for (u64 got = 0; got < n;) {
        const u64 k = source.Read(block.data() + got, n - got);
        if (k == 0) return Fail(report, "tcm: source ended early");
        got += k;
      }
      std::vector<u8> coded;
      if (!EncodeBlock(settings, block.data(), n, hint, coded, report)) return false;
      return sink.Write(coded.data(), coded.size()) || Fail(report, "tcm: cannot write the block");
    });
  }
  return Guarded(report, [&] {
    Algorithm header = HeaderFor(settings, hint.text != 0, n);
    const u64 length = n + (header.line_wrap() ? 1 : 0);
    std::vector<u8> head;
    WriteVectorStream head_out(&head);
    header.write(&head_out);
    vorn::PutLeb128(head, length);
    if (!sink.Write(head.data(), head.size())) return Fail(report, "tcm: cannot write the block");
    SourceReadStream block(&source, n, hint.progress);
    FilterContext context{&report->notes, {}};
    std::unique_ptr<Filter> filter = header.createFilter(&block, context);
    Stream* input = filter ? static_cast<Stream*>(filter.get()) : &block;
    const u64 start = input->tell();
    SinkWriteStream out(&sink, ~u64{0}, nullptr);
    std::unique_ptr<Compressor> model = header.CreateCompressor(
        FrequenciesOf(filter.get()),
        ModelLimitOf(header.mem_level(), static_cast<u8>(header.algorithm_type()), n), n);
    if (model == nullptr) {
      const char* why = RefusalOf(header);
      return Fail(report, why != nullptr ? why : "tcm: no model for this block in this build");
    }
    model->compress(input, &out, ~u64{0});
    out.Finish();
    if (!out.sink_ok()) return Fail(report, "tcm: cannot write the block");
    if (block.tell() != n) return Fail(report, "tcm: source ended early");
    if (input->tell() - start != length) return Fail(report, "tcm: filtered length changed");
    return true;
  });
}

bool DecodeBlockStream(vorn::ByteSource& source, u64 n, vorn::ByteSink& sink, u64 raw,
                       vorn::Progress* progress, const BlockEnvironment& env, CallReport* report) {
  if (raw <= kOneShotBytes) {
    if (n > kPackedOneShotLimit) return Fail(report, "tcm: packed block too large");
    return Guarded(report, [&] {
      std::vector<u8> packed(n);
      for (u64 got = 0; got < n;) {
        const u64 k = source.Read(packed.data() + got, n - got);
        if (k == 0) return Fail(report, "tcm: source ended early");
        got += k;
      }
      std::vector<u8> block(raw);
      if (!DecodeBlock(packed.data(), n, block.data(), raw, progress, env, report)) return false;
      return sink.Write(block.data(), raw) || Fail(report, "tcm: cannot write the block");
    });
  }
  return Guarded(report, [&] {
    u8 head[kMaxStreamHeadBytes];
    u64 got = 0, ends = 0;
    while (ends < 2) {
      if (got >= n || got >= kMaxStreamHeadBytes) return Fail(report, "tcm: malformed block header");
      if (source.Read(head + got, 1) != 1) return Fail(report, "tcm: source ended early");
      if (++got > kFixedHeaderBytes && (head[got - 1] & 0x80) == 0) ++ends;
    }
    u64 header_bytes = 0, length = 0, length_end = 0;
    if (!ParseNumbers(head, got, &header_bytes, &length, &length_end) || length_end != got) {
      return Fail(report, "tcm: malformed block header");
    }
    ReadMemoryStream header_in(head, head + header_bytes);
    Algorithm header(&header_in);
    SourceReadStream payload(&source, n - got, nullptr);
    SinkWriteStream out(&sink, raw, progress);
    DecodeInto(header, &payload, &out, length, ModelLimitOf(head[0], head[1], raw), raw, env, report);
    out.Finish();
    if (!out.sink_ok()) return Fail(report, "tcm: cannot write the block");
    if (out.overflow() || out.tell() != raw) return Fail(report, "tcm: block decodes to another size");
    return true;
  });
}

}  // namespace tcm
