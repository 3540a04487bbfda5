#include "cli/console.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "engine/codec_registry.h"
#include "engine/tiers.h"
#include "io/file.h"
#include "io/paths.h"
#include "io/process_stats.h"

namespace vorn::cli {

namespace {

constexpr const char* kVersion = "0.8 (format 7, unstable)";

// Descriptions of the command lines start at column 58, of the level lines
// at column 15 and of the option lines at column 20.
constexpr int kCommandColumn = 57;
constexpr int kOptionColumn = 19;

std::string Padded(const std::string& left, int column, const std::string& text) {
  std::string line = left;
  if (static_cast<int>(line.size()) < column) line.append(column - line.size(), ' ');
  return line + text + "\n";
}

}  // namespace

std::string UsageText() {
  const std::string command_indent(kCommandColumn, ' ');
  const std::string option_indent(kOptionColumn, ' ');
  std::string text = std::string("Ondrel ") + kVersion + "\n";
  text += "usage:\n";
  text += Padded("  vorn c [level] [options] <file or folder> [<archive>]", kCommandColumn,
                 "compress (default archive: the file's name");
  text += command_indent + "without its extension, or the folder's name,\n";
  text += command_indent + "plus .qel, next to the input)\n";
  text += Padded("  vorn d [options] <archive> [<folder>]", kCommandColumn,
                 "extract (default: the current folder)");
  text += Padded("  vorn t [options] <archive>", kCommandColumn,
                 "test: decode and check every block's CRC");
  text += Padded("  vorn l <archive>", kCommandColumn, "list files and streams");
  text += Padded("  vorn convert [level] [options] <archive>...", kCommandColumn,
                 "convert archives to .qel next to each input");
  text += command_indent + "(pkg.zip -> pkg.qel); each result is checked\n";
  text += command_indent + "against its original\n";
  text += "\n";
  text += "levels (default -balanced):\n";
  text += "  -fast       fastest, largest archives\n";
  text += "  -balanced   the default: good size at good speed\n";
  text += "  -max        strongest compression, slowest\n";
  text += "\n";
  text += "options:\n";
  text += Padded("  -M<MiB>", kOptionColumn,
                 "memory for blocks in flight, by the codecs' estimates (default: three quarters");
  text += option_indent + "of the memory free)\n";
  text += Padded("  -f", kOptionColumn,
                 "extract over existing files; compress over an existing default archive");
  text += Padded("  -allcores", kOptionColumn,
                 "also use a hybrid processor's efficiency cores (default: the performance");
  text += option_indent + "cores only, where the system tells them apart)\n";
  text += "\n";
  return text;
}

std::string MissingCodecsNote() {
  std::vector<std::string> missing;
  std::set<std::string> seen;
  std::string ready;
  for (const Tier& tier : Tiers()) {
    bool complete = true;
    for (const auto& names : tier.codecs) {
      for (const std::string& name : names) {
        if (MakeCodec(name)) continue;
        complete = false;
        if (seen.insert(name).second) missing.push_back(name);
      }
    }
    if (complete) ready += "-" + tier.name + ", ";
  }
  if (missing.empty()) return {};
  std::string note = "not in this build yet: the codec";
  note += missing.size() == 1 ? " " : "s ";
  for (size_t i = 0; i < missing.size(); ++i) note += (i ? ", " : "") + missing[i];
  note += "; levels that need them stop with \"unknown codec\". Ready: " + ready +
          "-codec=store (with every command).\n";
  return note;
}

int Usage() {
  std::fputs(UsageText().c_str(), stderr);
  std::fputs(MissingCodecsNote().c_str(), stderr);
  return 1;
}

void Stamped(const std::string& text) {
  char stamp[16] = {};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(stamp, sizeof stamp, "[%H:%M:%S] ", &local) == 0) {
    stamp[0] = '\0';
  }
  std::printf("%s%s\n", stamp, Printable(text).c_str());
  std::fflush(stdout);
}

double CpuSeconds() { return ProcessCpuSeconds(); }

double PeakMemoryMB() { return static_cast<double>(PeakResidentBytes()) / 1e6; }

bool IsQelArchive(const std::string& path) {
  // vorn::File refuses what is not a regular file and never blocks on a pipe.
  File file;
  if (!file.Open(PathFromUtf8(path), "rb")) return false;
  u8 magic[4] = {};
  const bool read = file.Read(magic, 4);
  file.Close();
  return read && std::memcmp(magic, "VORN", 4) == 0;
}

namespace {

// The code point of the strict UTF-8 sequence at text[i] and its length, or
// a length of 0 when the bytes there are not one (a stray or overlong
// byte, a surrogate, a cut sequence, above U+10FFFF).
unsigned DecodeAt(const std::string& text, size_t i, size_t* length) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  *length = 0;
  if (c < 0x80) {
    *length = 1;
    return c;
  }
  size_t extra;
  unsigned min, cp;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i <= extra) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    const unsigned char d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *length = extra + 1;
  return cp;
}

// Code points that steer a terminal or reorder the text around them: C0
// and C1 controls, DEL, the bidirectional marks, embeddings, overrides and
// isolates, and the Unicode line and paragraph separators.
bool Steering(unsigned cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E ||
         cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string Printable(std::string text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length;
    const unsigned cp = DecodeAt(text, i, &length);
    if (length == 0 || (length == 1 && Steering(cp))) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    if (Steering(cp)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

double SteadySeconds() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1e9;
}

double MegabytesPerSecond(double bytes, double seconds) {
  if (bytes <= 0 || seconds <= 0) return 0;
  return bytes / 1e6 / seconds;
}

}  // namespace vorn::cli
