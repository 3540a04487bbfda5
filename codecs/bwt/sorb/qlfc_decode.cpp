// QLFC decoders of the adaptive and the static coder: the mirror of
// qlfc_encode.cpp over the same model steps.
//
// Bounds: the header's size must fit the output; a rank must name one of the
// block's values (1..K-1, or 1 when the block has one value); a run's unary
// length stops before 31 and its length fits what is still missing; a stream
// that runs out of words is corrupt. All of these answer -6.
#include <cstring>

#include "codecs/bwt/sorb/qlfc.h"
#include "codecs/bwt/sorb/qlfc_runs.h"

namespace sorb {
namespace {

// Reads a rank from the same decision sites, in the same order, as EncodeRank. Each site combines
// the byte's own counter (bySymbol), one for the run state (byState), a global one and a mixer. A
// result outside 1..K-1 is not caught here but by QlfcDecodeRuns.
template <class Policy>
int DecodeRank(QlfcDecodeIo& io, QlfcStatisticalModel1& m, QlfcContexts& cx, int c, int state,
               int max_rank, const QlfcTables& t) {
  auto& R = m.Rank;
  const int h = cx.rank_history[c];
  // Escape mode reads max_rank + 1 bits, top bit first, walking a binary tree from node 1. For
  // max_rank 2 and bits 1,0,0, node goes 1, 3, 6, 12, and the rank is 12 - 8 = 4.
  if (cx.average_rank > kEscapeAverage) {
    int node = 1;
    for (int b = max_rank; b >= 0; --b) {
      const int bit = Policy::template Bit<kRankEscape>(io, 0, R.escape.bySymbol[c][node],
                                                        R.escape.byState[state][node],
                                                        R.escape.global[node],
                                                        m.rankEscapeMixers[node], t);
      node = node * 2 + bit;
    }
    return node - (1 << (max_rank + 1));  // 0 is refused by the caller
  }
  // A 0 at the rank-one site means rank 1 and ends the rank.
  if (!Policy::template Bit<kRankOne>(io, 0, R.one.bySymbol[c][0], R.one.byState[state][0],
                                      R.one.global[0], m.rankMixers[c], t)) {
    return 1;
  }
  // Unary bit length: each 1 adds a bit. The encoder leaves out the closing 0 once the length
  // reaches max_rank, so the loop stops there without reading one. Rank 5 (101) with max_rank 3
  // reads 1, 0 and leaves len at 2.
  int len = 1;
  while (len < max_rank) {
    // The mixer is chosen by the larger of the byte's rank history and the length reached so far.
    if (!Policy::template Bit<kRankExponent>(io, 0, R.exponent.bySymbol[c][len - 1],
                                             R.exponent.byState[state][len - 1],
                                             R.exponent.global[len - 1],
                                             m.rankExponentMixers[std::max(h, len)][len], t)) {
      break;
    }
    ++len;
  }
  // The top bit is implicit in node 1, so len more bits give the rank itself. For rank 5 the bits
  // 0, 1 take node from 1 to 2 to 5.
  auto& M = R.mantissa[len];
  int node = 1;
  for (int b = 0; b < len; ++b) {
    const int bit = Policy::template Bit<kRankMantissa>(io, 0, M.bySymbol[c][node],
                                                        M.byState[state][node], M.global[node],
                                                        m.rankMantissaMixers[len], t);
    node = node * 2 + bit;
  }
  return node;
}

// The run length, or 0 for a unary length that does not stop in time.
template <class Policy>
i64 DecodeRun(QlfcDecodeIo& io, QlfcStatisticalModel1& m, QlfcContexts& cx, int c, int state, const QlfcTables& t) {
  auto& R = m.Run;
  const int g = cx.run_history[c];
  if (!Policy::template Bit<kRunOne>(io, 0, R.one.bySymbol[c][0], R.one.byState[state][0],
                                     R.one.global[0], m.runMixers[c], t)) {
    return 1;
  }
  // The header gives runs no length cap, and the encoder always sends the closing 0. This loop
  // therefore bounds itself, so a corrupt stream cannot run on.
  int len = 1;
  for (;;) {
    if (!Policy::template Bit<kRunExponent>(io, 0, R.exponent.bySymbol[c][len - 1],
                                            R.exponent.byState[state][len - 1],
                                            R.exponent.global[len - 1],
                                            m.runExponentMixers[std::max(g, len)][len], t)) {
      break;
    }
    if (++len > kQlfcMaxRunBits) return 0;
  }
  auto& M = R.mantissa[len];
  i64 run = 1;
  // Up to 5 bits below the top, sites follow the tree node, so each bit sees the bits before it.
  // Longer runs index sites by position j only. Both read the top bit first onto an implicit
  // leading 1: run 6 (110) has len 2 and bits 1, 0.
  if (len <= 5) {
    int node = 1;
    for (int b = 0; b < len; ++b) {
      node = node * 2 + Policy::template Bit<kRunMantissa>(io, 0, M.bySymbol[c][node],
                                                           M.byState[state][node],
                                                           M.global[node],
                                                           m.runMantissaMixers[len], t);
    }
    run = node;
  } else {
    for (int j = 1; j <= len; ++j) {
      run = run * 2 + Policy::template Bit<kRunMantissa>(io, 0, M.bySymbol[c][j],
                                                         M.byState[state][j], M.global[j],
                                                         m.runMantissaMixers[len], t);
    }
  }
  return run;
}

// Decoder steps of the adaptive and static coders for QlfcDecodeRuns. cx carries the per-byte rank
// and run histories from run to run, starting empty like the encoder's.
template <class Policy>
struct DecodeSteps {
  static constexpr bool kHalfHeader = false;
  QlfcStatisticalModel1& model;
  const QlfcTables& tables;
  QlfcContexts cx;

  int Rank(QlfcDecodeIo& io, int c, int max_rank) {
    return DecodeRank<Policy>(io, model, cx, c, cx.RankState(tables, c), max_rank, tables);
  }
  // AfterRank must come before RunState, so the run is read in the context the encoder used; the
  // encoder updates after the rank and before the run. After finishes the update once
  // QlfcDecodeRuns has accepted the run.
  i64 Run(QlfcDecodeIo& io, int c, int rank) {
    cx.AfterRank(c, rank);
    return DecodeRun<Policy>(io, model, cx, c, cx.RunState(tables, c, rank), tables);
  }
  void After(int c, int rank, i64 run) { cx.AfterRun(c, rank, run); }
};

// The model is first reset from the initial copy, so decoding starts from the probabilities the
// encoder started from. A model left over from another block would not match them.
template <class Policy>
int Decode(const u8* in, const u8* in_end, u8* output, i64 capacity, QlfcStatisticalModel1* model,
           const QlfcTables& tables) {
  sorb_qlfc_init_model(model);
  DecodeSteps<Policy> steps{*model, tables, {}};
  return QlfcDecodeRuns(in, in_end, output, capacity, steps);
}

// Block form: uses the thread's model and no rank buffer (false, 0), and codes with a default
// QlfcTables.
template <class Policy>
int DecodeBlock(const u8* in, const u8* in_end, u8* output, i64 capacity) {
  return QlfcWithModel<QlfcStatisticalModel1>(
      false, 0, [&](QlfcStatisticalModel1* model, u8*) {
        return Decode<Policy>(in, in_end, output, capacity, model, QlfcTables{});
      });
}

}  // namespace

// Both decoders share the loop, the bounds and the results; they differ only in the decision
// policy.
int sorb_qlfc_adaptive_decode(const u8* in, const u8* in_end, u8* output, i64 capacity,
                              QlfcStatisticalModel1* model, const QlfcTables& tables) {
  return Decode<QlfcAdaptivePolicy>(in, in_end, output, capacity, model, tables);
}

int sorb_qlfc_static_decode(const u8* in, const u8* in_end, u8* output, i64 capacity,
                            QlfcStatisticalModel1* model, const QlfcTables& tables) {
  return Decode<QlfcStaticPolicy>(in, in_end, output, capacity, model, tables);
}

// Per call, these allocate nothing beyond what QlfcWithModel provides.
int sorb_qlfc_adaptive_decode_block(const u8* in, const u8* in_end, u8* output, i64 capacity) {
  return DecodeBlock<QlfcAdaptivePolicy>(in, in_end, output, capacity);
}

int sorb_qlfc_static_decode_block(const u8* in, const u8* in_end, u8* output, i64 capacity) {
  return DecodeBlock<QlfcStaticPolicy>(in, in_end, output, capacity);
}

}  // namespace sorb
