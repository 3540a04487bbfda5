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

inline std::vector<std::uint8_t> MakeJpeg(const JpegSpec& shape) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = shape.width;
  cinfo.image_height = shape.height;
  cinfo.input_components = shape.components;
  cinfo.in_color_space =
      shape.components == 1 ? JCS_GRAYSCALE : shape.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, shape.quality, TRUE);
  if (shape.components == 3) {
    cinfo.comp_info[0].h_samp_factor = shape.h_sample;
    cinfo.comp_info[0].v_samp_factor = shape.v_sample;
  }
  cinfo.optimize_coding = shape.optimize ? TRUE : FALSE;
  cinfo.restart_in_rows = shape.restart_rows;
  if (shape.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);

  std::mt19937 rng(shape.seed);
  std::vector<unsigned char> row(size_t(shape.width) * shape.components);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = int(cinfo.next_scanline);
    for (int x = 0; x < shape.width; ++x) {
      for (int c = 0; c < shape.components; ++c) {
        int v = (x * (c + 1) * 3 + y * 2 + c * 40) % 256;
        v += int(rng() % 16) - 8;
        row[size_t(x) * shape.components + c] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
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
