// The tier table, its lookup, and the unknown-codec check.
#include "engine/plan/tiers.h"

#include <gtest/gtest.h>

#include "engine/codec_registry.h"

namespace vorn {
namespace {

using Names = std::vector<std::string>;

TEST(TiersTest, TheTable) {
  const std::vector<Tier>& t = Tiers();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].name, "fast");
  EXPECT_EQ(t[1].name, "balanced");
  EXPECT_EQ(t[2].name, "max");
  EXPECT_EQ(t[3].name, "supermax");
  EXPECT_EQ(t[0].block, 0x4000000);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(t[i].block, -1);
  EXPECT_EQ(t[0].probe_percent, 95);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(t[i].probe_percent, 98);
  for (int c = 0; c < kFileClassCount; ++c) EXPECT_EQ(t[0].codecs[c], Names{"sorb-e2"});
  const Names balanced[] = {{"tuck", "sorb-e2"}, {"qelbin-b"}, {"tuck", "sorb-e2"},
                            {"sorb-e2"},         {"tcm-t6"},   {"qelmix"}};
  for (int c = 0; c < kFileClassCount; ++c) {
    EXPECT_EQ(t[1].codecs[c], balanced[c]) << c;
    const bool compressed = c == static_cast<int>(FileClass::kCompressed);
    EXPECT_EQ(t[2].codecs[c], compressed ? Names{"tcm-t6"} : Names{"tcm-x6"}) << c;
    EXPECT_EQ(t[3].codecs[c], compressed ? Names{"tcm-t6"} : Names{"tcm-supermax"}) << c;
  }
  const bool mix[] = {false, true, false, false};
  const bool png[] = {false, false, true, true};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t[i].mix_large_binary, mix[i]) << i;
    EXPECT_EQ(t[i].deflate_png, png[i]) << i;
  }
  EXPECT_EQ(&Tiers(), &t);  // built once
}

TEST(TiersTest, FindTierIsExact) {
  EXPECT_EQ(FindTier("max"), &Tiers()[2]);
  EXPECT_EQ(FindTier("fast"), &Tiers()[0]);
  EXPECT_EQ(FindTier("supermax"), &Tiers()[3]);
  for (const char* name : {"Max", "max ", " max", "", "MAX", "super", "fast\n"}) {
    EXPECT_EQ(FindTier(name), nullptr) << name;
  }
  EXPECT_EQ(FindTier(std::string("max\0", 4)), nullptr);
}

TEST(TiersTest, UnknownCodecNamesTheFirstThatCannotBeMade) {
  Settings s;
  EXPECT_EQ(UnknownCodec(s), "");  // neither given: nothing to name
  s.codec = "store";
  EXPECT_EQ(UnknownCodec(s), "");
  s.codec = "Store";
  EXPECT_EQ(UnknownCodec(s), "Store");
  s.codec = "sorb-e9";
  EXPECT_EQ(UnknownCodec(s), "sorb-e9");
  s.tier = FindTier("fast");  // the explicit codec wins over the tier
  EXPECT_EQ(UnknownCodec(s), "sorb-e9");

  // A tier names its first candidate, class by class and in list order,
  // that cannot be made.
  Tier custom;
  custom.codecs[0] = {"store"};
  custom.codecs[1] = {"store", "nope-1"};
  custom.codecs[2] = {"nope-2"};
  s.codec.clear();
  s.tier = &custom;
  EXPECT_EQ(UnknownCodec(s), "nope-1");
  for (auto& list : custom.codecs) list = {"store"};
  EXPECT_EQ(UnknownCodec(s), "");

  // Every codec of the real tiers is built.
  for (const Tier& t : Tiers()) {
    s.tier = &t;
    EXPECT_EQ(UnknownCodec(s), "") << t.name;
  }
}

}  // namespace
}  // namespace vorn
