/*
 * Codes interleaved two-channel 16-bit samples with a binary range coder whose Decoder and Encoder
 * mirror each other step for step. DecodeValue and EncodeValue walk one channel's probability tree
 * for the upper bits and send the lower bits at even odds. decompress and compress keep the two
 * previous samples of each channel, predict 2·s1 − s2, and code the difference. Both reset models_
 * on entry, so the same Wav16 object can be used for several calls.
 */
#include "codecs/tcm/wav16.h"

namespace tcm {

namespace {

// One half in units of 2^-30, the starting probability of every slot.
constexpr i32 kHalf = 1 << 29;
// Keeping range_ at or above 2^24 makes range_ >> 12 at least 4096, so bound is never zero and,
// with Scaled at most 4095, always below range_.
constexpr u32 kTop = 1u << 24;
// Channel 1 uses tree slots 1..2047, so channel 2 starts at 2048.
constexpr u32 kSecondChannel = 1u << Wav16::kTreeBits;  // slot base of channel 2

// The probability scaled to 12 bits, kept inside 1..4095.
inline u32 Scaled(i32 p) {
  // p lies in 0..2^30, giving 0..4096 after the shift; the clamps leave both outcomes a nonzero
  // share of the range.
  u32 q = static_cast<u32>(p >> 18);
  if (q == 0) q = 1;
  if (q == 4096) q = 4095;
  return q;
}

// Moves p one sixty-fourth of the way toward 2^30 for a 1 or toward 0 for a 0.
inline void Learn(i32& p, u32 bit) {
  // Arithmetic shift of the signed difference: rounds toward minus infinity.
  p += ((static_cast<i32>(bit) << 30) - p) >> 6;
}

class Decoder {
 public:
  explicit Decoder(Stream* in) : in_(in) {
    // The first of the five bytes is the encoder's leading cache byte and shifts out of the 32-bit
    // code_; the other four fill it.
    for (int i = 0; i < 5; ++i) code_ = (code_ << 8) | NextByte();
  }
  u32 Modelled(i32& p) {
    // Bit 1 owns [0, bound) and bit 0 the rest; this split must match Encoder::Modelled exactly.
    const u32 bound = Scaled(p) * (range_ >> 12);
    u32 bit;
    if (code_ < bound) {
      bit = 1;
      range_ = bound;
    } else {
      bit = 0;
      code_ -= bound;
      range_ -= bound;
    }
    Learn(p, bit);
    Normalise();
    return bit;
  }
  u32 Direct() {
    range_ >>= 1;
    u32 bit = 0;
    if (code_ >= range_) {
      bit = 1;
      code_ -= range_;
    }
    Normalise();
    return bit;
  }
  // Bytes fetched into the buffer but not consumed; decompress seeks its input back by this many.
  u64 ReadAhead() const { return in_.Remaining(); }

 private:
  u32 NextByte() { return in_.GetCoded(); }
  void Normalise() {
    while (range_ < kTop) {
      range_ <<= 8;
      code_ = (code_ << 8) | NextByte();
    }
  }

  BufferedStreamReader<4096> in_;
  u32 range_ = 0xFFFFFFFFu;
  u32 code_ = 0;
};

class Encoder {
 public:
  explicit Encoder(Stream* out) : out_(out) {}
  void Modelled(i32& p, u32 bit) {
    const u32 bound = Scaled(p) * (range_ >> 12);
    if (bit != 0) {
      range_ = bound;
    } else {
      low_ += bound;
      range_ -= bound;
    }
    Learn(p, bit);
    Normalise();
  }
  void Direct(u32 bit) {
    range_ >>= 1;
    if (bit != 0) low_ += range_;
    Normalise();
  }
  void Finish() {
    // Five shifts push out the pending cache bytes and all four significant bytes of low_.
    for (int i = 0; i < 5; ++i) ShiftLow();
    out_.flush();
  }

 private:
  void Normalise() {
    while (range_ < kTop) {
      range_ <<= 8;
      ShiftLow();
    }
  }
  void ShiftLow() {
    // A top byte of 0xFF can still take a carry, so it is held back as a pending 0xFF counted by
    // cache_size_ until bit 32 settles whether the run becomes 0x00s.
    if (static_cast<u32>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const u8 carry = static_cast<u8>(low_ >> 32);
      u8 byte = cache_;
      do {
        out_.put(static_cast<u8>(byte + carry));
        byte = 0xFF;
      } while (--cache_size_ != 0);
      cache_ = static_cast<u8>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  BufferedStreamWriter<4096> out_;
  u32 range_ = 0xFFFFFFFFu;
  u64 low_ = 0;
  u32 cache_size_ = 1;
  u8 cache_ = 0;
};

// Bits 14..0 of a coded value: eleven through the channel's tree, four direct.
u32 DecodeValue(Decoder& decoder, i32* tree) {
  u32 node = 1;
  // node starts at 1, so after all 15 bits it equals 0x8000 | value: the uncoded top bit is always
  // set. Tree slots touched run from 1 to 2047.
  for (u32 i = 0; i < Wav16::kTreeBits; ++i) node = 2 * node + decoder.Modelled(tree[node]);
  for (u32 i = 0; i < Wav16::kDirectBits; ++i) node = 2 * node + decoder.Direct();
  return node;
}

void EncodeValue(Encoder& encoder, i32* tree, u32 value) {
  u32 node = 1;
  for (u32 i = 0; i < Wav16::kTreeBits; ++i) {
    // Bits 14 down to 4 go through the tree; the direct loop below sends bits 3..0.
    const u32 bit = (value >> (14 - i)) & 1;
    encoder.Modelled(tree[node], bit);
    node = 2 * node + bit;
  }
  for (u32 i = 0; i < Wav16::kDirectBits; ++i) encoder.Direct((value >> (3 - i)) & 1);
}

// A sample of a short last frame whose first `known` bytes (of 2) are
// given: the free bytes are chosen so that its difference can be coded.
u16 FillSample(const u8* bytes, int known, u16 prediction) {
  if (known >= 2) return static_cast<u16>(bytes[0] | bytes[1] << 8);
  const u16 wanted = static_cast<u16>(prediction + 0x8000);
  if (known <= 0) return wanted;
  // Low byte fixed: half of the high bytes give a codable difference.
  for (u32 high = 0;; ++high) {
    // For example, with prediction 0 and low byte 5, high bytes 0..127 give differences below
    // 0x8000, and high byte 128 gives 0x8005, which is returned.
    const u16 sample = static_cast<u16>(bytes[0] | high << 8);
    if (static_cast<u16>(sample - prediction) >= 0x8000) return sample;
  }
}

}  // namespace

void Wav16::decompress(Stream* in, Stream* out, u64 max) {
  // Resetting the models here is what lets one object decode several blocks.
  models_.assign(kModels, kHalf);
  Decoder decoder(in);
  BufferedStreamWriter<4096> writer(out);
  u16 a1 = 0, a2 = 0, b1 = 0, b2 = 0;
  for (u64 written = 0; written < max;) {
    const u32 va = DecodeValue(decoder, models_.data());
    // The prediction and the sum wrap modulo 65536, matching compress.
    const u16 a = static_cast<u16>(2 * a1 - a2 + va);
    TCM_CHECK(kSecondChannel < models_.size());
    const u32 vb = DecodeValue(decoder, models_.data() + kSecondChannel);
    const u16 b = static_cast<u16>(2 * b1 - b2 + vb);
    const u8 frame[4] = {static_cast<u8>(a), static_cast<u8>(a >> 8), static_cast<u8>(b),
                         static_cast<u8>(b >> 8)};
    // A final partial frame stops at max, so bytes the encoder filled in are dropped.
    for (int i = 0; i < 4 && written < max; ++i, ++written) writer.put(frame[i]);
    a2 = a1;
    a1 = a;
    b2 = b1;
    b1 = b;
  }
  writer.flush();
  if (const u64 ahead = decoder.ReadAhead(); ahead != 0) in->seek(in->tell() - ahead);
}

void Wav16::compress(Stream* in, Stream* out, u64 max) {
  models_.assign(kModels, kHalf);
  Encoder encoder(out);
  BufferedStreamReader<4096> reader(in);
  u16 a1 = 0, a2 = 0, b1 = 0, b2 = 0;
  for (u64 taken = 0; taken < max;) {
    u8 frame[4] = {};
    int got = 0;
    for (; got < 4 && taken < max; ++got, ++taken) {
      const int c = reader.get();
      if (c < 0) break;
      frame[got] = static_cast<u8>(c);
    }
    if (got == 0) break;
    // When got is below 2, got - 2 is zero or negative, so channel b takes prediction + 0x8000 and
    // its difference is exactly 0x8000.
    const u16 a = FillSample(frame, got, static_cast<u16>(2 * a1 - a2));
    const u16 b = FillSample(frame + 2, got - 2, static_cast<u16>(2 * b1 - b2));
    const u16 va = static_cast<u16>(a - static_cast<u16>(2 * a1 - a2));
    const u16 vb = static_cast<u16>(b - static_cast<u16>(2 * b1 - b2));
    if (va < 0x8000 || vb < 0x8000) throw Failure("wav16: sample difference out of range");
    EncodeValue(encoder, models_.data(), va);
    EncodeValue(encoder, models_.data() + kSecondChannel, vb);
    a2 = a1;
    a1 = a;
    b2 = b1;
    b1 = b;
    // A short frame ends the input, so no further frame is read.
    if (got < 4) break;
  }
  encoder.Finish();
}

}  // namespace tcm
