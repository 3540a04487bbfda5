// The run loop all three QLFC coders share, both directions side by side.
//
// A coded block is the header, then per run of the rank transform its rank
// and its length; the coders differ only in how they code those two (the
// Steps type), so the loop, its bounds and its checks are written once and
// each coder instantiates it with its own steps inlined.
//
// Encoder steps: kHalfHeader (how the header's table bits are coded),
// Begin(table) once the symbol table is known, Code(io, c, rank, run) per
// run. Decoder steps: kHalfHeader, Rank(io, c, max_rank), Run(io, c, rank)
// once the rank is known good, After(c, rank, run) once the run is.
#pragma once

#include <cstring>

#include "codecs/bwt/sorb/qlfc.h"
#include "io/large_pages.h"

namespace sorb {

// The coded length, or -3 (kSorbNotCompressible) at the limits described
// in qlfc.h.
template <class Steps>
int QlfcEncodeRuns(const u8* input, u8* output, u8* buffer, int n, int room, i64 capacity,
                   Steps& steps) {
  u8 table[256];
  const int first = sorb_qlfc_transform(input, buffer, n, table);
  RangeEncoder rc(output, i64{room} - kQlfcRoomMargin, capacity);
  QlfcEncodeIo io{rc};
  QlfcEncodeHeader(rc, static_cast<u32>(n), table, Steps::kHalfHeader);
  steps.Begin(table);
  i64 pos = 0;
  for (int r = first; r < n; ++r) {
    if (rc.AtLimit()) return kSorbNotCompressible;
    const int c = input[pos];
    const i64 run = QlfcRunLength(input, pos, n);
    steps.Code(io, c, buffer[r], run);
    pos += run;
  }
  const i64 length = rc.Finish();
  return length < 0 ? kSorbNotCompressible : static_cast<int>(length);
}

// The block size, or -6 (kSorbDataCorrupt) for the faults listed in qlfc.h.
template <class Steps>
int QlfcDecodeRuns(const u8* in, const u8* in_end, u8* output, i64 capacity, Steps& steps) {
  RangeDecoder rc(in, in_end);
  QlfcDecodeIo io{rc};
  const QlfcHeader header = QlfcDecodeHeader(rc, Steps::kHalfHeader);
  const i64 n = header.n;
  if (rc.Overrun() || n > capacity || n > 0x7FFFFFFF) return kSorbDataCorrupt;
  const int top_rank = header.distinct > 1 ? header.distinct - 1 : 1;
  alignas(16) u8 list[256];
  std::memcpy(list, header.table, sizeof list);
  i64 pos = 0;
  while (pos < n) {
    if (rc.Overrun()) return kSorbDataCorrupt;
    const int c = list[0];
    const int rank = steps.Rank(io, c, header.max_rank);
    if (rank < 1 || rank > top_rank) return kSorbDataCorrupt;
    QlfcRotateList(list, rank);
    const i64 run = steps.Run(io, c, rank);
    if (run < 1 || run > n - pos) return kSorbDataCorrupt;
    std::memset(output + pos, c, static_cast<size_t>(run));
    pos += run;
    steps.After(c, rank, run);
  }
  if (rc.Overrun()) return kSorbDataCorrupt;
  return static_cast<int>(n);
}

// The model the block wrappers of this thread code with, or null when
// memory is short. Every coder call starts by copying the initial model
// over it, so one allocation serves all the blocks a thread codes: a new
// mapping per block cost more than the coding of a small block (the pages
// of megabytes mapped, zeroed, copied over and unmapped again). It is
// released when the thread ends.
template <class Model>
Model* QlfcThreadModel() {
  thread_local vorn::LargeArray<Model> model;
  if (!model) model = vorn::LargeArray<Model>(1, false);
  return model.get();
}

// The block wrappers' working memory: the thread's model, and with
// `rank_bytes` the encoder's rank buffer; code(model, buffer) runs on them,
// or -2.
template <class Model, class Code>
int QlfcWithModel(bool rank_buffer, int rank_bytes, Code code) {
  Model* model = QlfcThreadModel<Model>();
  if (model == nullptr) return kSorbNotEnoughMemory;
  vorn::LargeArray<u8> buffer;
  if (rank_buffer) {
    buffer = vorn::LargeArray<u8>(static_cast<size_t>(rank_bytes), false);
    if (!buffer) return kSorbNotEnoughMemory;
  }
  return code(model, buffer.get());
}

}  // namespace sorb
