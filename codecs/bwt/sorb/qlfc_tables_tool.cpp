// Designs the QLFC tables that stored blocks depend on and writes them as
// codecs/bwt/sorb/qlfc_tables.cpp.
//
//   qlfc_tables_tool OUT.cpp --train FILE... --check FILE...
//
// Built with the benchmarks (-DVORN_BENCH=ON, target qlfc_tables_tool). The tables it
// wrote are frozen: codecs/bwt/sorb/tables_test.cpp pins the coded output of a
// fixed input, so regenerating them with different results breaks stored
// archives and that test. The run that produced the checked-in file:
//
//   qt=$(mktemp -d) && mkdir "$qt/train" "$qt/check"
//   tar xzf ../shared/corpus/calgary.tar.gz -C "$qt/train"
//   tar xzf ../shared/corpus/cantrbry.tar.gz -C "$qt/train"
//   for f in ../shared/corpus/silesia-*.zip; do unzip -o -q $f -d "$qt/check"; done
//   cmake -S . -B build-bench -DVORN_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target qlfc_tables_tool
//   build-bench/bench/qlfc_tables_tool codecs/bwt/sorb/qlfc_tables.cpp
//       --train "$qt"/train/* --check "$qt"/check/*
//
// What is designed:
// - The state tables map every context index of a run (rank: 4 run bits,
//   four quantised ranks, the byte's rank history; run: three rank-one bits,
//   4 run bits, the rank, the byte's run history) to one of 256 states. The
//   contexts are clustered by what follows them: every index gets the
//   distribution of the next rank (1 to 7 apiece, larger ones by bit length)
//   or run length (1 to 4 apiece, then by bit length) seen in the training
//   files, smoothed towards coarser contexts so that rare and unseen indexes
//   land with their nearest relatives, and a k-means over cross entropy
//   (started from a plain bit-slice mapping) groups the 32,768 and 8,192
//   indexes into 256 states each, every state in use.
// - The squash table's rounding: each entry is 4096 / (1 + e^-(i-2048)/256)
//   taken to its lower or upper neighbour; candidate rules are compared.
// Candidates are judged by the adaptive coder's real output size on the
// check files (not the training files); the smaller wins. The stretch table
// and the list rotation rows are fixed by the format and written as given.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codecs/bwt/sorb/coder.h"
#include "codecs/bwt/sorb/lzp.h"
#include "codecs/bwt/sorb/qlfc.h"
#include "codecs/bwt/sorb/sorb.h"
#include "codecs/bwt/sorb/sorb_bwt.h"

namespace sorb {
namespace {

using Bytes = std::vector<u8>;

constexpr size_t kBlockBytes = 8 << 20;  // per file, as the fast tier's blocks start
constexpr int kRankContexts = 32768;
constexpr int kRunContexts = 8192;
constexpr int kRankClasses = 12;  // ranks 1..7, then bit lengths 3..7
constexpr int kRunClasses = 26;   // runs 1..4, then bit lengths 2..22 and more
constexpr int kStates = 256;

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The sub-blocks the QLFC coder sees for the first kBlockBytes of a file.
void AddSubBlocks(const std::string& path, std::vector<Bytes>& out) {
  Bytes data = ReadFile(path);
  if (data.size() > kBlockBytes) data.resize(kBlockBytes);
  if (data.size() < 1024) return;
  const int n = static_cast<int>(data.size());
  Bytes work(data.size());
  int m = sorb_lzp_compress(data.data(), work.data(), n, 15, 72, 0);
  if (m < 0) {
    work = data;
    m = n;
  }
  work.resize(static_cast<size_t>(m));
  if (sorb_bwt_encode(work.data(), m, nullptr, nullptr, 0) < 0) return;
  const int count = sorb_coder_num_blocks(m);
  i32 starts[kMaxSubBlocks + 1], sizes[kMaxSubBlocks + 1];
  sorb_coder_split_blocks(work.data(), m, count, starts, sizes);
  for (int i = 0; i < count; ++i) {
    out.emplace_back(work.begin() + starts[i], work.begin() + starts[i] + sizes[i]);
  }
}

struct Counts {
  std::vector<double> rank = std::vector<double>(size_t{kRankContexts} * kRankClasses);
  std::vector<double> run = std::vector<double>(size_t{kRunContexts} * kRunClasses);
};

// Walks the runs of a sub-block exactly as the coders do and counts, per
// context index, the class of what comes next.
void Collect(const Bytes& block, Counts& counts) {
  const int n = static_cast<int>(block.size());
  Bytes ranks(block.size());
  u8 table[256];
  const int first = sorb_qlfc_transform(block.data(), ranks.data(), n, table);
  QlfcContexts cx;
  i64 pos = 0;
  for (int r = first; r < n; ++r) {
    const int c = block[static_cast<size_t>(pos)];
    const i64 run = QlfcRunLength(block.data(), pos, n);
    const int rank = ranks[static_cast<size_t>(r)];
    const int rank_class = rank <= 7 ? rank - 1 : 4 + FloorLog2(static_cast<u32>(rank));
    counts.rank[static_cast<size_t>(cx.RankIndex(c)) * kRankClasses + rank_class] += 1;
    cx.AfterRank(c, rank);
    const int run_class = run <= 4 ? static_cast<int>(run) - 1 : std::min(2 + FloorLog2(static_cast<u32>(run)), kRunClasses - 1);
    counts.run[static_cast<size_t>(cx.RunIndex(c, rank)) * kRunClasses + run_class] += 1;
    cx.AfterRun(c, rank, run);
    pos += run;
  }
}

// Plain bit-slice mappings: the starting point of the clustering and the
// baseline the result must beat.
std::vector<int> RankBaseline() {
  std::vector<int> m(kRankContexts);
  for (int x = 0; x < kRankContexts; ++x) {
    const int hist = x & 7, rank2 = x >> 3 & 15, run1 = x >> 11 & 1;
    m[static_cast<size_t>(x)] = hist << 5 | rank2 << 1 | run1;
  }
  return m;
}
std::vector<int> RunBaseline() {
  std::vector<int> m(kRunContexts);
  for (int x = 0; x < kRunContexts; ++x) {
    const int g = x & 7, rank = x >> 3 & 7, run2 = x >> 6 & 3;
    m[static_cast<size_t>(x)] = rank << 5 | g << 2 | run2;
  }
  return m;
}

// Masks of ever coarser contexts: each keeps the newest part of the last.
const std::vector<int> kRankBackoff = {0x7FFF, (3 << 11) | (0x3F << 3) | 7, (1 << 11) | (0xF << 3) | 7,
                                       (0x3 << 3) | 7, 7, 0};
const std::vector<int> kRunBackoff = {0x1FFF, (3 << 10) | (3 << 6) | 0x3F, (1 << 10) | (1 << 6) | 0x3F,
                                      0x3F, 7, 0};

// Distribution per context, counts smoothed towards the coarser levels.
std::vector<double> Smooth(const std::vector<double>& counts, int contexts, int classes,
                           const std::vector<int>& masks) {
  constexpr double kPrior = 4.0;
  std::vector<double> parent(static_cast<size_t>(classes), 1.0 / classes);
  std::vector<std::vector<double>> level_dist(masks.size());
  for (size_t l = masks.size(); l-- > 0;) {
    std::vector<double> sums(static_cast<size_t>(contexts) * classes, 0.0);
    for (int x = 0; x < contexts; ++x) {
      const int key = x & masks[l];
      for (int o = 0; o < classes; ++o) sums[static_cast<size_t>(key) * classes + o] += counts[static_cast<size_t>(x) * classes + o];
    }
    std::vector<double>& dist = level_dist[l];
    dist.assign(static_cast<size_t>(contexts) * classes, 0.0);
    for (int key = 0; key < contexts; ++key) {
      if ((key & masks[l]) != key) continue;
      const double* s = &sums[static_cast<size_t>(key) * classes];
      const double* prior = l + 1 < masks.size()
                                 ? &level_dist[l + 1][static_cast<size_t>(key & masks[l + 1]) * classes]
                                 : parent.data();
      double total = 0;
      for (int o = 0; o < classes; ++o) total += s[o];
      for (int o = 0; o < classes; ++o) {
        dist[static_cast<size_t>(key) * classes + o] = (s[o] + kPrior * prior[o]) / (total + kPrior);
      }
    }
  }
  return level_dist[0];
}

// k-means over cross entropy; returns the state of every context.
std::vector<int> Cluster(const std::vector<double>& counts, int contexts, int classes,
                         const std::vector<int>& masks, std::vector<int> state) {
  const std::vector<double> smooth = Smooth(counts, contexts, classes, masks);
  constexpr double kUnseenWeight = 0.25;
  std::vector<double> weight(static_cast<size_t>(contexts) * classes);
  std::vector<double> total(static_cast<size_t>(contexts), 0.0);
  for (int x = 0; x < contexts; ++x) {
    for (int o = 0; o < classes; ++o) {
      const size_t i = static_cast<size_t>(x) * classes + o;
      weight[i] = counts[i] + kUnseenWeight * smooth[i];
      total[static_cast<size_t>(x)] += counts[i];
    }
  }
  std::vector<double> logq(static_cast<size_t>(kStates) * classes);
  for (int iter = 0; iter < 60; ++iter) {
    std::vector<double> sums(static_cast<size_t>(kStates) * classes, 0.0);
    for (int x = 0; x < contexts; ++x) {
      for (int o = 0; o < classes; ++o) {
        sums[static_cast<size_t>(state[static_cast<size_t>(x)]) * classes + o] += weight[static_cast<size_t>(x) * classes + o];
      }
    }
    for (int k = 0; k < kStates; ++k) {
      double t = 0;
      for (int o = 0; o < classes; ++o) t += sums[static_cast<size_t>(k) * classes + o] + 0.01;
      for (int o = 0; o < classes; ++o) {
        logq[static_cast<size_t>(k) * classes + o] = std::log((sums[static_cast<size_t>(k) * classes + o] + 0.01) / t);
      }
    }
    int moved = 0;
    std::vector<int> members(kStates, 0);
    std::vector<double> cost(static_cast<size_t>(contexts));
    for (int x = 0; x < contexts; ++x) {
      const double* w = &weight[static_cast<size_t>(x) * classes];
      int best = state[static_cast<size_t>(x)];
      double best_cost = 1e300;
      for (int k = 0; k < kStates; ++k) {
        double c = 0;
        for (int o = 0; o < classes; ++o) c -= w[o] * logq[static_cast<size_t>(k) * classes + o];
        if (c < best_cost - 1e-9 || (k == state[static_cast<size_t>(x)] && c <= best_cost + 1e-9)) {
          best_cost = c;
          best = k;
        }
      }
      moved += best != state[static_cast<size_t>(x)];
      state[static_cast<size_t>(x)] = best;
      cost[static_cast<size_t>(x)] = best_cost;
      ++members[static_cast<size_t>(best)];
    }
    // Every state stays in use: an empty one takes the costliest context
    // of the most crowded state.
    for (int k = 0; k < kStates; ++k) {
      if (members[static_cast<size_t>(k)]) continue;
      const int crowded = static_cast<int>(std::max_element(members.begin(), members.end()) - members.begin());
      int pick = -1;
      for (int x = 0; x < contexts; ++x) {
        if (state[static_cast<size_t>(x)] == crowded && (pick < 0 || cost[static_cast<size_t>(x)] > cost[static_cast<size_t>(pick)])) pick = x;
      }
      state[static_cast<size_t>(pick)] = k;
      --members[static_cast<size_t>(crowded)];
      ++members[static_cast<size_t>(k)];
      ++moved;
    }
    std::fprintf(stderr, "  iteration %d: %d moved\n", iter, moved);
    if (moved == 0) break;
  }
  (void)total;
  return state;
}

// Total adaptive (and static) coder output over the check sub-blocks.
struct Sizes {
  i64 adaptive = 0, fixed = 0;
};
Sizes CodedSizes(const std::vector<Bytes>& blocks, const QlfcTables& tables) {
  auto model = std::make_unique<QlfcStatisticalModel1>();
  Sizes s;
  for (const Bytes& b : blocks) {
    const int n = static_cast<int>(b.size());
    Bytes buffer(b.size()), out(b.size() + 4096 + b.size() / 2);
    const i64 cap = static_cast<i64>(out.size());
    s.adaptive += sorb_qlfc_adaptive_encode(b.data(), out.data(), buffer.data(), n, static_cast<int>(cap), cap,
                                            model.get(), tables);
    s.fixed += sorb_qlfc_static_encode(b.data(), out.data(), buffer.data(), n, static_cast<int>(cap), cap,
                                       model.get(), tables);
  }
  return s;
}

// The squash entries, exact and by rounding rule.
double SquashExact(int i) { return 4096.0 / (1.0 + std::exp(-(i - 2048) / 256.0)); }

std::vector<i16> SquashRule(int rule) {
  std::vector<i16> t(4097);
  for (int i = 0; i <= 4096; ++i) {
    const double v = SquashExact(i);  // rule 0: lower; rule 1: nearest
    double r;
    if (rule == 0) {
      r = std::floor(v + 1.0 / 65536);  // lower, unless a hair below the upper
    } else {
      r = std::nearbyint(v);  // nearest
    }
    t[static_cast<size_t>(i)] = static_cast<i16>(std::clamp(r, 1.0, 4095.0));
  }
  // Entries the format fixes: the low end stays 1, 2051 takes its lower
  // neighbour, and the top two reach 4095.
  for (int i = 0; i <= 95; ++i) t[static_cast<size_t>(i)] = 1;
  t[2049] = 2052;
  t[2051] = 2059;
  t[4095] = t[4096] = 4095;
  return t;
}

std::vector<i16> StretchTable() {
  std::vector<i16> t(4097);
  for (int p = 0; p <= 4096; ++p) {
    double v = p <= 1 ? -2047 : p >= 4095 ? 2047 : std::nearbyint(256.0 * std::log(p / double(4096 - p)));
    t[static_cast<size_t>(p)] = static_cast<i16>(std::clamp(v, -2047.0, 2047.0));
  }
  // Three entries that the format rounds towards zero.
  t[2046] = 0;
  t[2050] = 0;
  t[2054] = 1;
  return t;
}

template <class T>
void WriteArray(std::FILE* f, const char* decl, const std::vector<T>& v, int per_line) {
  std::fprintf(f, "%s = {\n", decl);
  for (size_t i = 0; i < v.size(); i += static_cast<size_t>(per_line)) {
    std::fprintf(f, "   ");
    for (size_t j = i; j < std::min(v.size(), i + static_cast<size_t>(per_line)); ++j) {
      std::fprintf(f, " %d,", static_cast<int>(v[j]));
    }
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "};\n\n");
}

int Main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qlfc_tables_tool OUT.cpp --train FILE... --check FILE...\n");
    return 2;
  }
  std::vector<std::string> train, check;
  std::vector<std::string>* list = nullptr;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--train") {
      list = &train;
    } else if (a == "--check") {
      list = &check;
    } else if (list) {
      list->push_back(a);
    }
  }
  if (train.empty() || check.empty()) return 2;

  std::vector<Bytes> train_blocks, check_blocks;
  for (const auto& p : train) AddSubBlocks(p, train_blocks);
  for (const auto& p : check) AddSubBlocks(p, check_blocks);
  Counts counts;
  for (const Bytes& b : train_blocks) Collect(b, counts);
  std::fprintf(stderr, "%zu training and %zu check sub-blocks\n", train_blocks.size(), check_blocks.size());

  std::fprintf(stderr, "clustering rank contexts\n");
  std::vector<int> rank = Cluster(counts.rank, kRankContexts, kRankClasses, kRankBackoff, RankBaseline());
  std::fprintf(stderr, "clustering run contexts\n");
  std::vector<int> run = Cluster(counts.run, kRunContexts, kRunClasses, kRunBackoff, RunBaseline());

  auto to_bytes = [](const std::vector<int>& v) { return Bytes(v.begin(), v.end()); };
  const Bytes base_rank = to_bytes(RankBaseline()), base_run = to_bytes(RunBaseline());
  const Bytes new_rank = to_bytes(rank), new_run = to_bytes(run);
  const std::vector<i16> squash0 = SquashRule(0), squash1 = SquashRule(1);

  struct Candidate {
    const char* name;
    QlfcTables tables;
    Sizes sizes;
  };
  // One state for every context: what the state tables are worth at all.
  const Bytes zero_rank(kRankContexts, 0), zero_run(kRunContexts, 0);
  std::vector<Candidate> candidates = {
      {"no states (reference)", {zero_rank.data(), zero_run.data(), squash0.data()}, {}},
      {"bit-slice states, squash rounded down", {base_rank.data(), base_run.data(), squash0.data()}, {}},
      {"clustered states, squash rounded down", {new_rank.data(), new_run.data(), squash0.data()}, {}},
      {"clustered states, squash rounded to nearest", {new_rank.data(), new_run.data(), squash1.data()}, {}},
  };
  i64 input = 0;
  for (const Bytes& b : check_blocks) input += static_cast<i64>(b.size());
  for (Candidate& c : candidates) {
    c.sizes = CodedSizes(check_blocks, c.tables);
    std::fprintf(stderr, "%-46s adaptive %lld (%.4f bpb)  static %lld (%.4f bpb)\n", c.name,
                 static_cast<long long>(c.sizes.adaptive), 8.0 * c.sizes.adaptive / input,
                 static_cast<long long>(c.sizes.fixed), 8.0 * c.sizes.fixed / input);
  }
  // A later candidate must save at least 0.01 % to win, so that noise does
  // not decide between rules that code alike.
  const Candidate* chosen = &candidates[0];
  for (const Candidate& c : candidates) {
    if (c.sizes.adaptive * 10000 < chosen->sizes.adaptive * 9999) chosen = &c;
  }
  const Candidate& best = *chosen;
  std::fprintf(stderr, "chosen: %s\n", best.name);

  std::FILE* f = std::fopen(argv[1], "w");
  if (!f) return 1;
  std::fprintf(f,
               "// Generated by qlfc_tables_tool.cpp (see its header for the command); do not\n"
               "// edit. Frozen: stored sorb blocks depend on every entry.\n"
               "// Chosen on the check files: %s.\n"
               "#include \"codecs/bwt/sorb/qlfc_model.h\"\n\nnamespace sorb {\n\n",
               best.name);
  WriteArray(f, "const i16 sorb_stretch_table[4097]", StretchTable(), 16);
  WriteArray(f, "const i16 sorb_squash_table[4097]",
             std::vector<i16>(best.tables.squash, best.tables.squash + 4097), 16);
  WriteArray(f, "const u8 model_rank_state_table[32768]",
             std::vector<u8>(best.tables.rank, best.tables.rank + kRankContexts), 32);
  WriteArray(f, "const u8 model_run_state_table[8192]",
             std::vector<u8>(best.tables.run, best.tables.run + kRunContexts), 32);
  std::fprintf(f, "const u8 rank16_shuffle[16][16] = {\n");
  for (int k = 0; k < 16; ++k) {
    std::fprintf(f, "    {");
    for (int lane = 0; lane < 16; ++lane) {
      std::fprintf(f, "%d%s", lane < k ? lane + 1 : lane == k ? 0 : lane, lane < 15 ? ", " : "");
    }
    std::fprintf(f, "},\n");
  }
  std::fprintf(f, "};\n\n}  // namespace sorb\n");
  std::fclose(f);
  return 0;
}

}  // namespace
}  // namespace sorb

int main(int argc, char** argv) { return sorb::Main(argc, argv); }
