// The online byte predictor: runs the network one byte at a time while a
// block is coded, and trains it on what it has seen.
//
// Per byte the caller calls Begin (the context of the byte about to be
// coded), then any number of PExpected calls and reads of the output nodes,
// then End (the byte and what it cost). Every `window` bytes End trains the
// model on the window just seen, then retrains it on `replays` past windows
// drawn at random from the last `horizon` bytes. Encoder and decoder make
// the same calls in the same order, so every output is bit-identical on
// both sides.
//
// Between Begin and End a caller may read, without changing them, `pos`,
// row `pos` of model.top_cache, model.out_w and model.out_b; the
// probability of a 1 bit at tree node n (1 for the first bit, then
// 2n + bit) is Sigmoid(NodeLogit(n)).
//
// Safety: every size comes from the Config; the caller's arguments are
// clamped into the feature ranges, so no argument indexes outside a table.
//
// Thread-safety: one predictor is used by one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <type_traits>
#include <vector>

#include "nn/model.h"

namespace nn {

// One byte's context as the network sees it; kept in a ring so that past
// windows can be replayed without the coded data.
// Trivial, so that the ring comes zeroed from fresh pages.
struct Row {
  std::uint8_t byte;          // the byte coded at this step (0 until End)
  std::uint8_t prev_byte;     // feature 0
  std::uint8_t match_bucket;  // feature 2: 0 none, 1..4 by match length
  std::uint8_t byte_class;    // feature 3
  std::uint8_t state_bucket;  // feature 4
  std::uint8_t word_len;      // feature 5
  std::uint8_t cost_bucket;   // feature 6: cost bucket of the byte before
  std::uint16_t expected;     // feature 1: expected byte, 256 for none
  std::uint32_t hash_o2;      // context hashes of the last 2, 3, 4 bytes
  std::uint32_t hash_o3;
  std::uint32_t hash_o4;
  std::uint32_t hash_word;    // and of the current word
};
static_assert(std::is_trivial_v<Row>);

// The context hashes the predictor keys its hashed rows with (exposed for
// tests). HashValues is H(K; v0, ..., vn-1); Finalise is F(x).
std::uint32_t HashValues(std::uint32_t key, const std::uint32_t* v, int n);
std::uint32_t Finalise(std::uint32_t x);

class Predictor {
 public:
  // Builds the model (drawing its initial weights) and a ring of rows that
  // covers `horizon` plus four windows. Throws like Model's constructor.
  explicit Predictor(const Config& config);
  ~Predictor();
  Predictor(const Predictor&) = delete;
  Predictor& operator=(const Predictor&) = delete;

  // Context of the byte about to be coded, and the forward pass for it.
  // last4: the last four bytes, the most recent in bits 0..7; expected: a
  // predicted byte, used only when match_len > 0; byte_class 0..3;
  // state_bucket 0..8; word_len: length of the current word (0 outside).
  // Out-of-range values are clamped.
  void Begin(unsigned last4, unsigned expected, unsigned match_len, unsigned byte_class,
             unsigned state_bucket, unsigned word_len);

  // Probability, in 1/4096 (1..4095), that the byte being coded is b & 255.
  int PExpected(unsigned b) const;

  // Logit of tree node n (1..255) for the byte being coded.
  float NodeLogit(unsigned n) const { return model.NodeLogit(pos, n); }

  // The byte just coded (0..255) and its cost in 1/256 bit. Trains when
  // the window is complete.
  void End(unsigned byte, unsigned cost);

  struct Past {
    std::int64_t start;        // step number of the window's first byte
    std::vector<float> state;  // recurrent state when it began
  };

  const Config cfg;
  Model model;
  const int window;
  std::vector<float> state;               // live recurrent state of the stack
  std::vector<float> replay_state;        // state while a past window replays
  std::vector<float> window_start_state;  // state when the current window began
  ZeroedArray<Row> rows;                  // ring, step s at s & row_mask
  std::uint64_t row_mask = 0;
  std::uint64_t steps = 0;                // bytes finished
  int pos = 0;                            // position of the current byte in its window
  std::uint8_t last_bucket = 0;
  std::uint32_t word_chain = 0;
  std::deque<Past> pasts;                 // trained windows, oldest first
  std::uint64_t replay_rng = 0;

 private:
  // Forward step at window position t from row r on recurrent state st.
  void Run(int t, const Row& r, float* st);
  // node_prob[t] along the path of byte y.
  void StoreNodeProbs(int t, unsigned y);
  void Replay();

  // State vectors of pruned windows, reused for new ones.
  std::vector<std::vector<float>> spare_states_;
};

}  // namespace nn
