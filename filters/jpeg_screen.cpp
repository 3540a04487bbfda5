// The JPEG screen: the strict syntax reader, then a silent libjpeg decode
// of all coefficients as a second opinion (warnings count as failure).
#include "filters/jpeg_screen.h"

#include "filters/jpeg_syntax.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace vorn {
namespace {

// Coefficient memory libjpeg may take for one screened file; a larger image
// fails the screen cleanly and is stored as it is.
constexpr long kScreenMemory = 1l << 30;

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
  return JpegSyntaxValid(data, n) && DecodesCleanly(data, n);
}

}  // namespace vorn
