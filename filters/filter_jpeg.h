// The JPEG filter (filter id 13): each JPEG file of a stream is replaced by
// its lossless recompression, a JPEG XL stream that keeps what is needed to
// rebuild the original file byte for byte (Debian's libjxl does the work).
//
// Whole-file form: one mode byte, 0 = the file unchanged, 1 = the JPEG XL
// stream. Mode 1 is used only when it is strictly smaller and decoding it
// gives the file back exactly.
//
// The encoder runs at a fixed effort on the calling thread, so its output
// is the same on every run. Inputs the library would reject are screened
// out first (a walk over the JPEG's markers), so it never prints
// diagnostics. The decoder refuses image dimensions that a file of the
// expected size could not hold and never writes past the expected size.
// Reentrant.
#pragma once

#include <string>
#include <vector>

#include "base/records.h"

namespace vorn {

// The name has a '.' with no '/' or '\' after it, and the text after the
// last '.' is, in ASCII lower case, "jpg", "jpe", "jpeg" or "jfif".
bool JpegName(const std::string& name);

// n >= 4 and the bytes begin FF D8 FF.
bool LooksLikeJpeg(const u8* data, u64 n);

// The JPEG XL stream of a JPEG file (no mode byte) into *out; false when
// the file is no JPEG the recompressor takes.
bool JpegEncode(const u8* data, u64 n, std::vector<u8>* out);

// The whole-file form of a file: mode 1 when the recompression is smaller
// and round-trips exactly, else mode 0 and the file. Never fails.
void JpegFilterFile(const u8* data, u64 n, std::vector<u8>* out);

// The file of `expected` bytes from its whole-file form; false when the
// form is empty, has another mode byte, or does not give exactly
// `expected` bytes.
bool JpegUnfilterFile(const u8* data, u64 n, u64 expected, std::vector<u8>* out);

}  // namespace vorn
