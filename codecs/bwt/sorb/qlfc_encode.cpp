// QLFC encoders of the adaptive and the static coder: one flow over the
// runs of the rank transform, written once over the decision policy.
//
// Per run: the rank (escape coding of all its bits while the average rank is
// high, else a rank-one decision, a unary bit length and the bits below the
// top bit) and then the run length (a run-one decision, a unary bit length
// that always terminates, and the bits below the top bit by tree node for
// short lengths or by position for long ones).
#include "codecs/bwt/sorb/qlfc.h"
#include "codecs/bwt/sorb/qlfc_runs.h"

namespace sorb {
namespace {

// Writes the rank through the decision sites DecodeRank reads, in the same order. The rank comes
// from the transform buffer and lies in 1..K-1.
template <class Policy>
void EncodeRank(QlfcEncodeIo& io, QlfcStatisticalModel1& m, QlfcContexts& cx, int c, int state,
                int rank, int max_rank, const QlfcTables& t) {
  auto& R = m.Rank;
  const int h = cx.rank_history[c];
  // Escape mode sends all max_rank + 1 bits, top first, along a tree from node 1. The mode depends
  // on cx.average_rank, which the decoder tracks the same way, so both sides pick the same mode.
  if (cx.average_rank > kEscapeAverage) {
    int node = 1;
    for (int b = max_rank; b >= 0; --b) {
      const int bit = rank >> b & 1;
      Policy::template Bit<kRankEscape>(io, bit, R.escape.bySymbol[c][node],
                                        R.escape.byState[state][node], R.escape.global[node],
                                        m.rankEscapeMixers[node], t);
      node = node * 2 + bit;
    }
    return;
  }
  // A 0 here stands for rank 1 and ends the rank.
  Policy::template Bit<kRankOne>(io, rank > 1, R.one.bySymbol[c][0], R.one.byState[state][0],
                                 R.one.global[0], m.rankMixers[c], t);
  if (rank == 1) {
    return;
  }
  // len counts the bits below the top one: rank 5 (101) gives len 2.
  const int len = FloorLog2(static_cast<u32>(rank));
  // Unary length: a 1 for each k below len, then a closing 0 at k == len. The 0 is left out when
  // len reaches max_rank, because the decoder stops reading there. Rank 5 with max_rank 2 sends
  // just 1; with max_rank 3 it sends 1, 0.
  for (int k = 1; k <= len && k <= 7; ++k) {
    if (k == len && len >= max_rank) break;
    Policy::template Bit<kRankExponent>(io, k < len, R.exponent.bySymbol[c][k - 1],
                                        R.exponent.byState[state][k - 1], R.exponent.global[k - 1],
                                        m.rankExponentMixers[std::max(h, k)][k], t);
  }
  auto& M = R.mantissa[len];
  int node = 1;
  // Sends the bits below the top, highest first. node starts at 1 for the implicit top bit, so
  // each site sees the bits already sent, and node ends equal to the rank.
  for (int b = len - 1; b >= 0; --b) {
    const int bit = rank >> b & 1;
    Policy::template Bit<kRankMantissa>(io, bit, M.bySymbol[c][node], M.byState[state][node],
                                        M.global[node], m.rankMantissaMixers[len], t);
    node = node * 2 + bit;
  }
}

template <class Policy>
void EncodeRun(QlfcEncodeIo& io, QlfcStatisticalModel1& m, QlfcContexts& cx, int c, int state,
               i64 run, const QlfcTables& t) {
  auto& R = m.Run;
  const int g = cx.run_history[c];
  // A 0 stands for run 1 and ends the run.
  Policy::template Bit<kRunOne>(io, run > 1, R.one.bySymbol[c][0], R.one.byState[state][0],
                                R.one.global[0], m.runMixers[c], t);
  if (run == 1) {
    return;
  }
  // A run is bounded by the block size, an int, so the u32 cast keeps its value. Run 6 (110) gives
  // len 2.
  const int len = FloorLog2(static_cast<u32>(run));
  // Unlike the rank, the closing 0 is always sent, since the header gives no cap. The decoder
  // refuses lengths past kQlfcMaxRunBits.
  for (int k = 1; k <= len; ++k) {
    Policy::template Bit<kRunExponent>(io, k < len, R.exponent.bySymbol[c][k - 1],
                                       R.exponent.byState[state][k - 1], R.exponent.global[k - 1],
                                       m.runExponentMixers[std::max(g, k)][k], t);
  }
  auto& M = R.mantissa[len];
  // Up to 5 bits, the sites are tree nodes, so each bit sees those before it. From 6 bits on,
  // sites are indexed by position j, and a site sees only where the bit stands. Run 6 sends 1, 0.
  if (len <= 5) {
    int node = 1;
    for (int b = len - 1; b >= 0; --b) {
      const int bit = static_cast<int>(run >> b & 1);
      Policy::template Bit<kRunMantissa>(io, bit, M.bySymbol[c][node], M.byState[state][node],
                                         M.global[node], m.runMantissaMixers[len], t);
      node = node * 2 + bit;
    }
  } else {
    for (int j = 1; j <= len; ++j) {
      const int bit = static_cast<int>(run >> (len - j) & 1);
      Policy::template Bit<kRunMantissa>(io, bit, M.bySymbol[c][j], M.byState[state][j],
                                         M.global[j], m.runMantissaMixers[len], t);
    }
  }
}

// Encoder steps for QlfcEncodeRuns: Begin fixes max_rank from the symbol table, and Code writes
// one run with the contexts carried in cx.
template <class Policy>
struct EncodeSteps {
  static constexpr bool kHalfHeader = false;
  QlfcStatisticalModel1& model;
  const QlfcTables& tables;
  QlfcContexts cx;
  int max_rank = 0;

  // Counts table entries until one repeats the entry before it. max_rank is the top bit index of
  // K-1: 5 values give ranks up to 4 (100) and max_rank 2, 256 values give 7, and one value gives
  // 0.
  void Begin(const u8* table) {
    int distinct = 0;
    while (distinct < 256 && (distinct == 0 || table[distinct] != table[distinct - 1])) ++distinct;
    max_rank = distinct == 256 ? 7 : (distinct >= 2 ? FloorLog2(distinct - 1) : 0);
  }
  void Code(QlfcEncodeIo& io, int c, int rank, i64 run) {
    // The order RankState, EncodeRank, AfterRank, RunState, EncodeRun, AfterRun is the one
    // DecodeSteps follows. Moving an update would give the decoder other contexts.
    EncodeRank<Policy>(io, model, cx, c, cx.RankState(tables, c), rank, max_rank, tables);
    cx.AfterRank(c, rank);
    EncodeRun<Policy>(io, model, cx, c, cx.RunState(tables, c, rank), run, tables);
    cx.AfterRun(c, rank, run);
  }
};

// Resetting the model before coding matches the decoder's own reset, so both start from the same
// probabilities. max_rank stays 0 until Begin sets it.
template <class Policy>
int Encode(const u8* input, u8* output, u8* buffer, int n, int room, i64 capacity,
           QlfcStatisticalModel1* model, const QlfcTables& tables) {
  sorb_qlfc_init_model(model);
  EncodeSteps<Policy> steps{*model, tables, {}, 0};
  return QlfcEncodeRuns(input, output, buffer, n, room, capacity, steps);
}

// The rank buffer is n bytes, because the transform writes ranks into buffer[0..n).
template <class Policy>
int EncodeBlock(const u8* input, u8* output, int n, int room, i64 capacity) {
  return QlfcWithModel<QlfcStatisticalModel1>(
      true, n, [&](QlfcStatisticalModel1* model, u8* buffer) {
        return Encode<Policy>(input, output, buffer, n, room, capacity, model, QlfcTables{});
      });
}

}  // namespace

// Returns the coded length or the limit codes from qlfc.h, whichever policy codes.
int sorb_qlfc_adaptive_encode(const u8* input, u8* output, u8* buffer, int n, int room,
                              i64 capacity, QlfcStatisticalModel1* model,
                              const QlfcTables& tables) {
  return Encode<QlfcAdaptivePolicy>(input, output, buffer, n, room, capacity, model, tables);
}

int sorb_qlfc_static_encode(const u8* input, u8* output, u8* buffer, int n, int room,
                            i64 capacity, QlfcStatisticalModel1* model,
                            const QlfcTables& tables) {
  return Encode<QlfcStaticPolicy>(input, output, buffer, n, room, capacity, model, tables);
}

int sorb_qlfc_adaptive_encode_block(const u8* input, u8* output, int n, int room, i64 capacity) {
  return EncodeBlock<QlfcAdaptivePolicy>(input, output, n, room, capacity);
}

int sorb_qlfc_static_encode_block(const u8* input, u8* output, int n, int room, i64 capacity) {
  return EncodeBlock<QlfcStaticPolicy>(input, output, n, room, capacity);
}

}  // namespace sorb
