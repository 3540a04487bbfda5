// Processor cores and free memory on Linux.
//
// The allowed CPUs come from the affinity mask; which of them are the fast
// ones from /sys/devices/cpu_core/cpus on hybrid processors, else from
// differing cpu_capacity values, else all are alike. Limits of the process's
// control group (cgroup v2, or the v1 controllers where those are mounted)
// cap both the core count and the free memory, so a containerised run does
// not plan for the whole host.
#include "io/cores.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "io/system.h"

namespace vorn {

namespace {

const char* const kCgroupRoot = "/sys/fs/cgroup";

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

template <typename T>
std::optional<T> ParseNumber(std::string_view s) {
  s = Trim(s);
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The CPUs of the affinity mask, or nullopt when it cannot be read.
std::optional<std::vector<int>> AllowedCpus() {
  for (int count = 1024; count <= (1 << 20); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) return std::nullopt;
    size_t bytes = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      std::vector<int> cpus;
      for (int cpu = 0; cpu < count; ++cpu) {
        if (CPU_ISSET_S(cpu, bytes, set)) cpus.push_back(cpu);
      }
      CPU_FREE(set);
      return cpus;
    }
    int error = errno;
    CPU_FREE(set);
    if (error != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

std::vector<int> OnlineCpus() {
  if (auto text = ReadSmallFile("/sys/devices/system/cpu/online")) {
    if (auto cpus = ParseCpuList(*text); cpus && !cpus->empty()) return *cpus;
  }
  long n = sysconf(_SC_NPROCESSORS_CONF);
  std::vector<int> cpus;
  for (long i = 0; i < std::max(n, 1L); ++i) cpus.push_back(static_cast<int>(i));
  return cpus;
}

// Classes of the machine's CPUs: hybrid core lists first, else capacities.
struct Topology {
  std::vector<int> core_class;
  int low = 0;
  int high = 0;
};

Topology ReadTopology() {
  Topology topology;
  std::vector<int> online = OnlineCpus();
  int max_cpu = *std::max_element(online.begin(), online.end());
  topology.core_class.assign(max_cpu + 1, 0);

  if (auto text = ReadSmallFile("/sys/devices/cpu_core/cpus")) {
    if (auto fast = ParseCpuList(*text); fast && !fast->empty()) {
      for (int cpu : *fast) {
        if (cpu >= static_cast<int>(topology.core_class.size())) {
          topology.core_class.resize(cpu + 1, 0);
        }
        topology.core_class[cpu] = 1;
      }
      topology.low = 1;
      topology.high = 1;
      for (int cpu : online) topology.low = std::min(topology.low, topology.core_class[cpu]);
      return topology;
    }
  }

  std::vector<int> capacity(topology.core_class.size(), 0);
  for (int cpu : online) {
    auto text = ReadSmallFile("/sys/devices/system/cpu/cpu" + std::to_string(cpu) +
                              "/cpu_capacity");
    auto value = text ? ParseNumber<int>(*text) : std::nullopt;
    if (!value) return topology;  // unknown: all alike
    capacity[cpu] = *value;
  }
  topology.core_class = capacity;
  topology.low = topology.high = capacity[online.front()];
  for (int cpu : online) {
    topology.low = std::min(topology.low, capacity[cpu]);
    topology.high = std::max(topology.high, capacity[cpu]);
  }
  return topology;
}

// The control-group folders of this process for one controller, from its
// own group up to the hierarchy's root: a limit anywhere above applies too.
// An empty controller asks for the unified (v2) hierarchy.
std::vector<std::string> CgroupDirs(const std::string& controller) {
  std::vector<std::string> dirs;
  auto table = ReadSmallFile("/proc/self/cgroup");
  if (!table) return dirs;
  std::istringstream lines(*table);
  std::string line;
  while (std::getline(lines, line)) {
    size_t first = line.find(':');
    size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    std::string mount;
    if (controller.empty()) {
      if (line.compare(0, first, "0") != 0 || !controllers.empty()) continue;
      mount = kCgroupRoot;
      if (access((mount + "/cgroup.controllers").c_str(), F_OK) != 0) mount += "/unified";
    } else {
      bool listed = false;
      std::istringstream names(controllers);
      std::string name;
      while (std::getline(names, name, ',')) listed = listed || name == controller;
      if (!listed) continue;
      mount = std::string(kCgroupRoot) + "/" + controller;
    }
    // Inside a cgroup namespace the mount shows the group itself as root,
    // while the path may still name it from the host's root: fall back to
    // the mount point when the full path is not there.
    std::string leaf = mount + (path == "/" ? "" : path);
    if (access(leaf.c_str(), F_OK) != 0) leaf = mount;
    for (std::string dir = leaf;;) {
      dirs.push_back(dir);
      if (dir.size() <= mount.size()) break;
      dir.erase(dir.rfind('/'));
    }
    break;
  }
  return dirs;
}

// The smallest CPU quota set on this process's groups, if any.
std::optional<int> CgroupCpuLimit() {
  std::optional<int> limit;
  auto lower = [&limit](std::optional<int> cores) {
    if (cores && (!limit || *cores < *limit)) limit = cores;
  };
  for (const std::string& dir : CgroupDirs("")) {
    if (auto text = ReadSmallFile(dir + "/cpu.max")) lower(CpuQuotaCores(*text));
  }
  for (const std::string& dir : CgroupDirs("cpu")) {
    auto quota = ReadSmallFile(dir + "/cpu.cfs_quota_us");
    auto period = ReadSmallFile(dir + "/cpu.cfs_period_us");
    if (quota && period) lower(CpuQuotaCores(std::string(Trim(*quota)) + " " + *period));
  }
  return limit;
}

// The tightest memory limit of this process's groups, if any.
std::optional<u64> CgroupMemoryLimit() {
  std::optional<u64> limit;
  auto lower = [&limit](const std::optional<std::string>& max_text) {
    if (!max_text) return;
    auto max = ParseNumber<u64>(*max_text);  // "max" does not parse: no limit
    if (!max || *max >= (u64{1} << 62)) return;  // v1 "unlimited"
    if (!limit || *max < *limit) limit = *max;
  };
  for (const std::string& dir : CgroupDirs("")) lower(ReadSmallFile(dir + "/memory.max"));
  for (const std::string& dir : CgroupDirs("memory")) {
    lower(ReadSmallFile(dir + "/memory.limit_in_bytes"));
  }
  return limit;
}

// A "<key>: <n> kB" line of /proc/meminfo in bytes.
std::optional<u64> MemInfoBytes(const char* key) {
  auto text = ReadSmallFile("/proc/meminfo");
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  const size_t key_length = std::strlen(key);
  while (std::getline(lines, line)) {
    if (line.compare(0, key_length, key) != 0 || line.size() <= key_length ||
        line[key_length] != ':') {
      continue;
    }
    std::string_view value = Trim(std::string_view(line).substr(key_length + 1));
    if (value.size() < 3 || value.substr(value.size() - 3) != " kB") return std::nullopt;
    auto kib = ParseNumber<u64>(value.substr(0, value.size() - 3));
    if (!kib || *kib > (~u64{0} >> 10)) return std::nullopt;
    return *kib << 10;
  }
  return std::nullopt;
}

// The memory left under the tightest limit of this process's groups.
std::optional<u64> CgroupMemoryLeft() {
  std::optional<u64> left;
  auto lower = [&left](const std::optional<std::string>& max_text,
                       const std::optional<std::string>& used_text) {
    if (!max_text || !used_text) return;
    auto max = ParseNumber<u64>(*max_text);  // "max" does not parse: no limit
    auto used = ParseNumber<u64>(*used_text);
    if (!max || !used || *max >= (u64{1} << 62)) return;  // v1 "unlimited"
    u64 room = *max > *used ? *max - *used : 0;
    if (!left || room < *left) left = room;
  };
  for (const std::string& dir : CgroupDirs("")) {
    lower(ReadSmallFile(dir + "/memory.max"), ReadSmallFile(dir + "/memory.current"));
  }
  for (const std::string& dir : CgroupDirs("memory")) {
    lower(ReadSmallFile(dir + "/memory.limit_in_bytes"),
          ReadSmallFile(dir + "/memory.usage_in_bytes"));
  }
  return left;
}

}  // namespace

std::optional<std::vector<int>> ParseCpuList(std::string_view text) {
  std::vector<int> cpus;
  text = Trim(text);
  if (text.empty()) return cpus;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    size_t dash = item.find('-');
    auto first = ParseNumber<int>(item.substr(0, dash));
    auto last = dash == std::string_view::npos ? first : ParseNumber<int>(item.substr(dash + 1));
    if (!first || !last || *first < 0 || *last < *first || *last > (1 << 20)) {
      return std::nullopt;
    }
    for (int cpu = *first; cpu <= *last; ++cpu) cpus.push_back(cpu);
    if (comma == std::string_view::npos) return cpus;
    text.remove_prefix(comma + 1);
  }
}

std::optional<int> CpuQuotaCores(std::string_view cpu_max) {
  cpu_max = Trim(cpu_max);
  size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto quota = ParseNumber<long long>(cpu_max.substr(0, space));
  auto period = ParseNumber<long long>(cpu_max.substr(space + 1));
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  long long cores = (*quota + *period - 1) / *period;
  return static_cast<int>(std::clamp(cores, 1LL, 1LL << 20));
}

CoreChoice ChooseFastCores(const std::vector<int>& allowed,
                           const std::vector<int>& core_class, int machine_low,
                           int machine_high) {
  CoreChoice choice;
  if (allowed.empty()) {
    choice.text = "all (no CPU sets listed)";
    return choice;
  }
  auto class_of = [&core_class](int cpu) {
    return cpu >= 0 && cpu < static_cast<int>(core_class.size()) ? core_class[cpu] : 0;
  };
  int top = class_of(allowed.front());
  for (int cpu : allowed) top = std::max(top, class_of(cpu));
  std::vector<int> chosen;
  for (int cpu : allowed) {
    if (class_of(cpu) == top) chosen.push_back(cpu);
  }
  char text[96];
  unsigned n = static_cast<unsigned>(chosen.size());
  if (chosen.size() == allowed.size()) {
    if (machine_low == machine_high) {
      std::snprintf(text, sizeof text, "all %u (one kind of core)", n);
    } else if (top == machine_high) {
      std::snprintf(text, sizeof text, "%u (performance cores only already)", n);
    } else {
      std::snprintf(text, sizeof text, "%u (no performance core among those allowed)", n);
    }
  } else {
    std::snprintf(text, sizeof text, "%u performance of %u", n,
                  static_cast<unsigned>(allowed.size()));
    choice.chosen = std::move(chosen);
  }
  choice.text = text;
  return choice;
}

std::string PreferFastCores(bool prefer) {
  if (!prefer) return "cores: all (-allcores)";
  auto allowed = AllowedCpus();
  if (!allowed) return "cores: all (CPU sets unreadable)";
  Topology topology = ReadTopology();
  CoreChoice choice =
      ChooseFastCores(*allowed, topology.core_class, topology.low, topology.high);
  if (!choice.chosen.empty()) {
    int count = *std::max_element(choice.chosen.begin(), choice.chosen.end()) + 1;
    cpu_set_t* set = CPU_ALLOC(count);
    int error = ENOMEM;
    if (set != nullptr) {
      size_t bytes = CPU_ALLOC_SIZE(count);
      CPU_ZERO_S(bytes, set);
      for (int cpu : choice.chosen) CPU_SET_S(cpu, bytes, set);
      // Threads started later inherit the calling thread's mask.
      error = sched_setaffinity(0, bytes, set) == 0 ? 0 : errno;
      CPU_FREE(set);
    }
    if (error != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "all (CPU sets refused, error %d)", error);
      choice.text = text;
    }
  }
  return "cores: " + choice.text;
}

int UsableCores() {
  int cores = 0;
  if (auto allowed = AllowedCpus()) cores = static_cast<int>(allowed->size());
  if (cores < 1) cores = static_cast<int>(std::thread::hardware_concurrency());
  if (auto limit = CgroupCpuLimit()) cores = std::min(cores < 1 ? *limit : cores, *limit);
  return std::max(cores, 1);
}

u64 AvailableMemory() {
  const std::optional<u64> available = MemInfoBytes("MemAvailable");
  if (!available) return 0;
  if (auto left = CgroupMemoryLeft()) return std::min(*available, *left);
  return *available;
}

u64 PhysicalMemory() {
  const std::optional<u64> total = MemInfoBytes("MemTotal");
  if (!total) return 0;
  if (auto limit = CgroupMemoryLimit()) return std::min(*total, *limit);
  return *total;
}

}  // namespace vorn
