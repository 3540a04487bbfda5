// JPEG recompression through libjxl's lossless JPEG transcoding. The
// library keeps the JPEG's coefficients and a reconstruction record, and
// rebuilds the exact bytes; this file pins the encoder's settings, bounds
// the decoder, and falls back to the raw file whenever anything is off.
#include "filters/filter_jpeg.h"

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <algorithm>
#include <memory>

#include "filters/jpeg_screen.h"
#include "filters/whole_file_record.h"

namespace vorn {
namespace {

// Fixed so that the same file always gives the same stream.
constexpr int64_t kEffort = 7;
constexpr int64_t kBrotliEffort = 9;
// The decoder's first room for a rebuilt file; it doubles as needed.
constexpr u64 kFirstRoom = u64{1} << 16;

struct EncoderFree {
  void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};
struct DecoderFree {
  void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};

bool Transcode(const u8* data, u64 n, std::vector<u8>* out) {
  std::unique_ptr<JxlEncoder, EncoderFree> enc(JxlEncoderCreate(nullptr));
  if (!enc) return false;
  if (JxlEncoderStoreJPEGMetadata(enc.get(), JXL_TRUE) != JXL_ENC_SUCCESS) return false;
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
  if (!settings ||
      JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, kEffort) !=
          JXL_ENC_SUCCESS ||
      JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_BROTLI_EFFORT,
                                       kBrotliEffort) != JXL_ENC_SUCCESS)
    return false;
  if (JxlEncoderAddJPEGFrame(settings, data, n) != JXL_ENC_SUCCESS) return false;
  JxlEncoderCloseInput(enc.get());

  out->resize(std::max<u64>(n / 2, 4096));
  u64 used = 0;
  for (;;) {
    u8* next = out->data() + used;
    size_t avail = out->size() - used;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(enc.get(), &next, &avail);
    used = u64(next - out->data());
    if (status == JXL_ENC_SUCCESS) break;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) return false;
    out->resize(out->size() * 2);
  }
  out->resize(used);
  return true;
}

// Decodes a JPEG XL stream back into exactly `expected` JPEG bytes.
bool Rebuild(const u8* data, u64 n, u64 expected, std::vector<u8>* out) {
  out->clear();
  if (expected == 0) return false;
  std::unique_ptr<JxlDecoder, DecoderFree> dec(JxlDecoderCreate(nullptr));
  if (!dec) return false;
  if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_JPEG_RECONSTRUCTION |
                                               JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
    return false;
  if (JxlDecoderSetInput(dec.get(), data, n) != JXL_DEC_SUCCESS) return false;
  JxlDecoderCloseInput(dec.get());

  bool buffer_set = false;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    switch (status) {
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS) return false;
        if (!JpegDimensionsFit(info.xsize, info.ysize, expected)) return false;
        break;
      }
      case JXL_DEC_JPEG_RECONSTRUCTION:
        // The expected size comes from the archive: room grows with what
        // the stream really produces, up to that size, so a size claimed
        // by a damaged archive reserves nothing the image does not fill.
        out->resize(std::min<u64>(expected, std::max<u64>(n, kFirstRoom)));
        if (JxlDecoderSetJPEGBuffer(dec.get(), out->data(), out->size()) != JXL_DEC_SUCCESS)
          return false;
        buffer_set = true;
        break;
      case JXL_DEC_JPEG_NEED_MORE_OUTPUT: {
        // A stream that wants more than the expected size fails.
        const u64 written = out->size() - JxlDecoderReleaseJPEGBuffer(dec.get());
        if (out->size() >= expected) {
          out->clear();
          return false;
        }
        out->resize(std::min<u64>(expected, 2 * out->size()));
        if (JxlDecoderSetJPEGBuffer(dec.get(), out->data() + written, out->size() - written) !=
            JXL_DEC_SUCCESS)
          return false;
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        break;
      case JXL_DEC_SUCCESS: {
        if (!buffer_set) return false;
        const u64 written = out->size() - JxlDecoderReleaseJPEGBuffer(dec.get());
        out->resize(written);
        return written == expected;
      }
      default:
        // Errors, truncated input, a stream without reconstruction data
        // (it asks for a pixel buffer) or one that would outgrow `expected`.
        out->clear();
        return false;
    }
  }
}

}  // namespace

bool JpegName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  if (name.find_first_of("/\\", dot) != std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return ext == "jpg" || ext == "jpe" || ext == "jpeg" || ext == "jfif";
}

bool LooksLikeJpeg(const u8* data, u64 n) {
  return n >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool JpegEncode(const u8* data, u64 n, std::vector<u8>* out) {
  out->clear();
  if (!LooksLikeJpeg(data, n) || !JpegTranscodable(data, n)) return false;
  if (Transcode(data, n, out)) return true;
  out->clear();
  return false;
}

void JpegFilterFile(const u8* data, u64 n, std::vector<u8>* out) {
  std::vector<u8> stream, back;
  const bool kept = JpegEncode(data, n, &stream) && stream.size() < n &&
                    Rebuild(stream.data(), stream.size(), n, &back) &&
                    std::equal(back.begin(), back.end(), data);
  PutWholeFileRecord(data, n, kept ? &stream : nullptr, out);
}

bool JpegUnfilterFile(const u8* data, u64 n, u64 expected, std::vector<u8>* out) {
  return TakeWholeFileRecord(data, n, expected, out, Rebuild);
}

}  // namespace vorn
