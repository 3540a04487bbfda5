// Drives the filters the way the engine does, so the fuzz targets can cut a
// stream into pieces of their choosing: the running filters (ids 1, 2 and 4
// to 11) through vorn::FilterStream, the .NET filter (3) file by file, and
// the whole-file filters (12 xlsx, 13 jpeg) through their whole-file forms.
#pragma once

#include <string>
#include <vector>

#include "base/records.h"

namespace vorn::fuzz {

// How a filter is applied.
enum class FilterShape { kRunning, kDotnet, kWholeFile };
FilterShape ShapeOf(u8 id);

// Piece lengths drawn from `seed`: short pieces, grid sizes and their
// neighbours, so that tails and block edges are hit.
class Cuts {
 public:
  explicit Cuts(u32 seed) : state_(seed * 2654435761u + 1) {}
  u64 Next();

 private:
  u32 state_;
};

// Runs the running filter `id` over data[0..) in the given direction,
// feeding it pieces from `cuts` as the engine's stream reader and writer
// do, and checks the FilterStream contract on the way (a piece's finished
// count within the piece, an unfinished tail no longer than the filter's
// limit, the position advancing by what is finished). Returns the result.
std::vector<u8> RunInPieces(u8 id, bool encode, const std::vector<u8>& data, Cuts cuts);

// The same in one call with `last` set.
std::vector<u8> RunWhole(u8 id, bool encode, const std::vector<u8>& data);

// The whole-file un-filter of filter 12 or 13; false as the filter says.
bool UnfilterWholeFile(u8 id, const u8* form, u64 n, u64 expected, std::vector<u8>* out);
// The whole-file form of a file under filter 12 or 13; never fails.
void FilterWholeFile(u8 id, const u8* data, u64 n, std::vector<u8>* out);

}  // namespace vorn::fuzz
