// The static QLFC models, their one-time construction and per-block reset,
// and the adaptation constants of every decision site.
//
// Each coder call copies a static model over its private one: a single
// block copy instead of filling millions of entries per block.
#include <cstring>
#include <memory>

#include "codecs/bwt/qlfc_model.h"

namespace sorb {
namespace {

constexpr i16 kInitialMap[17] = {1,    3,    10,   27,   73,   194,  488,  1102, 2048,
                                 2994, 3607, 3902, 4022, 4068, 4085, 4092, 4095};

// Built once by sorb_qlfc_init and only read afterwards.
std::unique_ptr<QlfcStatisticalModel1> g_QlfcStatisticalModel1;
std::unique_ptr<QlfcStatisticalModel2> g_QlfcStatisticalModel2;

void InitMixer(QlfcMixer& m) {
  std::memcpy(m.map, kInitialMap, sizeof m.map);
  m.weights[0] = 65536;
  m.weights[1] = 65536;
  m.weights[2] = 0;
}

template <class T>
void InitMixers(T& array) {
  QlfcMixer* m = reinterpret_cast<QlfcMixer*>(&array);
  for (size_t i = 0; i < sizeof(T) / sizeof(QlfcMixer); ++i) InitMixer(m[i]);
}

}  // namespace

// Predictor constants (T0, A0 after a 0 bit; T1, A1 after a 1 bit), tuned
// per site; the map rules and weight rates belong to each site's mixers.
const QlfcAdaptiveSite kAdaptiveSites[kSiteCount] = {
    // kRankOne
    {{3805, 250, 154, 528}, {4095, 57, -111, 31}, {3721, 163, 313, 639}, {4137, 96, 53, 49},
     20, 47, 27},
    // kRankExponent
    {{4035, 192, 200, 133}, {4233, 17, 482, 40}, {4042, 1342, 578, 1067}, {4107, 318, 144, 848},
     49, 41, 40},
    // kRankMantissa
    {{4139, 69, -36, 78}, {4241, 18, 114, 24}, {4098, 1119, 11, 1181}, {4299, 20, -271, 15},
     263, 175, 17},
    // kRankEscape
    {{4079, 101, 1116, 246}, {4195, 32, 318, 42}, {4074, 964, -2, 1110}, {4290, 21, -129, 20},
     480, 202, 17},
    // kRunOne
    {{3957, 423, 244, 162}, {4189, 34, -4, 51}, {3821, 450, -6, 579}, {4164, 25, 1, 64},
     15, 50, 78},
    // kRunExponent
    {{3931, 222, 30, 324}, {4212, 31, 43, 45}, {3781, 857, 109, 867}, {4110, 215, 61, 73},
     35, 37, 42},
    // kRunMantissa
    {{4012, 172, 37, 263}, {4272, 14, -141, 21}, {4094, 15, -197, 20}, {4123, 142, -146, 27},
     51, 44, 80},
};

// Weights (symbol, state, global; sum 32) and the three predictors' rules.
const QlfcStaticSite kStaticSites[kSiteCount] = {
    {17, 14, 1, {4098, 282, 12, 274}, {4212, 33, -78, 34}, {4092, 697, 55, 1185}},
    {22, 6, 4, {4110, 271, 3, 308}, {4273, 23, -370, 11}, {4099, 788, 135, 1364}},
    {15, 10, 7, {4151, 73, -54, 74}, {4350, 16, -177, 20}, {4102, 575, 1670, 1173}},
    {16, 11, 5, {4129, 120, -25, 157}, {4222, 32, -126, 32}, {4102, 585, 150, 275}},
    {14, 18, 0, {4100, 221, -13, 231}, {4164, 38, -112, 36}, {0, 0, 0, 0}},  // no global
    {14, 15, 3, {4099, 325, -11, 341}, {4186, 45, -92, 44}, {4072, 887, -4, 765}},
    {7, 15, 10, {4114, 191, -15, 241}, {4371, 14, -185, 22}, {4169, 54, -214, 19}},
};

void sorb_qlfc_memset(void* pointer, size_t bytes, i16 value) {
  i16* p = static_cast<i16*>(pointer);
  for (size_t i = 0; i < bytes / 2; ++i) p[i] = value;
}

int sorb_qlfc_init_static_model() {
  if (!g_QlfcStatisticalModel1) g_QlfcStatisticalModel1 = std::make_unique<QlfcStatisticalModel1>();
  if (!g_QlfcStatisticalModel2) g_QlfcStatisticalModel2 = std::make_unique<QlfcStatisticalModel2>();
  QlfcStatisticalModel1& m1 = *g_QlfcStatisticalModel1;
  sorb_qlfc_memset(&m1.Rank, sizeof m1.Rank, 2048);
  sorb_qlfc_memset(&m1.Run, sizeof m1.Run, 2048);
  InitMixers(m1.rankMixers);
  InitMixers(m1.rankExponentMixers);
  InitMixers(m1.rankMantissaMixers);
  InitMixers(m1.rankEscapeMixers);
  InitMixers(m1.runMixers);
  InitMixers(m1.runExponentMixers);
  InitMixers(m1.runMantissaMixers);
  QlfcStatisticalModel2& m2 = *g_QlfcStatisticalModel2;
  sorb_qlfc_memset(m2.rank, sizeof m2.rank, 4096);
  sorb_qlfc_memset(m2.rankMantissa, sizeof m2.rankMantissa, 4096);
  sorb_qlfc_memset(m2.run, sizeof m2.run, 1024);
  sorb_qlfc_memset(m2.runMantissa, sizeof m2.runMantissa, 1024);
  return 0;
}

int sorb_qlfc_init(int) { return sorb_qlfc_init_static_model(); }

void sorb_qlfc_init_model(QlfcStatisticalModel1* model) {
  std::memcpy(static_cast<void*>(model), g_QlfcStatisticalModel1.get(), sizeof *model);
}

void sorb_qlfc_init_model(QlfcStatisticalModel2* model) {
  std::memcpy(static_cast<void*>(model), g_QlfcStatisticalModel2.get(), sizeof *model);
}

}  // namespace sorb
