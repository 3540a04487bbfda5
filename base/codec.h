// The codec interface. Every codec implements it; the engine makes codecs
// by name and finds decoders by id through its codec table
// (engine/codec_registry.h), and never names a codec class.
//
// One codec object serves several threads at once, so every operation is
// const and keeps its per-call state in the call. No exception leaves Encode
// or Decode: a codec's adapter catches its own exceptions and Cancelled and
// reports false. EncodeStream and DecodeStream may end by throwing
// vorn::Cancelled, which the engine catches around them. A decoder that
// fails may say why through its Progress (SayWhy); the reason is the call's,
// like the rest of its state.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/interfaces.h"
#include "base/records.h"

namespace vorn {

inline constexpr u64 kUnboundedBlock = ~u64{0};

// What the engine plans around a codec, asked of the codec rather than
// read off its id or name. Each flag is one decision the engine makes; the
// defaults are those of the BWT family (sorb, tuck), the store codec sets
// `stores`. The other families answer:
//   tcm:     utf16_filter_pays = true, decode_memory_head > 0 (block header)
//   qelmix:  utf16_filter_pays = true, decode_memory_head > 0 (stream header)
//   qelbin:  float_filter_pays = false, models_dotnet = true
struct CodecTraits {
  // The payload is the raw bytes (the store codec): the engine keeps a
  // block's input as its payload instead of calling the coder, and never
  // buffers such a block in memory to stream it.
  bool stores = false;
  // Gains from the UTF-16 filter: text and unfiltered binary streams whose
  // bytes look like UTF-16 text get it.
  bool utf16_filter_pays = false;
  // Gains from the float filter: streams of floating-point data get it.
  bool float_filter_pays = true;
  // Models .NET code itself: a .NET stream gets no .NET filter.
  bool models_dotnet = false;
  // Payload bytes DecodeMemory wants to see (at most kMaxDecodeMemoryHead);
  // 0: DecodeMemory is given none.
  u8 decode_memory_head = 0;
};
inline constexpr u8 kMaxDecodeMemoryHead = 16;

class Codec {
 public:
  virtual ~Codec() = default;

  // The CodecId written into each block record this codec makes.
  virtual u8 Id() const = 0;
  // The name the codec was made with.
  virtual const std::string& Name() const = 0;
  // What the engine plans around; see CodecTraits.
  virtual CodecTraits Traits() const { return {}; }
  // Appends the coded form of src[0..n) to out; false on any failure.
  virtual bool Encode(const u8* src, u64 n, const BlockHint& hint,
                      std::vector<u8>& out) const = 0;
  // Turns n payload bytes back into exactly raw bytes at dst; false on any
  // failure, including a payload that does not give exactly raw bytes, with
  // the reason in progress->why when the codec has one.
  virtual bool Decode(const u8* src, u64 n, u8* dst, u64 raw,
                      Progress* progress) const = 0;
  // Largest block the codec takes; kUnboundedBlock = a whole stream.
  virtual u64 MaxBlock() const { return 0x40000000; }
  // Estimated peak bytes to encode n bytes, block buffers not counted.
  virtual u64 EncodeMemory(u64 n) const { return 4 * n + 0x4000000; }
  // Estimated peak bytes to decode a block whose payload begins with
  // head[0..head_len) and decodes to raw bytes. Default: EncodeMemory(raw).
  virtual u64 DecodeMemory(const u8* head, u64 head_len, u64 raw) const {
    (void)head;
    (void)head_len;
    return EncodeMemory(raw);
  }
  // Estimated peak bytes to decode a block of n bytes that this codec
  // encoded, whatever the hint: the most DecodeMemory answers for the heads
  // it writes. Default: DecodeMemory without a head, which is that answer
  // for a codec whose estimate reads no head.
  virtual u64 OwnDecodeMemory(u64 n) const { return DecodeMemory(nullptr, 0, n); }
  // Threads the codec runs inside one call.
  virtual int Threads() const { return 1; }
  // Thread slots a block of n bytes occupies in the pipeline.
  virtual int ThreadsFor(u64 n) const {
    (void)n;
    return Threads();
  }
  // Planning estimate of encoding speed in MB/s (10^6 bytes per second).
  virtual double Speed(bool text) const {
    (void)text;
    return 4.0;
  }
  // Reads exactly n bytes from src and writes the coded block to sink.
  // Default: no streaming encoder.
  virtual bool EncodeStream(ByteSource& src, u64 n, const BlockHint& hint,
                            ByteSink& sink) const {
    (void)src, (void)n, (void)hint, (void)sink;
    return false;
  }
  // Reads n payload bytes from src and writes exactly raw bytes to sink;
  // on failure, the reason as for Decode. Default: no streaming decoder.
  virtual bool DecodeStream(ByteSource& src, u64 n, ByteSink& sink, u64 raw,
                            Progress* progress) const {
    (void)src, (void)n, (void)sink, (void)raw, (void)progress;
    return false;
  }
};

// A failure's reason as its codec family says it: "qelmix: " before a
// reason from deep inside ("code tree: codes collide"), so that every
// reason names the family it came from; one that already begins with the
// family's name is kept as it is.
inline std::string FamilyReason(const char* family, const std::string& reason) {
  const std::string prefix = std::string(family) + ": ";
  return reason.starts_with(prefix) ? reason : prefix + reason;
}

// Runs a decoder's work for an adapter: an exception becomes false, with
// its what() (or "out of memory") as the family's reason; Cancelled gives
// no reason, since the caller knows it stopped.
template <class Work>
bool GuardedDecode(const char* family, Progress* progress, Work work) {
  try {
    return work();
  } catch (const Cancelled&) {
  } catch (const std::bad_alloc&) {
    SayWhy(progress, FamilyReason(family, "out of memory"));
  } catch (const std::exception& e) {
    SayWhy(progress, FamilyReason(family, e.what()));
  } catch (...) {
  }
  return false;
}

}  // namespace vorn
