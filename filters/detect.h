// Code and media detection: which machine code an executable holds (from
// PE, ELF and Mach-O headers, with .NET assemblies told apart, or from
// branch statistics of raw code), which sample layout a media file has, and
// content tests for arrays of 32-bit floats and for UTF-16 text. These
// choose the reversible filter of a stream and a codec's context model.
//
// Pure functions over caller-owned buffers; safe on any number of threads.
// The statistical tests look at exactly the bytes they are given (the caller
// chooses the sample) and use integer products only.
#pragma once

#include <string>

#include "base/records.h"
#include "filters/classify.h"

namespace vorn {

// "unknown", "x86", "x64", ".NET", "ARM64", "ARM-Thumb", "ARM", "RISC-V",
// "other"; "?" above 8.
const char* CodeKindName(u8 kind);

// The CodeKind of an executable image whose head is data[0..n): 0 when it is
// no PE, ELF or Mach-O image this recognises, 8 for one of another machine.
// `read` (may be empty) reads further into the same file: a PE's CLR header
// beyond the head (72 bytes) and samples of a 32-bit ARM ELF's code.
u8 DetectCode(const u8* data, u64 n, const ReadCallback& read);

// Raw code of unknown origin: 4 ARM64, 5 ARM-Thumb, 6 ARM, else 0, from the
// density of calls (and ARM64 page addresses). 0 for fewer than 64 bytes.
u8 DetectArmCode(const u8* data, u64 n);

// At least 2000 E8/E9 near calls or jumps per MiB whose displacement's top
// byte is 0x00 or 0xFF (every offset is tried; matches may overlap).
bool LooksLikeX86Code(const u8* data, u64 n);

// 1 (wav) for extensions "wav" and "wave", 2 (bmp) for "bmp" and "dib",
// else 0.
u8 MediaKindByExtension(const std::string& name);

// 1 for a 16-bit PCM RIFF WAVE with one or two channels, 2 for an
// uncompressed 24-bit or 32-bit bitmap, else 0.
u8 DetectMediaKind(const u8* data, u64 n);

// At least half of the whole 4 KiB blocks look like little-endian 32-bit
// floats: two flat byte lanes and one lane of exponent-like bytes. False
// below 4096 bytes.
bool LooksLikeFloatData(const u8* data, u64 n);

// UTF-16 text in either byte order: three quarters of at most 16 sampled
// windows have one byte of nearly every pair zero and the other printable.
// False below 64 bytes.
bool LooksLikeUtf16Text(const u8* data, u64 n);

}  // namespace vorn
