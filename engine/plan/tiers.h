// Named compression presets. The archive stores only a tier's position in
// Tiers(); every block records its own codec, so decoding never needs it.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "base/records.h"

namespace vorn {

struct Tier {
  std::string name;
  i64 block = -1;           // block cap in bytes; -1 = only the codec's
  int probe_percent = 98;   // saving a compressed-class probe must reach
  std::array<std::vector<std::string>, kFileClassCount> codecs;  // by class
  bool mix_large_binary = false;  // large binary streams get strong coders
  bool deflate_png = false;       // PNG images are searched for deflate
};

// The four tiers "fast", "balanced", "max", "supermax", in archive order.
// Built on first use, thread-safe, never changed.
const std::vector<Tier>& Tiers();

// The tier with exactly this name (case-sensitive), or null.
const Tier* FindTier(const std::string& name);

// The first codec name these settings would use that MakeCodec cannot make:
// the explicit codec when given, else the tier's candidates class by class
// and in list order. Empty when every name can be made.
std::string UnknownCodec(const Settings& settings);

}  // namespace vorn
