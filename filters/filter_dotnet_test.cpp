// The .NET metadata filter on real assemblies (built with Debian's C#
// compiler from testdata/sample.cs) and on a synthetic AMD64 image with
// native code, whose every rewritten field is known.
#include "filters/filter_dotnet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "filters/detect.h"
#include "filters/qelbin_filters.h"

namespace vorn {
namespace {

std::vector<u8> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), {});
}

std::string TestData(const char* name) {
  std::string path = VORN_SOURCE_DIR;
  path += "/filters/testdata/";
  path += name;
  return path;
}

// Layout of the synthetic image (file offsets equal RVAs).
constexpr u64 kClr = 0x200, kMeta = 0x260, kBodies = 0x400, kNative = 0x500, kEnd = 0x800;
constexpr u64 kTables = kMeta + 0x20 + 12;  // after the root and one stream header

struct Image {
  std::vector<u8> bytes;
  u64 methoddef = 0, typedef_ = 0;  // offsets of the first rows
};

// A PE32+ AMD64 image: one section, a CLR header, metadata with Module,
// TypeDef, MethodDef and Param rows, three method bodies (two tiny, one
// abstract without body) and native code with E8 calls.
Image MakeAssembly(u16 machine = 0x8664) {
  Image img;
  std::vector<u8>& d = img.bytes;
  d.assign(kEnd, 0);
  d[0] = 'M', d[1] = 'Z';
  StoreLe32(&d[60], 0x80);
  std::memcpy(d.data() + 0x80, "PE\0\0", 4);
  StoreLe16(&d[0x84], machine);
  StoreLe16(&d[0x86], 1);
  StoreLe16(&d[0x94], 240);
  StoreLe16(&d[0x98], 0x020B);
  StoreLe32(&d[0x98 + 108], 16);
  StoreLe32(&d[0x98 + 112 + 14 * 8], u32(kClr));
  StoreLe32(&d[0x98 + 112 + 14 * 8 + 4], 72);
  const u64 sec = 0x98 + 240;
  StoreLe32(&d[sec + 8], u32(kEnd - 0x200));
  StoreLe32(&d[sec + 12], 0x200);
  StoreLe32(&d[sec + 16], u32(kEnd - 0x200));
  StoreLe32(&d[sec + 20], 0x200);

  StoreLe32(&d[kClr], 72);
  StoreLe32(&d[kClr + 8], u32(kMeta));
  StoreLe32(&d[kClr + 12], 0x100);
  StoreLe32(&d[kClr + 16], 1);  // IL only

  std::memcpy(d.data() + kMeta, "BSJB", 4);
  StoreLe32(&d[kMeta + 12], 12);
  std::memcpy(d.data() + kMeta + 16, "v4.0.30319\0\0", 12);
  StoreLe16(&d[kMeta + 16 + 12 + 2], 1);  // one stream
  const u64 hdr = kMeta + 16 + 12 + 4;
  StoreLe32(&d[hdr], u32(kTables - kMeta));
  StoreLe32(&d[hdr + 4], 0xC0);
  std::memcpy(d.data() + hdr + 8, "#~\0\0", 4);

  u64 t = kTables;
  d[t + 4] = 2;  // major version
  const u64 valid = (1ull << 0x00) | (1ull << 0x02) | (1ull << 0x06) | (1ull << 0x08);
  for (int i = 0; i < 8; ++i) d[t + 8 + i] = u8(valid >> (8 * i));
  StoreLe32(&d[t + 24], 1);  // Module
  StoreLe32(&d[t + 28], 2);  // TypeDef
  StoreLe32(&d[t + 32], 3);  // MethodDef
  StoreLe32(&d[t + 36], 3);  // Param
  u64 row = t + 40 + 10;  // after the Module row
  img.typedef_ = row;
  // TypeDef: Flags(4) Name Namespace Extends FieldList MethodList (2 each)
  StoreLe16(&d[row + 10], 1), StoreLe16(&d[row + 12], 1);
  StoreLe16(&d[row + 14 + 10], 1), StoreLe16(&d[row + 14 + 12], 3);
  row += 28;
  img.methoddef = row;
  // MethodDef: RVA(4) ImplFlags Flags Name Signature ParamList
  StoreLe32(&d[row], u32(kBodies));
  StoreLe16(&d[row + 12], 1);
  StoreLe32(&d[row + 14], u32(kBodies + 4));
  StoreLe16(&d[row + 14 + 12], 2);
  StoreLe16(&d[row + 28 + 6], 0x0400);  // abstract, RVA 0
  StoreLe16(&d[row + 28 + 12], 3);

  d[kBodies] = (3 << 2) | 2;  // tiny body of 3 code bytes
  d[kBodies + 1] = 0x00, d[kBodies + 2] = 0x00, d[kBodies + 3] = 0x2A;
  d[kBodies + 4] = (2 << 2) | 2;
  d[kBodies + 5] = 0x14, d[kBodies + 6] = 0x2A;

  // Native code: E8 calls with near targets.
  for (u64 at = kNative; at + 5 <= kEnd - 16; at += 24) {
    d[at] = 0xE8;
    StoreLe32(&d[at + 1], u32(0x40 + at % 97));
  }
  return img;
}

TEST(Dotnet, SyntheticAmd64Image) {
  Image img = MakeAssembly();
  const std::vector<u8> original = img.bytes;
  EXPECT_EQ(DetectCode(original.data(), original.size(), {}), 3);
  ASSERT_TRUE(DotnetEncodeChecked(img.bytes.data(), img.bytes.size()));
  const auto& d = img.bytes;
  EXPECT_EQ(LoadLe32(&d[kClr + 16]), 0x80000001u);  // encoded flag
  // Method addresses: from the end of the previous body.
  EXPECT_EQ(LoadLe32(&d[img.methoddef]), kBodies);
  EXPECT_EQ(LoadLe32(&d[img.methoddef + 14]), 0u);
  EXPECT_EQ(LoadLe32(&d[img.methoddef + 28]), 0u);
  // ParamList 1, 2, 3 and MethodList 1, 3 as differences.
  EXPECT_EQ(LoadLe16(&d[img.methoddef + 14 + 12]), 1);
  EXPECT_EQ(LoadLe16(&d[img.methoddef + 28 + 12]), 1);
  EXPECT_EQ(LoadLe16(&d[img.typedef_ + 14 + 12]), 2);
  EXPECT_EQ(LoadLe16(&d[img.typedef_ + 14 + 10]), 0);
  // Native calls: displacement plus the image offset of the next byte.
  EXPECT_EQ(LoadLe32(&d[kNative + 1]), 0x40 + kNative % 97 + kNative + 5);
  // Method bodies and the metadata strings are left alone.
  EXPECT_EQ(d[kBodies + 3], 0x2A);
  EXPECT_EQ(0, std::memcmp(d.data() + kMeta, original.data() + kMeta, 0x20));

  DotnetDecode(img.bytes.data(), img.bytes.size());
  EXPECT_EQ(img.bytes, original);
}

TEST(Dotnet, I386ImageGetsNoBranchFilter) {
  Image img = MakeAssembly(0x014C);
  const std::vector<u8> original = img.bytes;
  ASSERT_TRUE(DotnetEncodeChecked(img.bytes.data(), img.bytes.size()));
  EXPECT_EQ(LoadLe32(&img.bytes[kNative + 1]), LoadLe32(&original[kNative + 1]));
  EXPECT_EQ(LoadLe32(&img.bytes[img.methoddef + 14]), 0u);
  DotnetDecode(img.bytes.data(), img.bytes.size());
  EXPECT_EQ(img.bytes, original);
}

TEST(Dotnet, AlreadyFlaggedImageIsRefused) {
  Image img = MakeAssembly();
  StoreLe32(&img.bytes[kClr + 16], 0x80000001u);
  const std::vector<u8> original = img.bytes;
  EXPECT_FALSE(DotnetEncodeChecked(img.bytes.data(), img.bytes.size()));
  EXPECT_EQ(img.bytes, original);
}

TEST(Dotnet, BadTablesAndShortBuffersAreLeftAlone) {
  Image img = MakeAssembly();
  img.bytes[kTables + 8 + 5] = 0x40;  // a Valid bit above 0x2C
  auto copy = img.bytes;
  EXPECT_TRUE(DotnetEncodeChecked(copy.data(), copy.size()));
  EXPECT_EQ(copy, img.bytes);
  std::vector<u8> small(511, 'M');
  auto small_copy = small;
  EXPECT_TRUE(DotnetEncodeChecked(small_copy.data(), small_copy.size()));
  EXPECT_EQ(small_copy, small);
  EXPECT_TRUE(DotnetEncodeChecked(nullptr, 0));
}

TEST(Dotnet, RealAssembliesBackToBack) {
  for (const char* name : {"sample_x86.exe", "sample_x64.exe"}) {
    const auto one = ReadFile(TestData(name));
    ASSERT_GT(one.size(), 1000u) << name;
    EXPECT_EQ(DetectCode(one.data(), one.size(), {}), 3) << name;
    // Two copies with junk between: both are encoded, the junk is not.
    std::vector<u8> buf = one;
    std::vector<u8> junk(777, 0xE8);
    buf.insert(buf.end(), junk.begin(), junk.end());
    buf.insert(buf.end(), one.begin(), one.end());
    const auto original = buf;
    ASSERT_TRUE(DotnetEncodeChecked(buf.data(), buf.size())) << name;
    EXPECT_NE(std::vector<u8>(buf.begin(), buf.begin() + one.size()), one);
    EXPECT_NE(std::vector<u8>(buf.end() - one.size(), buf.end()), one);
    EXPECT_TRUE(std::equal(junk.begin(), junk.end(), buf.begin() + one.size()));
    DotnetDecode(buf.data(), buf.size());
    EXPECT_EQ(buf, original) << name;
    // The qelbin face is the same transform.
    auto q = original;
    qelbin::filter_dotnet_encode(q.data(), q.size());
    qelbin::filter_dotnet_decode(q.data(), q.size());
    EXPECT_EQ(q, original);
  }
}

TEST(Dotnet, DamagedAssembliesNeverBreakTheRoundTrip) {
  const auto one = ReadFile(TestData("sample_x64.exe"));
  Image img = MakeAssembly();
  std::mt19937 rng(21);
  for (int round = 0; round < 400; ++round) {
    std::vector<u8> d = round % 2 ? one : img.bytes;
    const int flips = 1 + int(rng() % 8);
    for (int f = 0; f < flips; ++f) d[rng() % d.size()] = u8(rng());
    const auto original = d;
    const bool ok = DotnetEncodeChecked(d.data(), d.size());
    if (!ok) {
      EXPECT_EQ(d, original);
      continue;
    }
    DotnetDecode(d.data(), d.size());
    ASSERT_EQ(d, original) << "round " << round;
  }
}

TEST(Dotnet, DecoderOnGarbageStaysInBounds) {
  std::mt19937 rng(23);
  Image img = MakeAssembly();
  for (int round = 0; round < 300; ++round) {
    std::vector<u8> d = img.bytes;
    StoreLe32(&d[kClr + 16], 0x80000001u);
    for (int f = 0; f < 6; ++f) d[0x200 + rng() % (d.size() - 0x200)] = u8(rng());
    DotnetDecode(d.data(), d.size());
    d.resize(rng() % d.size());
    DotnetDecode(d.data(), d.size());
  }
}

}  // namespace
}  // namespace vorn
