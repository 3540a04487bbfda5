// The context-mixing models of every size the build has (11, 13 with and
// without fixed state maps, 14, 15 with the wmix byte model) on their own,
// at small memory levels so that a run stays fast. The first byte picks
// the model and the profile, the second the wmix node limit; the mode is
// fixed by VORN_FUZZ_ROUND_TRIP.
//
// Decode only: then a decoded size (InputCursor::Size) and the coded
// bytes; the model must decode exactly that many bytes, or fail cleanly
// (tcm::Failure) once it needs coded bytes beyond its read-ahead.
// Round trip: the rest is the data; it must come back unchanged.
//
// Models are kept across inputs, one encoder and one decoder per settings
// (every coding call starts with Init, which sets every table afresh), so
// that an input pays for coding rather than for a first allocation of
// tens of MiB; a miss builds new ones, so the first-time paths stay
// reached, and an input run on its own always meets new models.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/stream.h"
#include "codecs/tcm/testing/seekable_reader.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

constexpr u64 kMaxRaw = 1 << 16;

tcm::CmSettings SettingsFor(u8 pick, u8 entries) {
  static constexpr int kInputs[] = {11, 13, 13, 14, 15};
  static constexpr tcm::Profile kProfiles[] = {tcm::Profile::kText, tcm::Profile::kBinary,
                                               tcm::Profile::kSimple};
  tcm::CmSettings s;
  const int model = (pick & 7) % 5;
  s.inputs = kInputs[model];
  s.profile = kProfiles[((pick >> 3) & 3) % 3];
  s.lzp = (pick & 0x20) != 0;
  s.fixed_state_maps = model == 2;
  s.wmix = model == 4 || (model == 0 && (pick & 0x40) != 0);
  s.wmix_entries = entries;
  s.mem_level = s.wmix ? 2 : 0;
  s.memory_limit = u64{1} << 30;
  return s;
}

struct KeptModels {
  std::unique_ptr<tcm::Compressor> encoder;  // null in the decode target
  std::unique_ptr<tcm::Compressor> decoder;
};

// The models of these settings, built on a miss. At most kMaxKept sets of
// some 50 MB each are kept.
KeptModels& ModelsFor(const tcm::CmSettings& s) {
  constexpr size_t kMaxKept = 6;
  static std::map<u64, KeptModels> kept;
  const u64 key = u64(s.inputs) | u64(s.profile) << 8 | u64(s.lzp) << 16 | u64(s.fixed_state_maps) << 17 |
                  u64(s.wmix) << 18 | u64(s.mem_level) << 24 | (s.wmix ? s.wmix_entries << 32 : 0);
  auto it = kept.find(key);
  if (it == kept.end()) {
    if (kept.size() == kMaxKept) kept.clear();
    KeptModels m;
    if (VORN_FUZZ_ROUND_TRIP) m.encoder = tcm::MakeCmModel(s);
    m.decoder = tcm::MakeCmModel(s);
    Check(m.decoder != nullptr && (!VORN_FUZZ_ROUND_TRIP || m.encoder != nullptr),
          "a model of this build was refused");
    it = kept.emplace(key, std::move(m)).first;
  }
  return it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputCursor in(data, size);
  const tcm::CmSettings settings = SettingsFor(in.U8(), in.U8());
  KeptModels& models = ModelsFor(settings);
  std::vector<u8> out;
  tcm::WriteVectorStream sink(&out);
  if (VORN_FUZZ_ROUND_TRIP) {
    const u64 n = std::min<u64>(in.Left(), kMaxRaw);
    std::vector<u8> coded;
    tcm::WriteVectorStream coded_sink(&coded);
    tcm::ReadMemoryStream source(in.data(), in.data() + n);
    models.encoder->compress(&source, &coded_sink, ~u64{0});
    tcm_test::SeekableReader reader(coded.data(), coded.size());
    models.decoder->decompress(&reader, &sink, n);
    Check(reader.tell() == coded.size(), "the decoder did not take exactly the coded bytes");
    Check(out.size() == n && (n == 0 || std::memcmp(out.data(), in.data(), n) == 0),
          "the round trip changed the data");
    return 0;
  }
  const u64 decoded = in.Size(kMaxRaw);
  tcm_test::SeekableReader reader(in.data(), in.Left());
  try {
    models.decoder->decompress(&reader, &sink, decoded);
  } catch (const tcm::Failure&) {
    // Coded bytes that end before the asked size: a clean end, with no
    // more than the asked size written.
    Check(out.size() <= decoded, "the decoder wrote more than asked");
    return 0;
  }
  Check(out.size() == decoded, "the decoder gave another size");
  return 0;
}
