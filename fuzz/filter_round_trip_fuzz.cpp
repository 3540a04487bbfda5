// One filter's round trip (VORN_FUZZ_FILTER). Running filters: the first
// two bytes seed the encoder's cuts, the next two the decoder's, the rest is
// the stream; encoding in pieces must equal one whole call, and decoding
// must give the stream back whatever the cuts. .NET: an encode that keeps
// its change must decode back exactly, and one that refuses must leave the
// file as it was. Whole-file filters: the whole-file form of the input must
// un-filter to exactly the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "filters/filter_dotnet.h"
#include "fuzz/filter_driver.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {
constexpr u8 kFilter = VORN_FUZZ_FILTER;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputCursor in(data, size);
  switch (ShapeOf(kFilter)) {
    case FilterShape::kRunning: {
      const Cuts encode_cuts(in.U16());
      const Cuts decode_cuts(in.U16());
      const std::vector<u8> stream = in.Take(in.Left());
      const std::vector<u8> encoded = RunInPieces(kFilter, true, stream, encode_cuts);
      Check(encoded == RunWhole(kFilter, true, stream), "encoding depends on the cuts");
      Check(RunInPieces(kFilter, false, encoded, decode_cuts) == stream,
            "the stream does not come back");
      break;
    }
    case FilterShape::kDotnet: {
      const std::vector<u8> file = in.Take(in.Left());
      std::vector<u8> work = file;
      if (DotnetEncodeChecked(work.data(), work.size())) {
        DotnetDecode(work.data(), work.size());
        Check(work == file, "the file does not come back");
      } else {
        Check(work == file, "a refused encode changed the file");
      }
      break;
    }
    case FilterShape::kWholeFile: {
      const std::vector<u8> file = in.Take(in.Left());
      std::vector<u8> form, back;
      FilterWholeFile(kFilter, file.data(), file.size(), &form);
      Check(!form.empty() && form[0] <= 1, "whole-file form without its mode byte");
      Check(UnfilterWholeFile(kFilter, form.data(), form.size(), file.size(), &back),
            "the whole-file form does not un-filter");
      Check(back == file, "the file does not come back");
      break;
    }
  }
  return 0;
}
