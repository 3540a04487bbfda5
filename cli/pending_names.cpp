// Stand-ins for the name tables of the classification and filter code until
// that code is merged; remove this file then.
#include "cli/names.h"

namespace vorn::cli {

const char* ClassName(u8 file_class) {
  static const char* const kNames[] = {"text", "executable", "media", "compressed", "binary", "code"};
  return file_class < 6 ? kNames[file_class] : "unknown";
}

const char* FilterName(u8 id) {
  static const char* const kNames[] = {"none", "x86",   "x64",   ".NET",  "arm64", "armt", "arm",
                                       "wav",  "bmp",   "float", "utf16", "riscv", "xlsx", "jpeg"};
  return id < 14 ? kNames[id] : "unknown";
}

const char* CodeKindName(u8 kind) {
  static const char* const kNames[] = {"unknown", "x86",    "x64",    ".NET", "ARM64",
                                       "ARM-Thumb", "ARM", "RISC-V", "other"};
  return kind < 9 ? kNames[kind] : "?";
}

}  // namespace vorn::cli
