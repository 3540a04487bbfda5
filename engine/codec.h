// The codec interface, the registry that makes codecs by name and finds the
// shared decoder of a block's codec id, and the store codec's copy routine.
//
// The engine never names a codec class: it makes codecs with MakeCodec and
// decodes with DecoderFor. One codec object serves several threads at once,
// so every operation is const and keeps its per-call state in the call.
// No exception leaves Encode or Decode; EncodeStream and DecodeStream may end
// by throwing vorn::Cancelled, which the engine catches around them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/interfaces.h"
#include "engine/records.h"

namespace vorn {

inline constexpr u64 kUnboundedBlock = ~u64{0};

class Codec {
 public:
  virtual ~Codec() = default;

  // The CodecId written into each block record this codec makes.
  virtual u8 Id() const = 0;
  // The name the codec was made with.
  virtual const std::string& Name() const = 0;
  // Appends the coded form of src[0..n) to out; false on any failure.
  virtual bool Encode(const u8* src, u64 n, const BlockHint& hint,
                      std::vector<u8>& out) const = 0;
  // Turns n payload bytes back into exactly raw bytes at dst; false on any
  // failure, including a payload that does not give exactly raw bytes.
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
  // Reads n payload bytes from src and writes exactly raw bytes to sink.
  // Default: no streaming decoder.
  virtual bool DecodeStream(ByteSource& src, u64 n, ByteSink& sink, u64 raw,
                            Progress* progress) const {
    (void)src, (void)n, (void)sink, (void)raw, (void)progress;
    return false;
  }

  std::string name;
};

// A new codec for a name, or none (case-sensitive). Prefixes route to the
// family's maker, which alone decides whether the rest of the name is valid.
std::unique_ptr<Codec> MakeCodec(const std::string& name);
std::unique_ptr<Codec> MakeStoreCodec();

// The shared decoder of a codec id, owned by the registry for the life of
// the process; none for id 4 and ids above 6. The first call builds all six.
const Codec* DecoderFor(u8 id);

// "store", "sorb", "tuck", "tcm", "lz", "qelbin", "qelmix", else "unknown".
const char* CodecIdName(u8 id);

// Moves exactly n bytes from src to sink in chunks of at most 1 MiB,
// reporting through progress. False on a short read or a failed write;
// throws vorn::Cancelled when progress's cancel flag is set before a chunk.
bool Copy(ByteSource& src, u64 n, ByteSink& sink, Progress* progress);

// The families' makers. Each takes the full name and answers none for a
// name it does not accept (and, until its codec is built, for every name).
std::unique_ptr<Codec> MakeSorbCodec(const std::string& name);
std::unique_ptr<Codec> MakeTuckCodec(const std::string& name);
std::unique_ptr<Codec> MakeTcmCodec(const std::string& name);
std::unique_ptr<Codec> MakeQelbinCodec(const std::string& name);
std::unique_ptr<Codec> MakeQelmixCodec(const std::string& name);

}  // namespace vorn
