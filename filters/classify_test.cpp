// Classification: extension rules, the magic table, the text scan, the
// tar walk, and real files of the machine.
#include "filters/classify.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Copies the string's chars into bytes, embedded NULs included.
std::vector<u8> Bytes(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// Passes the vector's pointer and size straight to Classify; an empty vector gives n = 0.
FileClass ClassOf(const std::string& name, const std::vector<u8>& data, ClassSource* source) {
  return Classify(name, data.data(), data.size(), source);
}

// The cases cover multi-dot names, upper case, leading and trailing dots, a dot in a directory, a
// backslash separator, and non-ASCII bytes that must stay unfolded.
TEST(Extension, LastComponentOnly) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {
      {"archive.tar.gz", "gz"}, {"photo.JPG", "jpg"}, {".gitignore", ""}, {"Makefile", ""},
      {"name.", ""},           {"dir.d/file", ""},   {"dir\\x.TXT", "txt"}, {"a/.b", ""},
      {"a/b.c/.d.E", "e"},     {"x.ÄB", "Äb"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify::Extension(c.name), c.ext) << c.name;
}

// Each name must hit the table. The cases include upper-case and symbol-bearing extensions, and
// "x.tar.gz" shows that only the last extension counts.
TEST(ClassByExtension, SamplesOfEveryList) {
  struct Case {
    const char* name;
    FileClass c;
  } cases[] = {
      {"a.txt", FileClass::kText},      {"b.SUM", FileClass::kText},
      {"c.ipynb", FileClass::kText},    {"d.c++", FileClass::kCode},
      {"e.h++", FileClass::kCode},      {"f.nix", FileClass::kCode},
      {"g.exe", FileClass::kExecutable}, {"h.dmp", FileClass::kExecutable},
      {"i.class", FileClass::kBinary},  {"j.pyc", FileClass::kBinary},
      {"k.dbf", FileClass::kMedia},     {"l.wave", FileClass::kMedia},
      {"m.squashfs", FileClass::kCompressed}, {"n.jfif", FileClass::kCompressed},
      {"x.tar.gz", FileClass::kCompressed},
  };
  for (const auto& c : cases) {
    FileClass got = FileClass::kText;
    ASSERT_TRUE(ClassByExtension(c.name, &got)) << c.name;
    EXPECT_EQ(got, c.c) << c.name;
  }
  // On a miss, `untouched` must keep kCode, proving *out is not written. ".txt" misses because a
  // leading dot starts no extension.
  FileClass untouched = FileClass::kCode;
  EXPECT_FALSE(ClassByExtension("README", &untouched));
  EXPECT_FALSE(ClassByExtension("x.unknownext", &untouched));
  EXPECT_FALSE(ClassByExtension(".txt", &untouched));
  EXPECT_EQ(untouched, FileClass::kCode);
}

TEST(MagicClass, Table) {
  std::string bmp = "BM";
  // "BM", a little-endian size of 16 and 10 zero bytes make 16 bytes, so the size field equals the
  // buffer length.
  bmp += std::string("\x10\x00\x00\x00", 4) + std::string(10, '\0');  // size 16 = the buffer
  // The byte 0x47 is placed at offsets 0, 188 and 376; 377 bytes are just enough to reach the
  // third one.
  std::string ts(377, 'x');
  ts[0] = ts[188] = ts[376] = 0x47;
  // 128 zero bytes followed by "DICM".
  std::string dicom(128, '\0');
  dicom += "DICM";
  struct Case {
    std::string data;
    bool match;
    FileClass c;
  } cases[] = {
      {std::string("\x4D\x5A", 2), true, FileClass::kExecutable},
      {std::string("\x4D", 1), false, FileClass::kBinary},
      {std::string("\x7F" "ELF", 4), true, FileClass::kExecutable},
      {std::string("\x00" "asm", 4), true, FileClass::kExecutable},
      {"!<arch>\ndebian-binary", true, FileClass::kCompressed},
      {"!<arch>\nfoo.o/          ", true, FileClass::kExecutable},
      {"!<arch>\ndebian-binar", true, FileClass::kExecutable},  // 20 bytes
      {std::string("PK\x03\x04", 4), true, FileClass::kCompressed},
      {std::string("\x1F\x8B", 2), true, FileClass::kCompressed},
      {std::string("\xFF\xD8\xFF", 3), true, FileClass::kCompressed},
      {std::string("RIFF\0\0\0\0WEBP", 12), true, FileClass::kCompressed},
      {std::string("RIFF\0\0\0\0WAVE", 12), true, FileClass::kMedia},
      {std::string("RIFF\0\0\0\0WAV", 11), false, FileClass::kBinary},
      {std::string("\0\0\0\x18" "ftyp", 8), true, FileClass::kCompressed},
      {ts, true, FileClass::kCompressed},
      {std::string("PACK\0\0\0\x02", 8), true, FileClass::kCompressed},
      {std::string("PACK\0\0\0\x04", 8), false, FileClass::kBinary},
      {std::string("\x78\x9C", 2), true, FileClass::kCompressed},
      {std::string("\x78\x9D", 2), false, FileClass::kBinary},
      {std::string("II\x2A\x00", 4), true, FileClass::kMedia},
      {dicom, true, FileClass::kMedia},
      {std::string("SQLite format 3\0abcd", 20), true, FileClass::kMedia},
      {"SIMPLE  =", true, FileClass::kMedia},
      {bmp, true, FileClass::kMedia},
      {bmp + "x", false, FileClass::kBinary},  // size field no longer the length
      {"P6\n", true, FileClass::kMedia},
      {"P7\n", false, FileClass::kBinary},
      {"bplist00", true, FileClass::kBinary},
      {"", false, FileClass::kBinary},
  };
  // For non-matching cases only the false result is checked; their class column is ignored.
  for (const auto& c : cases) {
    FileClass got = FileClass::kText;
    const auto* p = reinterpret_cast<const u8*>(c.data.data());
    EXPECT_EQ(MagicClass(p, c.data.size(), &got), c.match) << c.data;
    if (c.match) {
      EXPECT_EQ(got, c.c) << c.data;
    }
  }
}

// Tab, CR, LF, FF and 0xE9 are not bad. With 9 control bytes in 1000, 900 < 1000 passes. The DEL
// byte makes 10, and 1000 < 1000 fails.
TEST(LooksLikeText, BadByteShare) {
  EXPECT_FALSE(LooksLikeText(nullptr, 0));
  std::vector<u8> text(1000, 'a');
  text[10] = '\t';
  text[11] = '\r';
  text[12] = '\n';
  text[13] = 0x0C;
  text[14] = 0xE9;
  EXPECT_TRUE(LooksLikeText(text.data(), text.size()));
  for (int i = 0; i < 9; ++i) text[100 + i] = 0x01;  // 0.9 %
  EXPECT_TRUE(LooksLikeText(text.data(), text.size()));
  text[200] = 0x7F;  // 1.0 %
  EXPECT_FALSE(LooksLikeText(text.data(), text.size()));
}

TEST(LooksLikeText, LargeBuffersAreSampled) {
  // 16 windows of 4 KiB spread over 1 MiB; bytes between them are not
  // looked at.
  std::vector<u8> big(1 << 20, 'x');
  // (1048576 - 4096) / 15 = 69632. The zeros in [4096, 69632) fall between the first and second
  // windows, so the buffer still looks like text.
  const u64 step = (big.size() - 4096) / 15;
  for (u64 i = 4096; i < step; ++i) big[i] = 0;
  EXPECT_TRUE(LooksLikeText(big.data(), big.size()));
  // The 700 zeros start the second window: 70000 is not under 65536, so the scan fails.
  for (u64 i = 0; i < 700; ++i) big[step + i] = 0;  // 700 of 65536
  EXPECT_FALSE(LooksLikeText(big.data(), big.size()));
}

// "ab\0\0" has 2 bad bytes in 4, and empty data scans as not text, so both give binary. "a.md"
// with a null buffer shows the extension decides before data is touched.
TEST(Classify, RuleOrder) {
  ClassSource source;
  EXPECT_EQ(ClassOf("README", Bytes("plain words\n"), &source), FileClass::kText);
  EXPECT_EQ(source, ClassSource::kScan);
  EXPECT_EQ(ClassOf("README", Bytes(std::string("ab\0\0", 4)), &source), FileClass::kBinary);
  EXPECT_EQ(ClassOf("tool", Bytes(std::string("\x4D\x5A", 2)), &source), FileClass::kExecutable);
  EXPECT_EQ(source, ClassSource::kMagic);
  EXPECT_EQ(ClassOf("x.txt", Bytes(std::string("\x4D\x5A", 2)), &source), FileClass::kText);
  EXPECT_EQ(source, ClassSource::kExtension);
  EXPECT_EQ(ClassOf("empty", {}, &source), FileClass::kBinary);
  EXPECT_EQ(source, ClassSource::kScan);
  EXPECT_EQ(Classify("a.md", nullptr, 0, nullptr), FileClass::kText);
}

// The values 6 and 9 lie outside the enumerators, so the fallback strings come back.
TEST(Names, ClassesAndSources) {
  EXPECT_STREQ(ClassName(FileClass::kText), "text");
  EXPECT_STREQ(ClassName(FileClass::kCode), "code");
  EXPECT_STREQ(ClassName(static_cast<FileClass>(6)), "unknown");
  EXPECT_STREQ(ClassSourceName(ClassSource::kMembers), "members");
  EXPECT_STREQ(ClassSourceName(static_cast<ClassSource>(9)), "?");
}

// ------------------------------------------------------------------ tar

void Octal(char* field, int width, u64 value) {
  // Writes width-1 zero-padded octal digits plus a NUL; for a 12-byte field, size 5 becomes
  // "00000000005".
  std::snprintf(field, width, "%0*llo", width - 1, static_cast<unsigned long long>(value));
}

// The checksum field must hold spaces while summing, to match TarHeaderValid's rule. snprintf's
// NUL lands at 154 and a space at 155, leaving six digits for the parser.
void SealHeader(std::vector<u8>& h) {
  std::memset(h.data() + 148, ' ', 8);
  u64 sum = 0;
  for (u8 b : h) sum += b;
  char field[8];
  std::snprintf(field, sizeof field, "%06llo", static_cast<unsigned long long>(sum));
  std::memcpy(h.data() + 148, field, 7);
  h[155] = ' ';
}

// This builds a zeroed block with the name cut to 100 bytes, the octal size, the type byte and the
// "ustar" magic, then seals it.
std::vector<u8> TarHeader(const std::string& name, u64 size, char type = '0') {
  std::vector<u8> h(512, 0);
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  Octal(reinterpret_cast<char*>(h.data() + 124), 12, size);
  h[156] = u8(type);
  std::memcpy(h.data() + 257, "ustar", 5);
  SealHeader(h);
  return h;
}

// Builds an archive in memory. Reader captures `this`, so the Tar must outlive any use of its
// callback.
struct Tar {
  std::vector<u8> bytes;
  void Add(const std::string& name, const std::vector<u8>& data, char type = '0') {
    auto h = TarHeader(name, data.size(), type);
    bytes.insert(bytes.end(), h.begin(), h.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    // Pads the data to a 512-byte boundary, as TarMajorityClass expects when stepping.
    bytes.resize((bytes.size() + 511) / 512 * 512, 0);
  }
  // Appends two zero blocks; the walk stops at the first, because its name byte is 0.
  void End() { bytes.resize(bytes.size() + 1024, 0); }
  ReadCallback Reader() const {
    return [this](u64 offset, u8* buffer, u64 length) {
      // Rejects any read that would pass the end, written without overflow; this is how
      // truncated-member cases fail.
      if (offset > bytes.size() || length > bytes.size() - offset) return false;
      std::memcpy(buffer, bytes.data() + offset, length);
      return true;
    };
  }
};

TEST(TarHeader, Checksum) {
  auto h = TarHeader("a.txt", 5);
  EXPECT_TRUE(TarHeaderValid(h.data()));
  EXPECT_TRUE(IsTar(h.data(), 512));
  EXPECT_FALSE(IsTar(h.data(), 511));
  // An all-space checksum field leaves no digit at 155, so the header is invalid. Flipping a name
  // bit breaks the sum, and an empty name fails the header[0] test.
  auto spaces = h;
  std::memset(spaces.data() + 148, ' ', 8);
  EXPECT_FALSE(TarHeaderValid(spaces.data()));
  auto bad = h;
  bad[0] ^= 1;
  EXPECT_FALSE(TarHeaderValid(bad.data()));
  auto unnamed = TarHeader("", 5);
  EXPECT_FALSE(TarHeaderValid(unnamed.data()));
}

// The .jpg member's 10000 bytes count as compressed by extension. 2*10000 >= 11000 wins, while
// textish gets 2*1000 < 11000.
TEST(TarMajorityClass, LargestClassWins) {
  Tar tar;
  tar.Add("a.jpg", std::vector<u8>(10000, 0xAB));
  tar.Add("b.txt", std::vector<u8>(1000, 'x'));
  tar.End();
  FileClass c;
  bool textish = true;
  ASSERT_TRUE(TarMajorityClass(tar.bytes.size(), tar.Reader(), &c, &textish));
  EXPECT_EQ(c, FileClass::kCompressed);
  EXPECT_FALSE(textish);
}

// The directory entry has type '5' and no data, so it adds nothing. Text and code tie at 600; the
// tie goes to text, and all 1200 bytes are textish.
TEST(TarMajorityClass, TieGoesToLowerClassAndUnknownNamesAreScanned) {
  Tar tar;
  tar.Add("notes", std::vector<u8>(600, 'w'));  // scanned: text
  tar.Add("main.c", std::vector<u8>(600, 'c'));
  tar.Add("dir/", {}, '5');
  tar.End();
  FileClass c;
  bool textish = false;
  ASSERT_TRUE(TarMajorityClass(tar.bytes.size(), tar.Reader(), &c, &textish));
  EXPECT_EQ(c, FileClass::kText);
  EXPECT_TRUE(textish);
}

// The 'L' data gives the next member a 154-character name ending in ".exe", so its 400 bytes count
// as executable. The 400 of 1000 bytes are no majority, so c must stay kCode.
TEST(TarMajorityClass, NoMajorityAndLongNames) {
  Tar tar;
  std::string long_name(150, 'n');
  long_name += ".exe";
  tar.Add("././@LongLink", Bytes(long_name + std::string(1, '\0')), 'L');
  tar.Add("truncated", std::vector<u8>(400, 0));  // named by the long name
  tar.Add("b.txt", std::vector<u8>(300, 'x'));
  tar.Add("c.mp3", std::vector<u8>(300, 1));
  tar.End();
  FileClass c = FileClass::kCode;
  EXPECT_FALSE(TarMajorityClass(tar.bytes.size(), tar.Reader(), &c, nullptr));  // 400 of 1000
  EXPECT_EQ(c, FileClass::kCode);
}

// The second header claims 1 MiB, but only 4096 bytes follow it, so the walk stops with just the
// 700 text bytes counted.
TEST(TarMajorityClass, MemberRunningPastTheEndStopsTheWalk) {
  Tar tar;
  tar.Add("a.txt", std::vector<u8>(700, 'x'));
  auto h = TarHeader("b.exe", 1 << 20);
  tar.bytes.insert(tar.bytes.end(), h.begin(), h.end());
  tar.bytes.resize(tar.bytes.size() + 4096, 0);
  FileClass c;
  ASSERT_TRUE(TarMajorityClass(tar.bytes.size(), tar.Reader(), &c, nullptr));
  EXPECT_EQ(c, FileClass::kText);
  // Nothing readable at all: no class.
  EXPECT_FALSE(TarMajorityClass(tar.bytes.size(), [](u64, u8*, u64) { return false; }, &c, nullptr));
}

// ---------------------------------------------------------- real files

std::vector<u8> Head(const std::string& path, u64 max) {
  // This reads up to `max` bytes and shrinks the vector to what was actually read; it is empty
  // when the file cannot be opened.
  std::ifstream f(path, std::ios::binary);
  std::vector<u8> data(max);
  f.read(reinterpret_cast<char*>(data.data()), std::streamsize(max));
  data.resize(u64(f.gcount()));
  return data;
}

// Files absent from the machine are skipped. The .gz file is decided by its extension, yet its
// head must also match the gzip magic.
TEST(ClassifyRealFiles, MachineBinariesTextAndGzip) {
  struct Case {
    std::string path;
    FileClass c;
    ClassSource s;
  } cases[] = {
      {"/bin/sh", FileClass::kExecutable, ClassSource::kMagic},
      {"/usr/bin/env", FileClass::kExecutable, ClassSource::kMagic},
      {"/usr/share/common-licenses/GPL-3", FileClass::kText, ClassSource::kScan},
      {"/etc/passwd", FileClass::kText, ClassSource::kScan},
      {"/usr/share/doc/libc6/changelog.Debian.gz", FileClass::kCompressed, ClassSource::kExtension},
  };
  for (const auto& c : cases) {
    auto head = Head(c.path, 1 << 20);
    if (head.empty()) continue;  // not on this machine
    ClassSource s;
    EXPECT_EQ(Classify(c.path, head.data(), head.size(), &s), c.c) << c.path;
    EXPECT_EQ(s, c.s) << c.path;
    if (c.c == FileClass::kCompressed) {
      FileClass m;
      ASSERT_TRUE(MagicClass(head.data(), head.size(), &m));  // gzip magic too
      EXPECT_EQ(m, FileClass::kCompressed);
    }
  }
}

}  // namespace
}  // namespace vorn
