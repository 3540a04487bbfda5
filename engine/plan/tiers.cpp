// The tier table and the check that every codec name it would use can be
// made. Order and values are fixed: the archive stores a tier's position.
#include "engine/plan/tiers.h"

#include "engine/codec_registry.h"

namespace vorn {

namespace {

using Names = std::vector<std::string>;

// Candidates per class: text, executable, media, compressed, binary, code.
Tier MakeTier(const char* name, i64 block, int probe_percent,
              std::array<Names, kFileClassCount> codecs, bool mix_large_binary,
              bool deflate_png) {
  Tier t;
  t.name = name;
  t.block = block;
  t.probe_percent = probe_percent;
  t.codecs = std::move(codecs);
  t.mix_large_binary = mix_large_binary;
  t.deflate_png = deflate_png;
  return t;
}

std::vector<Tier> BuildTiers() {
  const Names sorb = {"sorb-e2"};
  const Names tuck_sorb = {"tuck", "sorb-e2"};
  const Names t6 = {"tcm-t6"};
  const Names x6 = {"tcm-x6"};
  const Names super = {"tcm-supermax"};
  std::vector<Tier> tiers;
  tiers.push_back(MakeTier("fast", 0x4000000, 95, {sorb, sorb, sorb, sorb, sorb, sorb}, false, false));
  tiers.push_back(MakeTier("balanced", -1, 98,
                           {tuck_sorb, Names{"qelbin-b"}, tuck_sorb, sorb, t6, Names{"qelmix"}},
                           true, false));
  tiers.push_back(MakeTier("max", -1, 98, {x6, x6, x6, t6, x6, x6}, false, true));
  tiers.push_back(MakeTier("supermax", -1, 98, {super, super, super, t6, super, super}, false, true));
  return tiers;
}

}  // namespace

const std::vector<Tier>& Tiers() {
  static const std::vector<Tier> tiers = BuildTiers();
  return tiers;
}

const Tier* FindTier(const std::string& name) {
  for (const Tier& t : Tiers()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::string UnknownCodec(const Settings& settings) {
  if (!settings.codec.empty()) return MakeCodec(settings.codec) ? std::string() : settings.codec;
  if (settings.tier == nullptr) return std::string();
  for (const std::vector<std::string>& names : settings.tier->codecs) {
    for (const std::string& name : names) {
      if (!MakeCodec(name)) return name;
    }
  }
  return std::string();
}

}  // namespace vorn
