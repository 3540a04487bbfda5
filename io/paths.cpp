/*
 * Checks archive member names, recognises archive extensions, picks a default archive path, and
 * moves names between strings and filesystem paths. ArchiveNameProblem runs the byte checks first,
 * then ValidUtf8, which walks the name with Utf8At one sequence at a time, and then the component
 * checks. SafeArchiveName only tests that answer for emptiness. DefaultArchivePath resolves "."
 * and ".." through PathFromUtf8 and Utf8Name.
 */
#include "io/paths.h"

#include <string_view>

namespace vorn {

unsigned Utf8At(std::string_view text, size_t i, size_t* length) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  *length = 0;
  if (c < 0x80) {
    *length = 1;
    return c;
  }
  size_t extra;
  unsigned min, cp;
  // The lead byte fixes how many continuation bytes follow and the least code point that length
  // may hold; a continuation byte, or 0xF8 and up, as a lead falls to the else.
  if ((c & 0xE0) == 0xC0) {
    extra = 1, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // A two-byte lead as the last byte leaves size - i = 1, which is not above extra = 1, so it is a
  // cut sequence.
  if (text.size() - i <= extra) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    const unsigned char d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Overlong forms fail the minimum: C0 AF decodes to 0x2F, below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *length = extra + 1;
  return cp;
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t length;
    Utf8At(s, i, &length);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string ArchiveNameProblem(const std::string& name) {
  if (name.empty()) return "the name is empty";
  if (name[0] == '/') return "the name begins with /";
  // Control bytes are tested before UTF-8, so a name with both problems gets the control message.
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == 0) return "the name holds a NUL byte";
    if (c < 0x20 || c == 0x7F) return "the name holds a control character";
  }
  if (!ValidUtf8(name)) return "the name is not valid UTF-8";
  size_t start = 0;
  // Each pass takes the text up to the next '/'; a trailing '/' leaves an empty last part, so "a/"
  // is refused.
  for (;;) {
    size_t slash = name.find('/', start);
    std::string_view part(name.data() + start,
                          (slash == std::string::npos ? name.size() : slash) - start);
    if (part.empty()) return "the name has an empty component";
    if (part == "." || part == "..") return "the name has a . or .. component";
    if (slash == std::string::npos) return {};
    start = slash + 1;
  }
}

bool SafeArchiveName(const std::string& name) { return ArchiveNameProblem(name).empty(); }

}  // namespace vorn

namespace vorn {

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithNoCase(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  size_t start = s.size() - suffix.size();
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (AsciiLower(s[start + i]) != AsciiLower(suffix[i])) return false;
  }
  return true;
}

}  // namespace

bool HasArchiveExtension(const std::string& name) {
  return EndsWithNoCase(name, ".qel") || EndsWithNoCase(name, ".vorn");
}

std::string DefaultArchivePath(const std::string& input) {
  // Trailing slashes are dropped but a lone "/" stays, splitting into dir "/" and an empty name,
  // which gives "/archive.qel".
  std::string s = input;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  size_t separator = s.rfind('/');
  std::string dir = separator == std::string::npos ? "" : s.substr(0, separator + 1);
  std::string name = separator == std::string::npos ? s : s.substr(separator + 1);
  if (name.empty()) return dir + "archive" + kArchiveExtension;
  if (name == "." || name == "..") {
    // "." and ".." stand for a folder whose own name is elsewhere in the
    // path: resolve them as the input collection does, and put the archive
    // next to that folder, never inside the folder being archived.
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(PathFromUtf8(s), error);
    if (error) return dir + "archive" + kArchiveExtension;
    // Normalising "photos/." gives "photos/", which has no filename, so the loop climbs to the
    // first part that has one.
    folder = folder.lexically_normal();
    while (folder.has_relative_path() && !folder.has_filename()) folder = folder.parent_path();
    // The root has no name; the input collection refuses it.
    if (!folder.has_filename()) return "/archive" + std::string(kArchiveExtension);
    folder += kArchiveExtension;
    return Utf8Name(folder);
  }

  std::error_code error;
  // An error, such as a missing path, leaves folder false, so the input counts as a file.
  bool folder = std::filesystem::is_directory(PathFromUtf8(s), error);
  if (!folder) {
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.erase(dot);
  }
  // The check below holds only when result equals s ignoring case: "NOTES.QEL" gives "NOTES.qel",
  // so the archive becomes "NOTES.QEL.qel".
  std::string result = dir + name + kArchiveExtension;
  // An input named like its own default (notes.qel) must not be overwritten.
  if (result.size() == s.size() && EndsWithNoCase(result, s)) result = s + kArchiveExtension;
  return result;
}

std::filesystem::path PathFromUtf8(const std::string& name) {
  return std::filesystem::path(name);
}

std::string Utf8Name(const std::filesystem::path& path) {
  std::string out;
  // Iteration yields the root as its own part and skips repeated separators, so "a//b" joins as
  // "a/b".
  for (const std::filesystem::path& part : path) {
    const std::string& text = part.native();
    if (text == "/") {  // the root directory
      out += '/';
      continue;
    }
    // An empty last part stands for a trailing separator and keeps it.
    if (!out.empty() && out.back() != '/') out += '/';
    out += text;
  }
  return out;
}

}  // namespace vorn
