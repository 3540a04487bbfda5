// The predictor's first prediction from fresh tables, for the values the
// format fixes: with no match, every view's state-0 input of 256 meets a
// weight of 0x4000, so the mixer's stretch is 64 per view.
#include "codecs/qelmix/predictor.h"

#include <gtest/gtest.h>

namespace qelmix {
namespace {

template <int N>
u32 FirstP(bool apm) {
  EnsureTables();
  Config c;
  c.bits = 12;
  c.apm = apm;
  const u8 ids[8] = {3, 6, 20, 45, 4, 5, 21, 22};
  c.views.assign(ids, ids + N);
  Shared shared(c);
  Predictor<N> p(shared, c, 16);
  return p.p();
}

TEST(Predictor, FirstBitOfAFreshModel) {
  EXPECT_EQ(FirstP<4>(false), 47911u);
  EXPECT_EQ(FirstP<4>(true), 47755u);
  EXPECT_EQ(FirstP<8>(false), g_sq16[4096 + 512]);
  // Every instance: W - 1 weights of 0x4000 and the bias weight 0, so only
  // the views' state-0 inputs move the fresh mixer off one half.
  EXPECT_EQ(FirstP<0>(false), g_sq16[4096]);
  EXPECT_EQ(FirstP<1>(false), g_sq16[4096 + 64]);
  EXPECT_EQ(FirstP<2>(false), g_sq16[4096 + 128]);
  EXPECT_EQ(FirstP<3>(false), g_sq16[4096 + 192]);
  EXPECT_EQ(FirstP<5>(false), g_sq16[4096 + 320]);
  EXPECT_EQ(FirstP<6>(false), g_sq16[4096 + 384]);
  EXPECT_EQ(FirstP<7>(false), g_sq16[4096 + 448]);
}

TEST(Predictor, FirstBitOfTheFiveToSevenViewModels) {
  // The values the format gives for these instances, with and without
  // the APM stage (which pulls the mixer's probability towards its
  // interpolated table, three parts to one).
  const struct {
    u32 (*first)(bool);
    u32 plain, with_apm;
  } cases[] = {
      {&FirstP<5>, 50941, 50886},
      {&FirstP<6>, 53581, 53421},
      {&FirstP<7>, 55834, 55764},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.first(false), c.plain);
    EXPECT_EQ(c.first(true), c.with_apm);
  }
}

}  // namespace
}  // namespace qelmix
