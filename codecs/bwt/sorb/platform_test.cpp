// The sorb allocator hooks and the processor probe. Hooks are process-wide,
// so each test that installs them runs in a child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "codecs/bwt/sorb/platform.h"
#include "codecs/bwt/sorb/sorb.h"
#include "codecs/bwt/bwt/test_data.h"

namespace sorb {
namespace {

int g_mallocs = 0;
void* CountingMalloc(size_t size) {
  ++g_mallocs;
  void* p = std::malloc(size);
  if (p) std::memset(p, 0xAB, size);  // garbage the zeroing wrapper must clear
  return p;
}

void MallocHookAlone() {
  sorb_platform_init(0, CountingMalloc, nullptr, std::free);
  u8* p = static_cast<u8*>(sorb_zero_malloc(1000));
  bool zero = p != nullptr;
  for (int i = 0; p && i < 1000; ++i) zero &= p[i] == 0;
  sorb_free(p);
  std::exit(zero && g_mallocs == 1 ? 0 : 1);
}

void LargePages() {
  if (sorb_init(kFeatureLargePages) != 0) std::exit(2);
  u8* p = static_cast<u8*>(sorb_zero_malloc(3 << 20));
  bool ok = p != nullptr && p[0] == 0 && p[(3 << 20) - 1] == 0;
  sorb_free(p);
  const sorb_test::Bytes in = sorb_test::TextBytes(400000, 1);
  sorb_test::Bytes block(in.size() + 28);
  sorb_test::Bytes out(in.size());
  const int m = sorb_compress(in.data(), block.data(), 400000, 15, 72, 1, 2, 0);
  ok &= m > 0 && sorb_decompress(block.data(), m, out.data(), 400000, 0) == 0 && out == in;
  std::exit(ok ? 0 : 1);
}

TEST(PlatformDeathTest, MallocHookAloneServesZeroMalloc) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MallocHookAlone(), testing::ExitedWithCode(0), "");
}

TEST(PlatformDeathTest, LargePagesStillRoundTrip) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LargePages(), testing::ExitedWithCode(0), "");
}

TEST(Platform, CpuFeatures) {
  // The program requires AVX2, so the probe reports at least that level.
  EXPECT_GE(sorb_get_cpu_features(), 8);
  EXPECT_LE(sorb_get_cpu_features(), 10);
}

}  // namespace
}  // namespace sorb
