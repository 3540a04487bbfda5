// Re-making deflate streams that zlib does not: InflexSplit turns a raw
// deflate stream into its inflated bytes plus reconstruction data (proven
// to re-make the exact stream before it returns true); InflexMake re-makes
// the stream from the two. Meta blocks (runs of whole deflate blocks of at
// least 256 KiB of inflated data) are analysed on the process-wide task
// pool and coded in order on the calling thread.
#pragma once

#include <functional>
#include <vector>

#include "deflate/bit_stream.h"

namespace vorn {

// True with `diff` filled when the stream (all comp_len bytes, nothing
// after it) inflates to exactly `inflated` and its reconstruction data
// re-makes it bit for bit; false when the predictors cannot describe it.
bool InflexSplit(const u8* comp, u64 comp_len, const std::vector<u8>& inflated,
                 std::vector<u8>* diff);

// A bound on the memory InflexSplit holds at once for a stream that
// inflates to `inflated_bytes`: its analysis tasks in flight on the pool,
// each with its chains and tables, the inflated bytes and token records
// they hold, and the block cache. Planning counts it against its memory
// budget before it splits a stream.
u64 InflexSplitMemory(u64 inflated_bytes);

// Re-makes the deflate stream from the inflated bytes and the
// reconstruction data. False on damaged data; the caller checks the
// output's length and checksum as well.
bool InflexMake(const std::vector<u8>& inflated, const u8* diff, u64 diff_size,
                std::vector<u8>* out);

// Bounds the reconstruction work to `threads` threads (the caller's and
// threads - 1 pool workers). Effective only before the pool first starts:
// one command of the program sets it once.
void BoundInflexPool(int threads);

}  // namespace vorn

namespace inflex {

using Progress = std::function<void()>;

bool inflex_decode(OutputStream& unpacked, std::vector<u8>& diff, u64& deflateSize,
                   InputStream& deflateRaw, Progress progress, u64 minDeflateSize,
                   u64 metaBlockSize);
// Whole buffer: true only when the stream takes all of deflateRaw.
bool inflex_decode(std::vector<u8>& unpacked, std::vector<u8>& diff,
                   const std::vector<u8>& deflateRaw, u64 metaBlockSize);

bool inflex_reencode(OutputStream& out, const std::vector<u8>& diff, InputStream& inflated,
                     u64 inflatedSize, Progress progress);
bool inflex_reencode(std::vector<u8>& out, const std::vector<u8>& diff,
                     const std::vector<u8>& inflated);

}  // namespace inflex
