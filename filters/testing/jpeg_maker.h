// Test helper (header only, so it stays out of the library): small JPEG
// files made with libjpeg in memory, so the JPEG tests need no fixtures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>

namespace vorn::testing {

struct JpegSpec {
  int width = 64;
  int height = 48;
  int components = 3;  // 1 grey, 3 YCbCr, 4 CMYK
  bool progressive = false;
  bool optimize = false;
  int quality = 85;
  int restart_rows = 0;
  int h_sample = 2, v_sample = 2;  // luma sampling factors (3 components)
  unsigned seed = 1;
};

// A JPEG of a smooth pattern with some noise.

inline std::vector<std::uint8_t> MakeJpeg(const JpegSpec& spec) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = spec.width;
  cinfo.image_height = spec.height;
  cinfo.input_components = spec.components;
  cinfo.in_color_space =
      spec.components == 1 ? JCS_GRAYSCALE : spec.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, spec.quality, TRUE);
  if (spec.components == 3) {
    cinfo.comp_info[0].h_samp_factor = spec.h_sample;
    cinfo.comp_info[0].v_samp_factor = spec.v_sample;
  }
  cinfo.optimize_coding = spec.optimize ? TRUE : FALSE;
  cinfo.restart_in_rows = spec.restart_rows;
  if (spec.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);

  std::mt19937 rng(spec.seed);
  std::vector<unsigned char> row(size_t(spec.width) * spec.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = int(cinfo.next_scanline);
    for (int x = 0; x < spec.width; ++x) {
      for (int c = 0; c < spec.components; ++c) {
        int v = (x * (c + 1) * 3 + y * 2 + c * 40) % 256;
        v += int(rng() % 16) - 8;
        row[size_t(x) * spec.components + c] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}


}  // namespace vorn::testing
