// Definitions of the model template; included once per instantiating file.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/repeat_fill.h"
#include "codecs/tcm/cm/carry_coder.h"
#include "codecs/tcm/cm/cm_model.h"
#include "codecs/tcm/cm/cm_tables.h"
#include "codecs/tcm/detector.h"
#include "codecs/tcm/failure.h"
#include "nn/numerics.h"

namespace tcm::cm {

namespace detail {

// Blends the two cells of a 33-cell row around u (0..4095): j = u >> 7 picks the cell pair and f =
// u & 127 weights it, each cell giving its probability from its bits above 19. The nearer cell is
// returned through train for TrainSse. Example: u = 2100 gives j = 16 and f = 52, so the result is
// (row[16] * 76 + row[17] * 52) / 128, and train points at row[16] because f < 64.
inline u32 Interpolate(const u32* row, int u, u32** train) {
  const int j = u >> 7, f = u & 127;
  *train = const_cast<u32*>(row) + j + (f >> 6);
  return ((row[j] >> 19) * static_cast<u32>(128 - f) + (row[j + 1] >> 19) * static_cast<u32>(f)) >> 7;
}

// Moves the cell's probability bits toward one (bit 1) or zero (bit 0) by the gap shifted right by
// 2 + n / 32, where n is the use count in the low byte. The step starts at a quarter of the gap
// and slows to 1/512 once n reaches 224. The step's low byte is cleared so the count is only
// changed by the increment, which stops at 255.
inline void TrainSse(u32* cell, u32 bit) {
  const u32 n = *cell & 255;
  const u32 target = bit ? 0x7FFFFFFFu : 0xFFu;
  i32 d = static_cast<i32>(target - *cell) >> (2 + (n >> 5));
  d = static_cast<i32>(static_cast<u32>(d) & ~u32{255});
  *cell = *cell + static_cast<u32>(d) + (n <= 254 ? 1u : 0u);
}

// The low 16 bits of a state-map cell hold a stretched probability, read back here as a signed
// value.
inline int StretchField(u64 cell) { return static_cast<i16>(static_cast<u16>(cell)); }

// Cell layout: bits 48 and up hold the rate shift, bits 16..47 a probability where 1 << 31 means a
// certain one, and bits 0..15 a stretch looked up from the probability's top 12 bits (p >> 19).
// Example: shift 9, p = 1 << 30 and bit 1 give np = p + (1 << 30 >> 9) = p + 2^21.
inline void TrainCell(u64* cell, u32 bit, const Tables& t) {
  const u64 c = *cell;
  const i64 p = static_cast<i64>((c >> 16) & 0xFFFFFFFFu);
  const u64 shift = c >> 48;
  const i64 target = static_cast<i64>(bit) << 31;
  const i64 np = p + ((target - p) >> shift);
  *cell = (shift << 48) | (static_cast<u64>(np) << 16) |
          static_cast<u16>(t.stretch[static_cast<u64>(p) >> 19]);
}

}  // namespace detail

// Gives every map an identity order and the final mixes a weight of one on the stretched SSE
// probability, so the object is consistent before Init rebuilds it all.
template <typename I>
Model<I>::Model(const ModelOptions& o)
    : opt_(o),
      profile_kind_(o.profile == Profile::kText ? 0 : o.profile == Profile::kSimple ? 2 : 1),
      t_(GetTables()) {
  for (int i = 0; i < 256; ++i) {
    reorder_[i] = inverse_[i] = static_cast<u8>(i);
    char_codes_[i] = char_codes_[256 + i] = static_cast<u8>(i);
  }
  for (auto& set : nn_mix_) set[0] = 1.0, set[1] = 0.0, set[2] = 0.0;
  flag_nn_mix_[0] = 1.0, flag_nn_mix_[1] = 0.0, flag_nn_mix_[2] = 0.0;
  // 0x20000000 >> 18 is 2048, a probability of one half on the 12-bit scale FastByte reads.
  for (u32& p : fast_probs_) p = 0x20000000;
  std::memset(state_maps_, 0, sizeof state_maps_);
}

template <typename I>
Model<I>::~Model() = default;

// Adds up the same sizes that Init allocates: the hash table with its extra tail, 4096 << mem
// mixers, the history buffer, the match model, and the three SSE arrays, whose row counts match
// the init_sse calls.
template <typename I>
u64 Model<I>::TableBytes(u32 mem) {
  const u64 hash = (u64{2} << 20 << mem) + 0x20901FF;
  const u64 mixers = (u64{256} << (mem + 4)) * sizeof(Mixer);
  const u64 history = u64{256} << 10 << mem;
  const u64 match = (u64{1} << 20 << mem) + 64 + 256 * 162 * sizeof(i32);
  const u64 sse = (10496 + 65792 + 1536) * 33 * sizeof(u32);
  return hash + mixers + history + 8 + match + sse;
}

// Resets all state for a new block; compress and decompress call it before the first symbol, so
// encoder and decoder start out alike. The text-order maps are built first, the binary-order maps
// second, and SetProfile at the end installs the order of the starting kind.
template <typename I>
void Model<I>::Init() {
  const u32 mem = opt_.mem_level;
  predictor_.reset();
  // The network predictor is created anew for each block, and its final-mix weights go back to
  // passing the first input straight through.
  if (opt_.nn_level > 0) {
    predictor_ = std::make_unique<nn::Predictor>(nn::LevelConfig(opt_.nn_level));
    for (auto& set : nn_mix_) set[0] = 1.0, set[1] = 0.0, set[2] = 0.0;
    flag_nn_mix_[0] = 1.0, flag_nn_mix_[1] = 0.0, flag_nn_mix_[2] = 0.0;
  }
  if (opt_.wmix) {
    // The wmix model is allocated only once and reused, but it is re-initialized for every block.
    if (!wmix_model_) wmix_model_ = std::make_unique<WmixByteModel>();
    wmix_model_->Init(opt_.wmix_entries);
  }
  code_state_ = 0;
  partial_code_ = last_dict_code_ = prev_dict_code_ = 0;
  salt_ = 0;
  // profiles_ is handed to I::Records together with the lzp and wmix options; SetProfile then
  // picks entries 0 to 4 of it by kind.
  I::Records(opt_.lzp, opt_.wmix, 0, profiles_);

  // Huge pages for a table the block will touch all over, small ones when
  // it touches (about touches_per_symbol pages per symbol) only a part.
  const u64 hint = size_hint_;
  // A size hint of zero always picks huge pages. Otherwise huge pages are used once the expected
  // touches reach bytes / 2048. Example: the history buffer at mem 0 is 262144 bytes and is
  // touched once per symbol, so a hint of 128 symbols or more picks huge pages.
  auto paging = [hint](u64 bytes, u64 touches_per_symbol) {
    return hint == 0 || hint * touches_per_symbol >= bytes / 2048 ? vorn::Paging::kHuge
                                                                   : vorn::Paging::kSmall;
  };
  // Each mixer set is 256 consecutive mixers (cur_mixers_ = mixers_ + mixer_set_ * 256), so there
  // are 16 << mem sets.
  mixer_count_ = u64{256} << (mem + 4);
  mixer_storage_.resize(mixer_count_ * sizeof(Mixer), paging(mixer_count_ * sizeof(Mixer), 4));
  mixers_ = static_cast<Mixer*>(mixer_storage_.data());
  cur_mixers_ = mixers_;

  // Every row starts as the same 33 cells, copied in doubling pieces into
  // an array that is never filled element by element (a model's first
  // block in the instrumented fuzz build spent most of its time there).
  auto init_sse = [&](vorn::LargeArray<u32>& v, u64 rows) {
    // The array is allocated only on the first Init and refilled on later ones. A failed
    // allocation throws bad_alloc.
    const u64 n = 33 * rows;
    if (!v) {
      v = vorn::LargeArray<u32>(n, false);
      if (!v) throw std::bad_alloc();
    }
    std::memcpy(v.get(), t_.sse_row, sizeof t_.sse_row);
    vorn::RepeatPrefix(v.get(), n, 33);
  };
  // Row counts bound the row indices built in CodeByte and ByteBits: apm1 rows reach at most (32 +
  // 7 + 1) * 256 + 255 = 10495; flag rows start at (expected + 1) * 256 plus the match length;
  // apm2 rows reach at most (4 + 1) * 256 + 255 = 1535.
  init_sse(apm1_, 10496);
  init_sse(flag_apm_, 65792);
  init_sse(apm2_, 1536);

  apm1_ctx_ = 0;
  mixer_set_ = 0;
  // The mask covers the power-of-two part; the storage is larger by the same extra tail that
  // TableBytes counts.
  hash_mask_ = (u64{2} << 20 << mem) - 1;
  // Each symbol touches about 2 * N hash lines, one per slot and nibble.
  hash_storage_.resize((u64{2} << 20 << mem) + 0x20901FF, paging(u64{2} << 20 << mem, 2 * N));
  hash_table_ = static_cast<u8*>(hash_storage_.data());
  buffer_.Resize(u64{256} << 10 << mem, paging(u64{256} << 10 << mem, 1));
  // The match model gets a history-sized argument, but its paging is judged on the 1 MiB << mem
  // table that TableBytes charges for it.
  match_.Init(u64{256} << 10 << mem, paging(u64{1} << 20 << mem, 1));

  // Text maps, laid out in text-order codes.
  const u8* text_order = opt_.wmix ? kDictTextOrder.v : kTextOrder;
  if (opt_.wmix) wmix_model_->Pretrain(kDictTextOrder.v);
  // reorder_ maps a byte to its code and inverse_ maps back. The checks below confirm that the
  // masks indexed by code round-trip to the masks indexed by byte.
  for (int i = 0; i < 256; ++i) inverse_[i] = text_order[i];
  for (int i = 0; i < 256; ++i) reorder_[inverse_[i]] = static_cast<u8>(i);
  for (int b = 0; b < 256; ++b) {
    text_interval_map_[reorder_[b]] = kTextMask[b];
    text_small_interval_map_[reorder_[b]] = kSmallTextMask[b];
    text_symbol_map_[reorder_[b]] = kTextSymbolMask[b];
  }
  for (int b = 0; b < 256; ++b) {
    TCM_CHECK(text_interval_map_[reorder_[b]] == kTextMask[b]);
    TCM_CHECK(text_small_interval_map_[reorder_[b]] == kSmallTextMask[b]);
  }
  xml_.Reset(reorder_);
  // char_codes_ keeps this text-order mapping (byte to code in its first half, code to byte in its
  // second); SetProfile never rewrites it, so bracket tests in UpdateAfterByte always use
  // text-order codes.
  std::memcpy(char_codes_, reorder_, 256);
  std::memcpy(char_codes_ + 256, inverse_, 256);
  std::memset(extra_open_flags_, 0, sizeof extra_open_flags_);
  // Seven further byte values count as openers in the bracket stack, stored under their text-order
  // codes.
  for (u8 b : {0x2A, 0x3E, 0x24, 0x5C, 0x22, 0x48, 0x0A}) extra_open_flags_[reorder_[b]] = 1;
  bracket_depth_ = 0;
  bracket_gap_ = 0;
  last_code_ = 0;
  std::memset(remember_flags_, 0, sizeof remember_flags_);
  remembered_code_ = 0;
  writer_.Clear();

  // Binary maps, laid out in binary-order codes.
  for (int i = 0; i < 256; ++i) inverse_[i] = kBinaryOrder[i];
  for (int i = 0; i < 256; ++i) reorder_[inverse_[i]] = static_cast<u8>(i);
  for (int v = 0; v < 256; ++v) {
    // Each map value counts the thresholds that v passes, so codes are small: small is at most 7
    // (3 bits, shifted in by * 8) and large at most 15 (4 bits, shifted in by << 4). Example: v =
    // 0 gives small 7 and large 15; v = 130 gives small 3 and large 6; v = 255 gives 0 for both.
    const int small = (v == 0) + (v <= 31) + (v <= 63) + (v <= 127) + (v <= 254) + (v <= 141) +
                      (v <= 137);
    const int large = small + (v <= 139) + (v <= 127) + (v <= 136) + (v <= 96) + (v <= 99) +
                      (v <= 47) + (v <= 251) + (v <= 98);
    binary_small_interval_map_[reorder_[v]] = static_cast<u8>(small);
    binary_interval_map_[reorder_[v]] = static_cast<u8>(large);
  }

  // Rows 0..N-1 serve unmatched bytes and rows N+1..2N matched ones (sm_ctx_). Rows from 9 up
  // share initial table 9. p << 35 places the 12-bit probability at the top of the 32-bit field
  // that starts at bit 16. The rate 9 set here is replaced by UpdateLearnRates.
  for (int r = 0; r < 2 * (N + 1); ++r) {
    const u16* probs = t_.initial[std::min(r, 9)];
    for (int s = 0; s < 256; ++s) {
      const u64 p = probs[s];
      state_maps_[r][s] = (p << 35) | (u64{9} << 48) | static_cast<u16>(t_.stretch[p]);
    }
  }
  for (u32& p : fast_probs_) p = 0x20000000;
  miss_run_ = 0;
  interval_hist_ = symbol_hist_ = small_interval_hist_ = 0;
  // A detect-per-block model starts in the binary kind whatever kind the
  // previous block ended in.
  SetProfile(opt_.profile == Profile::kText ? 0 : opt_.profile == Profile::kSimple ? 2 : 1);
  last_bytes_ = 0;
}

// Switches the model between kinds 0 (text), 1 (binary) and 2 (binary maps in text order) between
// symbols. It sets the maps, mixer-set mask, learning rates, profile records, byte order and slot
// ids. Encoder and decoder call it at the same symbol positions, so their reorder_ and inverse_
// agree.
template <typename I>
void Model<I>::SetProfile(int kind) {
  const u64 n = mixer_count_;
  profile_kind_ = kind;
  interval_map_ = symbol_map_ = binary_interval_map_;
  small_interval_map_ = binary_small_interval_map_;
  interval_hist_ = 0;
  small_interval_hist_ = 0;
  // With 4096 << mem mixers this is (4 << mem) - 1, masking the interval history into the binary
  // mixer-set index.
  mixer_set_mask_ = (n >> 10) - 1;
  xml_.ResetWord();
  // Binary keeps the low 32 bits, the last eight 4-bit interval codes; text widens the mask below
  // to 49 bits.
  interval_hist_mask_ = symbol_hist_mask_ = 0xFFFFFFFF;
  // Indexed by mixer counter + 3 (counter 0..255). Binary rates run from 3100 / 3 + 60 = 1093 down
  // to 3100 / 258 + 60 = 72; text rates from 864 down to 40.
  for (int i = 3; i < 259; ++i) mixer_learn_rates_[i] = 3100 / i + 60;
  const u8* order = kBinaryOrder;
  const u8* text_order = opt_.wmix ? kDictTextOrder.v : kTextOrder;
  if (kind == 0) {
    mixer_set_mask_ = opt_.wmix ? (n >> 14) - 1 : (n >> 9) - 1;
    interval_map_ = text_interval_map_;
    symbol_map_ = text_symbol_map_;
    small_interval_map_ = text_small_interval_map_;
    interval_hist_mask_ = 0x1FFFFFFFFFFFFULL;
    for (int i = 3; i < 259; ++i) mixer_learn_rates_[i] = 2500 / i + 31;
    no_match_ = profiles_[0];
    match_profile_ = profiles_[1];
    order = text_order;
  } else if (kind == 2) {
    no_match_ = profiles_[0];
    match_profile_ = profiles_[4];
    order = text_order;
  } else {
    no_match_ = profiles_[2];
    match_profile_ = profiles_[3];
  }
  // The check stops on any byte that appears twice in an order, so reorder_ is a permutation.
  int count[256] = {};
  for (int i = 0; i < 256; ++i) {
    inverse_[i] = order[i];
    TCM_CHECK(++count[inverse_[i]] == 1);
    reorder_[inverse_[i]] = static_cast<u8>(i);
  }
  writer_.Clear();
  // Only kind 0 feeds the line writer; kind 2 uses text order but the binary maps.
  text_mode_ = kind == 0 ? 1 : 0;
  UpdateLearnRates();
}

namespace detail {

// Context ids of a record in slot order; slots past the list hold id 0.
template <int N>
void SlotIds(const ProfileRecord& r, u8* ids) {
  static constexpr u8 kBefore[] = {kContextRemembered, kContextB1, kContextConstructOrB2, kContextB3,
                                   kContextB4,         kContextB2B3, kContextB3B4,        kContextW16};
  static constexpr u8 kAfter[] = {kContextXmlMixed, kContextLineOrWord, kContextWords,     kContextIntervals,
                                  kContextSymbols,  kContextBracket,    kContextLine,      kContextQuote,
                                  kContextConstruct, kContextTag,       kContextFixed,     kContextDictCode};
  int n = 0;
  auto add = [&](u64 id) {
    // Ids whose mask bit is clear are skipped, and once N slots are filled later ids are dropped.
    if (n < N && ((r.mask >> id) & 1)) ids[n++] = static_cast<u8>(id);
  };
  add(kContextZero);
  for (u8 id : kBefore) add(id);
  // Order contexts are taken from the first order up to r.e, capped at the last order.
  for (u64 k = kContextFirstOrder; k <= kContextLastOrder && k <= r.e; ++k) add(k);
  for (u8 id : kAfter) add(id);
  for (; n < N; ++n) ids[n] = 0;
}

}  // namespace detail

// Rebuilds both slot-id lists and rewrites only the rate shift (bits 48 and up) of every cell in
// rows 0..N-1 and N+1..2N, keeping the learned probabilities and stretches. The rates come from
// each slot's context id, from the text table only while the text interval map is active.
template <typename I>
void Model<I>::UpdateLearnRates() {
  detail::SlotIds<N>(no_match_, no_match_ids_);
  detail::SlotIds<N>(match_profile_, match_ids_);
  const u8* rates = interval_map_ == text_interval_map_ ? kTextLearnRates : kBinaryLearnRates;
  const u64 keep = (u64{1} << 48) - 1;
  for (int i = 0; i < N; ++i) {
    for (int s = 0; s < 256; ++s) {
      state_maps_[i][s] = (state_maps_[i][s] & keep) | (u64{rates[no_match_ids_[i]]} << 48);
      state_maps_[N + 1 + i][s] =
          (state_maps_[N + 1 + i][s] & keep) | (u64{rates[match_ids_[i]]} << 48);
    }
  }
}

// Computes each slot's base offset into the hash table for the coming byte. ByteBits and FlagBit
// XOR in a bit context within the slot's region. Returns the hash of the highest order built, or
// the two-byte hash when r.e is below the first order; CodeByte stores it as the match model's
// hash.
template <typename I>
u32 Model<I>::FillSlots(const ProfileRecord& r, const u8* ids, u64* base) {
  const u64 b1 = last_bytes_ & 0xFF, b2 = (last_bytes_ >> 8) & 0xFF;
  const u64 b3 = (last_bytes_ >> 16) & 0xFF, b4 = (last_bytes_ >> 24) & 0xFF;
  const u64 w16 = last_bytes_ & 0xFFFF;
  u32 order_hash[kContextLastOrder + 1] = {};
  order_hash[2] = HashS(w16);
  u32 last_hash = order_hash[2];
  const u64 pos = buffer_.pos();
  // Each order chains one older history byte onto the previous order's hash, starting from the
  // two-byte hash at index 2.
  for (u64 k = kContextFirstOrder; k <= r.e && k <= kContextLastOrder; ++k) {
    order_hash[k] = HashG(order_hash[k - 1], buffer_[pos - k]);
    last_hash = order_hash[k];
  }
  for (int i = 0; i < N; ++i) {
    const u32 id = ids[i];
    u64 v = 0;
    switch (id) {
      case kContextZero: v = 0; break;
      // Direct regions of 512 bytes lie back to back without overlap: b1 takes regions 1..256, w16
      // regions 0x101..0x10100, then b2, b3 and b4 take 256 each, up to region 0x10400.
      case kContextB1: v = (b1 + 1) * 512; break;
      case kContextW16: v = (w16 + 0x101) * 512; break;
      case kContextBracket: {
        u64 x = last_code_ * u64{256};
        if (bracket_depth_ != 0) x |= bracket_stack_[bracket_depth_ - 1];
        // Combines the last code, the innermost open bracket and whether any byte came since the
        // last bracket change.
        x = (x * 2) | (bracket_gap_ != 0 ? 1 : 0);
        v = SlotBase(HashP(static_cast<u32>(x + 0x2c0de50b), 0x20019412));
        break;
      }
      case kContextConstructOrB2:
        v = text_mode_ ? SlotBase(HashM(writer_.ConstructHash(), 0x510e527f)) : (b2 + 0x10101) * 512;
        break;
      case kContextB3: v = (b3 + 0x10201) * 512; break;
      case kContextB4: v = (b4 + 0x10301) * 512; break;
      case kContextB2B3: v = SlotBase(HashG(HashG(0x37220b98, b2), b3)); break;
      case kContextB3B4: v = SlotBase(HashG(HashG(0x651a833e, b3), b4)); break;
      case kContextXmlMixed: v = SlotBase(xml_.MixedHash() + 0x5f48a78u); break;
      case kContextLineOrWord:
        v = text_mode_ ? SlotBase(HashM(writer_.LineKey(), 0x3c6ef372))
                       : SlotBase(xml_.last_word_ + 0x1b578u);
        break;
      case kContextWords: {
        const u64 m = (xml_.word_hash_ * 15) ^ (xml_.word_hash2_ * 41);
        v = SlotBase((static_cast<u32>(m ^ (m >> 4)) ^ xml_.last_word_) + 0x4dfe19u);
        break;
      }
      case kContextIntervals: v = SlotBase(HashP(interval_hist_ & interval_hist_mask_, 0x23c4d5e7)); break;
      case kContextSymbols:
        v = SlotBase(HashP(symbol_hist_ & symbol_hist_mask_, static_cast<u64>(-0x5e1c60e1LL)));
        break;
      case kContextRemembered: v = SlotBase(remembered_code_ * 0x1163fu + 0x756a928u); break;
      case kContextDictCode: {
        const u32 c = last_dict_code_;
        // Keeps the top byte of the last dictionary code and its width class (4, 8 or 12).
        // code_state_ (0..2) fills the low bits below the class.
        const u64 q = c <= 0xFF ? c : c <= 0xFFFF ? c >> 8 : c >> 16;
        const u64 k = c <= 0xFF ? 4 : c <= 0xFFFF ? 8 : 12;
        v = SlotBase(HashG(0x4f1bbcdc, (q << 10) | k | code_state_));
        break;
      }
      case kContextFixed: v = SlotBase(0x71e2a9c3); break;
      case kContextLine: v = SlotBase(HashM(writer_.LineKey(), 0x3c6ef372)); break;
      case kContextQuote: {
        const u64 x = (u64{writer_.quote_} << 16) | (u64{writer_.prev_} << 8) | writer_.last_ |
                      (std::min<u64>(writer_.word_count_, 7) << 17);
        v = SlotBase(HashM(x, 0xa54ff53a));
        break;
      }
      case kContextConstruct: v = SlotBase(HashM(writer_.ConstructHash(), 0x510e527f)); break;
      case kContextTag: {
        const u64 t = writer_.tag_depth_ > 0 ? u64{writer_.tag_stack_[writer_.tag_depth_ - 1]} << 20 : 0;
        const u64 x = t ^ (u64{writer_.in_tag_} << 16) ^ (u64{writer_.prev_} << 8) ^ writer_.last_;
        v = SlotBase(HashM(x, 0x9b05688c));
        break;
      }
      default: v = SlotBase(order_hash[id]); break;  // kContextFirstOrder .. kContextLastOrder
    }
    base[i] = v;
  }
  // The first nibble's states of every slot lie in one line: fetch them all
  // now so that their misses overlap.
  for (int i = 0; i < N; ++i) __builtin_prefetch(hash_table_ + base[i]);
  return last_hash;
}

template <typename I>
int Model<I>::NetworkStretch(unsigned node) const {
  const float t = predictor_->NodeLogit(node);
  int q;
  if (t <= -88.0f) {
    q = 1;
  } else {
    const float p = nn::Sigmoid(t);
    q = static_cast<int>(p * 4096.0f + 0.5f);
    q = std::clamp(q, 1, 4095);
  }
  return t_.stretch[q];
}

template <typename I>
int Model<I>::FinalMix(double* set, int p, int x_net, int) const {
  const int a = std::clamp<int>(t_.stretch[p], -2048, 2047);
  const int b = std::clamp(x_net, -2048, 2047);
  const double z0 = a * (1.0 / 256), z1 = b * (1.0 / 256);
  double s = set[0] * z0;
  s = s + z1 * set[1];
  s = s + set[2];
  s = s * 256.0;
  s = s + 0.5;
  const int si = static_cast<int>(std::clamp(std::floor(s), -2048.0, 2047.0));
  return std::clamp(Squash(si), 1, 4095);
}

template <typename I>
void Model<I>::LearnFinalMix(double* set, int a, int b, int p, int bit) {
  const double z0 = a * (1.0 / 256), z1 = b * (1.0 / 256);
  const double g = (bit - p / 4096.0) * 0.0003;
  set[2] += g;
  set[0] += z0 * g;
  set[1] += z1 * g;
}

template <typename I>
void Model<I>::LearnMixer(Mixer& m, const int* x, int pm, u32 bit, int first, u8* const* addr,
                          const u8* s, u64* const* cell) {
  // err is on the 12-bit scale; e scales it by the counter's rate. When |e| is 600 or less nothing
  // changes: not the weights, the counter, the cells nor the slot states. Example: at counter 255
  // in binary the rate is 72, so an error must be at least 9 to count.
  const i64 err = (static_cast<i64>(bit) << 12) - pm;
  const i64 e = err * mixer_learn_rates_[m.counter + 3];
  if (e < -600 || e > 600) {
    for (int i = 0; i < N; ++i) {
      m.w[i] = static_cast<i32>(static_cast<u32>(m.w[i]) +
                                static_cast<u32>((static_cast<i64>(x[i]) * e) >> 16));
    }
    m.bias = static_cast<i32>(static_cast<u32>(m.bias) + static_cast<u32>(2 * e));
    if (m.counter <= 254) ++m.counter;
    // Slot 0 is skipped when first is 1, because its input then came from the match model and no
    // state or cell was read for it.
    for (int i = first; i < N; ++i) {
      if (!opt_.fixed_state_maps) detail::TrainCell(cell[i], bit, t_);
      *addr[i] = t_.state_trans[s[i]][bit];
    }
  }
}

template <typename I>
template <bool kDecode, typename Coder>
u32 Model<I>::ByteBits(Coder& coder, u32 code, const u64* base) {
  u32 ctx = 0, node = 1, result = 0;
  const bool net = predictor_ != nullptr;
  for (int k = 0; k < 8; ++k) {
    // Read on every bit: a mismatch below clears len_, so the rest of the byte runs without match
    // input.
    const u64 L = match_.len_;
    u8* addr[N];
    u8 s[N];
    u64* cell[N];
    int x[N];
    for (int i = 0; i < N; ++i) {
      addr[i] = hash_table_ + (base[i] ^ ctx);
      s[i] = *addr[i];
      cell[i] = &state_maps_[sm_ctx_ + i][s[i]];
      x[i] = detail::StretchField(*cell[i]);
    }
    // expected_bits_ starts as expected << 24, so bit 31 holds the expected byte's current bit; it
    // is shifted left after each coded bit.
    const u32 e_bit = match_.expected_bits_ >> 31;
    if (L != 0) x[0] = t_.stretch[static_cast<u32>(match_.cur_[e_bit] >> 18)];
    if (net) x[N - 1] = NetworkStretch(node);
    if constexpr (I::kWmixInput >= 0) {
      if (opt_.wmix) x[I::kWmixInput] = t_.stretch[wmix_model_->Probability()];
    }
    Mixer& m = cur_mixers_[ctx];
    i32 y = static_cast<i32>(MixerDot(m, x) >> 17);
    // Under wmix the mixer output is scaled to 69 percent.
    if (opt_.wmix) y = static_cast<i32>(static_cast<u32>(y) * 69u) / 100;
    const int pm = t_.squash[y & 0x7FFF];
    // u maps the clamped stretch onto 0..4095 for Interpolate.
    const int u = std::clamp(y, -2048, 2047) + 2048;
    // The apm2 row group is 0 without a match, 2 for lengths 1..7 and 4 for longer ones; words
    // longer than nine add 1.
    const u64 g = L == 0 ? 0 : L <= 7 ? 2 : 4;
    const u64 w = xml_.word_len_ > 9 ? 1 : 0;
    u32 *c1, *c2;
    const u32 p1 = detail::Interpolate(apm1_.get() + (apm1_ctx_ + (ctx & 255)) * 33, u, &c1);
    const u32 p2 = detail::Interpolate(apm2_.get() + ((g + w) * 256 + (ctx & 255)) * 33, u, &c2);
    // Ensures p is at least 1: a sum of 0 or 1 halves to 0 and gets 1 added.
    int p = static_cast<int>((p1 + p2) >> 1) + (p1 + p2 <= 1 ? 1 : 0);
    int a = 0, b = 0;
    double* set = nullptr;
    if (net) {
      b = std::clamp(x[N - 1], -2048, 2047);
      // Buckets |b| as 0..255, 256..639, 640..1279 and above, so each of the 8 bit positions has
      // four weight sets. Example: b = -700 at k = 5 uses set 22.
      const int gb = std::abs(b) <= 255 ? 0 : std::abs(b) <= 639 ? 1 : std::abs(b) <= 1279 ? 2 : 3;
      set = nn_mix_[k * 4 + gb];
      a = std::clamp<int>(t_.stretch[p], -2048, 2047);
      p = FinalMix(set, p, x[N - 1], 0);
    }
    // The encoder codes the byte's own bit; the decoder discards it and takes the decoded bit.
    u32 bit = (code >> (7 - k)) & 1;
    if constexpr (kDecode) {
      bit = coder.Code(0, static_cast<u32>(p));
    } else {
      coder.Code(bit, static_cast<u32>(p));
      if (diag_) NoteBit(Metrics::kLiteralPath, DumpRecord::kFirstBitSlot + 2 * k, p, bit);
    }
    if (net) {
      // The byte's total cost is handed to predictor_->End in CodeByte.
      byte_cost_ += static_cast<u32>(nn::Cost256(bit ? p : 4096 - p));
      LearnFinalMix(set, a, b, p, static_cast<int>(bit));
    }
    LearnMixer(m, x, pm, bit, L != 0 ? 1 : 0, addr, s, cell);
    detail::TrainSse(c1, bit);
    detail::TrainSse(c2, bit);
    if (L != 0) {
      i32& mp = match_.cur_[e_bit];
      // The match probability for this expected bit value moves 1/128 of the way toward the coded
      // bit (1 << 30 is a certain one).
      mp += ((static_cast<i32>(bit) << 30) - mp) >> 7;
      match_.expected_bits_ <<= 1;
      if (bit != e_bit) match_.len_ = 0;
    }
    // ctx moves to the next bit context; node is the 1..255 tree position that NetworkStretch asks
    // the network about.
    ctx = t_.bit_ctx_next[ctx][bit];
    node = 2 * node + bit;
    if (opt_.wmix) wmix_model_->Advance(bit);
    result = (result << 1) | bit;
    if (k == 3) {
      // The high nibble is known: the low nibble's states and the match
      // table bucket of the next byte's hash (which only its low nibble
      // still changes) are in lines of their own.
      for (int i = 0; i < N; ++i) __builtin_prefetch(hash_table_ + (base[i] ^ ctx));
      match_.Prefetch(match_.hash_ ^ (result << 4));
      PrefetchMixers(ctx);
    }
  }
  return result;
}

template <typename I>
template <bool kDecode, typename Coder>
u32 Model<I>::FlagBit(Coder& coder, u32 flag, const u64* base, u32 expected) {
  const u64 L = match_.len_;
  const bool net = predictor_ != nullptr;
  // Because expected is a byte value, expected ^ 0x100 equals expected + 256, giving each expected
  // byte its own flag offset inside every slot's region.
  const u64 ctx_add = expected ^ 0x100;
  u8* addr[N];
  u8 s[N];
  u64* cell[N];
  int x[N];
  for (int i = 1; i < N; ++i) {
    addr[i] = hash_table_ + (base[i] ^ ctx_add);
    s[i] = *addr[i];
    cell[i] = &state_maps_[sm_ctx_ + i][s[i]];
    x[i] = detail::StretchField(*cell[i]);
  }
  x[0] = t_.stretch[static_cast<u32>(match_.cur_[1] >> 18)];
  if (net) x[N - 1] = t_.stretch[predictor_->PExpected(nn_expected_)];
  Mixer& m = cur_mixers_[0];
  const i32 y = static_cast<i32>(MixerDot(m, x) >> 17);
  const int pm = t_.squash[y & 0x7FFF];
  const int u = std::clamp(y, -2048, 2047) + 2048;
  u32* c;
  int p = static_cast<int>(detail::Interpolate(flag_apm_.get() + (L + apm1_ctx_) * 33, u, &c));
  // An interpolated 0 would be uncodable, so it becomes 1.
  if (p == 0) p = 1;
  int a = 0, b = 0;
  if (net) {
    a = std::clamp<int>(t_.stretch[p], -2048, 2047);
    b = std::clamp(x[N - 1], -2048, 2047);
    p = FinalMix(flag_nn_mix_, p, x[N - 1], 0);
  }
  u32 bit = flag & 1;
  if constexpr (kDecode) {
    bit = coder.Code(0, static_cast<u32>(p));
  } else {
    coder.Code(bit, static_cast<u32>(p));
    if (diag_) NoteBit(Metrics::kFlagPath, DumpRecord::kFlagSlot, p, bit);
  }
  if (net) {
    byte_cost_ += static_cast<u32>(nn::Cost256(bit ? p : 4096 - p));
    LearnFinalMix(flag_nn_mix_, a, b, p, static_cast<int>(bit));
  }
  LearnMixer(m, x, pm, bit, 1, addr, s, cell);
  detail::TrainSse(c, bit);
  return bit;
}

template <typename I>
template <bool kDecode, typename Coder>
u32 Model<I>::FastByte(Coder& coder, u32 code) {
  u64 h = HashS(last_bytes_ & 0xFFFF);
  const u64 pos = buffer_.pos();
  // The order hashes are still advanced so that the match model keeps finding matches after the
  // fast path.
  for (u64 k = 3; k <= no_match_.d && k <= 12; ++k) h = HashG(h, buffer_[pos - k]);
  match_.hash_ = static_cast<u32>(h);
  u64 base[3] = {0, ((last_bytes_ & 0xFF) + 1) * 512, ((last_bytes_ & 0xFFFF) + 0x101) * 512};
  u32 result = 0;
  for (int half = 0; half < 2; ++half) {
    u32 node = 1;
    for (int k = 0; k < 4; ++k) {
      u8* st[3];
      u32 q[3];
      for (int i = 0; i < 3; ++i) {
        st[i] = hash_table_ + base[i] + node;
        q[i] = static_cast<u32>(t_.initial_stretch[*st[i]] + 2048) >> 8;
      }
      u32& cell = fast_probs_[(q[2] << 8) | (q[1] << 4) | q[0]];
      u32 p = cell >> 18;
      if (p == 0) p = 1;
      if (p == 4096) p = 4095;
      u32 bit = (code >> (7 - 4 * half - k)) & 1;
      if constexpr (kDecode) {
        bit = coder.Code(0, p);
      } else {
        coder.Code(bit, p);
        if (diag_) {
          NoteBit(Metrics::kFastPath, DumpRecord::kFirstBitSlot + 2 * (4 * half + k), static_cast<int>(p), bit);
        }
      }
      const i32 c = static_cast<i32>(cell);
      cell = static_cast<u32>(c + (((static_cast<i32>(bit) << 30) - c) >> 10));
      for (int i = 0; i < 3; ++i) *st[i] = t_.state_trans[*st[i]][bit];
      node = 2 * node + bit;
      result = (result << 1) | bit;
    }
    // After the high nibble h, the bases move by (h + 1) * 15, so the low nibble's nodes 1..15
    // land at 15h + 16..15h + 30. Together with the high nibble's 1..15, offsets 1..255 are each
    // used once. Example: h = 6 moves the bases by 105.
    const u64 step = ((result & 15) + 1) * 15;
    if (half == 0) {
      for (u64& b : base) b += step;
    }
  }
  return result;
}

template <typename I>
template <bool kDecode, typename Coder>
u32 Model<I>::CodeByte(Coder& coder, u32 code) {
  u64 L = 0;
  u32 expected = 0;
  if (no_match_.d != 0) {  // the match model is on
    match_.Update(buffer_);
    L = match_.len_;
    if (L != 0) {
      miss_run_ = 0;
      match_.SelectRow(xml_.word_len_, interval_hist_);
      // The expected byte is the one that followed the matched position in the history.
      expected = buffer_[match_.match_pos_ + 1];
      match_.expected_bits_ = expected << 24;
    }
  } else {
    match_.len_ = 0;
  }
  if (predictor_) {
    predictor_->Begin(static_cast<u32>(last_bytes_), expected, static_cast<u32>(L), BracketClass(),
                      LineBucket(writer_.line_len_),
                      static_cast<unsigned>(std::min<u64>(xml_.word_len_, 255)));
    nn_expected_ = expected;
    byte_cost_ = 0;
  }
  u8 path = DumpRecord::kLiteral;
  if constexpr (!kDecode) {
    if (dump_.IsOpen()) {
      record_ = DumpRecord{};
      record_.bytes[2] = static_cast<u8>(expected);
      record_.bytes[3] = static_cast<u8>(std::min<u64>(L, 255));
      record_.bytes[4] = static_cast<u8>(LineBucket(writer_.line_len_) * 4 + BracketClass());
      record_.bytes[5] = static_cast<u8>(std::min<u64>(xml_.word_len_, 255));
    }
  }
  bool done = false;
  if (L == 0) {
    ++miss_run_;
    if (miss_run_ >= no_match_.b) {  // a no-match run this long: the fast path
      if constexpr (!kDecode) {
        if (opt_.metrics) ++metrics_.fast_bytes;
      }
      path = DumpRecord::kFast;
      code = FastByte<kDecode>(coder, code);
      done = true;
    }
  }
  if (!done) {
    u64 base[N];
    const ProfileRecord& record = L == 0 ? no_match_ : match_profile_;
    // Selects the rows of state maps built for this record's slot ids.
    sm_ctx_ = L == 0 ? 0 : N + 1;
    if (opt_.wmix) {
      salt_ = (code_state_ + 1u) * 0x9E3779B9u;
      if (code_state_ != 0) salt_ ^= partial_code_ * 0x85EBCA6Bu;
    }
    match_.hash_ = FillSlots(record, L == 0 ? no_match_ids_ : match_ids_, base);
    apm1_ctx_ = 0;
    if (interval_map_ == binary_interval_map_) {
      // Binary set: the masked interval history doubled, with the low bit telling whether a match
      // is active. Example: mask 3 and a last interval code of 6 give set 4, or 5 with a match.
      mixer_set_ = ((mixer_set_mask_ & interval_hist_) * 2) | (L != 0 ? 1 : 0);
    } else if (opt_.wmix) {
      const u64 w = xml_.word_len_ > 5 ? 3 : xml_.word_len_ == 5 ? 2 : xml_.word_len_ != 0 ? 1 : 0;
      // The wmix set packs masked small-interval history, the dictionary-code state (0..2) and a
      // word-length bucket of two bits.
      mixer_set_ = ((((mixer_set_mask_ & small_interval_hist_) << 2) | code_state_) << 2) | w;
    } else {
      mixer_set_ = ((mixer_set_mask_ & small_interval_hist_) * 2) |
                   ((L != 0 || xml_.word_len_ > 6) ? 1 : 0);
    }
    cur_mixers_ = mixers_ + mixer_set_ * 256;
    PrefetchMixers(0);
    bool hit = false;
    if constexpr (!kDecode) {
      if (opt_.metrics && L != 0) {
        ++metrics_.candidates;
        if (code == expected) ++metrics_.correct;
      }
    }
    if (L != 0 && L >= no_match_.a) {  // a match this long: the expected-byte flag
      // In FlagBit this selects flag-APM rows from (expected + 1) * 256 upward, clear of row block
      // 0.
      apm1_ctx_ = (u64{expected} + 1) * 256;
      hit = FlagBit<kDecode>(coder, code == expected ? 1 : 0, base, expected) != 0;
      // In decoding code is 0 up to here, so a hit supplies the byte.
      if (hit) code = expected;
      path = hit ? DumpRecord::kFlagHit : DumpRecord::kFlagMiss;
      if constexpr (!kDecode) {
        if (opt_.metrics) ++(hit ? metrics_.flag_hits : metrics_.flag_misses);
      }
    }
    if (!hit) {
      const u32 last = static_cast<u32>(last_bytes_ & 0xFF);
      // The previous code picks one of five classes, 0 to 32 in steps of 8, plus the low three
      // bits of the word length. Example: class 16 and word length 3 give (16 + 3 + 1) * 256 =
      // 5120.
      const u64 c = (last >= 'a' && last <= 'z') ? 0
                    : (last >= 'A' && last <= 'Z') ? 8
                    : (last >= '0' && last <= '9') ? 16
                    : (last == '\n' || last == ' ') ? 24 : 32;
      apm1_ctx_ = (c + (xml_.word_len_ & 7) + 1) * 256;
      if (opt_.wmix) PrepareWmix();
      if constexpr (!kDecode) {
        if (opt_.metrics) ++metrics_.full_bytes;
      }
      code = ByteBits<kDecode>(coder, code, base);
    }
  }
  if constexpr (!kDecode) {
    if (dump_.IsOpen()) {
      record_.bytes[0] = static_cast<u8>(code);
      record_.bytes[1] = path;
      dump_.Write(record_);
    }
  }
  if (predictor_) predictor_->End(code, byte_cost_);
  UpdateAfterByte(code);
  return code;
}

template <typename I>
void Model<I>::UpdateAfterByte(u32 code) {
  // x is the byte's code, not the raw byte. The history buffer, xml state and bit histories all
  // store codes, and the buffer must hold x before the next FillSlots reads it.
  const u8 x = static_cast<u8>(code);
  xml_.Update(x);
  buffer_.Push(x);
  interval_hist_ = (interval_hist_ << 4) | interval_map_[x];
  symbol_hist_ = (symbol_hist_ << 4) | symbol_map_[x];
  small_interval_hist_ = small_interval_hist_ * 8 + small_interval_map_[x];
  last_bytes_ = (last_bytes_ << 8) | x;
  const u8* cc = char_codes_;
  if (x == cc[u8{'['}] || x == cc[u8{'('}] || x == cc[u8{'{'}] || x == cc[u8{'<'}] || extra_open_flags_[x]) {
    // The stack holds 256 entries; a 257th opener empties it and starts again from the bottom.
    if (bracket_depth_ == 256) bracket_depth_ = 0;
    bracket_stack_[bracket_depth_++] = x;
    bracket_gap_ = 0;
  } else if (x == cc[u8{']'}] || x == cc[u8{')'}] || x == cc[u8{'}'}] || x == cc[u8{'>'}]) {
    bracket_gap_ = 0;
    u8 top = 0;
    if (bracket_depth_ != 0) top = bracket_stack_[--bracket_depth_];
    const u8 opener = x == cc[u8{']'}] ? cc[u8{'['}] : x == cc[u8{')'}] ? cc[u8{'('}] : x == cc[u8{'}'}] ? cc[u8{'{'}] : cc[u8{'<'}];
    // A closer that does not pair with the innermost opener clears the whole stack.
    if (top != opener) bracket_depth_ = 0;
  } else {
    ++bracket_gap_;
  }
  last_code_ = x;
  // Only the line writer is fed raw bytes, and only in text mode.
  if (text_mode_) writer_.Update(inverse_[x]);
  if (remember_flags_[x]) remembered_code_ = x;
  if (opt_.wmix) UpdateDictionary(x);
}

template <typename I>
u8 Model<I>::CodeClass() const {
  const u32 v = last_dict_code_;
  return v == 0 ? 0 : v <= 0xFF ? 4 : v <= 0xFFFF ? 8 : 12;
}

// The side context of the wmix byte model: the last dictionary code and
// the two innermost open XML elements.
template <typename I>
void Model<I>::PrepareWmix() {
  const u32 v = last_dict_code_;
  const u64 u = v <= 0xFF ? v : v <= 0xFFFF ? v >> 8 : v >> 16;
  u32 x = HashG(0, (u << 10) | CodeClass() | code_state_);
  const u32 n = xml_.tag_count_;
  if (n != 0) {
    u32 t = 3 * xml_.word_tags_[(n - 1) & 255];
    if (n >= 2) t ^= 0x27D4EB2Du * xml_.word_tags_[(n - 2) & 255];
    // Folds a few bits of the two innermost element tags into the low five bits kept as the
    // selector.
    x ^= ((t >> 31) << 3) ^ ((t >> 8) & 1) ^ ((t >> 3) & 2) ^ ((t << 2) & 0x10);
  }
  wmix_model_->selector_ = x & 31;
  wmix_model_->Prepare(static_cast<u8>(code_state_ | CodeClass()));
}

// Counts the byte in the wmix byte model, then follows the dictionary
// codes in the byte stream: 0x80..0xCF is a one-byte code, 0xD0..0xFF
// starts a code of two or three bytes.
template <typename I>
void Model<I>::UpdateDictionary(u32 code) {
  wmix_model_->Update(static_cast<u8>(code), static_cast<u8>(code_state_ | CodeClass()));
  // The dictionary state machine works on raw bytes. code_state_ is 1 after a lead byte and 2
  // after the second byte of a three-byte code.
  const u32 b = inverse_[code];
  if (code_state_ != 0) {
    // Example: lead 0xE0 then 0x41 completes code 0xE041; lead 0xE0 then 0xD5 moves to state 2,
    // and the next byte completes a three-byte code.
    const bool complete = partial_code_ > 0xFF || b <= 0xCF;
    partial_code_ = (partial_code_ << 8) | b;
    if (complete) {
      prev_dict_code_ = last_dict_code_;
      last_dict_code_ = partial_code_;
      code_state_ = 0;
      partial_code_ = 0;
    } else {
      code_state_ = 2;
    }
  } else if (b >= 0x80) {
    if (b > 0xCF) {
      partial_code_ = b;
      code_state_ = 1;
    } else {
      prev_dict_code_ = last_dict_code_;
      last_dict_code_ = b;
      partial_code_ = 0;
    }
  }
}

template <typename I>
void Model<I>::compress(Stream* in, Stream* out, u64 max) {
  if (opt_.metrics) metrics_ = Metrics{};
  // An unlimited max falls back on the expected symbol count, which only chooses page sizes in
  // Init.
  size_hint_ = max != ~u64{0} ? max : opt_.expected_symbols;
  Init();
  stretch_header_symbols_ = 0;
  dump_.OpenFromEnvironment();
  diag_ = dump_.IsOpen() || opt_.metrics;
  Encoder coder(out);
  if (opt_.profile != Profile::kDetect) {
    BufferedStreamReader<4096> reader(in);
    while (max != 0) {
      const int c = reader.get();
      if (c < 0) break;
      if (opt_.metrics) ++metrics_.bytes_in;
      CodeByte<false>(coder, reorder_[c]);
      --max;
    }
    FinishEncoding(coder);
    return;
  }
  // Detect per block: every stretch the detector finds is preceded by its
  // header, coded under the binary kind; its bytes are coded under the kind
  // of its profile. `max` counts header bytes too.
  Detector detector(in);
  StretchHeader header;
  u32 header_pos = 0;
  Detector::DetectedBlock current{Profile::kBinary, 0}, next;
  while (max != 0) {
    int c;
    int kind = 1;
    if (current.length > 0) {
      --current.length;
      c = detector.Get();
      TCM_CHECK(c >= 0);  // the detector's stretches never pass the input's end
      kind = KindOfStretch(static_cast<int>(current.profile));
    } else if (header_pos < header.size) {
      c = header.bytes[header_pos++];
      // A stretch of length 0 leaves current.length at 0, so the next loop detects another block.
      if (header_pos == header.size) current = next;  // the announced stretch follows
      ++stretch_header_symbols_;
    } else if (current.profile == Profile::kEnd) {
      break;
    } else {
      next = detector.detectBlock();
      header = MakeStretchHeader(next);
      c = header.bytes[0];
      header_pos = 1;
      ++stretch_header_symbols_;
    }
    // Switching happens before CodeByte so reorder_ below already holds the new kind's order.
    if (kind != profile_kind_) SetProfile(kind);
    if (opt_.metrics) ++metrics_.bytes_in;
    CodeByte<false>(coder, reorder_[c]);
    --max;
  }
  FinishEncoding(coder);
}

template <typename I>
template <typename Coder>
void Model<I>::FinishEncoding(Coder& coder) {
  // Flushes the coder's pending state; the dump and metrics are closed, and diag_ is cleared so
  // later bits are not noted.
  coder.Finish();
  dump_.Close();
  diag_ = false;
  if (opt_.metrics) std::fputs(MetricsReport().c_str(), stderr);
}

template <typename I>
void Model<I>::PrefetchMixers(u32 first_node) const {
  // The 15 mixers of one nibble's nodes, which lie side by side.
  const char* from = reinterpret_cast<const char*>(cur_mixers_ + first_node);
  // Fetches one 64-byte line at a time across the 15 mixers.
  for (u64 at = 0; at < 15 * sizeof(Mixer); at += 64) __builtin_prefetch(from + at);
}

template <typename I>
void Model<I>::NoteBit(int path, int slot, int p, u32 bit) {
  if (dump_.IsOpen()) record_.SetProbability(slot, p);
  if (opt_.metrics) metrics_.CountBit(path, p, bit);
}

template <typename I>
unsigned Model<I>::BracketClass() const {
  if (bracket_depth_ == 0) return 0;
  const u8 top = bracket_stack_[bracket_depth_ - 1];
  return top == char_codes_[u8{'('}] ? 1 : (top == char_codes_[u8{'['}] || top == char_codes_[u8{'{'}]) ? 2 : 3;
}

template <typename I>
std::string Model<I>::MetricsReport() const {
  const u64 mem = opt_.mem_level;
  // Reports the same hash-table and mixer byte counts that Init allocates.
  return cm::MetricsReport(metrics_, (u64{2} << 20 << mem) + 0x20901FF, mixer_count_ * sizeof(Mixer));
}

template <typename I>
void Model<I>::decompress(Stream* in, Stream* out, u64 max) {
  size_hint_ = max;
  Init();
  {
    BufferedStreamWriter<4096> writer(out);
    Decoder coder(in);
    if (opt_.profile != Profile::kDetect) {
      for (; max != 0; --max) {
        const u32 code = CodeByte<true>(coder, 0);
        writer.put(inverse_[code]);
      }
    } else {
      // Stretch headers are symbols too (they count against `max`) but are
      // not written; the end-of-input stretch ends the block.
      StretchHeaderReader header;
      int profile = 1;
      u64 remaining = 0;
      // remaining counts the stretch bytes still to write. Header bytes are decoded in the binary
      // kind, as the encoder coded them. Decoding ends on the end profile or when max runs out.
      for (; max != 0 && profile != static_cast<int>(Profile::kEnd); --max) {
        const int kind = remaining == 0 ? 1 : KindOfStretch(profile);
        if (kind != profile_kind_) SetProfile(kind);
        const u8 b = inverse_[CodeByte<true>(coder, 0)];
        if (remaining != 0) {
          --remaining;
          writer.put(b);
        } else if (header.Add(b)) {
          profile = header.profile();
          remaining = header.length();
        }
      }
    }
    writer.flush();
    const u64 unused = coder.Unused();
    // The decoder may have read past the block; those bytes are given back by seeking the input so
    // the next reader starts right after this block.
    if (unused != 0) in->seek(in->tell() - unused);
  }
}

}  // namespace tcm::cm
