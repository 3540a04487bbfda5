// The tcm archive reader: header, metadata (stored with the copy coder,
// as the tests write it), block table and file list, then the listing.
// Every input must end in a listing or a tcm::Failure, never in a crash,
// a hang or an allocation out of proportion to the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>

#include "codecs/tcm/archive/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tcm::ReadMemoryStream in(data, data + size);
  std::ostringstream listing;
  try {
    tcm::Archive archive(&in, [] { return std::unique_ptr<tcm::Compressor>(new tcm::Store()); });
    archive.list(listing);
  } catch (const tcm::Failure&) {
  }
  return 0;
}
