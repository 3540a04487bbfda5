// The CM-ROLZ decoder: the inverse of the encoder.
//
// The coded stream holds no length, so the decoder is told how many bytes
// to make. That count also tells it what the encoder's lookahead held:
// while six or more bytes remain, every literal entered its position into
// the least recently used slot, and a match could be coded; with fewer
// left, only literals were. A match copies its bytes from the history as it
// stood before the match (the encoder compared against that), so all its
// bytes are read before any is appended.
#include <new>

#include "codecs/tcm/dormant/rolz/cm_rolz.h"
#include "codecs/tcm/dormant/rolz/cm_rolz_state.h"

namespace tcm {
namespace {

class RangeDecoder {
 public:
  explicit RangeDecoder(BufferedStreamReader<4096>& reader) : reader_(reader) {
    // The encoder's first byte is the empty cache it started with.
    if (Next() != 0) throw Failure("cm-rolz: bad first byte");
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
  }

  int Decode(u32 p) {
    const u32 bound = (range_ >> 12) * p;
    int y;
    if (code_ < bound) {
      range_ = bound;
      y = 1;
    } else {
      code_ -= bound;
      range_ -= bound;
      y = 0;
    }
    while (range_ < (u32{1} << 24)) {
      range_ <<= 8;
      code_ = (code_ << 8) | Next();
    }
    return y;
  }

 private:
  u32 Next() {
    const int c = reader_.get();
    if (c < 0) throw Failure("cm-rolz: coded data ends early");
    return static_cast<u32>(c);
  }

  BufferedStreamReader<4096>& reader_;
  u32 range_ = 0xFFFFFFFFu;
  u32 code_ = 0;
};

class Decoder {
 public:
  Decoder(CmRolzState& state, BufferedStreamReader<4096>& reader, BufferedStreamWriter<4096>& writer)
      : state_(state), model_(state.model_), coder_(reader), writer_(writer) {}

  void Run(u64 size) {
    u64 left = size;
    u8 copy[kRolzMaxMatch];
    while (left != 0) {
      const bool can_match = left >= kRolzMinMatch;
      const u8 x = state_.Context();
      if (Code(RolzValue::kLiteral, 0) == 0) {
        if (!can_match) throw Failure("cm-rolz: match where none can be");
        const u8 slot = static_cast<u8>(CodeValue(RolzValue::kSlot));
        const u32 length = CodeValue(RolzValue::kLength) + kRolzMinMatch;
        // Eight bits could say 261; the encoder stops at 255.
        if (length > kRolzMaxMatch) throw Failure("cm-rolz: match too long");
        if (length > left) throw Failure("cm-rolz: match runs past the end");
        const u64 start = state_.slot_pos_[x][slot];
        const u8* history = state_.history_.get();
        for (u32 i = 0; i < length; ++i) copy[i] = history[(start + i) & kRolzHistoryMask];
        state_.Refresh(x, slot);
        for (u32 i = 0; i < length; ++i) state_.Append(copy[i]);
        for (u32 i = 0; i < length; ++i) writer_.put(copy[i]);
        left -= length;
      } else {
        // The encoder's hash served only its search; the decoder never
        // searches, so the slot's hash is left as it is.
        if (can_match) state_.Insert(x, 0);
        const u8 c = static_cast<u8>(CodeValue(RolzValue::kLiteral));
        state_.Append(c);
        model_.PushLiteral(c);
        writer_.put(c);
        --left;
      }
    }
  }

 private:
  int Code(RolzValue kind, u32 node) {
    const RolzDecision d = model_.Predict(kind, node);
    const int y = coder_.Decode(d.p);
    model_.Update(d, y);
    return y;
  }

  u32 CodeValue(RolzValue kind) {
    u32 node = 1;
    while (node < 256) node = node * 2 + static_cast<u32>(Code(kind, node));
    return node - 256;
  }

  CmRolzState& state_;
  CmRolzModel& model_;
  RangeDecoder coder_;
  BufferedStreamWriter<4096>& writer_;
};

}  // namespace

void CMRolz::decompress(Stream* in, Stream* out, u64 size) {
  if (!state_) state_ = std::make_unique<CmRolzState>();
  state_->Init();
  BufferedStreamReader<4096> reader(in);
  {
    BufferedStreamWriter<4096> writer(out);
    Decoder decoder(*state_, reader, writer);
    decoder.Run(size);
  }
  const u64 unused = reader.Remaining();
  if (unused != 0) in->seek(in->tell() - unused);
}

}  // namespace tcm
