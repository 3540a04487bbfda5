/*
 * Drives the filters through FilterStream the way the engine's stream reader and writer do, so the
 * fuzz targets can check the streaming contract. ShapeOf sorts ids into running, .NET and
 * whole-file shapes. RunInPieces feeds a running filter pieces sized by Cuts, carries each call's
 * unfinished tail into the next piece, and checks counts, positions and tail length along the way.
 * RunWhole gives the one-call result to compare against. The whole-file helpers send the xlsx id
 * to the xlsx functions and any other id to the jpeg ones.
 */
#include "fuzz/filter_driver.h"

#include <cstring>

#include "filters/filter_jpeg.h"
#include "filters/filter_stream.h"
#include "filters/filter_xlsx.h"
#include "fuzz/fuzz_util.h"

namespace vorn::fuzz {

namespace {

// The longest unfinished tail each running filter may hand back
// (filters/filter_stream.h); for the bitmap, its header or a partial pixel.
u64 TailLimit(u8 id) {
  // Ids not listed get 0, so such a filter must finish every byte it is given on each call.
  switch (id) {
    case 1: case 2: return 5;
    case 4: case 5: case 6: return 3;
    case 11: return 7;
    case 7: case 9: return 4095;
    case 10: return 65535;
    case 8: return 53;
    default: return 0;
  }
}

}  // namespace

FilterShape ShapeOf(u8 id) {
  if (id == static_cast<u8>(FilterId::kDotNet)) return FilterShape::kDotnet;
  if (id == static_cast<u8>(FilterId::kXlsx) || id == static_cast<u8>(FilterId::kJpeg)) {
    return FilterShape::kWholeFile;
  }
  return FilterShape::kRunning;
}

u64 Cuts::Next() {
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  static constexpr u64 kGrid[] = {1, 2, 3, 4, 5, 7, 8, 53, 54, 55, 4095, 4096, 4097, 65535, 65536};
  // Drops the low 8 bits of the xorshift state. An odd r picks a grid size: r = 7 gives (7 >> 1) %
  // 15 = 3, so kGrid[3] = 4. An even r gives 1 to 300: r = 600 gives 1 + 300 % 300 = 1.
  const u32 r = state_ >> 8;
  return (r & 1) ? kGrid[(r >> 1) % std::size(kGrid)] : 1 + (r >> 1) % 300;
}

std::vector<u8> RunInPieces(u8 id, bool encode, const std::vector<u8>& data, Cuts cuts) {
  FilterStream f;
  f.type = id;
  f.encode = encode;
  std::vector<u8> out;
  std::vector<u8> work;  // the unfinished tail, then the next piece
  u64 at = 0;
  for (;;) {
    // One extra call with nothing new and `last` set lets the filter finish its held tail. Empty
    // data goes straight to this call.
    const bool last = at == data.size();
    if (!last) {
      const u64 take = std::min<u64>(cuts.Next(), data.size() - at);
      work.insert(work.end(), data.begin() + at, data.begin() + at + take);
      at += take;
    }
    // Saved before Process so the check below can see that the position moved by exactly the
    // finished count.
    const u64 pos = f.pos;
    const u64 done = f.Process(work.data(), work.size(), last);
    Check(done <= work.size(), "filter finished more than it was given");
    Check(f.pos == pos + done, "filter position does not follow the finished bytes");
    if (last) Check(done == work.size(), "filter left bytes unfinished at the end");
    out.insert(out.end(), work.begin(), work.begin() + done);
    work.erase(work.begin(), work.begin() + done);
    if (last) break;
    // Checked only between pieces, since the last call must already have finished everything.
    Check(work.size() <= TailLimit(id), "unfinished tail too long");
  }
  return out;
}

std::vector<u8> RunWhole(u8 id, bool encode, const std::vector<u8>& data) {
  std::vector<u8> out = data;
  FilterStream f;
  f.type = id;
  f.encode = encode;
  Check(f.Process(out.data(), out.size(), true) == out.size(), "whole call left bytes");
  return out;
}

bool UnfilterWholeFile(u8 id, const u8* form, u64 n, u64 expected, std::vector<u8>* out) {
  return id == static_cast<u8>(FilterId::kXlsx) ? XlsxUnfilterFile(form, n, expected, out)
                                                : JpegUnfilterFile(form, n, expected, out);
}

void FilterWholeFile(u8 id, const u8* data, u64 n, std::vector<u8>* out) {
  if (id == static_cast<u8>(FilterId::kXlsx)) {
    XlsxFilterFile(data, n, out);
  } else {
    JpegFilterFile(data, n, out);
  }
}

}  // namespace vorn::fuzz
