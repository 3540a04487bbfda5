// The bit model of the CM-ROLZ coder: every decision (the literal/match
// flag, the bits of a literal, of a slot number and of a match length) is
// predicted from two bit-history states, one chosen by the last literal
// byte (order 1) and one by the last two (order 2).
//
// A state's probability belongs to the state, not to the context: all three
// order-1 tables feed one probability array and all three order-2 tables
// another. The two probabilities are stretched, mixed by a two-input mixer
// chosen by the decision's node and squashed back; the coder takes that
// mixed 12-bit probability, fixed before anything learns.
//
// Thread-safety: one model per coder, used by one thread.
#pragma once

#include <vector>

#include "base/types.h"
#include "codecs/tcm/dormant/rolz/mixer.h"
#include "io/large_pages.h"

namespace tcm {

using namespace vorn::integers;
using vorn::LargeArray;

// Entries of an order-1 and of an order-2 state table.
inline constexpr u64 kRolzOrder1Entries = u64{1} << 16;
inline constexpr u64 kRolzOrder2Entries = u64{1} << 24;

// The three kinds of coded value, each with its own pair of state tables.
// The flag shares the literal's tables at node 0.
enum class RolzValue { kLiteral = 0, kSlot = 1, kLength = 2 };

// One decision in flight: the state bytes it will update, its inputs and
// the probability of a one it is coded with.
struct RolzDecision {
  u8* state1;
  u8* state2;
  int stretch1;
  int stretch2;
  Mixer<i32, 2>* mixer;  // weights in 1/4096; bias and count unused
  u32 p;  // 12-bit probability of a one, 1 to 4095
};

class CmRolzModel {
 public:
  // Builds everything at its starting value. Throws std::bad_alloc when the
  // state tables cannot be had.
  void Init();

  // The prediction of the decision at `node` (0 for the flag, 1..255 for
  // the bits of a value) of the given kind, in the current literal context.
  RolzDecision Predict(RolzValue kind, u32 node) {
    const u32 c1 = lit_hist_ & 0xFF;
    const u32 c2 = lit_hist_ & 0xFFFF;
    const int k = static_cast<int>(kind);
    RolzDecision d;
    d.state1 = &order1_[k][c1 * 256 + node];
    d.state2 = &order2_[k][u64{c2} * 256 + node];
    d.stretch1 = stretch_[o1_probs_[*d.state1] >> 18];
    d.stretch2 = stretch_[o2_probs_[*d.state2] >> 18];
    d.mixer = &mixers_[node];
    int dot = (d.mixer->weights[0] * d.stretch1 + d.mixer->weights[1] * d.stretch2) >> 12;
    dot = dot < -2047 ? -2047 : (dot > 2047 ? 2047 : dot);
    int p = squash_[dot & 0x7FFF];
    d.p = static_cast<u32>(p < 1 ? 1 : (p > 4095 ? 4095 : p));
    return d;
  }

  // The learning step after the decision came out as y (0 or 1).
  void Update(const RolzDecision& d, int y) {
    // Mixer: gradient step on the coding error.
    const int err = ((y << 12) - static_cast<int>(d.p)) * kMixerRate;
    d.mixer->weights[0] += (d.stretch1 * err) >> kMixerShift;
    d.mixer->weights[1] += (d.stretch2 * err) >> kMixerShift;
    // States: each probability moves 1/512 of the way to the outcome.
    i32& p1 = o1_probs_[*d.state1];
    p1 += ((y << 30) - p1) >> 9;
    *d.state1 = next_state_[*d.state1][y];
    i32& p2 = o2_probs_[*d.state2];
    p2 += ((y << 30) - p2) >> 9;
    *d.state2 = next_state_[*d.state2][y];
  }

  // A literal byte enters the history of literals (match bytes never do).
  void PushLiteral(u8 c) { lit_hist_ = (lit_hist_ << 8) | c; }

  // Read access for tests.
  const u8 (&next_state() const)[256][2] { return next_state_; }
  i32 o1_prob(u32 state) const { return o1_probs_[state]; }
  i32 o2_prob(u32 state) const { return o2_probs_[state]; }
  int stretch(u32 p) const { return stretch_[p]; }
  int squash(u32 index) const { return squash_[index]; }
  static int SquashKnots(int x);  // squash of x in -2048..2047, from the knots

 private:
  // Mixer learning: err = (outcome - p) in 1/4096 times the rate; a weight
  // moves by stretch * err >> shift. Tuned on the corpus.
  static constexpr int kMixerRate = 6;
  static constexpr int kMixerShift = 16;

  std::vector<Mixer<i32, 2>> mixers_;
  i32 o1_probs_[256];
  i32 o2_probs_[256];
  u8 next_state_[256][2];
  // Per kind: the order-1 and order-2 state-byte tables.
  LargeArray<u8> order1_[3];
  LargeArray<u8> order2_[3];
  u32 lit_hist_ = 0;
  i16 stretch_[4096];
  i16 squash_[32768];
};

// The transition table renumbered from the stored one: states reachable
// from stored state 0 numbered depth first from 1, entry 0 a copy of entry
// 1, entries never given (0, 0).
void BuildRolzTransitions(u8 (&next_state)[256][2]);

}  // namespace tcm
