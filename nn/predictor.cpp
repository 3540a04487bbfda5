// The byte predictor's bookkeeping: feature rows, context hashes, the
// training window and the replay of past windows.
//
// The ring of rows holds the smallest power of two of rows that covers
// `horizon` plus four windows, so every row of every window still listed
// in `pasts` is intact when it is replayed, and a step number maps to its
// row by one AND.
#include "nn/predictor.h"

#include <algorithm>

#include "nn/numerics.h"

namespace nn {
namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

// Smallest power of two at least horizon + 4 * window; for horizon 1000 and window 64 the need is
// 1256, giving 2048 rows and row_mask 2047, so steps & row_mask equals steps mod 2048.
std::uint64_t RingSize(const Config& c) {
  const std::uint64_t need =
      static_cast<std::uint64_t>(c.horizon) + 4 * static_cast<std::uint64_t>(c.window);
  std::uint64_t size = 1;
  while (size < need) size <<= 1;
  return size;
}

std::uint8_t MatchBucket(unsigned len) {
  if (len == 0) return 0;
  if (len < 8) return 1;
  if (len < 16) return 2;
  if (len < 32) return 3;
  return 4;
}

// Bucket bounds double, so a cost of 300 lands in bucket 2 and anything from 2048 up in bucket 5.
std::uint8_t CostBucket(unsigned cost) {
  if (cost <= 127) return 0;
  if (cost <= 255) return 1;
  if (cost <= 511) return 2;
  if (cost <= 1023) return 3;
  if (cost <= 2047) return 4;
  return 5;
}

}  // namespace

// n must be at least 1, since v[0] is read unconditionally; key enters only with the first value,
// and each later value is folded in after the previous ones are mixed.
std::uint32_t HashValues(std::uint32_t key, const std::uint32_t* v, int n) {
  std::uint32_t s = (v[0] ^ key) * 0x85EBCA6Bu;
  s = (s ^ (s >> 13)) * 0xC2B2AE35u;
  for (int i = 1; i < n; ++i) {
    s = s ^ (s >> 16) ^ v[i];
    s = (s ^ (s >> 16)) * 0x85EBCA6Bu;
    s = (s ^ (s >> 13)) * 0xC2B2AE35u;
  }
  return s ^ (s >> 16);
}

std::uint32_t Finalise(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return x;
}

Predictor::Predictor(const Config& config)
    : cfg(config),
      model(config),
      window(config.window),
      state(model.state_size, 0.0f),
      replay_state(model.state_size, 0.0f),
      rows(MakeZeroed<Row>(RingSize(config))),
      row_mask(RingSize(config) - 1),
      replay_rng(config.seed * kGolden + 0x0458C7C7288E70C6ull) {}

Predictor::~Predictor() = default;

void Predictor::Begin(unsigned last4, unsigned expected, unsigned match_len, unsigned byte_class,
                      unsigned state_bucket, unsigned word_len) {
  Row& r = rows[steps & row_mask];
  std::uint32_t c[4];
  // Byte k of last4, lowest first, plus one, so each value lies in 1 to 256; order 2 hashes c[0]
  // and c[1], order 3 adds c[2], order 4 all four.
  for (int k = 0; k < 4; ++k) c[k] = ((last4 >> (8 * k)) & 0xFF) + 1;

  r.byte = 0;
  r.prev_byte = static_cast<std::uint8_t>(last4 & 0xFF);
  // 256 lies outside the byte range and marks no match; otherwise expected is clamped to 255.
  if (match_len == 0) {
    r.expected = 256;
    r.match_bucket = 0;
  } else {
    r.expected = static_cast<std::uint16_t>(std::min(expected, 255u));
    r.match_bucket = MatchBucket(match_len);
  }
  r.cost_bucket = last_bucket;
  r.byte_class = static_cast<std::uint8_t>(byte_class & 3);
  r.state_bucket = static_cast<std::uint8_t>(std::min(state_bucket, 8u));
  r.word_len = static_cast<std::uint8_t>(std::min(word_len, 7u));
  r.hash_o2 = HashValues(0x3C6ECF0Cu, c, 2);
  r.hash_o3 = HashValues(0xDAA6B7B5u, c, 3);
  r.hash_o4 = HashValues(0x78DD9E19u, c, 4);

  // word_len 0 resets the chain, 1 starts it from a fixed seed, and longer lengths extend the
  // previous chain with the newest byte.
  if (word_len == 0) {
    r.hash_word = 0x4BC0FBEBu;
    word_chain = 0;
  } else {
    const std::uint32_t d = word_len == 1 ? 0x2545F491u : word_chain;
    word_chain = Finalise(d ^ c[0]);
    r.hash_word = Finalise(word_chain ^ 0x7F4A7C15u);
  }

  pos = static_cast<int>(steps % static_cast<std::uint64_t>(window));
  // Kept so a later replay of this window can restart from the state before its first step.
  if (pos == 0 && cfg.replays > 0) window_start_state = state;
  Run(pos, r, state.data());
}

void Predictor::Run(int t, const Row& r, float* st) {
  const int features[kFeatures] = {r.prev_byte,  r.expected, r.match_bucket, r.byte_class,
                                   r.state_bucket, r.word_len, r.cost_bucket};
  const std::uint32_t hashes[kHashes] = {r.hash_o2, r.hash_o3, r.hash_o4, r.hash_word};
  model.Forward(t, features, hashes, st);
}

void Predictor::StoreNodeProbs(int t, unsigned y) {
  float logits[kTreeDepth];
  // The depth-d node is (y + 256) >> (8 - d): for y = 0xA5 that gives 1, 3, 6, 13, the root then
  // the path of y's leading bits.
  for (int d = 0; d < kTreeDepth; ++d) logits[d] = model.NodeLogit(t, (y + 256) >> (8 - d));
  SigmoidArray(logits, model.node_prob.data() + static_cast<std::size_t>(t) * kTreeDepth,
               kTreeDepth);
}

// Must follow Begin of the same step, since it reads logits at pos. Each bit of y from the top
// picks Sigmoid(l) for 1 or Sigmoid(-l) for 0; the product is scaled to 4096 and rounded by adding
// 0.5 and truncating, e.g. 0.5 gives 2048, then clamped to [1, 4095].
int Predictor::PExpected(unsigned b) const {
  const unsigned y = b & 0xFF;
  double prod = 1.0;
  for (int d = 0; d < kTreeDepth; ++d) {
    const float l = model.NodeLogit(pos, (y + 256) >> (8 - d));
    const float p = ((y >> (7 - d)) & 1) ? Sigmoid(l) : Sigmoid(-l);
    prod = prod * static_cast<double>(p);
  }
  const float q = static_cast<float>(prod) * 4096.0f + 0.5f;
  const int qi = static_cast<int>(q);
  return std::clamp(qi, 1, 4095);
}

void Predictor::End(unsigned byte, unsigned cost) {
  const unsigned y = byte & 0xFF;
  rows[steps & row_mask].byte = static_cast<std::uint8_t>(y);
  model.targets[pos] = static_cast<std::uint8_t>(y);
  StoreNodeProbs(pos, y);
  last_bucket = CostBucket(cost);
  ++steps;
  if (pos != window - 1) return;

  model.Backward(window);
  model.Step();
  if (cfg.replays <= 0) return;

  // steps is already advanced, so steps - window is the first step of the window just trained;
  // state vectors of dropped pasts are reused through spare_states_.
  Past past{static_cast<std::int64_t>(steps) - window, {}};
  if (!spare_states_.empty()) {
    past.state = std::move(spare_states_.back());
    spare_states_.pop_back();
  }
  past.state.assign(window_start_state.begin(), window_start_state.end());
  pasts.push_back(std::move(past));
  const std::int64_t oldest = static_cast<std::int64_t>(steps) - cfg.horizon;
  while (!pasts.empty() && pasts.front().start < oldest) {
    spare_states_.push_back(std::move(pasts.front().state));
    pasts.pop_front();
  }
  for (int i = 0; i < cfg.replays; ++i) Replay();
}

void Predictor::Replay() {
  const std::uint64_t z = SplitMix64(replay_rng);
  // pasts is never empty here, since End pushes one first; the replay overwrites targets and node
  // probabilities for every position of the window before training again.
  const Past& past = pasts[z % pasts.size()];
  replay_state.assign(past.state.begin(), past.state.end());
  for (int t = 0; t < window; ++t) {
    const Row& r = rows[(static_cast<std::uint64_t>(past.start) + t) & row_mask];
    Run(t, r, replay_state.data());
    model.targets[t] = r.byte;
    StoreNodeProbs(t, r.byte);
  }
  model.Backward(window);
  model.Step();
}

}  // namespace nn
