// The context-mixing models of every size the build has (11, 13 with and
// without fixed state maps, 14, 15 with the wmix byte model) on their own,
// at small memory levels so that a run stays fast. The first byte picks
// the model and the profile, the second the wmix node limit; the mode is
// fixed by VORN_FUZZ_ROUND_TRIP.
//
// Decode only: then a decoded size (InputCursor::Size) and the coded
// bytes; the model must decode exactly that many bytes whatever it reads.
// Round trip: the rest is the data; it must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/tcm/cm_entry.h"
#include "codecs/tcm/stream.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

constexpr u64 kMaxRaw = 1 << 16;

// Reads a span and can move back, as the decoder does at its end.
class SpanReader final : public tcm::ReadStream {
 public:
  SpanReader(const u8* data, u64 size) : data_(data), size_(size) {}
  u64 tell() const override { return pos_; }
  int get() override { return pos_ < size_ ? data_[pos_++] : -1; }
  void seek(u64 pos) override { pos_ = pos; }

 private:
  const u8* data_;
  u64 size_, pos_ = 0;
};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputCursor in(data, size);
  const tcm::CmSettings settings = SettingsFor(in.U8(), in.U8());
  std::unique_ptr<tcm::Compressor> model = tcm::MakeCmModel(settings);
  Check(model != nullptr, "a model of this build was refused");
  std::vector<u8> out;
  tcm::WriteVectorStream sink(&out);
  if (VORN_FUZZ_ROUND_TRIP) {
    const u64 n = std::min<u64>(in.Left(), kMaxRaw);
    std::vector<u8> coded;
    tcm::WriteVectorStream coded_sink(&coded);
    tcm::ReadMemoryStream source(in.data(), in.data() + n);
    model->compress(&source, &coded_sink, ~u64{0});
    std::unique_ptr<tcm::Compressor> decoder = tcm::MakeCmModel(settings);
    SpanReader reader(coded.data(), coded.size());
    decoder->decompress(&reader, &sink, n);
    Check(reader.tell() == coded.size(), "the decoder did not take exactly the coded bytes");
    Check(out.size() == n && (n == 0 || std::memcmp(out.data(), in.data(), n) == 0),
          "the round trip changed the data");
    return 0;
  }
  const u64 decoded = in.Size(kMaxRaw);
  SpanReader reader(in.data(), in.Left());
  model->decompress(&reader, &sink, decoded);
  Check(out.size() == decoded, "the decoder gave another size");
  return 0;
}
