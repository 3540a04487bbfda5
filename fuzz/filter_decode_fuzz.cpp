// One filter's decoding direction over arbitrary bytes (the filter id is
// fixed at build time by VORN_FUZZ_FILTER).
//
// Running filters: the first two bytes seed how the stream is cut; decoding
// in those pieces must keep the streaming contract and give the same bytes
// as one whole call. .NET: every byte is the file. Whole-file filters: the
// first three bytes are the file's size (u24, below 1 MiB; 4 KiB for
// JPEG), the rest its
// whole-file form; an un-filter that succeeds gives exactly that size.
// Decoding may not take heap out of proportion to what it was given.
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
constexpr bool kJpeg = kFilter == static_cast<u8>(FilterId::kJpeg);
// A JPEG of n bytes may hold 512 pixels per byte (the filter's own bound),
// and libjxl takes tens of bytes per pixel: sizes stay small to keep runs
// within their memory limit.
constexpr u64 kSizeMask = kJpeg ? (1 << 12) - 1 : (1 << 20) - 1;
// Heap per byte given (input and expected output) a decoder may take,
// beyond the fixed margin; generous, to catch sizes taken from headers.
constexpr u64 kHeapPerByte = 16;
// The JPEG un-filter's heap is libjxl's: per pixel of the image, whose
// size the filter bounds, plus tables whose sizes the stream's headers set
// (a crafted stream of a 96 x 64 image was seen taking 120 MB).
constexpr u64 kJpegPixelsPerByte = 512;
constexpr u64 kJpegHeapPerPixel = 64;
constexpr u64 kJpegLibraryBytes = 256 << 20;

void CheckHeap(u64 peak, u64 bytes) {
  const u64 allowed = kJpeg ? kJpegLibraryBytes + kJpegHeapPerPixel * kJpegPixelsPerByte * bytes
                            : kHeapPerByte * bytes + 4 * kHeapMarginBytes;
  Check(peak <= allowed, "filter decoding took " + std::to_string(peak) + " heap bytes for " +
                             std::to_string(bytes) + " bytes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // First calls build tables (the x64 opcode table, libjxl's state).
  std::vector<u8> warm(4096, 0xE8);
  if (ShapeOf(kFilter) == FilterShape::kRunning) RunWhole(kFilter, false, warm);
  if (ShapeOf(kFilter) == FilterShape::kWholeFile) {
    std::vector<u8> form, back;
    FilterWholeFile(kFilter, warm.data(), warm.size(), &form);
    UnfilterWholeFile(kFilter, form.data(), form.size(), warm.size(), &back);
  }
  HeapMeter::Install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputCursor in(data, size);
  switch (ShapeOf(kFilter)) {
    case FilterShape::kRunning: {
      const Cuts cuts(in.U16());
      const std::vector<u8> stream = in.Take(in.Left());
      HeapMeter::Start();
      const std::vector<u8> pieces = RunInPieces(kFilter, false, stream, cuts);
      CheckHeap(HeapMeter::Stop(), 2 * stream.size());
      Check(pieces == RunWhole(kFilter, false, stream), "decoding depends on the cuts");
      break;
    }
    case FilterShape::kDotnet: {
      std::vector<u8> file = in.Take(in.Left());
      HeapMeter::Start();
      DotnetDecode(file.data(), file.size());
      CheckHeap(HeapMeter::Stop(), file.size());
      break;
    }
    case FilterShape::kWholeFile: {
      const u64 expected = in.U24() & kSizeMask;
      const std::vector<u8> form = in.Take(in.Left());
      std::vector<u8> out;
      HeapMeter::Start();
      const bool ok = UnfilterWholeFile(kFilter, form.data(), form.size(), expected, &out);
      CheckHeap(HeapMeter::Stop(), form.size() + expected);
      if (ok) Check(out.size() == expected, "un-filter gave the wrong size");
      break;
    }
  }
  return 0;
}
