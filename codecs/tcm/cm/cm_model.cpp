// The model sizes of this build, and the seam the block header calls.
#include "codecs/tcm/cm/cm_model_impl.h"
#include "codecs/tcm/cm/heavy_instances.h"
#include "codecs/tcm/cm/light_instances.h"
#include "codecs/tcm/cm_entry.h"

namespace tcm {
namespace cm {

template class Model<Inputs3>;
template class Model<Inputs4>;
template class Model<Inputs6>;
template class Model<Inputs11>;
template class Model<Inputs13>;
template class Model<Inputs14>;
template class Model<Inputs15>;

}  // namespace cm

namespace {

using MakeModel = std::unique_ptr<Compressor> (*)(const cm::ModelOptions&);
using ModelBytes = u64 (*)(u32 mem_level);

template <typename Instance>
std::unique_ptr<Compressor> Make(const cm::ModelOptions& o) {
  return std::make_unique<cm::Model<Instance>>(o);
}

template <typename Instance>
u64 BytesOf(u32 mem_level) {
  return cm::Model<Instance>::TableBytes(mem_level) + sizeof(cm::Model<Instance>);
}

// Every size of this build, by its number of inputs.
struct BuiltSize {
  int inputs;
  MakeModel make;
  ModelBytes bytes;
};
template <typename Instance>
constexpr BuiltSize Size() {
  return {Instance::kInputs, Make<Instance>, BytesOf<Instance>};
}
constexpr BuiltSize kBuilt[] = {
    Size<cm::Inputs3>(),  Size<cm::Inputs4>(),  Size<cm::Inputs6>(),  Size<cm::Inputs11>(),
    Size<cm::Inputs13>(), Size<cm::Inputs14>(), Size<cm::Inputs15>(),
};

MakeModel MakerOf(int inputs) {
  for (const BuiltSize& b : kBuilt) {
    if (b.inputs == inputs) return b.make;
  }
  return nullptr;
}

// Only the 14-input model mixes in the online network.
constexpr int kNetworkInputs = cm::Inputs14::kInputs;

}  // namespace

bool CmModelBuilt(int inputs) { return MakerOf(inputs) != nullptr; }

u64 CmModelBytes(int inputs, u32 mem_level) {
  for (const BuiltSize& b : kBuilt) {
    if (b.inputs == inputs) return b.bytes(mem_level);
  }
  return 0;
}

std::unique_ptr<Compressor> MakeCmModel(const CmSettings& s) {
  const MakeModel make = MakerOf(s.inputs);
  if (make == nullptr || s.mem_level > kMaxMemLevel) return nullptr;
  if (s.nn_level < 0 || s.nn_level > 2) return nullptr;
  if (s.nn_level != 0 && s.inputs != kNetworkInputs) return nullptr;
  // The wmix byte model takes the input the network would; and below
  // memory level 2 the text mixer context of dictionary blocks would name
  // mixer sets that do not exist, in every size: such blocks are refused
  // rather than coded with a mixer context of this build's own invention.
  if (s.wmix && (s.nn_level != 0 || s.mem_level < kMinWmixMemLevel)) return nullptr;
  // The tables that grow with the memory level (context states, mixers,
  // history, match table) are what the header's estimate scales with; the
  // network has an allowance of its own there. The wmix byte model may
  // grow to its node limit.
  const u64 mem = s.mem_level;
  const u64 mixer_bytes = (u64{256} << (mem + 4)) * (sizeof(vorn::i32) * (s.inputs + 2));
  const u64 scaled = (u64{2} << 20 << mem) + mixer_bytes + (u64{256} << 10 << mem) + (u64{1} << 20 << mem);
  const u64 wmix_cap = ~u64{0} / kWmixEntryBytes;
  if (s.wmix && s.wmix_entries > wmix_cap) return nullptr;
  const u64 wmix_bytes = s.wmix ? s.wmix_entries * kWmixEntryBytes : 0;
  if (scaled > s.memory_limit || wmix_bytes > s.memory_limit - scaled) return nullptr;
  cm::ModelOptions o;
  o.mem_level = s.mem_level;
  o.lzp = s.lzp;
  o.profile = s.profile;
  o.nn_level = s.nn_level;
  o.fixed_state_maps = s.fixed_state_maps;
  o.wmix = s.wmix;
  o.wmix_entries = s.wmix_entries;
  o.metrics = s.metrics;
  o.expected_symbols = s.expected_symbols;
  return make(o);
}

}  // namespace tcm
