// Designs rows 1..7 of the context-mixing models' initial state
// probabilities (codecs/tcm/cm/cm_initial_rows.inc) for coded size.
//
// Row r is where state-map row r of a model starts: the slot-r context of
// the records without a match; row 7 also serves every later slot and
// every row used while a match is active. Row 0 (the order-0 slot and the
// fast path) is fixed. A row starts as row 0 and is then reshaped in the
// stretch domain, p' = squash(a * stretch(p) + b), one (a, b) per row:
// a below 1 trusts a fresh state less than order 0 does, b leans it
// towards 0 or 1 bits. The pairs are found by coordinate descent on the
// total coded size of the 14-input model (no network) over the sample
// files, text files coded with the text profile and binary files with the
// binary profile. The descent starts from row 0 itself and only accepts
// an improvement, so the result never codes the sample worse than row 0.
//
// Deterministic for a given sample: fixed grids, fixed order, ties keep
// the earlier value. Regenerate (build with -DVORN_BENCH=ON; one command
// line from the tool's name to the last file):
//
//   rows=$(mktemp -d) && mkdir "$rows/cant"
//   tar -xzf ../shared/corpus/calgary.tar.gz -C "$rows"
//   tar -xzf ../shared/corpus/cantrbry.tar.gz -C "$rows/cant"
//   build/bench/tcm_initial_rows_tool codecs/tcm/cm/cm_initial_rows.inc
//       --text $rows/book1 $rows/book2 $rows/news $rows/paper1
//              $rows/paper2 $rows/progc $rows/progl $rows/bib
//       --binary $rows/geo $rows/obj1 $rows/obj2 $rows/pic
//       --check-text $rows/cant/alice29.txt $rows/cant/lcet10.txt
//              $rows/cant/plrabn12.txt $rows/cant/cp.html $rows/cant/fields.c
//       --check-binary $rows/cant/kennedy.xls $rows/cant/sum $rows/cant/ptt5
//
// from the repository's folder, the shared corpus beside it
// (about 2 CPU minutes). On that sample the rows of this repository
// coded 190386 -> 189860 bytes, and the held-out files 80061 -> 79803.
//
// The --check files are not searched on: the tool reports their coded
// size before and after, a check that the rows generalise.
//
// The rows are part of the coded format of every model size: a new table
// changes the coded bytes, so update the frozen-output hashes in
// codecs/tcm/cm/cm_model_test.cpp (and the table's own hash there) with it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <algorithm>
#include <memory>

#include "codecs/tcm/cm/cm_model.h"
#include "codecs/tcm/cm/cm_tables.h"

namespace {

using tcm::u16;
using tcm::u64;
using tcm::u8;

constexpr u64 kSampleBytes = 65536;  // the head of each file
constexpr int kRows = 7;

struct Sample {
  std::vector<u8> bytes;
  tcm::Profile profile;
  bool held_out;  // measured, not searched on
};

struct Shape {
  double a = 1.0;
  double b = 0.0;
};

u16 Reshape(u16 p, const Shape& s) {
  if (s.a == 1.0 && s.b == 0.0) return p;
  const double q = std::clamp(p / 4096.0, 0.5 / 4096, 4095.5 / 4096);
  const double x = s.a * std::log(q / (1 - q)) + s.b;
  const double v = std::round(4096.0 / (1.0 + std::exp(-x)));
  return static_cast<u16>(std::clamp(v, 1.0, 4095.0));
}

void MakeRow(const Shape& s, u16* row) {
  for (int st = 0; st < 256; ++st) row[st] = Reshape(tcm::cm::kInitialRow0[st], s);
  row[254] = tcm::cm::kInitialRow0[254];
  row[255] = 2048;
}

// Installs the rows in the process's tables; the models read them at the
// start of every block. The tables object itself is not const.
void Install(const Shape* shapes) {
  auto& t = const_cast<tcm::cm::Tables&>(tcm::cm::GetTables());
  for (int r = 0; r < kRows; ++r) MakeRow(shapes[r], t.initial[r + 1]);
  std::memcpy(t.initial[8], t.initial[7], sizeof t.initial[7]);
  std::memcpy(t.initial[9], t.initial[7], sizeof t.initial[7]);
}

u64 CodedSize(const std::vector<Sample>& samples, bool held_out = false) {
  u64 total = 0;
  for (const Sample& s : samples) {
    if (s.held_out != held_out) continue;
    tcm::cm::ModelOptions o;
    o.mem_level = 2;
    o.lzp = true;
    o.profile = s.profile;
    auto model = std::make_unique<tcm::cm::Model<tcm::cm::Inputs14>>(o);
    tcm::ReadMemoryStream in(s.bytes.data(), s.bytes.data() + s.bytes.size());
    tcm::VoidWriteStream out;
    model->compress(&in, &out, ~u64{0});
    total += out.tell();
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s OUT.inc --text FILE... --binary FILE... "
                 "[--check-text FILE... --check-binary FILE...]\n",
                 argv[0]);
    return 2;
  }
  std::vector<Sample> samples;
  tcm::Profile profile = tcm::Profile::kText;
  bool held_out = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--text" || arg == "--binary" || arg == "--check-text" || arg == "--check-binary") {
      profile = arg.find("text") != std::string::npos ? tcm::Profile::kText : tcm::Profile::kBinary;
      held_out = arg.rfind("--check", 0) == 0;
      continue;
    }
    std::ifstream f(arg, std::ios::binary);
    std::vector<u8> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
      std::fprintf(stderr, "cannot read %s\n", arg.c_str());
      return 1;
    }
    bytes.resize(std::min<u64>(bytes.size(), kSampleBytes));
    samples.push_back({std::move(bytes), profile, held_out});
  }

  Shape shapes[kRows];
  Install(shapes);
  u64 best = CodedSize(samples);
  const u64 check_before = CodedSize(samples, true);
  std::fprintf(stderr, "rows as row 0: %llu bytes, held out %llu\n", static_cast<unsigned long long>(best),
               static_cast<unsigned long long>(check_before));
  const double a_grid[] = {0.4, 0.55, 0.7, 0.85, 1.0, 1.15, 1.3};
  const double b_grid[] = {-0.3, 0.0, 0.3};
  for (int round = 0; round < 2; ++round) {
    for (int r = 0; r < kRows; ++r) {
      for (int param = 0; param < 2; ++param) {
        const Shape start = shapes[r];
        for (double v : param == 0 ? std::vector<double>(std::begin(a_grid), std::end(a_grid))
                                   : std::vector<double>(std::begin(b_grid), std::end(b_grid))) {
          Shape trial = start;
          (param == 0 ? trial.a : trial.b) = v;
          if (trial.a == shapes[r].a && trial.b == shapes[r].b) continue;
          const Shape keep = shapes[r];
          shapes[r] = trial;
          Install(shapes);
          const u64 size = CodedSize(samples);
          if (size < best) {
            best = size;
          } else {
            shapes[r] = keep;
          }
        }
        std::fprintf(stderr, "round %d row %d: a %.2f b %.2f -> %llu bytes\n", round, r + 1, shapes[r].a,
                     shapes[r].b, static_cast<unsigned long long>(best));
      }
    }
  }

  std::fprintf(stderr, "held out: %llu bytes with rows as row 0, %llu with the new rows\n",
               static_cast<unsigned long long>(check_before),
               static_cast<unsigned long long>(CodedSize(samples, true)));

  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Rows 1..7 of the initial state probabilities, generated by\n"
               "// tools/tcm_initial_rows_tool.cpp (how to regenerate: its first comment).\n"
               "// Do not edit: the values are part of the coded format.\n"
               "// Shapes (a, b) of rows 1..7:");
  for (const Shape& s : shapes) std::fprintf(out, " (%.2f, %.2f)", s.a, s.b);
  std::fprintf(out, "\n");
  for (int r = 0; r < kRows; ++r) {
    u16 row[256];
    MakeRow(shapes[r], row);
    std::fprintf(out, "{\n");
    for (int st = 0; st < 256; ++st) {
      std::fprintf(out, "%s%u,%s", st % 16 == 0 ? "    " : " ", row[st], st % 16 == 15 ? "\n" : "");
    }
    std::fprintf(out, "},\n");
  }
  std::fclose(out);
  return 0;
}
