// The CM coder's model, shared by the encoding and the decoding loop.
//
// Model<K> predicts each bit of a block from K context kinds (K = 1..8),
// the match model's expected bit and a bias, mixed by a logistic mixer
// whose weight row is chosen by a byte-level selector, the match length
// class and the partial byte. Both loops drive it through the same calls in
// the same order:
//   per byte: [TryFlag] PrepareByte, 8 x (Predict, code, Update), EndByte
// so every probability is computed bit for bit alike on both sides. All
// arithmetic is integer; values that wrap are unsigned.
//
// Context tables hold 32-byte nibble buckets: a check word and 15 node
// counters (12-bit probability << 4 | 4-bit hit count). A byte's two
// buckets of a hashed context lie in one aligned group of 32 buckets.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "base/repeat_fill.h"
#include "codecs/qelbin/cm_config.h"
#include "codecs/qelbin/qel_support.h"

namespace qelbin {

// The x86 opcode table: 256 one-byte opcodes, then 256 after 0F.
extern const std::array<u8, 512> g_x86;

// Follows x86 instructions byte by byte: prefixes, opcode maps, ModRM, SIB,
// displacement and immediate bytes.
struct X86Tracker {
  u8 phase = 0;  // 0 opcode/prefix, 1 after 0F, 2 after 0F 38/3A, 3 ModRM,
                 // 4 SIB, 5 displacement, 6 immediate
  u8 count = 0;
  u8 opcode = 0;
  u8 map = 0;
  u8 modrm = 0;
  u8 rex = 0;
  u8 opsize = 0;
  u8 imm_size = 0;
  u8 mod = 0;
  u16 last_op = 0;
  u16 prev_op = 0;
  u8 x64 = 0;

  void update(u8 b);
  void begin_op(u8 op, int m);

 private:
  void Displacement(u8 b);
  void AfterOperand();
  void EndInstruction();
};

// The mixer's two vector steps over W = 8 or 16 lanes of 16-bit inputs
// and weights: the dot product as a 32-bit sum, and the weight update
// w = saturate16(w + ((((x * e) >> 16) + 1) >> 1)).
template <int W>
inline i32 Dot(const i16* x, const i16* w) {
  if constexpr (W == 8) {
    __m128i p = _mm_madd_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(x)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, 0x4E));
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, 0xB1));
    return _mm_cvtsi128_si32(p);
  } else {
    const __m256i q = _mm256_madd_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(x)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
    __m128i p = _mm_add_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, 0x4E));
    p = _mm_add_epi32(p, _mm_shuffle_epi32(p, 0xB1));
    return _mm_cvtsi128_si32(p);
  }
}

template <int W>
inline void Train(const i16* x, i16* w, i16 e) {
  if constexpr (W == 8) {
    const __m128i t =
        _mm_mulhi_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(x)), _mm_set1_epi16(e));
    const __m128i step = _mm_srai_epi16(_mm_add_epi16(t, _mm_set1_epi16(1)), 1);
    __m128i* wp = reinterpret_cast<__m128i*>(w);
    _mm_storeu_si128(wp, _mm_adds_epi16(_mm_loadu_si128(wp), step));
  } else {
    const __m256i t = _mm256_mulhi_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(x)),
                                         _mm256_set1_epi16(e));
    const __m256i step = _mm256_srai_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(1)), 1);
    __m256i* wp = reinterpret_cast<__m256i*>(w);
    _mm256_storeu_si256(wp, _mm256_adds_epi16(_mm256_loadu_si256(wp), step));
  }
}

template <int K>
class Model {
 public:
  static_assert(K >= 1 && K <= kCmMaxKinds);
  static constexpr int W = K <= 6 ? 8 : 16;

  // Builds the tables for a block of n bytes and prepares byte 0. `data` is
  // the input (encoder) or the output buffer of n bytes (decoder).
  Model(u8* data, bool decoding, u64 n, const Params& params, const u8* kinds, bool prefetch_next);
  ~Model() {
    for (int j = 0; j < K; ++j) qelmem::release(blocks_[j]);
    qelmem::release(match_block_);
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The byte flag, when it applies to the byte about to be coded: returns
  // true and sets p14 to the probability that the byte equals the expected
  // byte. Its outcome then goes to FlagResult.
  bool FlagApplies(u32& p14) const {
    if (flag_ <= 0 || !match_active_ || match_len_ < flag_ || miss_hist_ != 0) return false;
    const u16 a = flag_p_[std::min(match_len_ >> 3, 31)];
    p14 = std::max<u32>(a >> 2, 1);
    return true;
  }
  u8 FlagByte() const { return data_[match_ptr_]; }
  // Learns the flag's outcome; an equal byte is finished here.
  void FlagResult(bool equal) {
    const int j = std::min(match_len_ >> 3, 31);
    const i32 a = flag_p_[j];
    if (equal) {
      flag_p_[j] = static_cast<u16>(a + ((65535 - a) >> 5));
      EndByte(data_[match_ptr_]);
    } else {
      flag_p_[j] = static_cast<u16>(a + ((-a) >> 5));
      flag_missed_ = true;
    }
  }

  // Contexts, mixer selector, first buckets and expected byte of the byte
  // about to be coded; runs once per byte.
  void PrepareByte();
  bool byte_ready() const { return byte_ready_; }

  // The probability p14 (1..16383) that the next bit is 1.
  [[gnu::always_inline]] inline u32 Predict();
  // Learns bit y; moves to the next nibble or ends the byte's bits.
  [[gnu::always_inline]] inline void Update(int y);
  // True after the eighth bit of the byte; c0 then holds 256 + byte.
  bool ByteDone() const { return bitpos_ == 8; }
  int c0() const { return c0_; }

  // The byte boundary: stores the byte (decoder), moves history, position,
  // tracker and match model on.
  void EndByte(u32 b);

  u64 context_hash(int i, u64 history, const X86Tracker& tracker, u64 position) const;

 private:
  static constexpr u64 kPhi = 0x9E3779B97F4A7C15ull;

  u32 ExpectedE() const { return match_active_ ? 1u + data_[match_ptr_] : 0u; }
  void Nibble();
  void PrefetchNext(int guess_bit);
  static void ResetBucket(u16* bucket, u16 check) {
    bucket[0] = check;
    for (int i = 1; i < 16; ++i) bucket[i] = 0x8000;
  }

  u8* data_;
  bool decoding_;
  i32 lr_;
  i32 mixsel_;
  i32 minlen_;
  i32 flag_;
  bool byte_ready_ = false;
  bool flag_missed_ = false;
  u16 flag_p_[32];
  i32 mixer_select_ = 0;
  u64 pos_ = 0;
  u64 hist_ = 0;
  X86Tracker tracker_;
  i32 c0_ = 1;
  i32 node_ = 1;
  i32 bitpos_ = 0;
  i32 kind_[K];
  i32 limit_[K];
  i32 table_bits_[K];
  u16* table_[K];
  u16* bucket_[K];
  u32 bucket_index_[K];
  u32 nibble_key_[K];
  u32 direct_ctx_[K];
  u32 direct_base_[K];
  bool direct_[K];
  bool prefetch_next_;
  u64 hash_[K];
  std::unique_ptr<i16[]> weights_;  // 256 * sets rows of W lanes
  alignas(32) i16 inputs_[W];
  i16* row_ = nullptr;
  i32 p16_ = 32768;
  i32 match_bits_;
  u32* match_table_;
  qelmem::Block blocks_[K];
  qelmem::Block match_block_;
  u32 match_ptr_ = 0;
  i32 match_len_ = 0;
  i32 match_bit_ = -1;
  i32 match_ctx_ = 0;
  bool match_active_ = false;
  bool match_ready_ = false;
  u32 match_slot_ = 0;
  u32 match_cand_ = 0;
  bool cand_loaded_ = false;
  u8 miss_hist_ = 0;
  u32 expected_ = 0;
  u16 match_p_[80];
};

// ---------------------------------------------------------------- build

template <int K>
Model<K>::Model(u8* data, bool decoding, u64 n, const Params& params, const u8* kinds,
                bool prefetch_next)
    : data_(data),
      decoding_(decoding),
      lr_(params.lr),
      mixsel_(params.mixsel),
      minlen_(params.minlen),
      flag_(params.flag),
      prefetch_next_(prefetch_next) {
  tracker_.x64 = params.x64 ? 1 : 0;
  for (u16& p : flag_p_) p = 60000;
  for (u16& p : match_p_) p = 0xC000;
  static constexpr i32 kByOrder[9] = {0, 15, 14, 10, 8, 7, 6, 6, 6};
  const int block_bits = cm_block_bits(n);
  for (int j = 0; j < K; ++j) {
    table_[j] = nullptr;
    bucket_[j] = nullptr;
    bucket_index_[j] = nibble_key_[j] = direct_ctx_[j] = 0;
    hash_[j] = 0;
    kind_[j] = kinds[j];
    limit_[j] = kind_[j] >= 1 && kind_[j] <= 8 ? kByOrder[kind_[j]] : 10;
    bool direct = false;
    table_bits_[j] = cm_table_bits(kinds[j], params, block_bits, direct);
    direct_[j] = direct;
    direct_base_[j] = !direct ? 0 : kind_[j] == 1 ? 256 : 4112;
  }
  // A failing allocation leaves the constructor; release what was taken.
  try {
    for (int j = 0; j < K; ++j) {
      const u64 bytes = u64{32} << table_bits_[j];
      table_[j] = static_cast<u16*>(qelmem::alloc_zeroed(bytes, blocks_[j]));
      if (direct_[j]) vorn::FillRepeated(table_[j], bytes / 2, u16{0x8000});
    }
    match_bits_ = cm_match_bits(params, block_bits);
    match_table_ = static_cast<u32*>(qelmem::alloc_zeroed(u64{4} << match_bits_, match_block_));
    const int sets = mixsel_ == 0 ? 4 : 256;
    // Every row starts alike: the first K + 1 lanes at 2457, the rest 0.
    const std::size_t lanes = std::size_t{256} * sets * W;
    weights_.reset(new i16[lanes]);
    for (int i = 0; i < W; ++i) weights_[i] = i <= K ? 2457 : 0;
    vorn::RepeatPrefix(weights_.get(), lanes, W);
  } catch (...) {
    for (int j = 0; j < K; ++j) qelmem::release(blocks_[j]);
    qelmem::release(match_block_);
    throw;
  }
  for (i16& x : inputs_) x = 0;
  PrepareByte();
}

// ---------------------------------------------------------------- contexts

template <int K>
u64 Model<K>::context_hash(int i, u64 h, const X86Tracker& t, u64 position) const {
  const u32 code = static_cast<u32>(kind_[i]);
  auto c = [h](int k) -> u64 { return (h >> (8 * (k - 1))) & 0xFF; };
  const u64 p4 = position & 3;
  const u64 phase = t.phase, count = u64{t.count} << 3;
  u64 v;
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: v = h & ((u64{1} << (8 * code)) - 1); break;
    case 8: v = h; break;
    case 101:
      v = phase | count | u64{t.opcode} << 16 | u64{t.map} << 24 | u64(t.rex & 0x08) << 24 |
          (t.phase >= 4 ? u64{t.modrm} << 32 : 0);
      break;
    case 102:
      v = phase | count | u64{t.last_op} << 16 | u64{t.prev_op} << 32 |
          (t.phase != 0 ? u64{t.opcode} << 48 : 0);
      break;
    case 103:
      v = phase | count | u64{t.last_op} << 16 | u64{t.opcode} << 32 | c(1) << 40 |
          u64{t.map} << 48;
      break;
    case 105: v = (h >> 8) & 0xFFFF; break;
    case 107:
      v = ExpectedE() | u64(std::min(match_len_, 15) >> 2) << 9 | u64(miss_hist_ & 3) << 12;
      break;
    case 108: v = ExpectedE() | c(1) << 9 | (match_len_ > 15 ? u64{1} << 17 : 0); break;
    case 109: v = p4 | c(1) << 2 | c(2) << 10; break;
    case 110: v = p4 | c(4) << 2 | c(1) << 10; break;
    case 111: v = p4 | c(4) << 2 | c(8) << 10; break;
    case 112:
      v = p4 | (h & ((u64{1} << (8 * p4)) - 1)) << 2 | ((h >> (8 * p4)) & 0xFF) << 34;
      break;
    case 113: v = p4 | c(4) << 2 | c(1) << 10 | c(2) << 18; break;
    case 114:
      v = (position & 7) | c(8) << 3 | (position > 15 ? u64{data_[position - 16]} << 11 : 0);
      break;
    case 115:
      v = p4 | c(4) << 2 | c(8) << 10 | (position > 11 ? u64{data_[position - 12]} << 18 : 0);
      break;
    case 116: v = p4 | c(4) << 2 | c(1) << 10 | c(8) << 18; break;
    default: v = c(1) | c(4) << 8; break;
  }
  return (v + (u64{code} + 1) * 0x100000001B3ull) * kPhi;
}

template <int K>
void Model<K>::PrepareByte() {
  for (int j = 0; j < K; ++j) {
    if (direct_[j]) {
      direct_ctx_[j] =
          kind_[j] == 1 ? static_cast<u32>(hist_ & 0xFF)
                        : 16 * ExpectedE() + 4 * (std::min(match_len_, 15) >> 2) + (miss_hist_ & 3);
    } else {
      hash_[j] = context_hash(j, hist_, tracker_, pos_);
    }
  }
  if (mixsel_ == 0) {
    mixer_select_ = 0;
  } else if (mixsel_ == 2) {
    mixer_select_ = static_cast<i32>(pos_ & 3);
  } else {
    mixer_select_ =
        tracker_.phase <= 4 ? 4 * tracker_.phase : 16 + 4 * std::min<int>(tracker_.count, 3);
  }
  for (int j = 0; j < K; ++j) {
    if (direct_[j]) {
      bucket_index_[j] = direct_ctx_[j];
      nibble_key_[j] = 16 * direct_ctx_[j] + direct_base_[j];
    } else {
      bucket_index_[j] = static_cast<u32>(hash_[j] >> (64 - table_bits_[j]));
      nibble_key_[j] = bucket_index_[j] ^ 16;
    }
    bucket_[j] = table_[j] + std::size_t{16} * bucket_index_[j];
    __builtin_prefetch(bucket_[j]);
  }
  for (int j = 0; j < K; ++j) {
    if (direct_[j]) continue;
    const u16 check = static_cast<u16>((hash_[j] >> 20) | 1);
    if (bucket_[j][0] != check) ResetBucket(bucket_[j], check);
  }
  expected_ = match_active_ ? data_[match_ptr_] : 0;
  byte_ready_ = true;
}

// ---------------------------------------------------------------- bits

template <int K>
inline u32 Model<K>::Predict() {
  const i16* stretch = g_t.logistic.stretch;
  const int k = bitpos_;
  for (int j = 0; j < K; ++j) inputs_[j] = stretch[bucket_[j][node_] >> 4];
  int ms = 0;
  if (match_active_ && !flag_missed_ && static_cast<i32>((expected_ | 256) >> (8 - k)) == c0_) {
    match_bit_ = static_cast<i32>((expected_ >> (7 - k)) & 1);
    const i32 len = match_len_;
    const i32 lb = len <= 15 ? len : 16 + std::min((len - 16) >> 4, 3);
    match_ctx_ = lb + 20 * std::min<i32>(g_t.popcount[miss_hist_], 3);
    const i32 s = stretch[match_p_[match_ctx_] >> 4];
    inputs_[K] = static_cast<i16>(match_bit_ ? s : -s);
    ms = len <= 7 ? 1 : len <= 31 ? 2 : 3;
  } else {
    match_bit_ = -1;
    inputs_[K] = 0;
  }
  inputs_[K + 1] = 256;
  const int set = mixsel_ == 0 ? ms : 4 * mixer_select_ + ms;
  row_ = weights_.get() + (std::size_t{256} * set + c0_) * W;
  if (k <= 6) __builtin_prefetch(weights_.get() + (std::size_t{256} * set + 2 * c0_) * W);
  const i32 d = std::clamp(Dot<W>(inputs_, row_) >> 13, -2047, 2047);
  p16_ = g_t.logistic.squash[d + 2048];
  if (prefetch_next_ && k == 7) PrefetchNext(p16_ > 32767 ? 1 : 0);
  return std::max<u32>(static_cast<u32>(p16_) >> 2, 1);
}

template <int K>
inline void Model<K>::Update(int y) {
  const i32 err = (((y << 16) - p16_) * lr_) >> 7;
  Train<W>(inputs_, row_, static_cast<i16>(static_cast<u16>(2 * err)));
  const i32 target = y ? 4095 : 0;
  for (int j = 0; j < K; ++j) {
    const u16 u = bucket_[j][node_];
    const i32 p12 = u >> 4;
    const i32 n = u & 15;
    const i32 p = p12 + (((target - p12) * g_t.rate[n] + 128) >> 8);
    bucket_[j][node_] = static_cast<u16>(p << 4 | (n < limit_[j] ? n + 1 : n));
  }
  if (match_bit_ != -1) {
    const i32 p = match_p_[match_ctx_];
    const i32 t = y == match_bit_ ? 65535 : 0;
    match_p_[match_ctx_] = static_cast<u16>(p + ((t - p) >> 6));
  }
  c0_ = 2 * c0_ + y;
  node_ = 2 * node_ + y;
  ++bitpos_;
  if (bitpos_ == 4) Nibble();
}

template <int K>
void Model<K>::Nibble() {
  node_ = 1;
  const u32 nib = static_cast<u32>(c0_ & 15);
  for (int j = 0; j < K; ++j) {
    bucket_[j] = table_[j] + std::size_t{16} * (nibble_key_[j] ^ nib);
    if (direct_[j]) continue;
    const u16 check = static_cast<u16>((((nib + 1) * 0x2F0Bu + (hash_[j] >> 20)) & 0xFFFF) | 1);
    if (bucket_[j][0] != check) ResetBucket(bucket_[j], check);
  }
  cand_loaded_ = true;
  match_cand_ = match_ready_ ? match_table_[match_slot_] : 0;
  if (match_cand_ != 0) {
    __builtin_prefetch(data_ + match_cand_);
    if (match_cand_ > 30) __builtin_prefetch(data_ + match_cand_ - 31);
  }
}

template <int K>
void Model<K>::PrefetchNext(int guess_bit) {
  const u8 g = static_cast<u8>(2 * c0_ + guess_bit);
  X86Tracker t = tracker_;
  t.update(g);
  const u64 h = hist_ << 8 | g;
  for (int j = 0; j < K; ++j) {
    if (direct_[j] || kind_[j] == 107 || kind_[j] == 108) continue;
    // The guessed byte is not in the buffer yet: contexts that read the
    // buffer look only further back than it.
    const u64 hash = context_hash(j, h, t, pos_ + 1);
    __builtin_prefetch(table_[j] +
                       std::size_t{16} * static_cast<u32>(hash >> (64 - table_bits_[j])));
  }
}

// ---------------------------------------------------------------- bytes

template <int K>
void Model<K>::EndByte(u32 b) {
  if (decoding_) data_[pos_] = static_cast<u8>(b);
  hist_ = hist_ << 8 | b;
  const u64 p = pos_;
  pos_ = p + 1;
  tracker_.update(static_cast<u8>(b));
  if (match_active_) {
    if (data_[match_ptr_] == b) {
      miss_hist_ = static_cast<u8>(miss_hist_ << 1);
      if (match_len_ < 65535) ++match_len_;
    } else {
      match_len_ = 0;
      miss_hist_ = static_cast<u8>(miss_hist_ << 1 | 1);
    }
    ++match_ptr_;
    if (g_t.popcount[miss_hist_] > 4) match_active_ = false;
  }
  if (match_ready_) {
    const u32 cand = cand_loaded_ ? match_cand_ : match_table_[match_slot_];
    match_table_[match_slot_] = static_cast<u32>(p);
    if (cand != 0 && (!match_active_ || (match_len_ <= minlen_ && cand + 1 != match_ptr_))) {
      const u64 max_pairs = std::min<u64>(cand, 31) + 1;
      u64 n = 0;
      while (n < max_pairs && data_[cand - n] == data_[p - n]) ++n;
      if (n > static_cast<u64>(minlen_) && (!match_active_ || n > static_cast<u64>(match_len_))) {
        match_active_ = true;
        match_len_ = static_cast<i32>(n);
        match_ptr_ = cand + 1;
        miss_hist_ = 0;
      }
    }
  }
  match_ready_ = pos_ >= static_cast<u64>(minlen_);
  if (match_ready_) {
    u64 x = hist_;
    if (minlen_ < 8) x &= (u64{1} << (8 * minlen_)) - 1;
    match_slot_ = static_cast<u32>((x * kPhi) >> (64 - match_bits_));
    __builtin_prefetch(match_table_ + match_slot_);
  }
  cand_loaded_ = false;
  c0_ = 1;
  node_ = 1;
  bitpos_ = 0;
  byte_ready_ = false;
  flag_missed_ = false;
}

}  // namespace qelbin
