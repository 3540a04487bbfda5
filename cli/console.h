// Small helpers that every command of the command-line program shares: the
// usage text, time-stamped lines, the process's processor time and peak
// memory, and the test for the native archive magic.
//
// Results go to standard output, errors and the usage text to standard error.
#pragma once

#include <string>

namespace vorn::cli {

// The usage text exactly as shown, line breaks included.
std::string UsageText();

// Writes the usage text to standard error and returns 1, the exit code of
// a malformed command line.
int Usage();

// Writes "[HH:MM:SS] " (local time), the text (through Printable) and a
// line break to standard output and flushes it, so that progress shows in
// a pipe.
void Stamped(const std::string& text);

// Processor time of the whole process in seconds; 0 when unknown.
double CpuSeconds();

// Peak resident memory in decimal megabytes; 0 when unknown.
double PeakMemoryMB();

// True only when the file opens and its first four bytes are "VORN".
bool IsQelArchive(const std::string& path);

// The text as it may reach a terminal: names of files and members are
// someone else's choice and must not drive the terminal they are printed
// on. Control bytes (C0, DEL) and bytes that are not strict UTF-8 are
// shown as "\xNN"; the C1 controls U+0080..U+009F, the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) and
// U+2028/U+2029 as "\uNNNN". Everything else is kept as it is. Every
// name and every message that may hold one goes through it before it is
// printed.
std::string Printable(std::string text);

// bytes / 1e6 / seconds, 0 when either is 0 (no division by zero).
double MegabytesPerSecond(double bytes, double seconds);

}  // namespace vorn::cli
