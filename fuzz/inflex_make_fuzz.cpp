// The reconstruction decoder over arbitrary reconstruction data: re-making
// a deflate stream from damaged or hostile records must fail cleanly or
// produce some bytes, never crash, hang or grow without bound. The first
// two input bytes choose how much of the rest is inflated data.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "deflate/inflex.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t split = std::min<size_t>(size - 2, (size_t{data[0]} << 8 | data[1]) * 4);
  // Inflated bytes: repeated text so that predicted matches exist.
  std::vector<u8> inflated;
  for (size_t i = 0; i < split; ++i) inflated.push_back(data[2 + i % std::min<size_t>(16, split)] ^ static_cast<u8>(i / 64));
  const u8* diff = data + 2 + split;
  const u64 diffSize = size - 2 - split;
  std::vector<u8> out;
  InflexMake(inflated, diff, diffSize, &out);
  // Each inflated byte costs at most a few bits to write; blocks without
  // bytes are capped per meta block.
  Check(out.size() <= 4 * inflated.size() + 65536, "the re-made stream grew without bound");
  return 0;
}
