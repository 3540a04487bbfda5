// QLFC fast coder, encoder: no contexts, one shifting counter per byte value
// and decision; 13-bit probabilities for ranks, 11-bit ones for runs.
#include "codecs/bwt/sorb/qlfc.h"
#include "codecs/bwt/sorb/qlfc_runs.h"

namespace sorb {
namespace {

// Same shape as the adaptive rank coding, but each site is a single counter per byte value c:
// m.rank[c][k] for the decisions, m.rankMantissa[c][len][node] for the bits.
void EncodeRank(QlfcEncodeIo& io, QlfcStatisticalModel2& m, int c, int rank) {
  QlfcFastBit<kFastRankBits>(io, rank > 1, m.rank[c][0], kFastRankOne);
  if (rank == 1) return;
  const int len = FloorLog2(static_cast<u32>(rank));
  for (int k = 1; k <= len; ++k) {
    // The cap is always 7, the largest bit length of a byte rank, matching the fast decoder's len
    // < 7. The closing 0 is left out only there.
    if (k == len && len >= 7) break;
    QlfcFastBit<kFastRankBits>(io, k < len, m.rank[c][k], kFastRankExponent);
  }
  int node = 1;
  for (int b = len - 1; b >= 0; --b) {
    const int bit = rank >> b & 1;
    QlfcFastBit<kFastRankBits>(io, bit, m.rankMantissa[c][len][node], kFastRankMantissa);
    node = node * 2 + bit;
  }
}

void EncodeRun(QlfcEncodeIo& io, QlfcStatisticalModel2& m, int c, i64 run) {
  QlfcFastBit<kFastRunBits>(io, run > 1, m.run[c][0], kFastRunOne);
  if (run == 1) return;
  const int len = FloorLog2(static_cast<u32>(run));
  // The exponent is always closed with a 0. The decoder refuses more than kQlfcMaxRunBits.
  for (int k = 1; k <= len; ++k) QlfcFastBit<kFastRunBits>(io, k < len, m.run[c][k], kFastRunExponent);
  // As in the adaptive coder: tree-node sites up to 5 bits, position sites beyond. Run 6 (110)
  // sends 1, 0.
  if (len <= 5) {
    int node = 1;
    for (int b = len - 1; b >= 0; --b) {
      const int bit = static_cast<int>(run >> b & 1);
      QlfcFastBit<kFastRunBits>(io, bit, m.runMantissa[c][len][node], kFastRunTree);
      node = node * 2 + bit;
    }
  } else {
    for (int j = 1; j <= len; ++j) {
      const int bit = static_cast<int>(run >> (len - j) & 1);
      QlfcFastBit<kFastRunBits>(io, bit, m.runMantissa[c][len][j], kFastRunPosition);
    }
  }
}

struct FastEncodeSteps {
  static constexpr bool kHalfHeader = true;
  QlfcStatisticalModel2& model;

  // Nothing to do here: the rank cap is fixed, and there are no contexts to carry between runs.
  void Begin(const u8*) {}
  void Code(QlfcEncodeIo& io, int c, int rank, i64 run) {
    EncodeRank(io, model, c, rank);
    EncodeRun(io, model, c, run);
  }
};

}  // namespace

int sorb_qlfc_fast_encode(const u8* input, u8* output, u8* buffer, int n, int room,
                          i64 capacity, QlfcStatisticalModel2* model) {
  // Reset on every call, so the decoder's matching reset starts from the same counters.
  sorb_qlfc_init_model(model);
  FastEncodeSteps steps{*model};
  return QlfcEncodeRuns(input, output, buffer, n, room, capacity, steps);
}

// Allocates an n-byte rank buffer next to the thread's model.
int sorb_qlfc_fast_encode_block(const u8* input, u8* output, int n, int room, i64 capacity) {
  return QlfcWithModel<QlfcStatisticalModel2>(
      true, n, [&](QlfcStatisticalModel2* model, u8* buffer) {
        return sorb_qlfc_fast_encode(input, output, buffer, n, room, capacity, model);
      });
}

}  // namespace sorb
