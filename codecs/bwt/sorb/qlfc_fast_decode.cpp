// QLFC fast coder, decoder: the mirror of qlfc_fast_encode.cpp, bounded like
// the other decoders (ranks within the block's values, runs within what is
// missing, unary run lengths below 31, no reads past the stream).
#include <cstring>

#include "codecs/bwt/sorb/qlfc.h"
#include "io/large_pages.h"

namespace sorb {
namespace {

constexpr int kRankBits = 13;
constexpr int kRunBits = 11;
constexpr int kMaxRunBits = 30;

int DecodeRank(QlfcDecodeIo& io, QlfcStatisticalModel2& m, int c) {
  if (!QlfcFastBit<kRankBits>(io, 0, m.rank[c][0], kFastRankOne)) return 1;
  int len = 1;
  while (len < 7 && QlfcFastBit<kRankBits>(io, 0, m.rank[c][len], kFastRankExponent)) ++len;
  int node = 1;
  for (int b = 0; b < len; ++b) {
    node = node * 2 + QlfcFastBit<kRankBits>(io, 0, m.rankMantissa[c][len][node], kFastRankMantissa);
  }
  return node;
}

i64 DecodeRun(QlfcDecodeIo& io, QlfcStatisticalModel2& m, int c) {
  if (!QlfcFastBit<kRunBits>(io, 0, m.run[c][0], kFastRunOne)) return 1;
  int len = 1;
  while (QlfcFastBit<kRunBits>(io, 0, m.run[c][len], kFastRunExponent)) {
    if (++len > kMaxRunBits) return 0;
  }
  if (len <= 5) {
    int node = 1;
    for (int b = 0; b < len; ++b) {
      node = node * 2 + QlfcFastBit<kRunBits>(io, 0, m.runMantissa[c][len][node], kFastRunTree);
    }
    return node;
  }
  i64 run = 1;
  for (int j = 1; j <= len; ++j) {
    run = run * 2 + QlfcFastBit<kRunBits>(io, 0, m.runMantissa[c][len][j], kFastRunPosition);
  }
  return run;
}

}  // namespace

int sorb_qlfc_fast_decode(const u8* in, const u8* in_end, u8* output, i64 capacity,
                          QlfcStatisticalModel2* model) {
  sorb_qlfc_init_model(model);
  RangeDecoder rc(in, in_end);
  QlfcDecodeIo io{rc};
  const QlfcHeader header = QlfcDecodeHeader(rc, true);
  const i64 n = header.n;
  if (rc.Overrun() || n > capacity || n > 0x7FFFFFFF) return kSorbDataCorrupt;
  const int top_rank = header.distinct > 1 ? header.distinct - 1 : 1;
  alignas(16) u8 list[256];
  std::memcpy(list, header.table, sizeof list);
  i64 pos = 0;
  while (pos < n) {
    if (rc.Overrun()) return kSorbDataCorrupt;
    const int c = list[0];
    const int rank = DecodeRank(io, *model, c);
    if (rank > top_rank) return kSorbDataCorrupt;
    QlfcRotateList(list, rank);
    const i64 run = DecodeRun(io, *model, c);
    if (run < 1 || run > n - pos) return kSorbDataCorrupt;
    std::memset(output + pos, c, static_cast<size_t>(run));
    pos += run;
  }
  if (rc.Overrun()) return kSorbDataCorrupt;
  return static_cast<int>(n);
}

int sorb_qlfc_fast_decode_block(const u8* in, const u8* in_end, u8* output, i64 capacity) {
  vorn::LargeArray<QlfcStatisticalModel2> model(1, false);
  if (!model) return kSorbNotEnoughMemory;
  return sorb_qlfc_fast_decode(in, in_end, output, capacity, model.get());
}

}  // namespace sorb
