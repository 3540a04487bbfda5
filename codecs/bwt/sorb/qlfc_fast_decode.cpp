// QLFC fast coder, decoder: the mirror of qlfc_fast_encode.cpp, bounded like
// the other decoders (ranks within the block's values, runs within what is
// missing, unary run lengths below 31, no reads past the stream).
#include <cstring>

#include "codecs/bwt/sorb/qlfc.h"
#include "codecs/bwt/sorb/qlfc_runs.h"

namespace sorb {
namespace {

int DecodeRank(QlfcDecodeIo& io, QlfcStatisticalModel2& m, int c) {
  if (!QlfcFastBit<kFastRankBits>(io, 0, m.rank[c][0], kFastRankOne)) return 1;
  int len = 1;
  while (len < 7 && QlfcFastBit<kFastRankBits>(io, 0, m.rank[c][len], kFastRankExponent)) ++len;
  int node = 1;
  for (int b = 0; b < len; ++b) {
    node = node * 2 + QlfcFastBit<kFastRankBits>(io, 0, m.rankMantissa[c][len][node], kFastRankMantissa);
  }
  return node;
}

i64 DecodeRun(QlfcDecodeIo& io, QlfcStatisticalModel2& m, int c) {
  if (!QlfcFastBit<kFastRunBits>(io, 0, m.run[c][0], kFastRunOne)) return 1;
  int len = 1;
  while (QlfcFastBit<kFastRunBits>(io, 0, m.run[c][len], kFastRunExponent)) {
    if (++len > kQlfcMaxRunBits) return 0;
  }
  if (len <= 5) {
    int node = 1;
    for (int b = 0; b < len; ++b) {
      node = node * 2 + QlfcFastBit<kFastRunBits>(io, 0, m.runMantissa[c][len][node], kFastRunTree);
    }
    return node;
  }
  i64 run = 1;
  for (int j = 1; j <= len; ++j) {
    run = run * 2 + QlfcFastBit<kFastRunBits>(io, 0, m.runMantissa[c][len][j], kFastRunPosition);
  }
  return run;
}

struct FastDecodeSteps {
  static constexpr bool kHalfHeader = true;
  QlfcStatisticalModel2& model;

  // The fast coder's rank length stops at 7 bits whatever the block holds.
  int Rank(QlfcDecodeIo& io, int c, int) { return DecodeRank(io, model, c); }
  i64 Run(QlfcDecodeIo& io, int c, int) { return DecodeRun(io, model, c); }
  void After(int, int, i64) {}
};

}  // namespace

int sorb_qlfc_fast_decode(const u8* in, const u8* in_end, u8* output, i64 capacity,
                          QlfcStatisticalModel2* model) {
  sorb_qlfc_init_model(model);
  FastDecodeSteps steps{*model};
  return QlfcDecodeRuns(in, in_end, output, capacity, steps);
}

int sorb_qlfc_fast_decode_block(const u8* in, const u8* in_end, u8* output, i64 capacity) {
  return QlfcWithModel<QlfcStatisticalModel2>(
      false, 0, [&](QlfcStatisticalModel2* model, u8*) {
        return sorb_qlfc_fast_decode(in, in_end, output, capacity, model);
      });
}

}  // namespace sorb
