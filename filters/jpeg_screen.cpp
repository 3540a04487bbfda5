// The JPEG screen: a marker walk over the file's structure, then a silent
// libjpeg decode of all coefficients (warnings count as failure).
#include "filters/jpeg_screen.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace vorn {
namespace {

// Coefficient memory libjpeg may take for one screened file; a larger image
// fails the screen cleanly and is stored as it is.
constexpr long kScreenMemory = 1l << 30;

u16 Be16(const u8* p) { return u16(p[0] << 8 | p[1]); }

bool ParseFrame(const u8* seg, u64 len, u64 size) {
  if (len < 6 || seg[0] != 8) return false;  // 8-bit samples only
  const u64 height = Be16(seg + 1), width = Be16(seg + 3);
  const u64 comps = seg[5];
  if ((comps != 1 && comps != 3) || len != 6 + 3 * comps) return false;
  if (width == 0 || height == 0 || !JpegDimensionsFit(width, height, size)) return false;
  // Factors of 1 or 2 keep every component at full or half resolution.
  for (u64 c = 0; c < comps; ++c) {
    const u8 h = seg[6 + 3 * c + 1] >> 4, v = seg[6 + 3 * c + 1] & 15;
    if (h < 1 || h > 2 || v < 1 || v > 2) return false;
  }
  return true;
}

// Walks the markers from SOI to EOI; scans are skipped over their entropy
// coded bytes. Bytes after EOI are allowed.
bool WalkMarkers(const u8* d, u64 n) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  u64 pos = 2;
  bool frame = false, scan = false;
  for (;;) {
    if (pos >= n || d[pos] != 0xFF) return false;
    while (pos < n && d[pos] == 0xFF) ++pos;
    if (pos >= n) return false;
    const u8 m = d[pos++];
    if (m == 0xD9) return frame && scan;
    if (pos + 2 > n) return false;
    const u64 len = Be16(d + pos);
    if (len < 2 || len > n - pos) return false;
    const u8* seg = d + pos + 2;
    const u64 body = len - 2;
    pos += len;
    switch (m) {
      case 0xC0: case 0xC1: case 0xC2:
        if (frame || !ParseFrame(seg, body, n)) return false;
        frame = true;
        break;
      case 0xC4: case 0xDB: case 0xDD: case 0xFE:
        break;
      case 0xDA:
        if (!frame) return false;
        scan = true;
        // Entropy-coded data runs to the next marker that is neither a
        // stuffed zero nor a restart marker.
        while (pos + 1 < n) {
          if (d[pos] == 0xFF && d[pos + 1] != 0 && (d[pos + 1] < 0xD0 || d[pos + 1] > 0xD7)) break;
          ++pos;
        }
        break;
      default:
        if (m >= 0xE0 && m <= 0xEF) break;  // application segments
        return false;  // other frame types, DNL, reserved markers
    }
  }
}

struct SilentError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  bool warned;
};

void OnError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<SilentError*>(cinfo->err)->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) reinterpret_cast<SilentError*>(cinfo->err)->warned = true;
}

void NoOutput(j_common_ptr) {}

// Kept free of objects with destructors: the error path leaves by longjmp.
bool DecodesCleanly(const u8* d, u64 n) {
  jpeg_decompress_struct cinfo;
  SilentError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = OnMessage;
  err.mgr.output_message = NoOutput;
  err.warned = false;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kScreenMemory;
  jpeg_mem_src(&cinfo, d, static_cast<unsigned long>(n));
  bool ok = jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK && !err.warned;
  if (ok) ok = jpeg_read_coefficients(&cinfo) != nullptr && !err.warned;
  if (ok) ok = jpeg_finish_decompress(&cinfo) && !err.warned;
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

}  // namespace

bool JpegDimensionsFit(u64 width, u64 height, u64 size) {
  if (width == 0 || height == 0) return false;
  return width <= 512 * size / height;
}

bool JpegTranscodable(const u8* data, u64 n) {
  return WalkMarkers(data, n) && DecodesCleanly(data, n);
}

}  // namespace vorn
