// The deflate finder and the block reader over arbitrary bytes: scanning a
// hostile container must not crash or run away, every stream it reports
// must be one that inflates to its bytes, and a raw deflate stream the
// block reader accepts must be one the block writer can write.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "deflate/deflate_blocks.h"
#include "deflate/deflate_rebuild.h"
#include "fuzz/fuzz_util.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

// Small caps keep each run quick: bombs are the point, not big outputs.
constexpr u64 kMaxInflatedHere = u64{4} << 20;

void Blocks(const uint8_t* data, size_t size) {
  std::vector<u8> comp(data, data + size);
  inflex::MemStream source(comp);
  inflex::BitInputStream in(source);
  inflex::MemStream sink;
  inflex::OutputCacheStream cache(sink);
  inflex::InflexBlockDecoder decoder(in, cache);
  std::vector<inflex::InflexTokenBlock> blocks;
  bool last = false;
  while (!last && blocks.size() < 64 && cache.cacheEndPos() < kMaxInflatedHere) {
    inflex::InflexTokenBlock block;
    if (!decoder.readBlock(block, last)) return;
    blocks.push_back(std::move(block));
  }
  if (!last) return;
  std::vector<u8> inflated = cache.cache();
  inflex::MemStream out;
  inflex::BitOutputStream bits(out);
  inflex::InflexBlockReencoder writer(bits, inflated, 0);
  for (size_t i = 0; i < blocks.size(); ++i) {
    Check(writer.writeBlock(blocks[i], i + 1 == blocks.size()), "a block read could not be written");
  }
  writer.flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<DeflateStream> found;
  FindDeflateStreams(data, size, 16, &found, true, kMaxInflatedHere);
  u64 end = 0;
  u64 inflated = 0;
  for (const DeflateStream& s : found) {
    Check(s.offset >= end, "streams overlap or come out of order");
    const u64 first = s.parts.empty() ? s.length : s.parts.front().length;
    Check(s.offset <= size && first <= size - s.offset, "a stream lies outside the file");
    end = s.parts.empty() ? s.offset + s.length : s.parts.back().offset + s.parts.back().length;
    inflated += s.inflated.size();
    const u8* comp = s.joined.empty() ? data + s.offset : s.joined.data();
    std::vector<u8> again;
    u64 consumed = 0;
    Check(Inflate(comp, s.length, s.zlib, 0, kMaxInflatedHere, &again, &consumed) &&
              consumed == s.length && again == s.inflated,
          "a reported stream does not inflate to its bytes");
  }
  Check(inflated <= kMaxInflatedHere, "the streams of one file passed the cap");
  Blocks(data, size);
  return 0;
}
