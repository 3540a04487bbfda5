// The fixed tables of classification: the extension lists (357 keys in six
// disjoint lists) and the magic-byte table, checked in a fixed order where
// the first match wins.
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "base/byte_order.h"
#include "filters/classify.h"

namespace vorn {
namespace {

// Each list holds lowercase keys that are matched exactly against what classify::Extension
// returns.
constexpr const char* kText[] = {
    "txt", "text", "md", "markdown", "rst", "adoc", "asciidoc", "org", "tex",
    "ltx", "bib", "sty", "log", "csv", "tsv", "psv", "json", "jsonl",
    "ndjson", "geojson", "ipynb", "xml", "xsd", "xsl", "xslt", "xhtml",
    "html", "htm", "shtml", "mht", "mhtml", "svg", "rss", "atom", "yaml",
    "yml", "toml", "ini", "cfg", "conf", "config", "properties", "env", "reg",
    "inf", "desktop", "po", "pot", "srt", "vtt", "ass", "ssa", "eml", "mbox",
    "ics", "vcf", "rtf", "ps", "eps", "gv", "dot", "sln", "vcxproj", "csproj",
    "vbproj", "props", "targets", "resx", "xaml", "manifest", "nuspec", "wxs",
    "lock", "sum"};

constexpr const char* kCode[] = {
    "css", "scss", "sass", "less", "js", "mjs", "cjs", "jsx", "tsx", "vue",
    "svelte", "c", "h", "cc", "cpp", "cxx", "c++", "hpp", "hh", "hxx", "h++",
    "inl", "ipp", "tcc", "cs", "java", "kt", "kts", "scala", "groovy",
    "gradle", "go", "rs", "swift", "m", "mm", "py", "pyw", "pyi", "rb", "erb",
    "pl", "pm", "php", "phtml", "lua", "r", "jl", "dart", "hs", "lhs", "ml",
    "mli", "fs", "fsi", "fsx", "ex", "exs", "erl", "hrl", "clj", "cljs",
    "edn", "el", "lisp", "scm", "rkt", "nim", "zig", "v", "sv", "svh", "vhd",
    "vhdl", "asm", "s", "sh", "bash", "zsh", "fish", "ksh", "csh", "ps1",
    "psm1", "psd1", "bat", "cmd", "vbs", "vb", "bas", "frm", "sql", "ddl",
    "pas", "pp", "dpr", "ada", "adb", "ads", "f", "f90", "f95", "for", "cob",
    "cbl", "tcl", "awk", "sed", "diff", "patch", "mk", "mak", "cmake", "proto",
    "thrift", "graphql", "gql", "tf", "hcl", "nix"};

// Extensions of executables, object files and libraries, all classed kExecutable.
constexpr const char* kExecutable[] = {
    "exe", "dll", "sys", "ocx", "cpl", "scr", "drv", "efi", "mui",
    "so", "ko", "o", "obj", "a", "lib", "dylib", "elf", "wasm",
    "dex", "node", "pdb", "pch", "ilk", "tlb", "dmp"};

// Compiled bytecode has a class of its own, apart from kExecutable.
constexpr const char* kBinary[] = {"pyc", "pyo", "class"};

// Raw-image, sound and database extensions, all classed kMedia.
constexpr const char* kMedia[] = {
    "bmp", "dib", "tif", "tiff", "pgm", "ppm", "pbm", "pnm", "pam",
    "tga", "dds", "hdr", "psd", "dcm", "dicom", "fits", "fit", "fts",
    "nii", "raw", "wav", "wave", "aif", "aiff", "aifc", "au", "snd",
    "pcm", "db", "sqlite", "sqlite3", "db3", "mdb", "accdb", "dbf"};

// Archives, office documents, packages and already-compressed image, audio and video formats, all
// classed kCompressed.
constexpr const char* kCompressed[] = {
    "zip", "7z", "rar", "gz", "tgz", "bz2", "tbz", "tbz2", "xz", "txz",
    "zst", "tzst", "lz4", "lzma", "lz", "lzo", "br", "z", "cab", "arj",
    "ace", "sit", "sitx", "jar", "war", "ear", "apk", "aab", "ipa", "xpi",
    "crx", "whl", "nupkg", "vsix", "docx", "xlsx", "pptx", "docm", "xlsm",
    "pptm", "odt", "ods", "odp", "odg", "epub", "cbz", "cbr", "jpg", "jpeg",
    "jpe", "jfif", "png", "apng", "gif", "webp", "heic", "heif", "avif",
    "jxl", "jp2", "j2k", "mp3", "aac", "m4a", "m4b", "ogg", "oga", "opus",
    "flac", "wma", "ape", "wv", "mp4", "m4v", "mkv", "mka", "webm", "avi",
    "mov", "qt", "wmv", "asf", "flv", "f4v", "mpg", "mpeg", "m2ts", "mts",
    "vob", "3gp", "3g2", "woff", "woff2", "dmg", "deb", "rpm", "msi", "svgz",
    "snap", "squashfs"};

using ExtensionTable = std::unordered_map<std::string_view, FileClass>;

const ExtensionTable& Table() {
  // The function-local static is initialized once, thread-safely, on the first call. The map is
  // never deleted, so it stays valid even during static destruction.
  static ExtensionTable* table = [] {
    auto* t = new ExtensionTable;
    auto add = [t](const auto& list, FileClass c) {
      for (const char* e : list) (*t)[e] = c;
    };
    // Inserted in this order; a later list would win on a shared key.
    add(kText, FileClass::kText);
    add(kCode, FileClass::kCode);
    add(kExecutable, FileClass::kExecutable);
    add(kBinary, FileClass::kBinary);
    add(kMedia, FileClass::kMedia);
    add(kCompressed, FileClass::kCompressed);
    return t;
  }();
  return *table;
}

// True only when all len bytes at offset lie inside the buffer and match. E.g. n = 3 with offset 0
// and len 4 fails without comparing, so short buffers are never read past their end.
bool At(const u8* data, u64 n, u64 offset, const char* bytes, u64 len) {
  return offset + len <= n && std::memcmp(data + offset, bytes, len) == 0;
}

}  // namespace

// An empty extension or an unknown key returns false and leaves *out untouched.
bool ClassByExtension(const std::string& name, FileClass* out) {
  std::string ext = classify::Extension(name);
  if (ext.empty()) return false;
  const ExtensionTable& table = Table();
  auto it = table.find(ext);
  if (it == table.end()) return false;
  *out = it->second;
  return true;
}

// Tries each test in the order written and returns at the first hit, so an earlier test shadows
// any later one that would also match. A miss returns false and leaves *out unchanged. A test that
// looks past the start checks its own bounds, so a short buffer simply fails it.
bool MagicClass(const u8* data, u64 n, FileClass* out) {
  auto hit = [out](FileClass c) {
    *out = c;
    return true;
  };
  auto at0 = [data, n](const char* bytes, u64 len) {
    return At(data, n, 0, bytes, len);
  };
  const FileClass kExe = FileClass::kExecutable;
  const FileClass kZip = FileClass::kCompressed;
  const FileClass kMed = FileClass::kMedia;

  if (at0("\x4D\x5A", 2)) return hit(kExe);
  // Any one of these four-byte signatures classes the data as executable.
  for (const char* m : {"\x7F\x45\x4C\x46", "\xFE\xED\xFA\xCE", "\xFE\xED\xFA\xCF",
                        "\xCE\xFA\xED\xFE", "\xCF\xFA\xED\xFE", "\xCA\xFE\xBA\xBE",
                        "\x00\x61\x73\x6D", "\x64\x65\x78\x0A"}) {
    if (at0(m, 4)) return hit(kExe);
  }
  // An ar archive is classed executable unless the member name checked at offset 8 follows.
  if (at0("!<arch>\n", 8)) {
    // A Debian package is an ar archive whose first member is this one.
    return hit(At(data, n, 8, "debian-binary", 13) ? kZip : kExe);
  }
  if (at0("\x50\x4B\x03\x04", 4) || at0("\x50\x4B\x05\x06", 4)) return hit(kZip);
  if (at0("\x37\x7A\xBC\xAF\x27\x1C", 6) || at0("\x52\x61\x72\x21\x1A\x07", 6))
    return hit(kZip);
  if (at0("\x1F\x8B", 2)) return hit(kZip);
  if (at0("BZh", 3)) return hit(kZip);
  if (at0("\xFD\x37\x7A\x58\x5A\x00", 6)) return hit(kZip);
  if (at0("\x28\xB5\x2F\xFD", 4) || at0("\x04\x22\x4D\x18", 4)) return hit(kZip);
  if (at0("\xFF\xD8\xFF", 3)) return hit(kZip);
  if (at0("\x89\x50\x4E\x47", 4)) return hit(kZip);
  if (at0("GIF87a", 6) || at0("GIF89a", 6)) return hit(kZip);
  // The RIFF header alone does not decide; the form type at offset 8 does. WEBP and AVI are
  // classed compressed here, while WAVE falls through to the media test further down.
  if (n >= 12 && at0("RIFF", 4) &&
      (At(data, n, 8, "WEBP", 4) || At(data, n, 8, "AVI ", 4)))
    return hit(kZip);
  // Matched at offset 4, so any four leading bytes are accepted before the box type.
  if (At(data, n, 4, "ftyp", 4)) return hit(kZip);
  if (at0("OggS", 4) || at0("fLaC", 4)) return hit(kZip);
  if (at0("ID3", 3)) return hit(kZip);
  for (const char* m : {"\x1A\x45\xDF\xA3", "MSCF", "wOFF", "wOF2", "\x00\x00\x01\xBA"}) {
    if (at0(m, 4)) return hit(kZip);
  }
  if (at0("CWS", 3) || at0("ZWS", 3)) return hit(kZip);
  if (at0("\xED\xAB\xEE\xDB", 4)) return hit(kZip);
  // The check n >= 377 makes index 376 readable before the three packet starts are compared.
  if (n >= 377 && data[0] == 0x47 && data[188] == 0x47 && data[376] == 0x47)
    return hit(kZip);  // MPEG transport stream: 188-byte packets
  // n >= 8 guards the read of data[7], and only the values 2 and 3 in that byte count.
  if (at0("PACK\x00\x00\x00", 7) && n >= 8 && (data[7] == 2 || data[7] == 3))
    return hit(kZip);
  if (n >= 2 && data[0] == 0x78 && (data[1] == 0x01 || data[1] == 0x9C || data[1] == 0xDA))
    return hit(kZip);
  if (at0("\x49\x49\x2A\x00", 4) || at0("\x4D\x4D\x00\x2A", 4)) return hit(kMed);
  if (n >= 12 && ((at0("RIFF", 4) && At(data, n, 8, "WAVE", 4)) ||
                  (at0("FORM", 4) &&
                   (At(data, n, 8, "AIFF", 4) || At(data, n, 8, "AIFC", 4)))))
    return hit(kMed);
  // The signature sits at offset 128, so a buffer shorter than 132 bytes never matches.
  if (At(data, n, 128, "DICM", 4)) return hit(kMed);
  // The 16-byte compare includes the zero byte written explicitly at the end of the literal.
  if (at0("SQLite format 3\x00", 16)) return hit(kMed);
  if (at0(".snd", 4) || at0("8BPS", 4)) return hit(kMed);
  if (at0("SIMPLE  =", 9)) return hit(kMed);
  // A bitmap only when the buffer is the whole file: its size field says so.
  if (n >= 14 && at0("BM", 2) && LoadLe32(data + 2) == n) return hit(kMed);
  // The third byte must be a newline or a space. Only the digits 4, 5 and 6 count, so P1 to P3 are
  // not matched.
  if (n >= 3 && data[0] == 'P' && (data[1] == '4' || data[1] == '5' || data[1] == '6') &&
      (data[2] == 0x0A || data[2] == 0x20))
    return hit(kMed);
  // This is the only test that gives kBinary.
  if (at0("bplist", 6)) return hit(FileClass::kBinary);
  return false;
}

}  // namespace vorn
