/*
 * Builds a block header from encoder options, writes and reads its byte form, and makes the
 * block's model from it. The options constructor first maps profile and level to an algorithm type
 * and defaults. It then applies explicit LZP and filter choices, and last the max-mode switch,
 * which sees the filter already settled. write and read mirror the byte layout, and read clears
 * the two flags that exist only in options. CreateCompressor returns Store or Wav16 for types 0
 * and 1, and otherwise fills model settings from CmInputs.
 */
#include "codecs/tcm/header.h"

#include <algorithm>

#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/wav16.h"

namespace tcm {

namespace {

// The wmix model's entries for a memory budget: what remains after the
// model's fixed tables (3,686,400 << memory level, plus 768 MiB), at 2304
// bytes an entry, at least 1.
u32 WmixEntriesFor(u64 budget, u64 mem_level) {
  // A zero budget asks for the default count, not a computed one.
  if (budget == 0) return kDefaultWmixEntries;
  // Shifting a u64 by 64 or more is undefined, so such levels saturate; the next line adds 768 MiB
  // with the same saturation.
  const u64 fixed = mem_level < 64 ? (u64{3686400} << mem_level) : ~u64{0};
  const u64 base = fixed > ~u64{0} - 805306368 ? ~u64{0} : fixed + 805306368;
  if (budget <= base) return 1;
  const u64 d = budget - base;
  // Below two entries' worth, the result is 1. For example, d = 2000 gives 1, where 2000 / 2304
  // would give 0.
  if (d <= 4607) return 1;
  // For example, base + 2304000 bytes gives 1000 entries. A quotient that would not fit in u32 is
  // clamped.
  if (d < (u64{2304} << 32)) return static_cast<u32>(d / 2304);
  return 0xFFFFFFFFu;
}

int ReadByte(Stream* in) {
  const int c = in->get();
  if (c < 0) throw Failure("tcm: header ends early");
  return c;
}

}  // namespace

Algorithm::Algorithm(const CompressionOptions& options, Profile profile) {
  mem_level_ = static_cast<u8>(options.mem_level);
  profile_ = profile;
  metrics_ = options.metrics;
  fixed_state_maps_ = false;
  // Mode 2 wraps every profile. Mode 1 wraps only text.
  line_wrap_ = options.line_wrap == 2 || (profile == Profile::kText && options.line_wrap == 1);
  line_wrap_unlimited_ = options.line_wrap == 2;
  wmix_entries_ = WmixEntriesFor(options.wmix_memory, options.mem_level);

  algorithm_type_ = 0;
  filter_ = kFilterNone;
  if (profile == Profile::kWave) {
    algorithm_type_ = 1;
    lzp_ = false;
  } else {
    // Indexed by CompLevel. kStore gives type 0, and kTurbo through kSimple give types 2 to 7,
    // skipping the wave type 1. An out-of-range level falls back to store.
    static constexpr int kTypeOfLevel[] = {0, 2, 3, 4, 5, 6, 7};
    const int level = static_cast<int>(options.level);
    algorithm_type_ = level >= 0 && level <= 6 ? kTypeOfLevel[level] : 0;
    if (profile == Profile::kText) {
      lzp_ = true;
      filter_ = kFilterWordDictionary;
    } else if (profile == Profile::kBinary) {
      lzp_ = true;
      filter_ = kFilterX86;
    }
  }
  // An explicit LZP choice overrides every profile's default, the wave profile included.
  if (options.lzp == 1) lzp_ = true;
  if (options.lzp == 2) lzp_ = false;
  if (options.filter != kFilterAutomatic) filter_ = options.filter;
  // Only type 6 switches to the network model. max_mode 1 gives type 9, and any larger value gives
  // type 10.
  if (algorithm_type_ == 6 && options.max_mode > 0 && filter_ != kFilterWmixDictionary) {
    algorithm_type_ = options.max_mode == 1 ? 9 : 10;
    // The network model reads words itself; it drops the dictionary that
    // the text profile would choose, but not one asked for by name.
    if (filter_ == kFilterWordDictionary && options.filter == kFilterAutomatic) filter_ = kFilterNone;
  }
}

Algorithm::Algorithm(Stream* in) { read(in); }

void Algorithm::write(Stream* out) const {
  out->put(mem_level_);
  out->put(algorithm_type_);
  out->put(lzp_ ? 1 : 0);
  // The filter id keeps only its low 6 bits, beside the two flag bits.
  out->put((fixed_state_maps_ ? 0x80 : 0) | (line_wrap_ ? 0x40 : 0) | (filter_ & 0x3F));
  out->put(static_cast<int>(profile_));
  u32 value = wmix_entries_;
  // Seven bits per byte, low first, with the top bit set on every byte but the last. For example,
  // 300 is written AC 02.
  while (value > 127) {
    out->put(static_cast<int>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out->put(static_cast<int>(value));
}

void Algorithm::read(Stream* in) {
  mem_level_ = static_cast<u8>(ReadByte(in));
  algorithm_type_ = ReadByte(in);
  lzp_ = ReadByte(in) != 0;
  const int b = ReadByte(in);
  filter_ = b & 0x3F;
  line_wrap_ = (b & 0x40) != 0;
  fixed_state_maps_ = (b & 0x80) != 0;
  profile_ = static_cast<Profile>(ReadByte(in));
  // The unlimited line-wrap and metrics flags are not in the header, so a read header always has
  // them off.
  line_wrap_unlimited_ = false;
  metrics_ = false;
  u64 value = 0;
  for (int shift = 0;; shift += 7) {
    // An eleventh byte (shift 70) fails. Bits past 64 are dropped, and the value is then cut to 32
    // bits.
    if (shift >= 70) throw Failure("tcm: wmix entries over 10 bytes");
    const int c = ReadByte(in);
    if (shift < 64) value |= static_cast<u64>(c & 0x7F) << shift;
    if ((c & 0x80) == 0) break;
  }
  wmix_entries_ = static_cast<u32>(value);
}

int Algorithm::CmInputs(int algorithm_type, int filter) {
  switch (algorithm_type) {
    case 2: return 3;
    case 3: return 4;
    case 4: return 6;
    case 5: return 11;
    case 6: return filter == kFilterWmixDictionary ? 15 : 13;
    case 7: return 6;
    case 9:
    case 10: return 14;
    default: return 0;
  }
}

bool Algorithm::wmix() const {
  const int inputs = CmInputs(algorithm_type_, filter_);
  // Type 7 with filter 4 has model inputs but is excluded by the type-5 bound.
  return inputs == 15 || (inputs != 0 && algorithm_type_ <= 5 && filter_ == kFilterWmixDictionary);
}

std::unique_ptr<Compressor> Algorithm::CreateCompressor(const ByteFrequencies& frequencies,
                                                        u64 memory_limit, u64 expected_symbols) const {
  if (algorithm_type_ == 0) return std::make_unique<Store>();
  if (algorithm_type_ == 1) return std::make_unique<Wav16>();
  const int inputs = CmInputs(algorithm_type_, filter_);
  // A memory level above kMaxMemLevel gives null, just as a type without a model does.
  if (inputs == 0 || mem_level_ > kMaxMemLevel) return nullptr;
  CmSettings settings;
  settings.inputs = inputs;
  settings.frequencies = frequencies;
  settings.mem_level = mem_level_;
  settings.lzp = lzp_;
  // The simple type always runs with Profile::kSimple, whatever profile the header stores.
  settings.profile = algorithm_type_ == 7 ? Profile::kSimple : profile_;
  settings.wmix = wmix();
  settings.wmix_entries = wmix_entries_;
  settings.metrics = metrics_;
  settings.nn_level = algorithm_type_ == 9 ? 1 : algorithm_type_ == 10 ? 2 : 0;
  // Fixed state maps apply only to the 13-input model, that is, type 6 without filter 4.
  settings.fixed_state_maps = inputs == 13 && fixed_state_maps_;
  settings.memory_limit = memory_limit;
  settings.expected_symbols = expected_symbols;
  return MakeCmModel(settings);
}

void Store::compress(Stream* in, Stream* out, u64 max) {
  u8 buffer[8192];
  // Copies at most max bytes in 8192-byte chunks. A source that runs dry ends the copy early
  // without an error.
  while (max != 0) {
    const u64 n = in->read(buffer, std::min<u64>(max, sizeof buffer));
    if (n == 0) break;
    out->write(buffer, n);
    max -= n;
  }
}

// Storing is its own inverse: decoding is the same bounded copy.
void Store::decompress(Stream* in, Stream* out, u64 max) { compress(in, out, max); }

}  // namespace tcm
