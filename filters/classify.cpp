// Class names, the extension of a name, the text scan, the order of the
// rules, and the tar walk that classes an archive by its members.
#include "filters/classify.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vorn {

// The default branch covers values outside the enumerators, such as static_cast<FileClass>(6) in
// the tests, so the result is always a printable string.
const char* ClassName(FileClass file_class) {
  switch (file_class) {
    case FileClass::kText: return "text";
    case FileClass::kExecutable: return "executable";
    case FileClass::kMedia: return "media";
    case FileClass::kCompressed: return "compressed";
    case FileClass::kBinary: return "binary";
    case FileClass::kCode: return "code";
    default: return "unknown";
  }
}

// As with ClassName, the default branch answers any value cast from outside the enumerators.
const char* ClassSourceName(ClassSource source) {
  switch (source) {
    case ClassSource::kExtension: return "extension";
    case ClassSource::kMagic: return "magic";
    case ClassSource::kScan: return "scan";
    case ClassSource::kMembers: return "members";
    default: return "?";
  }
}

namespace classify {

// rfind searches the whole path, so a dot in an earlier directory lands at or before `component`
// and is rejected. For "a/b.c/.d.E": the slash is at 5, component = 6, the dot is at 8 and 'E'
// follows, giving "e". For "dir.d/file": the dot is at 3, which is <= 6, giving "".
std::string Extension(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t component = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // The dot must sit after the component's first character and have at
  // least one character after it.
  if (dot == std::string::npos || dot <= component || dot + 1 >= name.size())
    return {};
  std::string ext = name.substr(dot + 1);
  // Only bytes 'A' to 'Z' change; bytes of multibyte UTF-8 pass through unchanged, so "x.ÄB"
  // yields "Äb".
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace classify

// Bad bytes are C0 controls other than tab, LF, FF and CR, plus DEL; bytes at or above 0x80 count
// as text. For n <= 65536 the windows tile the buffer back to back. Above that, step = (n - 4096)
// / 15, so the 16th window starts at or before n - 4096 and fits. For 1 MiB that is step 69632,
// and the examined <= 65535 guard ends the loop after 16 windows (65536 bytes).
bool LooksLikeText(const u8* data, u64 n) {
  if (n == 0) return false;
  constexpr u64 kWindow = 4096;
  const u64 step = n <= 65536 ? kWindow : (n - kWindow) / 15;
  u64 examined = 0, bad = 0;
  for (u64 start = 0; start < n && examined <= 65535; start += step) {
    u64 end = std::min(start + kWindow, n);
    for (u64 i = start; i < end; ++i) {
      u8 b = data[i];
      if ((b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D) || b == 0x7F) ++bad;
    }
    examined += end - start;
  }
  // Strictly under 1 %: 10 bad bytes in 1000 fail, because 1000 < 1000 is false.
  return bad * 100 < examined;
}

// The extension rule runs before any data is read, so a name like "x.txt" wins even over MZ bytes,
// and a null buffer is fine when the name decides. Every branch assigns both c and s.
FileClass Classify(const std::string& name, const u8* data, u64 n,
                   ClassSource* source) {
  FileClass c;
  ClassSource s;
  if (ClassByExtension(name, &c)) {
    s = ClassSource::kExtension;
  } else if (MagicClass(data, n, &c)) {
    s = ClassSource::kMagic;
  } else {
    s = ClassSource::kScan;
    c = LooksLikeText(data, n) ? FileClass::kText : FileClass::kBinary;
  }
  if (source) *source = s;
  return c;
}

namespace {

bool Octal(u8 b) { return b >= '0' && b <= '7'; }
bool Blank(u8 b) { return b == 0 || b == ' '; }

// The member size field: base-256 when its first byte has bit 7 set,
// otherwise octal after leading spaces (0 when no digit starts it).
u64 TarSize(const u8* header) {
  // The size field is 12 bytes at header offset 124. For example, "00000001750" gives 1*512 + 7*64
  // + 5*8 = 1000; parsing stops at the first NUL or space.
  const u8* f = header + 124;
  u64 v = 0;
  if (f[0] & 0x80) {
    for (int i = 0; i < 12; ++i) v = (v << 8) | (i == 0 ? (f[0] & 0x7F) : f[i]);
    return v;
  }
  int i = 0;
  while (i < 12 && f[i] == ' ') ++i;
  while (i < 12 && Octal(f[i])) v = (v << 3) | (f[i++] - '0');
  return v;
}

// This stops at the first NUL or at `max`, so a 100-byte name field with no terminator yields all
// 100 bytes.
std::string CString(const u8* p, size_t max) {
  size_t len = 0;
  while (len < max && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

}  // namespace

// The sum treats the 8 checksum bytes (148..155) as spaces, matching how writers compute it.
// Leading NULs and spaces in 148..154 are skipped. If all 7 are blank, byte 155 alone must be the
// digit; otherwise digits are read up to 155 inclusive and stop at the first non-digit. An
// all-zero end block fails twice: its sum is 256 and header[0] is 0.
bool TarHeaderValid(const u8* header) {
  u64 sum = 0;
  for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 0x20 : header[i];
  int i = 148;
  while (i < 155 && Blank(header[i])) ++i;
  u64 value = 0;
  if (i == 155) {
    if (!Octal(header[155])) return false;
    value = header[155] - '0';
  } else {
    if (!Octal(header[i])) return false;
    while (i <= 155 && Octal(header[i])) value = (value << 3) | (header[i++] - '0');
  }
  return value == sum && header[0] != 0;
}

bool IsTar(const u8* data, u64 n) { return n >= 512 && TarHeaderValid(data); }

// `totals` is indexed by class value. `long_name` carries a name from an 'L' entry to the
// following regular member. `head` is one 4 KiB buffer reused for every member read.
bool TarMajorityClass(u64 size, const ReadCallback& read, FileClass* out,
                      bool* textish) {
  if (textish) *textish = false;
  std::array<u64, kFileClassCount> totals{};
  u64 grand = 0, members = 0;
  std::string long_name;
  std::vector<u8> head(4096);
  u8 header[512];

  u64 p = 0;
  // A header is read only when all 512 of its bytes lie inside `size`.
  while (p < size && size - p >= 512) {
    if (!read(p, header, 512) || !TarHeaderValid(header)) break;
    const u64 next = p + 512;
    const u64 h = TarSize(header);
    // next <= size holds here, so size - next cannot underflow.
    if (h > 0 && h > size - next) break;  // the data would run past the end
    const u8 type = header[156];
    // NUL, '0' and '7' entries are counted. Any other type, such as a '5' directory, is not
    // counted, but its data is still stepped over below.
    if (type == 0 || type == '0' || type == '7') {
      if (h > 0) {
        std::string name;
        // A name from an 'L' entry replaces the header's possibly truncated name and is cleared
        // once a non-empty regular member uses it.
        if (!long_name.empty()) {
          name = long_name;
        } else {
          name = CString(header, 100);
          std::string prefix = CString(header + 345, 155);
          // The prefix at offset 345 (155 bytes) is joined only when the "ustar" magic is present.
          if (std::memcmp(header + 257, "ustar", 5) == 0 && !prefix.empty())
            name = prefix + "/" + name;
        }
        long_name.clear();
        FileClass c;
        // Unknown extensions fall back to magic and then the text scan, over at most the member's
        // first 4096 bytes.
        if (!ClassByExtension(name, &c)) {
          u64 len = std::min<u64>(h, 4096);
          if (!read(next, head.data(), len)) break;
          if (!MagicClass(head.data(), len, &c))
            c = LooksLikeText(head.data(), len) ? FileClass::kText : FileClass::kBinary;
        }
        // Members are weighted by byte count, so one large member outweighs many small ones.
        totals[static_cast<u8>(c)] += h;
        grand += h;
        ++members;
      }
    } else if (type == 'L') {
      if (h > 0) {
        u64 len = std::min<u64>(h, 4096);
        if (!read(next, head.data(), len)) break;
        long_name = CString(head.data(), len);
      } else {
        long_name.clear();
      }
    }
    // Member data is padded to 512-byte blocks: h = 700 gives 1024, and h = 0 gives 0.
    const u64 rounded = (h + 511) / 512 * 512;
    if (size - next < rounded) break;
    p = next + rounded;
    // The cap counts only non-empty regular members, and it is checked after the current one is
    // added.
    if (members >= 4096) break;
  }

  // With no non-empty regular member there is nothing to vote on; *textish stays false and *out is
  // untouched.
  if (grand == 0) return false;
  if (textish) {
    u64 words = totals[static_cast<u8>(FileClass::kText)] +
                totals[static_cast<u8>(FileClass::kCode)];
    *textish = 2 * words >= grand;
  }
  // The strict > keeps the lower class value on a tie, so 600 text bytes against 600 code bytes
  // give text.
  int best = 0;
  for (int c = 1; c < kFileClassCount; ++c) {
    if (totals[c] > totals[best]) best = c;
  }
  // At least half is enough: 2*400 < 1000 fails, while 2*500 >= 1000 passes.
  if (2 * totals[best] < grand) return false;
  *out = static_cast<FileClass>(best);
  return true;
}

}  // namespace vorn
