// The static QLFC models, their one-time construction and per-block reset,
// and the adaptation constants of every decision site.
//
// Each coder call copies a static model over its private one: a single
// block copy instead of filling millions of entries per block.
#include <cstring>
#include <memory>

#include "codecs/bwt/sorb/qlfc_model.h"

namespace sorb {
namespace {

constexpr i16 kInitialMap[17] = {1,    3,    10,   27,   73,   194,  488,  1102, 2048,
                                 2994, 3607, 3902, 4022, 4068, 4085, 4092, 4095};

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

void sorb_qlfc_memset(void* pointer, size_t bytes, i16 value) {
  i16* p = static_cast<i16*>(pointer);
  for (size_t i = 0; i < bytes / 2; ++i) p[i] = value;
}

namespace {

std::unique_ptr<const QlfcStatisticalModel1> BuildModel1() {
  auto model = std::make_unique<QlfcStatisticalModel1>();
  QlfcStatisticalModel1& m1 = *model;
  sorb_qlfc_memset(&m1.Rank, sizeof m1.Rank, 2048);
  sorb_qlfc_memset(&m1.Run, sizeof m1.Run, 2048);
  InitMixers(m1.rankMixers);
  InitMixers(m1.rankExponentMixers);
  InitMixers(m1.rankMantissaMixers);
  InitMixers(m1.rankEscapeMixers);
  InitMixers(m1.runMixers);
  InitMixers(m1.runExponentMixers);
  InitMixers(m1.runMantissaMixers);
  return model;
}

std::unique_ptr<const QlfcStatisticalModel2> BuildModel2() {
  auto model = std::make_unique<QlfcStatisticalModel2>();
  QlfcStatisticalModel2& m2 = *model;
  sorb_qlfc_memset(m2.rank, sizeof m2.rank, 4096);
  sorb_qlfc_memset(m2.rankMantissa, sizeof m2.rankMantissa, 4096);
  sorb_qlfc_memset(m2.run, sizeof m2.run, 1024);
  sorb_qlfc_memset(m2.runMantissa, sizeof m2.runMantissa, 1024);
  return model;
}

}  // namespace

// The initial models are built on first use (the language makes that
// thread-safe) and only read afterwards.
void sorb_qlfc_init_model(QlfcStatisticalModel1* model) {
  static const std::unique_ptr<const QlfcStatisticalModel1> initial = BuildModel1();
  std::memcpy(static_cast<void*>(model), initial.get(), sizeof *model);
}

void sorb_qlfc_init_model(QlfcStatisticalModel2* model) {
  static const std::unique_ptr<const QlfcStatisticalModel2> initial = BuildModel2();
  std::memcpy(static_cast<void*>(model), initial.get(), sizeof *model);
}

}  // namespace sorb
