// Small helpers of the tcm engine: number and size formatting for its
// reports, and path and file helpers for the tools around it.
//
// Only FormatNumber and PrettySize are reached by the codec; the rest serve
// the engine's stand-alone tools. None of them fails: the file helpers
// report a file that does not open through their results.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/types.h"

namespace tcm {

// Decimal digits with a comma between groups of three: 1234567 -> "1,234,567".
std::string FormatNumber(vorn::u64 n);
// n scaled to GB, MB, KB (powers of 1024) or B, printed with six
// significant digits and no space: 1536 -> "1.5KB", 1023 -> "1023B".
std::string PrettySize(vorn::u64 n);
// Milliseconds of the process clock as seconds.
double ClockToSeconds(long ticks);
// Bytes per second; 0 when ms is 0.
vorn::u64 ComputeRate(vorn::u64 bytes, vorn::u64 ms);
// The C library's text for an error number.
std::string ErrorText(int err);
// s without one trailing slash or backslash.
std::string TrimDir(const std::string& s);
// The part of s after its last slash or backslash (all of s without one).
std::string TrimExt(const std::string& s);
// The extension of the last path component ("" when it has no dot).
std::string GetExt(const std::string& s);
// (directory with its trailing separator, file name); ("", s) without one.
std::pair<std::string, std::string> GetFileName(const std::string& s);
// Starts with a separator, or with a drive letter, a colon and a separator.
bool IsAbsolutePath(const std::string& s);
// Whether the file opens for reading.
bool FileExists(const char* path);
// Up to max bytes from the start of the file; empty when it does not open.
std::vector<vorn::u8> LoadFile(const std::string& path, vorn::u32 max);
// n bytes of the C library's rand().
std::vector<vorn::u8> RandomArray(vorn::u32 n);

}  // namespace tcm
