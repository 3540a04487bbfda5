// The bit model of one coded stream, one class template over the number N
// of hashed context views (0 to 8); an instance differs from another only
// in the sizes that follow from N.
//
// For every bit of a byte's code (in the stream's code tree) it mixes the
// order-1 and order-2 direct tables, three inputs per hashed view (a state
// map over the bucket's bit-history state), two match inputs and a bias,
// W = 5 + 3N inputs in all, with one of 32768 weight sets, then refines the
// result with an optional APM stage. It also owns the LZP flag model and
// the cheap model with its speed controller.
//
// Two ways to code: p() and update() code one bit per call (the
// two-stream loop); code_byte codes a whole byte in one fused pass (the
// one-stream loop and priming). All arithmetic is integer and every step's
// order is part of the stream format.
//
// Thread-safety: a predictor and its Shared belong to one thread.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "codecs/qelmix/code_tree.h"
#include "codecs/qelmix/context.h"
#include "codecs/qelmix/match_model.h"
#include "codecs/qelmix/shared.h"
#include "codecs/qelmix/stream_format.h"
#include "codecs/qelmix/tables.h"

namespace qelmix {

namespace mix {

// p() and update() use only sets node + 256 * b with b in 0..3; code_byte indexes sets by block *
// 256 + node, so the two ways of coding lay weights out differently in the same array.
inline constexpr int kWeightSets = 32768;
// Weights stay within +-0x7FFFF, so w >> 4 stays below 2^15 in magnitude, which bounds each
// product in Dot.
inline constexpr i32 kWeightLimit = 0x7FFFF;

// sum (w[k] >> 4) * x[k]; the sum of the products cannot overflow (each is
// below 2^26 and there are at most 29).
template <int W>
inline i32 Dot(const i32* w, const i32* x) {
  // With W >= 8, whole groups of 8 are summed in AVX2 lanes and folded by two shuffles (swap
  // halves, then swap pairs); the rest is scalar. Integer sums wrap the same in any order, so the
  // result equals the scalar loop, as the stream format needs.
  int k = 0;
  i32 sum = 0;
  if constexpr (W >= 8) {
    __m256i acc = _mm256_setzero_si256();
    for (; k + 8 <= W; k += 8) {
      // srai is an arithmetic shift, matching w[k] >> 4 for negative weights.
      const __m256i wv = _mm256_srai_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k)), 4);
      const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
      acc = _mm256_add_epi32(acc, _mm256_mullo_epi32(wv, xv));
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    sum = _mm_cvtsi128_si32(s);
  }
  for (; k < W; ++k) sum += (w[k] >> 4) * x[k];
  return sum;
}

// w[k] += (e * x[k]) >> 14, clamped to +-kWeightLimit.
template <int W>
inline void Train(i32* w, const i32* x, i32 e) {
  // mullo keeps the low 32 bits as the scalar product does, and the arithmetic shift and min/max
  // clamp reproduce the scalar tail exactly.
  int k = 0;
  if constexpr (W >= 8) {
    const __m256i ev = _mm256_set1_epi32(e);
    const __m256i lo = _mm256_set1_epi32(-kWeightLimit), hi = _mm256_set1_epi32(kWeightLimit);
    for (; k + 8 <= W; k += 8) {
      __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
      const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
      wv = _mm256_add_epi32(wv, _mm256_srai_epi32(_mm256_mullo_epi32(ev, xv), 14));
      wv = _mm256_min_epi32(_mm256_max_epi32(wv, lo), hi);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + k), wv);
    }
  }
  for (; k < W; ++k) w[k] = std::clamp(w[k] + ((e * x[k]) >> 14), -kWeightLimit, kWeightLimit);
}

// Example: one input of 512 with weight 0x4000 gives 1024 * 512 = 524288, and 524288 >> 12 = 128.
inline int ClampStretch(i32 dot) { return std::clamp(dot >> 12, -2047, 2047); }

// The cheap model's quantisation of a 16-bit probability, 0..31.
inline u32 Quant(u32 p16) { return static_cast<u32>(g_st[p16 >> 4] + 2048) >> 7; }

// Moves p 1/16 of the way toward 65536 or 0; the step shrinks to zero near either end, so p stays
// inside a u16. Example: 32768 with bit 1 becomes 34816.
inline void DirectUpdate(u16& p, int bit) {
  if (bit) p = static_cast<u16>(p + ((65536 - p) >> 4));
  else p = static_cast<u16>(p - (p >> 4));
}

// The table is indexed by the coded bit's own probability: p16 for bit 1, 65536 - p16 for bit 0.
inline u32 Cost(u32 p16, int bit) { return g_bcost[(bit ? p16 : 65536 - p16) >> 4]; }

}  // namespace mix

template <int N>
class Predictor {
 public:
  // Two direct inputs, three per view, two match inputs and the bias: N = 8 gives 29.
  static constexpr int W = 5 + 3 * N;
  // Room for the inputs rounded up to whole 8-lane vectors.
  static constexpr int kPadded = (W + 7) / 8 * 8;

  // `capacity`: the bytes this predictor will see (its stream and the
  // primer). Throws std::bad_alloc.
  Predictor(Shared& shared, const Config& config, u64 capacity);
  Predictor(const Predictor&) = delete;
  Predictor& operator=(const Predictor&) = delete;

  // The 16-bit probability that the next bit of the current code is 1.
  u32 p();
  // Learns the coded bit; the byte when it completed one, else -1.
  int update(int bit);
  // Prepares the contexts of the next byte and runs the speed controller.
  void next_byte();
  // The common end of every byte.
  void byte_end(int byte);
  // Prefetches what the byte after `guess` would touch; changes nothing.
  void prefetch_next(u8 guess) const;
  // The LZP flag: the probability that the next byte is the expected one.
  // REQUIRES: lzp > 0, match.len >= lzp, match.expected != 0.
  u32 lzp_p(int lzp);
  // Must follow lzp_p: it learns into the contexts and weight set that lzp_p stored.
  void lzp_update(int flag);
  // Codes one byte with the cheap model (use_fast set).
  template <bool Decode, class Coder>
  int code_byte_fast(Coder& coder, int byte);
  // Codes one byte with the full model in one fused pass (use_fast clear).
  template <bool Decode, bool StateMaps, bool Trial, class Coder>
  int code_byte(Coder& coder, int byte);

  const Tree& current_tree() const { return *tree_; }

  // Both are set in next_byte: use_fast in speed state 2 after at least fast_after_ bytes with no
  // match, trial in state 1, when Trial passes of code_byte add to shadow_cost_.
  bool use_fast = false;
  bool trial = false;
  Match match;

 private:
  void speed_step();
  void bucket_step(int child);
  static u64 BucketKey(u64 view_key, int child) {
    return ((view_key >> 20) ^ (static_cast<u64>(child + 1) * 0xD6E8FEB86659FD93ull)) *
           0x9E3779B97F4A7C15ull;
  }

  // Speed controller.
  u32 fast_after_ = 64;
  u32 no_match_run_ = 0;
  // Costs of the current 256-byte period: coded_cost_ is what was spent, shadow_cost_ what the
  // cheap model would have spent during a trial; speed_step clears both.
  u32 coded_cost_ = 0;
  u8 speed_state_ = 0;
  u32 shadow_cost_ = 0;
  u32 cheap_periods_ = 0;
  u32 wait_periods_ = 0;
  // Periods to wait after a trial the full model wins; doubles up to 64 and goes back to 4 when
  // the cheap model is taken.
  u32 backoff_ = 4;
  // coded_cost_ of the period that entered state 2, the reference for leaving it.
  u32 base_cost_ = 0;
  // Cheap model.
  u16 fast_o0_[256];
  // 8 depth blocks of 32768 entries; an entry's high 16 bits are read as the probability.
  vorn::LargeArray<u32> fast_table_;
  // LZP flag model.
  u32 lzp_by_len_[64];
  i32 lzp_len_ctx_ = 0;
  std::vector<u32> lzp_hashed_;
  u32 lzp_by_hist_[64];
  i32 lzp_weights_[16][6];
  i32 lzp_inputs_[6] = {};
  u64 lzp_hash_ctx_ = 0;
  u64 lzp_hist_ctx_ = 0;
  u64 lzp_weight_set_ = 0;
  u32 lzp_pr_ = 32768;
  // The last four LZP flags, newest in bit 0.
  u32 lzp_flags_ = 0;
  // Direct tables.
  u16* o1_;
  u16* o2_;
  Shared* shared_;
  // Rows of o1_ and o2_ for the current byte's context, set by next_byte and indexed by code-tree
  // node.
  u16* o1_row_;
  u16* o2_row_;
  // Views, tree and match.
  HTable* tables_[N > 0 ? N : 1];
  const std::vector<Tree>* trees_;
  const Tree* tree_;
  // -1 when the last p() fed no match input, so update learns nothing into match.bit_map.
  i32 match_ctx_ = -1;
  bool apm_on_;
  u8 view_ids_[N > 0 ? N : 1];
  StateMap view_maps_[N > 0 ? N : 1];
  u64 view_keys_[N > 0 ? N : 1] = {};
  u8* buckets_[N > 0 ? N : 1] = {};
  u8* slots_[N > 0 ? N : 1] = {};
  i32 states_[N > 0 ? N : 1] = {};
  i32 node_ = 1;
  // Index inside the current bucket: 1, then 2 * slot + bit, so one bucket serves 6 bits (slots
  // 1..63) before bucket_step fetches the next.
  i32 slot_ = 1;
  i32 bits_done_ = 0;
  // Whether the bits coded so far follow the expected byte's code; expect_bit_ is its next bit,
  // read from the top.
  bool expect_on_ = false;
  u32 expect_bit_ = 0;
  u32 expect_len_ = 0;
  u32 expect_code_ = 0;
  // The last byte seen after each two-byte context, used only as the prefetch guess when no byte
  // is expected.
  std::vector<u8> successor_;
  // Mixer and APM.
  alignas(32) i32 inputs_[kPadded] = {};  // inputs_[W - 1] is the bias, 256
  // Saved by p() so update() trains the same weight set and APM cells.
  u64 weight_set_ = 0;
  u64 pos_ = 0;
  vorn::LargeArray<i32> weights_;
  bool apm_skip_ = false;
  vorn::LargeArray<u16> apm_;
  u64 apm_idx_ = 0;
  // Interpolation weight 0..127 toward apm_[apm_idx_ + 1].
  i32 apm_w_ = 0;
  i32 mix_st_ = 0;
  i32 mix_p_ = 32768;
  Hist hist_;
};

// ------------------------------------------------------------ construction

template <int N>
Predictor<N>::Predictor(Shared& shared, const Config& config, u64 capacity)
    : match(capacity),
      lzp_hashed_(65536, 0xC0000000u),
      o1_(shared.o1.get()),
      o2_(shared.o2.get()),
      shared_(&shared),
      trees_(&shared.trees),
      tree_(&shared.trees[0]),
      apm_on_(config.apm),
      successor_(65536, 0x20),
      weights_(static_cast<size_t>(mix::kWeightSets) * W, false) {
  // The large tables are one row repeated (vorn::RepeatPrefix): a few
  // copies instead of an instrumented store per element in the fuzz build,
  // where setting up a predictor cost more than coding a small block.
  if (!weights_) throw std::bad_alloc();
  for (int v = 0; v < N; ++v) {
    tables_[v] = shared.tables[v].get();
    view_ids_[v] = config.views[v];
    view_maps_[v].Reset();
  }
  std::fill(weights_.get(), weights_.get() + W - 1, 0x4000);  // every set: 0x4000s, bias 0
  weights_[W - 1] = 0;
  // Copies the first W-sized row over all kWeightSets rows.
  vorn::RepeatPrefix(weights_.get(), static_cast<size_t>(mix::kWeightSets) * W, W);
  inputs_[W - 1] = 256;
  if (apm_on_) {
    // One row of 32 cells per (previous byte, node) context, 65536 rows.
    apm_ = vorn::LargeArray<u16>(65536 * 32, false);
    if (!apm_) throw std::bad_alloc();
    // Cell j starts at g_sq16 of -2048 + 4096j/31, the point it stands for in p()'s interpolation,
    // so a fresh APM returns about what the mixer gave.
    for (int j = 0; j < 32; ++j) apm_[j] = g_sq16[2048 + 4096 * j / 31];
    vorn::RepeatPrefix(apm_.get(), 65536 * 32, 32);
  }
  std::fill(lzp_by_len_, lzp_by_len_ + 64, 0xC0000000u);
  std::fill(lzp_by_hist_, lzp_by_hist_ + 64, 0xC0000000u);
  for (auto& set : lzp_weights_) {
    std::fill(set, set + 6, 0);
    set[0] = 65536;
  }
  lzp_inputs_[5] = 256;
  std::fill(fast_o0_, fast_o0_ + 256, u16{0x8000});
  // The cheap model and speed controller exist only for one stream with no primer; fast_after_ = 0
  // keeps use_fast and trial false.
  fast_after_ = config.streams == 1 && config.primer_len == 0 ? 64 : 0;
  if (fast_after_ != 0) {
    fast_table_ = vorn::LargeArray<u32>(262144, false);
    if (!fast_table_) throw std::bad_alloc();
    for (u32 idx = 0; idx < 32768; ++idx) {
      // Each 5-bit field q stands for 128q + 64 - 2048, the centre of its Quant bucket; the entry
      // is g_sq16 of their average. Example: three fields of 16 give 64, so g_sq16[4160].
      const int ta = 128 * static_cast<int>(idx & 31) + 64 - 2048;
      const int tb = 128 * static_cast<int>((idx >> 5) & 31) + 64 - 2048;
      const int tc = 128 * static_cast<int>((idx >> 10) & 31) + 64 - 2048;
      const int avg = (ta + tb + tc) / 3;
      fast_table_[idx] = static_cast<u32>(g_sq16[avg + 4096]) << 16;
    }
    // Only depth 0 is computed; the other 7 depth blocks (index bits 15..17) start as copies.
    vorn::RepeatPrefix(fast_table_.get(), 262144, 32768);
  }
  // Sets up rows, tree and bucket lookups for the first byte so coding can start at once.
  next_byte();
}

// ------------------------------------------------------------ per byte

template <int N>
void Predictor<N>::next_byte() {
  const u64 c1 = hist_.last & 0xFF;
  o1_row_ = o1_ + c1 * 256;
  o2_row_ = shared_->o2_row(hist_.last & 0xFFFF);
  if (fast_after_ == 0) {
    use_fast = false;
    trial = false;
  } else {
    // speed_step runs at every multiple of 256 bytes, including byte 0 from the constructor.
    if ((pos_ & 255) == 0) speed_step();
    use_fast = speed_state_ == 2 && no_match_run_ >= fast_after_;
    trial = speed_state_ == 1;
  }
  // With 256 trees the previous byte chooses the tree; otherwise tree 0 serves every byte.
  tree_ = trees_->size() == 256 ? &(*trees_)[c1] : &(*trees_)[0];
  // The cheap path reads no views, so view keys, buckets and the per-bit state are left as they
  // were.
  if (use_fast) return;
  for (int v = 0; v < N; ++v) {
    view_keys_[v] = key_of(hist_, view_ids_[v]);
    buckets_[v] = tables_[v]->find(view_keys_[v]);
  }
  node_ = 1;
  slot_ = 1;
  bits_done_ = 0;
  const u32 e = match.expected;
  // A nonzero expected value whose low byte has a code in this tree turns on the match inputs;
  // expect_bit_ is the top bit of that code.
  if (e != 0 && tree_->len[e & 0xFF] != 0) {
    expect_on_ = true;
    expect_code_ = tree_->code[e & 0xFF];
    expect_len_ = tree_->len[e & 0xFF];
    expect_bit_ = (expect_code_ >> (expect_len_ - 1)) & 1;
  } else {
    expect_on_ = false;
  }
}

template <int N>
void Predictor<N>::speed_step() {
  switch (speed_state_) {
    case 0:
      if (wait_periods_ != 0) --wait_periods_;
      // State 0 waits out wait_periods_, then starts a trial once matches have been absent long
      // enough.
      if (wait_periods_ == 0 && no_match_run_ >= fast_after_) speed_state_ = 1;
      break;
    case 1:
      // The trial fails when the full model was more than 3% cheaper: coded 1000 against shadow
      // 1040 gives 1030000 < 1040000, back to 0; a shadow of 1020 takes the cheap model.
      if (1030 * u64{coded_cost_} < 1000 * u64{shadow_cost_}) {
        speed_state_ = 0;
        wait_periods_ = backoff_;
        backoff_ = std::min<u32>(2 * backoff_, 64);
      } else {
        speed_state_ = 2;
        cheap_periods_ = 0;
        backoff_ = 4;
        base_cost_ = coded_cost_;
      }
      break;
    default:
      ++cheap_periods_;
      // State 2 goes back to a trial after 32 periods, or when its cost passes base + base/4 +
      // 2048, which is 12048 for a base of 8000.
      if (cheap_periods_ >= 32 || coded_cost_ > base_cost_ + base_cost_ / 4 + 2048) speed_state_ = 1;
      break;
  }
  coded_cost_ = 0;
  shadow_cost_ = 0;
}

template <int N>
void Predictor<N>::byte_end(int byte) {
  // History and match are updated before pos_ and no_match_run_; next_byte comes last because it
  // reads match.expected and no_match_run_ for the next byte.
  advance(hist_, static_cast<u8>(byte));
  match.end_byte(static_cast<u8>(byte), pos_, hist_.last);
  ++pos_;
  no_match_run_ = match.len != 0 ? 0 : no_match_run_ + 1;
  next_byte();
}

template <int N>
void Predictor<N>::prefetch_next(u8 guess) const {
  // Works on a copy of the history, so hist_ is untouched.
  Hist h = hist_;
  advance(h, guess);
  for (int v = 0; v < N; ++v) __builtin_prefetch(tables_[v]->peek(key_of(h, view_ids_[v])));
  __builtin_prefetch(o2_ + (h.last & 0xFFFF) * 256);
  __builtin_prefetch(o2_ + (h.last & 0xFFFF) * 256 + 64);
}

template <int N>
void Predictor<N>::bucket_step(int child) {
  for (int v = 0; v < N; ++v) buckets_[v] = tables_[v]->find(BucketKey(view_keys_[v], child));
}

// ------------------------------------------------------------ one bit

template <int N>
u32 Predictor<N>::p() {
  i32* x = inputs_;
  x[0] = g_st[o1_row_[node_] >> 4];
  x[1] = g_st[o2_row_[node_] >> 4];
  for (int v = 0; v < N; ++v) {
    // slots_ and states_ keep what was read so update writes the next state into the same byte.
    slots_[v] = buckets_[v] + slot_;
    const int s = *slots_[v];
    states_[v] = s;
    const int st = view_maps_[v].Stretch(s);
    x[2 + 3 * v] = st;
    x[3 + 3 * v] = g_det[s] ? st : 0;
    // An unseen bucket byte (state 0) gets a fixed input of 256.
    x[4 + 3 * v] = s == 0 ? 256 : 0;
  }
  const u32 len = match.len;
  match_ctx_ = -1;
  if (expect_on_) {
    // Match context 0..63: the length capped at 31, doubled, plus the expected bit.
    match_ctx_ = static_cast<i32>(std::min<u32>(len, 31) * 2 + expect_bit_);
    x[2 + 3 * N] = g_st[match.bit_map[match_ctx_] >> 20];
    const i32 term = static_cast<i32>(std::min<u32>(len, 32) * 16);
    // A signed vote of 16 per match byte, at most 512, toward the expected bit.
    x[3 + 3 * N] = expect_bit_ ? term : -term;
  } else {
    x[2 + 3 * N] = 0;
    x[3 + 3 * N] = 0;
  }
  // Length buckets are 0, 1..15, 16..31 and 32 and up; len 20 at node 5 uses set 517.
  const u64 b = len == 0 ? 0 : len < 16 ? 1 : len < 32 ? 2 : 3;
  weight_set_ = (static_cast<u64>(node_) + 256 * b) * W;
  mix_st_ = mix::ClampStretch(mix::Dot<W>(weights_.get() + weight_set_, x));
  mix_p_ = g_sq16[mix_st_ + 4096];
  if (!apm_on_) {
    apm_skip_ = true;
    return static_cast<u32>(mix_p_);
  }
  apm_skip_ = false;
  // r runs from 31 to 126945; r >> 12 picks cell 0..30 and (r >> 5) & 127 the weight toward the
  // next. Example: st = 0 gives r = 63488, cell 15, weight 64, halfway between cells 15 and 16.
  const i32 r = 31 * (mix_st_ + 2048);
  const u64 c = ((hist_.last & 0xFF) << 8) | static_cast<u64>(node_);
  apm_idx_ = c * 32 + static_cast<u64>(r >> 12);
  apm_w_ = (r >> 5) & 127;
  const i32 a = (apm_[apm_idx_] * (128 - apm_w_) + apm_[apm_idx_ + 1] * apm_w_) >> 7;
  // The output is (3 * APM + mixer) / 4, kept within 1..65535.
  return static_cast<u32>(std::clamp((3 * a + mix_p_) >> 2, 1, 65535));
}

template <int N>
int Predictor<N>::update(int bit) {
  mix::DirectUpdate(o1_row_[node_], bit);
  mix::DirectUpdate(o2_row_[node_], bit);
  // The mixer learns from its own mix_p_, not from the APM-refined probability.
  const i32 err = (bit << 16) - mix_p_;
  for (int v = 0; v < N; ++v) {
    view_maps_[v].update(states_[v], bit);
    *slots_[v] = kQelState[states_[v]][bit];
  }
  if (match_ctx_ >= 0) match.learn(match_ctx_, bit);
  mix::Train<W>(weights_.get() + weight_set_, inputs_, (err * 6) >> 4);
  if (!apm_skip_) {
    const i32 target = bit ? 65535 : 0;
    const i32 a0 = apm_[apm_idx_], a1 = apm_[apm_idx_ + 1];
    // Each of the two cells moves 1/64 of its gap to the target, shared out by the interpolation
    // weight.
    apm_[apm_idx_] = static_cast<u16>(a0 + ((((target - a0) >> 6) * (128 - apm_w_)) >> 7));
    apm_[apm_idx_ + 1] = static_cast<u16>(a1 + ((((target - a1) >> 6) * apm_w_) >> 7));
  }
  const int child = tree_->child[node_][bit];
  // A child with bit 0x100 set is a leaf holding the byte; byte_end then resets the per-bit state
  // through next_byte.
  if (child & 0x100) {
    byte_end(child & 0xFF);
    return child & 0xFF;
  }
  // Once a bit leaves the expected code, the match inputs stay off for the rest of the byte.
  if (expect_on_ && static_cast<u32>(bit) != expect_bit_) expect_on_ = false;
  ++bits_done_;
  node_ = child;
  if (slot_ > 31) {
    bucket_step(child);
    slot_ = 1;
  } else {
    slot_ = 2 * slot_ + bit;
  }
  // bits_done_ bits are consumed, so the next expected bit sits that many places below the top of
  // the code.
  if (expect_on_) expect_bit_ = (expect_code_ >> (expect_len_ - 1 - bits_done_)) & 1;
  return -1;
}

// ------------------------------------------------------------ LZP flag

template <int N>
u32 Predictor<N>::lzp_p(int lzp) {
  // d is how far the match length exceeds the LZP threshold; the requirement len >= lzp keeps it
  // from wrapping.
  const u32 d = match.len - static_cast<u32>(lzp);
  lzp_len_ctx_ = static_cast<i32>(std::min<u32>(d, 63));
  const int b = match.expected & 0xFF;
  const Tree& t = *tree_;
  u32 r1 = 4095, r2 = 4095;
  const int n = t.len[b];
  if (n != 0) {
    u64 h1 = 65536, h2 = 65536;
    int node = 1;
    // Multiplies the order-1 and order-2 tables' probabilities along the expected byte's code path
    // in 16-bit fixed point. Example: two bits at 49152 each give 49152, then 36864, so r = 36864
    // >> 4 = 2304.
    for (int i = n - 1; i >= 0; --i) {
      const int bit = (t.code[b] >> i) & 1;
      const u64 q1 = o1_row_[node], q2 = o2_row_[node];
      h1 = (h1 * (bit ? q1 : 65536 - q1)) >> 16;
      h2 = (h2 * (bit ? q2 : 65536 - q2)) >> 16;
      const int next = t.child[node][bit];
      if (next & 0x100) break;
      node = next;
    }
    // max(h, 1) and the cap keep r within g_st's 0..4095 index.
    r1 = static_cast<u32>(std::min<u64>(std::max<u64>(h1, 1) >> 4, 4095));
    r2 = static_cast<u32>(std::min<u64>(std::max<u64>(h2, 1) >> 4, 4095));
  }
  // The last two bytes and the expected byte, hashed down to the top 16 bits: an index into the
  // 65536 entries of lzp_hashed_.
  lzp_hash_ctx_ = ((((hist_.last << 8) & 0xFFFF00) | static_cast<u64>(b)) * 0x9E3779B97F4A7C15ull) >> 48;
  // 0..63: the length excess capped at 3, times 16, plus the last four flags.
  lzp_hist_ctx_ = std::min<u32>(d, 3) * 16 + lzp_flags_;
  i32* x = lzp_inputs_;
  x[0] = g_st[lzp_by_len_[lzp_len_ctx_] >> 20];
  x[1] = g_st[r1];
  x[2] = g_st[r2];
  x[3] = g_st[lzp_hashed_[lzp_hash_ctx_] >> 20];
  x[4] = g_st[lzp_by_hist_[lzp_hist_ctx_] >> 20];
  lzp_weight_set_ = std::min<u32>(d, 15);
  const i32* w = lzp_weights_[lzp_weight_set_];
  i32 dot = 0;
  // The same sum as Dot, over five inputs and the bias at x[5].
  for (int k = 0; k < 6; ++k) dot += (w[k] >> 4) * x[k];
  lzp_pr_ = g_sq16[mix::ClampStretch(dot) + 4096];
  return std::clamp<u32>(lzp_pr_, 32, 65503);
}

template <int N>
void Predictor<N>::lzp_update(int flag) {
  lzp_by_len_[lzp_len_ctx_] = LearnEntry(lzp_by_len_[lzp_len_ctx_], flag);
  lzp_hashed_[lzp_hash_ctx_] = LearnEntry(lzp_hashed_[lzp_hash_ctx_], flag);
  lzp_by_hist_[lzp_hist_ctx_] = LearnEntry(lzp_by_hist_[lzp_hist_ctx_], flag);
  const i32 err = (flag << 16) - static_cast<i32>(lzp_pr_);
  const i32 e = (err * 6) >> 4;
  i32* w = lzp_weights_[lzp_weight_set_];
  for (int k = 0; k < 6; ++k) {
    w[k] = std::clamp(w[k] + ((e * lzp_inputs_[k]) >> 14), -mix::kWeightLimit, mix::kWeightLimit);
  }
  lzp_flags_ = ((lzp_flags_ << 1) | static_cast<u32>(flag)) & 15;
}

// ------------------------------------------------------------ cheap bytes

template <int N>
template <bool Decode, class Coder>
int Predictor<N>::code_byte_fast(Coder& coder, int byte) {
  const Tree& t = *tree_;
  const u32 code = Decode ? 0 : t.code[byte];
  const int len = Decode ? 0 : t.len[byte];
  if (!Decode && len == 0) [[unlikely]] throw std::runtime_error("qelmix: a byte without a code");
  int node = 1;
  u32 d = 0, cost = 0;
  for (;;) {
    const u32 a0 = fast_o0_[node], a1 = o1_row_[node], a2 = o2_row_[node];
    // The depth capped at 7 sits in bits 15..17, above three 5-bit Quant fields: 0..262143, the
    // size of fast_table_.
    const u32 idx = (std::min<u32>(d, 7) << 15) | (mix::Quant(a0) << 10) | (mix::Quant(a1) << 5) |
                    mix::Quant(a2);
    const u32 p = std::clamp<u32>(fast_table_[idx] >> 16, 32, 65503);
    int bit;
    if constexpr (Decode) {
      bit = coder.decode(p);
    } else {
      bit = (code >> (len - 1 - static_cast<int>(d))) & 1;
      coder.encode(bit, p);
    }
    cost += mix::Cost(p, bit);
    // fast_o0_ is an order-0 probability per node, moving 1/32 of the gap.
    fast_o0_[node] = static_cast<u16>(bit ? a0 + ((65536 - a0) >> 5) : a0 - (a0 >> 5));
    mix::DirectUpdate(o1_row_[node], bit);
    mix::DirectUpdate(o2_row_[node], bit);
    fast_table_[idx] = LearnEntry(fast_table_[idx], bit);
    const int child = t.child[node][bit];
    if (child & 0x100) {
      byte = child & 0xFF;
      break;
    }
    if (child >= 16) {
      __builtin_prefetch(o2_row_ + t.child[child][0]);
      __builtin_prefetch(o2_row_ + t.child[child][1]);
    }
    ++d;
    node = child;
  }
  // The spent cost feeds speed_step's state-2 check.
  coded_cost_ += cost;
  byte_end(byte);
  return byte;
}

// ------------------------------------------------------------ fused bytes

template <int N>
template <bool Decode, bool StateMaps, bool Trial, class Coder>
int Predictor<N>::code_byte(Coder& coder, int byte) {
  const Tree& t = *tree_;
  u32 code = 0;
  int code_len = 0;
  if constexpr (!Decode) {
    code = t.code[byte];
    code_len = t.len[byte];
    if (code_len == 0) [[unlikely]] throw std::runtime_error("qelmix: a byte without a code");
  }
  // Expected-code state is worked on in locals; byte_end rebuilds the members through next_byte.
  bool expect_on = expect_on_;
  u32 expect_bit = expect_bit_;
  const u32 expect_code = expect_code_;
  const int expect_len = static_cast<int>(expect_len_);
  u8* bucket[N > 0 ? N : 1];
  for (int v = 0; v < N; ++v) bucket[v] = buckets_[v];
  const u32 match_len = match.len;
  const u64 c1 = hist_.last & 0xFF, c2 = (hist_.last >> 8) & 0xFF;
  // Classes of the last two bytes and a match flag pick a group of 256 weight sets; the node picks
  // one inside it.
  const u64 block = (u64{g_bcls4[c2]} << 5) | (u64{g_bcls[c1]} << 1) | (match_len >= 1 ? 1 : 0);
  i32* const weight_block = weights_.get() + block * 256 * W;
  // The prefetch guess is the expected byte when a match is on, else successor_.
  const u8 guess = expect_on ? static_cast<u8>(match.expected) : successor_[hist_.last & 0xFFFF];
  prefetch_next(guess);
  const i32 match_term = static_cast<i32>(std::min<u32>(match_len, 32) * 16);
  const i32 match_ctx_base = static_cast<i32>(std::min<u32>(match_len, 31) * 2);
  // The same layout as apm_idx_ in p(): row (c1 << 8 | node) * 32.
  u16* const apm_row = apm_on_ ? apm_.get() + (c1 << 8) * 32 : nullptr;

  alignas(32) i32 x[kPadded] = {};
  x[W - 1] = 256;
  int node = 1, i = 0, slot = 1;
  u32 full_cost = 0, cheap_cost = 0;
  for (;;) {
    u16& q1 = o1_row_[node];
    u16& q2 = o2_row_[node];
    x[0] = g_st[q1 >> 4];
    x[1] = g_st[q2 >> 4];
    u8 state[N > 0 ? N : 1];
    for (int v = 0; v < N; ++v) {
      const int s = bucket[v][slot];
      state[v] = static_cast<u8>(s);
      // Without state maps, the first two inputs come from the fixed table g_sr; the third is
      // g_sr[s][2] in both modes.
      if constexpr (StateMaps) {
        const int st = view_maps_[v].Stretch(s);
        x[2 + 3 * v] = st;
        x[3 + 3 * v] = g_det[s] ? st : 0;
        x[4 + 3 * v] = g_sr[s][2];
      } else {
        x[2 + 3 * v] = g_sr[s][0];
        x[3 + 3 * v] = g_sr[s][1];
        x[4 + 3 * v] = g_sr[s][2];
      }
    }
    int match_ctx = -1;
    if (expect_on) {
      match_ctx = match_ctx_base + static_cast<int>(expect_bit);
      x[2 + 3 * N] = g_st[match.bit_map[match_ctx] >> 20];
      x[3 + 3 * N] = expect_bit ? match_term : -match_term;
    } else {
      x[2 + 3 * N] = 0;
      x[3 + 3 * N] = 0;
    }
    i32* const w = weight_block + node * W;
    const i32 st = mix::ClampStretch(mix::Dot<W>(w, x));
    const i32 p_mix = g_sq16[st + 4096];
    u32 p = static_cast<u32>(p_mix);
    u16* apm_lo = nullptr;
    i32 apm_w = 0;
    if (apm_on_) {
      const i32 r = 31 * (st + 2048);
      apm_lo = apm_row + node * 32 + (r >> 12);
      apm_w = (r >> 5) & 127;
      const i32 a = (apm_lo[0] * (128 - apm_w) + apm_lo[1] * apm_w) >> 7;
      p = static_cast<u32>(std::clamp((3 * a + p_mix) >> 2, 1, 65535));
    }
    int bit;
    if constexpr (Decode) {
      bit = coder.decode(p);
    } else {
      bit = (code >> (code_len - 1 - i)) & 1;
      coder.encode(bit, p);
    }
    full_cost += mix::Cost(p, bit);
    // A trial also runs the cheap model on the same bit without coding with it: its cost goes to
    // shadow_cost_ and its tables learn.
    if constexpr (Trial) {
      const u32 a0 = fast_o0_[node];
      const u32 idx = (std::min<u32>(i, 7) << 15) | (mix::Quant(a0) << 10) | (mix::Quant(q1) << 5) |
                      mix::Quant(q2);
      const u32 pc = std::clamp<u32>(fast_table_[idx] >> 16, 32, 65503);
      cheap_cost += mix::Cost(pc, bit);
      fast_o0_[node] = static_cast<u16>(bit ? a0 + ((65536 - a0) >> 5) : a0 - (a0 >> 5));
      fast_table_[idx] = LearnEntry(fast_table_[idx], bit);
    }
    mix::DirectUpdate(q1, bit);
    mix::DirectUpdate(q2, bit);
    for (int v = 0; v < N; ++v) {
      if constexpr (StateMaps) view_maps_[v].update(state[v], bit);
      bucket[v][slot] = kQelState[state[v]][bit];
    }
    if (match_ctx >= 0) match.learn(match_ctx, bit);
    // Trains on the mixer's own probability p_mix, as update() does.
    mix::Train<W>(w, x, (((bit << 16) - p_mix) * 6) >> 4);
    if (apm_on_) {
      const i32 target = bit ? 65535 : 0;
      const i32 a0 = apm_lo[0], a1 = apm_lo[1];
      apm_lo[0] = static_cast<u16>(a0 + ((((target - a0) >> 6) * (128 - apm_w)) >> 7));
      apm_lo[1] = static_cast<u16>(a1 + ((((target - a1) >> 6) * apm_w) >> 7));
    }
    const int child = t.child[node][bit];
    if (child & 0x100) {
      byte = child & 0xFF;
      break;
    }
    if (expect_on && static_cast<u32>(bit) != expect_bit) expect_on = false;
    ++i;
    // The same 6-bit bucket walk as update() and bucket_step.
    if (slot > 31) {
      for (int v = 0; v < N; ++v) bucket[v] = tables_[v]->find(BucketKey(view_keys_[v], child));
      slot = 1;
    } else {
      slot = 2 * slot + bit;
    }
    if (expect_on) expect_bit = (expect_code >> (expect_len - 1 - i)) & 1;
    node = child;
  }
  // Records the byte after this context for the next prefetch guess.
  successor_[hist_.last & 0xFFFF] = static_cast<u8>(byte);
  coded_cost_ += full_cost;
  if constexpr (Trial) shadow_cost_ += cheap_cost;
  byte_end(byte);
  return byte;
}

}  // namespace qelmix
