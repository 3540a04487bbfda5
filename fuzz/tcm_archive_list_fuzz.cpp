// The tcm archive reader: header, metadata (stored with the copy coder,
// as the tests write it), block table and file list, then the listing;
// then, for archives whose blocks are all stored, the block records
// through their filters in verify mode, against a folder that does not
// exist (so nothing on disk is read or written, and every byte counts as
// a difference). Blocks that name a context-mixing model are not decoded:
// their tables would make each input take seconds.
// Every input must end in a result or a tcm::Failure, never in a crash, a
// hang or an allocation out of proportion to the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>

#include "codecs/tcm/dormant/archive/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tcm::ReadMemoryStream in(data, data + size);
  std::ostringstream listing;
  try {
    tcm::Archive archive(&in, [] { return std::unique_ptr<tcm::Compressor>(new tcm::Store()); });
    archive.list(listing);
    for (const auto& block : archive.blocks()) {
      if (block->algorithm_.algorithm_type() != 0) return 0;
    }
    archive.verify("/nonexistent-tcm-fuzz-folder");
  } catch (const tcm::Failure&) {
  }
  return 0;
}
