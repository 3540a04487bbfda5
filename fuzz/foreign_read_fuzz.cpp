// The foreign-archive reader (libarchive underneath) over arbitrary bytes.
// The reader takes a path, so each input is written to one scratch file
// first. Listing and extracting must end cleanly; every name that reaches
// the writer must be safe (nothing may land outside the destination); a
// stated size is never exceeded; and extraction stops when the writer
// refuses, so a decompression bomb costs at most the writer's limit.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "fuzz/fuzz_util.h"
#include "io/foreign.h"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

// Enough for every seed many times over; a bomb is cut off here, so that it
// costs milliseconds, not a second, and the fuzzer keeps its pace.
constexpr u64 kWriterLimitBytes = 4 << 20;
std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path dir = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") /
                              ("vorn-fuzz-foreign-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  g_path = (dir / "member.gz").string();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(g_path).parent_path(), ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_path.c_str(), "wb");
  Check(f != nullptr, "cannot write the scratch file " + g_path);
  Check(size == 0 || std::fwrite(data, 1, size, f) == size, "cannot write the scratch file");
  std::fclose(f);

  std::vector<Entry> entries;
  ForeignReport report;
  std::string error;
  if (ListForeign(g_path, &entries, &report, &error, nullptr)) {
    for (const Entry& e : entries) Check(SafeArchiveName(e.name), "listed unsafe name " + e.name);
  } else {
    Check(!error.empty(), "ListForeign failed without a message");
  }

  CheckingWriter writer(/*keep=*/false, CheckingWriter::Sizes::kAtMost, kWriterLimitBytes);
  entries.clear();
  error.clear();
  if (ReadForeign(g_path, writer, &entries, &report, &error, nullptr)) {
    for (const Entry& e : entries) Check(SafeArchiveName(e.name), "took unsafe name " + e.name);
  } else {
    Check(!error.empty(), "ReadForeign failed without a message");
  }
  Check(writer.Settled(), "a member was left open");
  return 0;
}
