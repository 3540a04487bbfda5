// The context-mixing model: one template for every model size.
//
// A model predicts each bit of a byte from kInputs context slots whose
// bit-history states feed a mixer, two secondary estimators and a binary
// arithmetic coder; long matches are coded as one "expected byte" flag, and
// long runs without any match fall back to a cheap order-0..2 model. The
// 14-input model can mix in the online network (network levels 1 and 2).
//
// A size is an Instance type: kInputs, the five profile records that say
// which contexts feed each slot, and kWmixInput, the literal input that the
// wmix byte model's probability replaces in dictionary blocks (-1: none).
// Everything else (tables, hashes, coder, learning rules, the dictionary
// steps, fixed state maps) is shared by every size and switched by the
// options, so a new size is a new Instance.
//
// Byte codes: each profile renumbers the byte values by a fixed order; the
// model only ever sees codes. Encoder and decoder rebuild every table from
// constants at the start of a call and replay every decision from coded
// bytes, so only the coder's bytes are stored.
#pragma once

#include <memory>
#include <vector>

#include "codecs/tcm/cm/cm_parts.h"
#include "codecs/tcm/cm/wmix_byte_model.h"
#include "codecs/tcm/cm/diagnostics.h"
#include "codecs/tcm/compressor.h"
#include "io/large_pages.h"
#include "nn/predictor.h"

namespace tcm::cm {

// The contexts a profile record's `mask` may choose: bit k of the mask is
// context k. Each fills one input slot with the base its value hashes to
// (or, for the direct ones, a fixed multiple of 512); b1 .. b4 are the last
// four byte codes, w16 the last two.
enum ContextId : u32 {
  kContextZero = 0,           // base 0, always the first slot
  kContextB1 = 1,             // direct: b1
  kContextW16 = 2,            // direct: b1 and b2
  kContextFirstOrder = 3,     // 3 .. 12: the hashed order-k contexts,
  kContextLastOrder = 12,     //   up to the record's `e`
  kContextBracket = 13,       // previous code, innermost open bracket, gap flag
  kContextConstructOrB2 = 14, // text: the writer's construct hash; else direct b2
  kContextB3 = 15,            // direct: b3
  kContextB4 = 16,            // direct: b4
  kContextB2B3 = 17,          // hashed b2 and b3 (b1 skipped)
  kContextB3B4 = 18,          // hashed b3 and b4
  kContextXmlMixed = 19,      // the markup model's mixed hash
  kContextLineOrWord = 20,    // text: the line key; else the last word
  kContextWords = 21,         // the two word hashes and the last word
  kContextIntervals = 22,     // the interval class history
  kContextSymbols = 23,       // the symbol class history
  kContextRemembered = 25,    // the remembered code
  kContextDictCode = 26,      // the last wmix dictionary code and its state
  kContextFixed = 27,         // one fixed context
  kContextLine = 28,          // the line key
  kContextQuote = 29,         // quote parity, the last two characters, word count
  kContextConstruct = 30,     // the writer's construct hash
  kContextTag = 31,           // the innermost tag, in-tag flag, last two characters
};

// What a profile record holds (see ProfileRecords below). The fields keep
// the record's own one-letter names; what each means is beside it.
struct ProfileRecord {
  u64 mask = 0;            // bit k: context k (ContextId) feeds a slot
  u64 a = 0xFFFFFFFF;      // shortest match coded as an expected-byte flag
  u64 b = 0xFFFFFFFF;      // no-match run after which the fast model codes
  u64 c = 0;               // tuning value (record 2 derives e from it)
  u64 d = 0;               // nonzero: match model on; top order of the fast hash
  u64 e = 0;               // highest order context
};

// Records 2 to 4, the binary and simple ones, of the 14-input model and of
// the heavy sizes. `k` is the option word that may add a context to record
// 2 (0 from the codec).
inline void CommonRecords(bool lzp, u64 k, ProfileRecord r[5]) {
  const u64 c = (k >= 5 && k <= 12) ? k : 4;
  const i32 mask2 = static_cast<i32>(0x85C01Fu | (1u << (k % 32)));
  r[2] = {static_cast<u64>(static_cast<i64>(mask2)), 101, 25000, c, 5, std::max<u64>(c, 5)};
  r[3] = {0x85C217, 0xFFFFFFFF, 0xFFFFFFFF, 9, 5, 9};
  r[4] = {991, lzp ? 12u : 101u, 0xFFFFFFFF, 9, 7, 9};
}

// Records 0 and 1, the text ones: context masks and record 0's highest
// order context; both look 8 symbols back for matches.
inline void TextRecords(bool lzp, u64 mask0, u64 order0, u64 mask1, ProfileRecord r[5]) {
  r[0] = {mask0, lzp ? 30u : 101u, 0xFFFFFFFF, order0, 8, 8};
  r[1] = {mask1, lzp ? 30u : 101u, 0xFFFFFFFF, 7, 8, 8};
}

// The records of the 14-input model.
struct Inputs14 {
  static constexpr int kInputs = 14;
  // The literal input that the wmix byte model replaces in dictionary
  // blocks (-1: none).
  static constexpr int kWmixInput = 13;
  static void Records(bool lzp, bool wmix, u64 k, ProfileRecord r[5]) {
    TextRecords(lzp, wmix ? 0x8D860BF : 0xDC60BF, 7, wmix ? 0xA5960B6 : 0x25D60B6, r);
    CommonRecords(lzp, k, r);
  }
};

struct ModelOptions {
  u32 mem_level = 0;
  bool lzp = false;
  Profile profile = Profile::kBinary;
  int nn_level = 0;
  bool fixed_state_maps = false;
  bool wmix = false;      // dictionary blocks: wmix byte model and code state
  u64 wmix_entries = 0;   // node limit of the wmix byte model
  bool metrics = false;  // count the encoder's decisions and report them on stderr
  // About how many symbols compress will code (0: unknown); it only picks
  // the tables' page size, never a coded bit. decompress knows its count.
  u64 expected_symbols = 0;
};

template <typename Instance>
class Model final : public Compressor {
 public:
  static constexpr int N = Instance::kInputs;
  // A mixer as stored: each weight less kWeightStart (wrapping), so that
  // a mixer never used is all zero bytes and the table can start as
  // untouched zero pages; the arithmetic wraps identically either way.
  struct Mixer {
    i32 w[N];
    i32 bias;
    u32 counter;
  };
  static constexpr u32 kWeightStart = 335872 / N;

  explicit Model(const ModelOptions& o);
  ~Model() override;

  void compress(Stream* in, Stream* out, u64 max) override;
  void decompress(Stream* in, Stream* out, u64 max) override;
  u64 extra_symbols() const override { return stretch_header_symbols_; }

  // Prepares every table for a new block; compress and decompress call it.
  void Init();
  void SetProfile(int kind);

  // Memory of the tables at this memory level (network excluded).
  static u64 TableBytes(u32 mem_level);

  // Read-only views for tests.
  const u64* state_map_row(int r) const { return state_maps_[r]; }
  const ProfileRecord& no_match_profile() const { return no_match_; }
  const u8* slot_ids(bool match) const { return match ? match_ids_ : no_match_ids_; }
  const u8* reorder() const { return reorder_; }
  bool has_predictor() const { return predictor_ != nullptr; }
  const WmixByteModel* wmix_model() const { return wmix_model_.get(); }
  const ProfileRecord& profile_record(int i) const { return profiles_[i]; }
  // Mixer i with its weights as they act.
  Mixer mixer(u64 i) const {
    Mixer m = mixers_[i];
    for (i32& w : m.w) w = static_cast<i32>(static_cast<u32>(w) + kWeightStart);
    return m;
  }
  u64 mixer_count() const { return mixer_count_; }

  // The encoder's counters (kept only with the metrics option) and their
  // report, which compress writes to stderr at its end.
  const Metrics& metrics() const { return metrics_; }
  std::string MetricsReport() const;

 private:

  template <bool kDecode, typename Coder>
  u32 CodeByte(Coder& coder, u32 code);
  template <bool kDecode, typename Coder>
  u32 ByteBits(Coder& coder, u32 code, const u64* base);
  template <bool kDecode, typename Coder>
  u32 FlagBit(Coder& coder, u32 flag, const u64* base, u32 expected);
  template <bool kDecode, typename Coder>
  u32 FastByte(Coder& coder, u32 code);
  void UpdateAfterByte(u32 code);
  u32 FillSlots(const ProfileRecord& record, const u8* ids, u64* base);
  void UpdateLearnRates();
  // Hashed contexts of dictionary blocks carry the code state's salt.
  u64 SlotBase(u32 h) const { return static_cast<u32>(((h ^ salt_) & hash_mask_) + 0x2080200u); }
  u8 CodeClass() const;
  void PrepareWmix();
  void UpdateDictionary(u32 code);
  int NetworkStretch(unsigned node) const;
  int FinalMix(double* set, int p, int x_net, int bit_index_unused) const;
  static void LearnFinalMix(double* set, int a, int b, int p, int bit);
  // The learning step of the literal bits and of the flag: the error of the
  // mixer's own estimate `pm` (before the secondary estimators), scaled by
  // the mixer's rate, moves its weights only when large; then, and only
  // then, the context states of inputs `first` on (input 0 is the match
  // model's while a match runs) learn the bit.
  // The mixer's output before scaling: its bias plus the inputs times the
  // weights, each product wrapped to 32 bits (weights are kept as offsets
  // from kWeightStart so that unused mixers stay zero pages).
  [[gnu::always_inline]] static inline i64 MixerDot(const Mixer& m, const int* x) {
    i64 dot = m.bias;
    for (int i = 0; i < N; ++i) {
      dot += static_cast<i32>(static_cast<u32>(x[i]) * (static_cast<u32>(m.w[i]) + kWeightStart));
    }
    return dot;
  }
  [[gnu::always_inline]] inline void LearnMixer(Mixer& m, const int* x, int pm, u32 bit, int first,
                                                u8* const* addr, const u8* s, u64* const* cell);
  // Diagnostics of one coded bit (encoder only): its probability into the
  // dump record at `slot`, and its cost into the metrics of `path`.
  void NoteBit(int path, int slot, int p, u32 bit);
  template <typename Coder>
  void FinishEncoding(Coder& coder);
  // Fetches the mixers of the nibble whose first node is `first_node`.
  void PrefetchMixers(u32 first_node) const;
  // 0 empty bracket stack, 1 '(' on top, 2 '[' or '{', 3 anything else.
  unsigned BracketClass() const;

  // Settings.
  const ModelOptions opt_;
  int profile_kind_;

  // Generated tables (shared).
  const Tables& t_;

  // Per-block state.
  WriterState writer_;
  DictXMLModel xml_;
  u8 text_mode_ = 0;
  u8 bracket_stack_[256] = {};
  u8 extra_open_flags_[256] = {};
  u64 bracket_depth_ = 0;
  u32 bracket_gap_ = 0;
  u32 last_code_ = 0;
  u8 char_codes_[512] = {};
  u8 remember_flags_[256] = {};
  u8 remembered_code_ = 0;

  MatchModel match_;
  u64 hash_mask_ = 0;
  MemMap hash_storage_;
  u8* hash_table_ = nullptr;

  const u8* interval_map_ = nullptr;
  const u8* symbol_map_ = nullptr;
  const u8* small_interval_map_ = nullptr;
  u8 binary_interval_map_[256] = {}, binary_small_interval_map_[256] = {};
  u8 text_interval_map_[256] = {}, text_symbol_map_[256] = {}, text_small_interval_map_[256] = {};
  u64 interval_hist_mask_ = 0, symbol_hist_mask_ = 0;
  u64 interval_hist_ = 0, symbol_hist_ = 0, small_interval_hist_ = 0;

  MemMap mixer_storage_;
  Mixer* mixers_ = nullptr;
  u64 mixer_count_ = 0;
  Mixer* cur_mixers_ = nullptr;
  u64 mixer_set_mask_ = 0;
  i32 mixer_learn_rates_[259] = {};

  u64 last_bytes_ = 0;
  CyclicBuffer buffer_;

  ProfileRecord profiles_[5];
  ProfileRecord no_match_, match_profile_;
  u8 no_match_ids_[N] = {}, match_ids_[N] = {};

  std::unique_ptr<nn::Predictor> predictor_;
  double nn_mix_[32][3];
  double flag_nn_mix_[3];
  u32 byte_cost_ = 0;
  u32 nn_expected_ = 0;

  u64 state_maps_[2 * (N + 1)][256];
  u32 sm_ctx_ = 0;
  vorn::LargeArray<u32> apm1_, flag_apm_, apm2_;  // rows of 33 cells
  u64 apm1_ctx_ = 0, mixer_set_ = 0;

  u8 reorder_[256], inverse_[256];
  u32 fast_probs_[4096];
  u64 miss_run_ = 0;
  u64 size_hint_ = 0;  // symbols this call will code, 0 unknown: picks page sizes

  // Dictionary blocks: the code being read (state 0 none, 1 or 2 bytes
  // read), the last complete codes and the salt of the hashed contexts.
  std::unique_ptr<WmixByteModel> wmix_model_;
  u8 code_state_ = 0;
  u32 partial_code_ = 0, last_dict_code_ = 0, prev_dict_code_ = 0;
  u32 salt_ = 0;
  u64 stretch_header_symbols_ = 0;  // detect per block: headers coded by compress
  // Encoder diagnostics; diag_ is set while either is on.
  DumpFile dump_;
  DumpRecord record_;
  Metrics metrics_;
  bool diag_ = false;
};

}  // namespace tcm::cm
