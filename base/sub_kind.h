// SubKind: what splits a file class into streams. One byte whose meaning
// depends on the class, read and written only here:
//   executable  the CodeKind of its instruction set
//   media       the MediaKind
//   text        1 for a worksheet (an xlsx sheet), else 0
//   compressed  1 for a JPEG image, else 0
//   binary, code  always 0
// The byte is never stored: streams read from an archive have SubKind{}.
#pragma once

#include "base/types.h"

namespace vorn {

// One byte per member: what kind of content it holds.
enum class FileClass : u8 {
  kText = 0,
  kExecutable = 1,
  kMedia = 2,
  kCompressed = 3,
  kBinary = 4,
  kCode = 5,
};
inline constexpr int kFileClassCount = 6;

// Instruction set of executable content.
enum class CodeKind : u8 {
  kUnknown = 0,
  kX86 = 1,
  kX64 = 2,
  kDotNet = 3,
  kArm64 = 4,
  kArmThumb = 5,
  kArm = 6,
  kRiscV = 7,
  kOther = 8,
};

// Sub-kind of media content.
enum class MediaKind : u8 { kNone = 0, kWav = 1, kBmp = 2 };

class SubKind {
 public:
  // Nothing that splits the class.
  constexpr SubKind() = default;
  static constexpr SubKind Code(CodeKind kind) { return SubKind(static_cast<u8>(kind)); }
  static constexpr SubKind Media(MediaKind kind) { return SubKind(static_cast<u8>(kind)); }
  static constexpr SubKind Worksheet() { return SubKind(1); }
  static constexpr SubKind Jpeg() { return SubKind(1); }
  // How many sub-kinds `c` has: the bytes 0 to CountIn(c) - 1.
  static constexpr int CountIn(FileClass c) {
    switch (c) {
      case FileClass::kText: return 2;
      case FileClass::kExecutable: return 9;
      case FileClass::kMedia: return 3;
      case FileClass::kCompressed: return 2;
      default: return 1;
    }
  }

  // What the sub-kind says of a file or stream of class `c`; the neutral
  // answer for any other class.
  constexpr CodeKind code(FileClass c) const {
    return c == FileClass::kExecutable ? static_cast<CodeKind>(value_) : CodeKind::kUnknown;
  }
  constexpr MediaKind media(FileClass c) const {
    return c == FileClass::kMedia ? static_cast<MediaKind>(value_) : MediaKind::kNone;
  }
  constexpr bool worksheet(FileClass c) const { return c == FileClass::kText && value_ == 1; }
  constexpr bool jpeg(FileClass c) const { return c == FileClass::kCompressed && value_ == 1; }

  // The raw byte, for ordering and for codecs that take it as a hint.
  constexpr u8 byte() const { return value_; }
  // A sub-kind from its raw byte: the streams phase walking a class's
  // sub-kinds, codec hints made by tests and fuzzers.
  static constexpr SubKind FromByte(u8 byte) { return SubKind(byte); }

  friend constexpr bool operator==(SubKind, SubKind) = default;

 private:
  constexpr explicit SubKind(u8 value) : value_(value) {}
  u8 value_ = 0;
};

}  // namespace vorn
