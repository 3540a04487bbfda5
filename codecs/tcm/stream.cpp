/*
 * Gives Stream its default bulk and positioned operations, built from get, put and seek, so a
 * stream need only supply single-byte access; the unsupported operations end the coding call.
 */
#include "codecs/tcm/stream.h"

namespace tcm {

u64 Stream::read(u8* dst, u64 n) {
  u64 count = 0;
  while (count < n) {
    const int c = get();
    if (c < 0) break;
    dst[count++] = static_cast<u8>(c);
  }
  return count;
}

u64 Stream::readat(u64 pos, u8* dst, u64 n) {
  seek(pos);
  return read(dst, n);
}

void Stream::write(const u8* src, u64 n) {
  for (u64 i = 0; i < n; ++i) put(src[i]);
}

void Stream::writeat(u64 pos, const u8* src, u64 n) {
  seek(pos);
  write(src, n);
}

void Stream::seek(u64) { UnimplementedError("seek"); }

void ReadStream::put(int) { UnimplementedError("put"); }

int WriteStream::get() { UnimplementedError("get"); }

u64 ReadMemoryStream::read(u8* dst, u64 n) {
  // Clamps to the bytes left, so a request past the end returns fewer bytes and never reads beyond
  // end_.
  const u64 k = std::min<u64>(n, static_cast<u64>(end_ - cur_));
  if (k != 0) std::memcpy(dst, cur_, k);
  cur_ += k;
  return k;
}

}  // namespace tcm
