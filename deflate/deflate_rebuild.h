// Deflate streams inside files: finding them, proving that zlib makes the
// exact compressed bytes again from their inflated bytes, and making them
// again at extraction.
//
// What stored archives rely on: a stream kept as "zlib re-makes it" is made
// again by calling this build's zlib with the recorded level, memory level
// and window. Different zlib releases may choose different matches for the
// same settings, so the planning side refuses to keep any stream unless the
// zlib it runs is the release these archives were made against
// (ZlibReleaseSupported); extraction always checks the re-made bytes
// against the file's stored checksum.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/records.h"

namespace vorn {

inline constexpr char kPngDataName[] = "png image data";
inline constexpr char kPdfStreamName[] = "pdf stream";

// The most inflated bytes any one stream may have, and the most raw bytes
// Redeflate accepts.
inline constexpr u64 kMaxInflated = u64{1} << 30;

// One deflate stream found in a file.
struct DeflateStream {
  struct Piece {
    u64 offset = 0;
    u64 length = 0;
  };
  u64 offset = 0;        // file position of the stream's first byte
  u64 length = 0;        // compressed bytes inflate consumed
  bool zlib = false;     // git-pack objects: zlib header and trailer included
  u8 windowBits = 15;    // 15 for zip and pack; CINFO + 8 for PDF and PNG
  std::vector<Piece> parts;  // PNG over several IDAT chunks; else empty
  std::vector<u8> joined;    // the bytes of `parts` joined; else empty
  std::string name;          // zip member name, kPngDataName, kPdfStreamName or ""
  std::vector<u8> inflated;
};

// Empties `out`, then appends the streams of a zip-like container, git pack,
// PDF or (with allow_png) PNG file held in memory, in file order and never
// overlapping. Streams inflating to fewer than `min_inflated` bytes are left
// out. The streams appended may inflate to at most `max_inflated` bytes
// together (and each to at most kMaxInflated): a stream that would pass
// that counts as undecodable, so a bomb-like stream is never held whole.
// True when at least one was appended.
bool FindDeflateStreams(const u8* data, u64 size, u64 min_inflated,
                        std::vector<DeflateStream>* out, bool allow_png,
                        u64 max_inflated = kMaxInflated);

// Tries the hint (with `zlib`), then levels 6, 9, 1, 5, 7, 8, 4, 3, 2 with
// memory levels 8 and 9 at `window_bits`; the first whose deflate output
// equals comp exactly goes to *out. A wrong candidate is dropped at its
// first differing KiB. False (and *out untouched) when none matches.
bool MatchParams(const u8* raw, u64 raw_len, const u8* comp, u64 comp_len, bool zlib,
                 DeflateParams hint, DeflateParams* out, u8 window_bits);

// Receives the re-made bytes chunk by chunk; false stops the deflate.
using DeflateSink = std::function<bool(const u8*, u64)>;

// Deflates raw with params into sink, 64 KiB at a time. True when zlib
// reached the end of the stream and the sink took every chunk.
bool Redeflate(const u8* raw, u64 raw_len, DeflateParams params, const DeflateSink& sink);

// Inflates exactly one stream (zlib wrapper or raw) starting at data. True
// only when the stream ends within `len` bytes and inflates to at most
// `max_out` bytes; *consumed is the compressed bytes used. `expected` is a
// size hint (0 for none).
bool Inflate(const u8* data, u64 len, bool zlib, u64 expected, u64 max_out,
             std::vector<u8>* out, u64* consumed);

// The zlib release this build relies on to re-make streams, and whether the
// zlib the process runs (and was compiled against) is exactly that one.
inline constexpr char kZlibRelease[] = "1.2.13";
bool ZlibReleaseSupported();

}  // namespace vorn
