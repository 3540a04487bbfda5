// The model sizes of this build, and the seam the block header calls.
#include "codecs/tcm/cm/cm_model_impl.h"
#include "codecs/tcm/cm_entry.h"

namespace tcm {
namespace cm {

template class Model<Inputs14>;

}  // namespace cm

bool CmModelBuilt(int inputs) { return inputs == 14; }

std::unique_ptr<Compressor> MakeCmModel(const CmSettings& s) {
  if (!CmModelBuilt(s.inputs) || s.mem_level > kMaxMemLevel) return nullptr;
  // Not in this build: the wmix byte model.
  if (s.wmix) return nullptr;
  if (s.nn_level < 0 || s.nn_level > 2) return nullptr;
  // The tables that grow with the memory level (context states, mixers,
  // history, match table) are what the header's estimate scales with; the
  // network has an allowance of its own there.
  const u64 mem = s.mem_level;
  const u64 mixer_bytes = (u64{256} << (mem + 4)) * (sizeof(vorn::i32) * (s.inputs + 2));
  const u64 scaled = (u64{2} << 20 << mem) + mixer_bytes + (u64{256} << 10 << mem) + (u64{1} << 20 << mem);
  if (scaled > s.memory_limit) return nullptr;
  cm::ModelOptions o;
  o.mem_level = s.mem_level;
  o.lzp = s.lzp;
  o.profile = s.profile;
  o.nn_level = s.nn_level;
  o.fixed_state_maps = s.fixed_state_maps;
  return std::make_unique<cm::Model<cm::Inputs14>>(o);
}

}  // namespace tcm
