// The context-mixing models are not in this build: no size is available.
// Delete this file when codecs/tcm/cm/ defines the functions of cm_entry.h.
#include "codecs/tcm/cm_entry.h"

namespace tcm {

bool CmModelBuilt(int) { return false; }

std::unique_ptr<Compressor> MakeCmModel(const CmSettings&) { return nullptr; }

}  // namespace tcm
