// The pure decisions behind io/system.h, kept apart from the reads of
// /proc and /sys so that tests can feed them any machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"

namespace vorn {

// What PreferFastCores decided for the allowed CPUs.
struct CoreChoice {
  std::vector<int> chosen;  // CPUs to restrict to; empty = change nothing
  std::string text;         // the core text, without the "cores: " prefix
};

// Chooses the performance cores among `allowed` (CPU numbers, in order).
// `core_class[cpu]` is the CPU's class (higher = faster); CPUs beyond the
// vector count as class 0. `machine_low` and `machine_high` are the lowest
// and highest classes of the whole machine. When every allowed CPU is of the
// top class already, nothing is chosen and the text says why.
CoreChoice ChooseFastCores(const std::vector<int>& allowed,
                           const std::vector<int>& core_class, int machine_low,
                           int machine_high);

// Parses a kernel CPU list such as "0-3,8,10-11\n"; nullopt when malformed.
std::optional<std::vector<int>> ParseCpuList(std::string_view text);

// Parses cgroup v2 `cpu.max` ("max 100000" or "150000 100000") into the
// CPUs the quota allows, rounded up, at least 1; nullopt when there is no
// quota or the text is malformed.
std::optional<int> CpuQuotaCores(std::string_view cpu_max);

}  // namespace vorn
