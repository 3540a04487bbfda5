// The CM-ROLZ encoder: the lookahead, the slot search and the range coder
// that writes the decisions.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/tcm/dormant/rolz/cm_rolz.h"
#include "codecs/tcm/dormant/rolz/cm_rolz_state.h"

namespace tcm {
namespace {

class RangeEncoder {
 public:
  explicit RangeEncoder(BufferedStreamWriter<4096>& writer) : writer_(writer) {}

  void Encode(u32 p, int y) {
    const u32 bound = (range_ >> 12) * p;
    if (y) {
      range_ = bound;
    } else {
      low_ += bound;
      range_ -= bound;
    }
    while (range_ < (u32{1} << 24)) {
      range_ <<= 8;
      ShiftLow();
    }
  }

  void Flush() {
    for (int i = 0; i < 5; ++i) ShiftLow();
  }

 private:
  // Bytes are held back while a carry may still reach them: the cached byte
  // and a run of 0xFF behind it.
  void ShiftLow() {
    if (static_cast<u32>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const u8 carry = static_cast<u8>(low_ >> 32);
      writer_.put(static_cast<u8>(cache_ + carry));
      for (; pending_ > 1; --pending_) writer_.put(static_cast<u8>(0xFF + carry));
      cache_ = static_cast<u8>(low_ >> 24);
      pending_ = 1;
    } else {
      ++pending_;
    }
    low_ = (low_ << 8) & 0xFFFFFFFFu;
  }

  BufferedStreamWriter<4096>& writer_;
  u32 range_ = 0xFFFFFFFFu;
  u32 pending_ = 1;
  u64 low_ = 0;
  u8 cache_ = 0;
};

class Encoder {
 public:
  Encoder(CmRolzState& state, BufferedStreamReader<4096>& reader, u64 max,
          BufferedStreamWriter<4096>& writer)
      : state_(state), model_(state.model_), reader_(reader), left_(max), coder_(writer) {}

  u64 Run() {
    u64 matches = 0;
    for (;;) {
      Fill();
      const u32 count = static_cast<u32>(end_ - begin_);
      if (count == 0) break;
      if (count >= kRolzMinMatch) {
        const u8 x = state_.Context();
        const u32 h = RolzHash6(look_ + begin_);
        u32 slot = 0;
        const u32 length = Search(x, h, std::min(count, kRolzMaxMatch), &slot);
        if (length >= kRolzMinMatch) {
          Match(x, static_cast<u8>(slot), length);
          ++matches;
          continue;
        }
        state_.Insert(x, h);
      }
      Literal();
    }
    coder_.Flush();
    return matches;
  }

 private:
  // Tops the lookahead up to 4096 bytes while the input lasts.
  void Fill() {
    if (begin_ >= kRolzLookaheadBytes) {
      std::memmove(look_, look_ + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    while (end_ - begin_ < kRolzLookaheadBytes && left_ != 0) {
      const int c = reader_.get();
      if (c < 0) {
        left_ = 0;
        break;
      }
      look_[end_++] = static_cast<u8>(c);
      --left_;
    }
  }

  // The longest match among the slots of context x whose hash is h; of equal
  // lengths the lowest slot. Lengths stop at `limit`.
  u32 Search(u8 x, u32 h, u32 limit, u32* best_slot) {
    const u32* hashes = state_.slot_hash_[x];
    const u32* positions = state_.slot_pos_[x];
    const u8* history = state_.history_.get();
    const u8* ahead = look_ + begin_;
    const __m256i wanted = _mm256_set1_epi32(static_cast<int>(h));
    u32 best = 0;
    for (u32 group = 0; group < 256; group += 8) {
      const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(hashes + group));
      u32 mask = static_cast<u32>(
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, wanted))));
      while (mask != 0) {
        const u32 s = group + static_cast<u32>(__builtin_ctz(mask));
        mask &= mask - 1;
        const u64 start = positions[s];
        u32 n = 0;
        while (n < limit && history[(start + n) & kRolzHistoryMask] == ahead[n]) ++n;
        if (n > best) {
          best = n;
          *best_slot = s;
          if (best == limit) return best;
        }
      }
    }
    return best;
  }

  void Code(RolzValue kind, u32 node, int y) {
    const RolzDecision d = model_.Predict(kind, node);
    coder_.Encode(d.p, y);
    model_.Update(d, y);
  }

  void CodeValue(RolzValue kind, u32 value) {
    u32 node = 1;
    for (int i = 7; i >= 0; --i) {
      const int y = static_cast<int>((value >> i) & 1);
      Code(kind, node, y);
      node = node * 2 + static_cast<u32>(y);
    }
  }

  void Match(u8 x, u8 slot, u32 length) {
    Code(RolzValue::kLiteral, 0, 0);
    CodeValue(RolzValue::kSlot, slot);
    CodeValue(RolzValue::kLength, length - kRolzMinMatch);
    state_.Refresh(x, slot);
    for (u32 i = 0; i < length; ++i) state_.Append(look_[begin_ + i]);
    begin_ += length;
  }

  void Literal() {
    const u8 c = look_[begin_++];
    Code(RolzValue::kLiteral, 0, 1);
    CodeValue(RolzValue::kLiteral, c);
    state_.Append(c);
    model_.PushLiteral(c);
  }

  CmRolzState& state_;
  CmRolzModel& model_;
  BufferedStreamReader<4096>& reader_;
  u64 left_;  // input bytes that may still be taken
  RangeEncoder coder_;
  // The lookahead: bytes [begin_, end_) not yet coded; compacted to the
  // start once begin_ passes 4096, so it never needs more than 8192.
  u8 look_[2 * kRolzLookaheadBytes];
  u64 begin_ = 0;
  u64 end_ = 0;
};

}  // namespace

CMRolz::CMRolz() = default;
CMRolz::~CMRolz() = default;

void CMRolz::compress(Stream* in, Stream* out, u64 max) {
  if (!state_) state_ = std::make_unique<CmRolzState>();
  stats_ = CmRolzStats();
  state_->Init();
  BufferedStreamReader<4096> reader(in);
  BufferedStreamWriter<4096> writer(out);
  auto encoder = std::make_unique<Encoder>(*state_, reader, max, writer);
  stats_.matches = encoder->Run();
  stats_.input_bytes = state_->history_pos_;
}

}  // namespace tcm
