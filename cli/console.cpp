/*
 * Builds the usage text, writes time-stamped progress lines, reports the process's processor time
 * and peak memory, tests a file for the native magic and escapes text before it reaches a
 * terminal. Printable is what these pieces share. Stamped sends every line through it, and the
 * commands pass names and messages through it before printing. Printable walks the string one
 * UTF-8 sequence at a time through Utf8At and escapes only what could steer the terminal. Padded
 * lines up each description at a fixed column, and the continuation lines in UsageText reuse the
 * same indent so that they stay aligned.
 */
#include "cli/console.h"

#include <cstdio>
#include <cstring>
#include <ctime>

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

// Pads left with spaces up to column, then appends text and a line break. For example, a
// 10-character left at column 19 gets 9 spaces. A left already at or past the column gets no
// space, and its text follows it directly.
std::string Padded(const std::string& left, int column, const std::string& text) {
  std::string line = left;
  if (static_cast<int>(line.size()) < column) line.append(column - line.size(), ' ');
  return line + text + "\n";
}

}  // namespace

std::string UsageText() {
  // Continuation lines start with these indents so that they sit under the descriptions that
  // Padded placed.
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

int Usage() {
  std::fputs(UsageText().c_str(), stderr);
  return 1;
}

void Stamped(const std::string& text) {
  // Sixteen bytes hold the 11 characters of "[HH:MM:SS] " plus the terminating NUL.
  char stamp[16] = {};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(stamp, sizeof stamp, "[%H:%M:%S] ", &local) == 0) {
    // When localtime_r or strftime fails, the line is still printed, only without a stamp, and
    // never with a half-filled buffer.
    stamp[0] = '\0';
  }
  std::printf("%s%s\n", stamp, Printable(text).c_str());
  std::fflush(stdout);
}

double CpuSeconds() { return ProcessCpuSeconds(); }

// Decimal megabytes: 2,500,000 bytes give 2.5.
double PeakMemoryMB() { return static_cast<double>(PeakResidentBytes()) / 1e6; }

bool IsQelArchive(const std::string& path) {
  // vorn::File refuses what is not a regular file and never blocks on a pipe.
  File file;
  // A file that does not open counts as not native.
  if (!file.Open(PathFromUtf8(path), "rb")) return false;
  u8 magic[4] = {};
  const bool read = file.Read(magic, 4);
  file.Close();
  // Both a successful read and a match are needed. The buffer starts zeroed, and zeros never equal
  // the magic.
  return read && std::memcmp(magic, "VORN", 4) == 0;
}

namespace {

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
    const unsigned cp = Utf8At(text, i, &length);
    // Utf8At reports length 0 for bytes that are not strict UTF-8. Such a byte, or a single-byte
    // control, is escaped alone, and the scan resumes at the next byte. So "\xe2\x1b" becomes
    // "\\xe2\\x1b": the cut lead byte is escaped first, then ESC.
    if (length == 0 || (length == 1 && Steering(cp))) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      out += "\\x";
      // High nibble, then low nibble: 0x1b gives "1" and "b", so the output is "\x1b".
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    if (Steering(cp)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
    } else {
      // Anything else is copied as its whole, unchanged byte sequence.
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

double MegabytesPerSecond(double bytes, double seconds) {
  // Zero or negative input gives 0 rather than a division by zero or a negative rate. For example,
  // 50,000,000 bytes in 2 s give 25.
  if (bytes <= 0 || seconds <= 0) return 0;
  return bytes / 1e6 / seconds;
}

}  // namespace vorn::cli
