// The colour profile check of the JPEG screen, with lcms2 in a private
// context that swallows every message.
#include "filters/jpeg_icc.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <memory>

#include "base/byte_order.h"

namespace vorn {
namespace {

void Silent(cmsContext, cmsUInt32Number, const char*) {}

struct ContextFree {
  void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct ProfileFree {
  void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct TransformFree {
  void operator()(void* t) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); }
};

// White points of real profiles lie near the daylight locus (illuminant A
// at x 0.45 to bluish 9300 K at x 0.28); this box holds them all.
bool Whitish(double x, double y) { return x > 0.15 && x < 0.55 && y > 0.15 && y < 0.55; }

// Converts one colour to XYZ and checks its chromaticity: near daylight for
// the white point, in a generous box for a primary (wide-gamut primaries
// may lie outside the visible range).
bool Chromaticity(void* transform, int components, std::array<float, 3> colour, bool white) {
  float out[3] = {0, 0, 0};
  cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), colour.data(), out, 1);
  (void)components;
  const double sum = double(out[0]) + out[1] + out[2];
  if (!std::isfinite(sum) || !(sum > 1e-9)) return false;
  const double x = out[0] / sum, y = out[1] / sum;
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  if (white) return Whitish(x, y);
  return x > -0.5 && x < 1.2 && y > -0.5 && y < 1.2;
}

// Tone curves of real profiles rise from black to white; a damaged curve
// sends the recompressor hunting for a match it reports loudly.
bool GreyRampRises(void* transform) {
  double previous = -1, black = 0;
  for (int k = 0; k <= 16; ++k) {
    const float v = float(k) / 16;
    float grey[3] = {v, v, v}, out[3] = {0, 0, 0};
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), grey, out, 1);
    const double y = out[1];
    if (!std::isfinite(y) || y < previous - 1e-4) return false;
    if (k == 0) black = y;
    previous = y;
  }
  return previous > 0.05 && black < 0.1 * previous;
}

bool Xy(const double xyz[3], double* x, double* y) {
  const double sum = xyz[0] + xyz[1] + xyz[2];
  if (!std::isfinite(sum) || !(std::fabs(sum) > 1e-9)) return false;
  *x = xyz[0] / sum;
  *y = xyz[1] / sum;
  return std::isfinite(*x) && std::isfinite(*y);
}

bool Invert(const double m[9], double inv[9]) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  if (!std::isfinite(det) || std::fabs(det) < 1e-9) return false;
  inv[0] = (m[4] * m[8] - m[5] * m[7]) / det;
  inv[1] = (m[2] * m[7] - m[1] * m[8]) / det;
  inv[2] = (m[1] * m[5] - m[2] * m[4]) / det;
  inv[3] = (m[5] * m[6] - m[3] * m[8]) / det;
  inv[4] = (m[0] * m[8] - m[2] * m[6]) / det;
  inv[5] = (m[2] * m[3] - m[0] * m[5]) / det;
  inv[6] = (m[3] * m[7] - m[4] * m[6]) / det;
  inv[7] = (m[1] * m[6] - m[0] * m[7]) / det;
  inv[8] = (m[0] * m[4] - m[1] * m[3]) / det;
  return true;
}

bool TagsPlausible(cmsHPROFILE profile) {
  double unadapt[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (cmsIsTag(profile, cmsSigChromaticAdaptationTag)) {
    const auto* chad = static_cast<const double*>(cmsReadTag(profile, cmsSigChromaticAdaptationTag));
    if (!chad || !Invert(chad, unadapt)) return false;
  }
  auto check = [&](cmsTagSignature tag, bool white) {
    // Without a media white point tag, D50 stands in for it.
    const cmsCIEXYZ* v = cmsD50_XYZ();
    if (cmsIsTag(profile, tag)) {
      v = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
      if (!v) return false;
    } else if (!white) {
      return true;
    }
    const double in[3] = {v->X, v->Y, v->Z};
    double out[3], x, y;
    for (int r = 0; r < 3; ++r) out[r] = unadapt[3 * r] * in[0] + unadapt[3 * r + 1] * in[1] + unadapt[3 * r + 2] * in[2];
    if (!Xy(out, &x, &y)) return false;
    return white ? Whitish(x, y) : (x > -0.5 && x < 1.2 && y > -0.5 && y < 1.2);
  };
  return check(cmsSigMediaWhitePointTag, true) && check(cmsSigRedColorantTag, false) &&
         check(cmsSigGreenColorantTag, false) && check(cmsSigBlueColorantTag, false);
}

}  // namespace

bool IccAcceptable(const std::vector<IccChunk>& chunks, int components) {
  if (chunks.empty()) return true;
  const u8 count = chunks[0].count;
  if (count == 0 || chunks.size() != count) return false;
  std::vector<u8> icc;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].count != count || chunks[i].sequence != i + 1 || chunks[i].size == 0) return false;
    icc.insert(icc.end(), chunks[i].data, chunks[i].data + chunks[i].size);
  }
  // The header (128 bytes and the tag count) must be there and give the
  // profile's own length; the major version must be 2 or 4.
  if (icc.size() < 132 || LoadBe32(icc.data()) != icc.size()) return false;
  if (icc[8] != 2 && icc[8] != 4) return false;

  std::unique_ptr<_cmsContext_struct, ContextFree> ctx(cmsCreateContext(nullptr, nullptr));
  if (!ctx) return false;
  cmsSetLogErrorHandlerTHR(ctx.get(), Silent);
  std::unique_ptr<void, ProfileFree> profile(
      cmsOpenProfileFromMemTHR(ctx.get(), icc.data(), cmsUInt32Number(icc.size())));
  if (!profile) return false;
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
  if (components == 3 ? space != cmsSigRgbData : space != cmsSigGrayData) return false;
  const cmsProfileClassSignature cls = cmsGetDeviceClass(profile.get());
  if (cls != cmsSigInputClass && cls != cmsSigDisplayClass && cls != cmsSigOutputClass &&
      cls != cmsSigColorSpaceClass)
    return false;
  const cmsUInt32Number intent = cmsGetHeaderRenderingIntent(profile.get());
  if (intent > INTENT_ABSOLUTE_COLORIMETRIC) return false;

  // The recompressor un-adapts the media white point and the colorants
  // with the inverse of the chromatic adaptation matrix; the results must
  // be plausible.
  if (!TagsPlausible(profile.get())) return false;
  // The recompressor derives a white point and, for RGB, primaries from
  // the profile and refuses (loudly) values it cannot encode; ask for the
  // same colours here and insist on plausible chromaticities.
  std::unique_ptr<void, ProfileFree> xyz(cmsCreateXYZProfileTHR(ctx.get()));
  if (!xyz) return false;
  for (cmsUInt32Number use : {intent, cmsUInt32Number(INTENT_RELATIVE_COLORIMETRIC),
                              cmsUInt32Number(INTENT_ABSOLUTE_COLORIMETRIC)}) {
    std::unique_ptr<void, TransformFree> transform(cmsCreateTransformTHR(
        ctx.get(), profile.get(), components == 3 ? TYPE_RGB_FLT : TYPE_GRAY_FLT, xyz.get(),
        TYPE_XYZ_FLT, use, cmsFLAGS_NOCACHE));
    if (!transform) return false;
    if (!Chromaticity(transform.get(), components, {1, 1, 1}, true)) return false;
    if (!GreyRampRises(transform.get())) return false;
    if (components == 3) {
      for (const auto& primary : {std::array<float, 3>{1, 0, 0}, std::array<float, 3>{0, 1, 0},
                                  std::array<float, 3>{0, 0, 1}}) {
        if (!Chromaticity(transform.get(), components, primary, false)) return false;
      }
    }
  }
  return true;
}

}  // namespace vorn
