// Trains the fixed tables of the tuck model (codecs/bwt/tuck/tuck_tables.h) and
// writes codecs/bwt/tuck/tuck_tables_data.inc.
//
//   tuck_tables_tool OUT.inc FILE...
//
// Each file (cut into blocks of at most 2 MiB) is coded with the tuck
// parser while a tracer records every adaptive decision: its kind, its
// context value and the bit. Then, per kind:
// 1. Context values seen fewer than kMinEvents times share pair 0, together
//    with every value never seen (so most map entries are 0).
// 2. The other values are sorted by their probability of a 1 (in the
//    logistic domain, cut into kBins bins) and cut into the remaining pairs
//    by dynamic programming so that the static coding cost of the training
//    decisions is least.
// 3. Each pair's limit is the one, of a geometric ladder, under which the
//    adaptive pair codes its decisions (block by block, counts starting at
//    1) in the fewest bits.
// The values given for the first decision kind are kept: its context
// values 0 to 3 use pairs 104, 68, 125 and 96 where they fall in distinct
// clusters, and its pairs 0 to 3 keep the limits 319, 890, 512 and 864
// (pairs 1 to 3 go to the clusters whose own best limits lie nearest).
//
// The output depends only on the files and their order. Changing the tables
// changes the tuck block format: do it only before archives depend on it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "codecs/bwt/tuck/tuck_block.h"
#include "codecs/bwt/bwt/bwt.h"
#include "codecs/bwt/tuck/tuck_parser.h"

namespace {

using namespace vorn::tuck;
using namespace vorn::integers;

constexpr std::size_t kBlockBytes = 2u << 20;
constexpr std::uint32_t kMinEvents = 8;
constexpr int kBins = 768;

// Per kind: events (context << 1 | bit) and the start of each block.
struct Trace {
  std::vector<std::uint32_t> events[kKindCount];
  std::vector<std::size_t> block_starts[kKindCount];
};

struct Recorder {
  Trace* trace;
  void operator()(int kind, u32 x, u32 bit) const { trace->events[kind].push_back(x << 1 | bit); }
};

void TraceBlock(const u8* src, std::size_t n, Trace& trace) {
  for (int k = 0; k < kKindCount; ++k) trace.block_starts[k].push_back(trace.events[k].size());
  std::vector<i32> indexes(kMaxIndexes);
  std::vector<u8> column(n + 1);
  i32 counts[256];
  vorn::bwt::Forward(src, column.data() + 1, static_cast<i32>(n), static_cast<i32>(SamplingRate(n)),
                     indexes.data(), counts);
  const u32 primary = static_cast<u32>(indexes[0]);
  std::memmove(column.data(), column.data() + 1, primary);
  column[primary] = 0;
  u32 freq[256];
  for (int s = 0; s < 256; ++s) freq[s] = static_cast<u32>(counts[s]);
  std::vector<u8> out(2 * n + 65536);
  RangeEncoder coder(out.data(), out.data() + out.size());
  Model<kEncode, Recorder> model(coder, Recorder{&trace});
  auto parser = std::make_unique<Parser<kEncode, Recorder>>(model, column.data(),
                                                             static_cast<u32>(n + 1), primary);
  if (!parser->Init()) return;
  model.RootFrequencies(freq, static_cast<u32>(n));
  parser->Run(freq);
}

double Entropy(double n0, double n1) {
  const double n = n0 + n1;
  double c = 0;
  if (n0 > 0) c -= n0 * std::log2(n0 / n);
  if (n1 > 0) c -= n1 * std::log2(n1 / n);
  return c;
}

// Bits the adaptive pair spends on `events` (block by block) under a limit.
double AdaptiveCost(const std::vector<std::vector<std::uint8_t>>& blocks, u32 limit,
                    const std::vector<double>& log2) {
  double bits = 0;
  for (const auto& bitsof : blocks) {
    u32 c0 = 1, c1 = 1;
    for (std::uint8_t bit : bitsof) {
      if (c0 + c1 > limit) {
        c0 = (c0 + 1) >> 1;
        c1 = (c1 + 1) >> 1;
      }
      bits += log2[c0 + c1] - log2[bit ? c1 : c0];
      if (bit) {
        ++c1;
      } else {
        ++c0;
      }
    }
  }
  return bits;
}

// Lloyd iterations in the space of per-block probabilities: each frequent
// context moves to the pair whose per-block probabilities code its own
// per-block decisions in the fewest bits. Pairs adapt block by block, so
// contexts that rise and fall together across kinds of data share one well.
void Refine(int kind, const Trace& trace, const std::vector<int>& bin, int groups,
            std::vector<u8>& states) {
  const auto& events = trace.events[kind];
  const auto& starts = trace.block_starts[kind];
  const std::size_t blocks = starts.size();
  std::vector<int> index(bin.size(), -1);
  std::vector<u32> active;
  for (u32 x = 0; x < bin.size(); ++x) {
    if (bin[x] >= 0) {
      index[x] = static_cast<int>(active.size());
      active.push_back(x);
    }
  }
  const std::size_t a = active.size();
  std::vector<float> n0(a * blocks), n1(a * blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t to = b + 1 < blocks ? starts[b + 1] : events.size();
    for (std::size_t i = starts[b]; i < to; ++i) {
      const int j = index[events[i] >> 1];
      if (j >= 0) ((events[i] & 1) ? n1 : n0)[j * blocks + b] += 1;
    }
  }
  std::vector<double> c0((groups + 1) * blocks), c1((groups + 1) * blocks);
  std::vector<double> l0((groups + 1) * blocks), l1((groups + 1) * blocks);
  for (int round = 0; round < 12; ++round) {
    std::fill(c0.begin(), c0.end(), 0.0);
    std::fill(c1.begin(), c1.end(), 0.0);
    for (std::size_t j = 0; j < a; ++j) {
      const int g = states[active[j]];
      for (std::size_t b = 0; b < blocks; ++b) {
        c0[g * blocks + b] += n0[j * blocks + b];
        c1[g * blocks + b] += n1[j * blocks + b];
      }
    }
    for (std::size_t i = 0; i < c0.size(); ++i) {
      const double p1 = (c1[i] + 0.5) / (c0[i] + c1[i] + 1.0);
      l0[i] = -std::log2(1 - p1);
      l1[i] = -std::log2(p1);
    }
    std::size_t moved = 0;
    for (std::size_t j = 0; j < a; ++j) {
      int best_g = states[active[j]];
      double best = 1e300;
      for (int g = 1; g <= groups; ++g) {
        double cost = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
          cost += n0[j * blocks + b] * l0[g * blocks + b] + n1[j * blocks + b] * l1[g * blocks + b];
        }
        if (cost < best - 1e-9) {
          best = cost;
          best_g = g;
        }
      }
      if (best_g != states[active[j]]) {
        states[active[j]] = static_cast<u8>(best_g);
        ++moved;
      }
    }
    if (moved == 0) break;
  }
}

struct KindResult {
  std::vector<u8> states;
  std::vector<u16> limits;
  double static_bits = 0, adaptive_bits = 0;
  std::size_t events = 0;
};

KindResult TrainKind(int kind, const Trace& trace) {
  const u32 contexts = kKindShapes[kind].contexts;
  const u32 pairs = kKindShapes[kind].pairs;
  const auto& events = trace.events[kind];
  KindResult r;
  r.events = events.size();
  r.states.assign(contexts, 0);
  r.limits.assign(pairs, 255);

  std::vector<double> n0(contexts), n1(contexts);
  for (std::uint32_t e : events) (e & 1 ? n1 : n0)[e >> 1] += 1;

  // Bin the frequent contexts by the logit of their probability of a 1.
  std::vector<int> bin(contexts, -1);
  std::vector<double> bin0(kBins), bin1(kBins);
  for (u32 x = 0; x < contexts; ++x) {
    if (n0[x] + n1[x] < kMinEvents) continue;
    const double p = (n1[x] + 0.4) / (n0[x] + n1[x] + 0.8);
    const double logit = std::clamp(std::log(p / (1 - p)), -12.0, 12.0);
    bin[x] = std::min(kBins - 1, static_cast<int>((logit + 12.0) / 24.0 * kBins));
    bin0[bin[x]] += n0[x];
    bin1[bin[x]] += n1[x];
  }
  std::vector<int> used;
  for (int b = 0; b < kBins; ++b) {
    if (bin0[b] + bin1[b] > 0) used.push_back(b);
  }
  // Cut the used bins into at most pairs - 1 groups of least static cost.
  const int m = static_cast<int>(used.size());
  const int groups = std::min<int>(pairs - 1, m);
  std::vector<double> pre0(m + 1), pre1(m + 1);
  for (int i = 0; i < m; ++i) {
    pre0[i + 1] = pre0[i] + bin0[used[i]];
    pre1[i + 1] = pre1[i] + bin1[used[i]];
  }
  auto cost = [&](int i, int j) { return Entropy(pre0[j] - pre0[i], pre1[j] - pre1[i]); };
  std::vector<std::vector<double>> best(groups + 1, std::vector<double>(m + 1, 1e300));
  std::vector<std::vector<int>> cut(groups + 1, std::vector<int>(m + 1, 0));
  best[0][0] = 0;
  for (int g = 1; g <= groups; ++g) {
    for (int j = g; j <= m; ++j) {
      for (int i = g - 1; i < j; ++i) {
        const double c = best[g - 1][i] + cost(i, j);
        if (c < best[g][j]) {
          best[g][j] = c;
          cut[g][j] = i;
        }
      }
    }
  }
  std::vector<int> group_of_bin(kBins, 0);
  for (int g = groups, j = m; g >= 1; --g) {
    const int i = cut[g][j];
    for (int b = i; b < j; ++b) group_of_bin[used[b]] = g;  // pairs 1..groups
    j = i;
  }
  for (u32 x = 0; x < contexts; ++x) {
    if (bin[x] >= 0) r.states[x] = static_cast<u8>(group_of_bin[bin[x]]);
  }
  r.static_bits = groups > 0 ? best[groups][m] : 0;
  if (groups > 0) Refine(kind, trace, bin, groups, r.states);
  // Relabel so the given entries of the first kind hold where they can.
  std::vector<int> label(pairs);
  std::iota(label.begin(), label.end(), 0);
  if (kind == kT1M0) {
    const int given[4] = {104, 68, 125, 96};
    std::vector<bool> taken(pairs, false);
    taken[0] = true;
    std::vector<int> slot_of(pairs, -1);  // group -> label
    slot_of[0] = 0;
    for (int x = 0; x < 4; ++x) {
      const int g = r.states[x];
      if (g != 0 && slot_of[g] < 0 && !taken[given[x]]) {
        slot_of[g] = given[x];
        taken[given[x]] = true;
      }
    }
    int next = 1;
    for (u32 g = 1; g < pairs; ++g) {
      if (slot_of[g] >= 0) continue;
      while (taken[next]) ++next;
      slot_of[g] = next;
      taken[next] = true;
    }
    label = slot_of;
    for (auto& s : r.states) s = static_cast<u8>(label[s]);
  }

  // Events of each pair, block by block.
  std::vector<std::vector<std::vector<std::uint8_t>>> per_pair(pairs);
  const auto& starts = trace.block_starts[kind];
  for (std::size_t b = 0; b < starts.size(); ++b) {
    const std::size_t from = starts[b];
    const std::size_t to = b + 1 < starts.size() ? starts[b + 1] : events.size();
    for (auto& pp : per_pair) pp.emplace_back();
    for (std::size_t i = from; i < to; ++i) {
      per_pair[r.states[events[i] >> 1]].back().push_back(events[i] & 1);
    }
  }
  std::vector<double> log2(65600);
  for (std::size_t i = 1; i < log2.size(); ++i) log2[i] = std::log2(static_cast<double>(i));
  std::vector<u32> ladder;
  for (double l = 2; l < 60000; l *= 1.25) ladder.push_back(static_cast<u32>(l));
  ladder.push_back(60000);
  std::vector<double> best_cost(pairs, 0);
  for (u32 p = 0; p < pairs; ++p) {
    double lowest = 1e300;
    for (u32 limit : ladder) {
      const double c = AdaptiveCost(per_pair[p], limit, log2);
      if (c < lowest - 1e-9) {
        lowest = c;
        r.limits[p] = static_cast<u16>(limit);
      }
    }
    best_cost[p] = lowest;
  }
  if (kind == kT1M0) {
    // The given limits of pairs 0..3: pair 0 keeps its cluster (the rare
    // contexts); pairs 1..3 swap with the clusters whose best limits lie
    // nearest to the given ones.
    const u16 given[4] = {319, 890, 512, 864};
    std::vector<bool> fixed(pairs, false);
    for (int x = 0; x < 4; ++x) fixed[r.states[x]] = true;
    fixed[0] = true;
    for (int target = 1; target <= 3; ++target) {
      int nearest = target;
      double gap = 1e300;
      for (u32 p = 1; p < pairs; ++p) {
        if (fixed[p] && p != static_cast<u32>(target)) continue;
        const double d = std::fabs(std::log(double(r.limits[p]) / given[target]));
        if (d < gap) {
          gap = d;
          nearest = static_cast<int>(p);
        }
      }
      if (nearest != target) {
        for (auto& s : r.states) {
          if (s == target) {
            s = static_cast<u8>(nearest);
          } else if (s == nearest) {
            s = static_cast<u8>(target);
          }
        }
        std::swap(r.limits[target], r.limits[nearest]);
        std::swap(per_pair[target], per_pair[nearest]);
        std::swap(best_cost[target], best_cost[nearest]);
      }
      fixed[target] = true;
    }
    for (int p = 0; p < 4; ++p) {
      r.limits[p] = given[p];
      best_cost[p] = AdaptiveCost(per_pair[p], given[p], log2);
    }
  }
  r.adaptive_bits = std::accumulate(best_cost.begin(), best_cost.end(), 0.0);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tuck_tables_tool OUT.inc FILE...\n");
    return 2;
  }
  Trace trace;
  std::size_t total = 0;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<u8> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t at = 0; at < data.size(); at += kBlockBytes) {
      const std::size_t n = std::min(kBlockBytes, data.size() - at);
      if (n < 64) continue;
      TraceBlock(data.data() + at, n, trace);
      total += n;
    }
  }
  std::fprintf(stderr, "traced %zu bytes\n", total);
  std::vector<KindResult> results(kKindCount);
  std::vector<std::thread> threads;
  for (int k = 0; k < kKindCount; ++k) {
    threads.emplace_back([&, k] { results[k] = TrainKind(k, trace); });
  }
  for (auto& t : threads) t.join();
  double all = 0;
  for (int k = 0; k < kKindCount; ++k) {
    std::fprintf(stderr, "kind %d: %zu decisions, static %.0f bytes, adaptive %.0f bytes\n", k,
                 results[k].events, results[k].static_bits / 8, results[k].adaptive_bits / 8);
    all += results[k].adaptive_bits / 8;
  }
  std::fprintf(stderr, "adaptive total %.0f bytes (%.4f bpb of the traced bytes)\n", all,
               all * 8 / total);

  // Run-length code the maps.
  std::vector<std::uint32_t> runs;
  for (const auto& r : results) {
    for (u8 v : r.states) {
      if (!runs.empty() && runs[runs.size() - 2] == v) {
        ++runs.back();
      } else {
        runs.push_back(v);
        runs.push_back(1);
      }
    }
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  std::fprintf(out, "// Generated by tools/tuck_tables_tool.cpp; do not edit.\n");
  std::fprintf(out, "// Trained on %zu bytes.\n", total);
  std::fprintf(out, "const std::uint32_t kStateRuns[] = {\n");
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::fprintf(out, "%u,%s", runs[i], i % 16 == 15 ? "\n" : "");
  }
  std::fprintf(out, "\n};\nconst std::uint16_t kLimits[] = {\n");
  int column = 0;
  for (const auto& r : results) {
    for (u16 l : r.limits) std::fprintf(out, "%u,%s", l, ++column % 16 == 0 ? "\n" : "");
  }
  std::fprintf(out, "};\n");
  std::fclose(out);
  return 0;
}
